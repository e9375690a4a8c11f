// The protocol levels the client compares the server's level with, and the
// levels it announces itself.
//
// The server's level comes from its "protocol" message (Rpc::ServerProtocol).
// Each constant names the first server level that brings a feature, so a
// test reads `level >= kLevelX` for "the server has X" and `level < kLevelX`
// for "an older server".
//
//   if (client->ServerProtocol() >= kLevelFileSizeSent) ...
#ifndef CLIENT_PROTOCOLLEVELS_H
#define CLIENT_PROTOCOLLEVELS_H

namespace q9 {

// The server keeps the client variables of a command; older servers get
// them again before every reply.
constexpr int kLevelKeepsClientVars = 6;
// The server takes "mergeHow" = "edit" for a merge result edited by hand.
constexpr int kLevelMergeEdit = 11;
// The server sends the digest of the merged result for the client to check.
constexpr int kLevelMergeDigest = 16;
// The server wants the digest and modification time of a sent file after
// its content; older servers get the time before it and no digest.
constexpr int kLevelDigestAfterSend = 17;
// The server takes "fileSize" = the bytes actually sent after the content.
constexpr int kLevelFileSizeSent = 19;
// The digest of a password answer is cached and keys the next scrambled
// answer.
constexpr int kLevelPasswordDigest = 20;
// Password and ticket digests are bound to the server's address ("daddr").
constexpr int kLevelDigestWithAddress = 29;
// "fstat" lists directories itself ("-Dc"), so no "dirs" command is needed.
constexpr int kLevelFstatDirs = 32;
// Without Q9CLIENTPATH the init root is the client path list.
constexpr int kLevelInitRootClientPath = 39;
// A file sent for "reopen" is left read-write.
constexpr int kLevelReopenWritable = 42;
// The server takes the "exit" result of a single-sign-on handler; older
// servers get "fail" with "Client aborted SSO".
constexpr int kLevelSsoExit = 46;
// A file type the client cannot decode fails the call instead of being
// taken as the nearest known type.
constexpr int kLevelStrictFileTypes = 54;

// The level the client announces as its protocol variable "client".
constexpr int kClientProtocolLevel = 96;
// The api level a parallel-transfer worker offers: every output form.
constexpr int kWorkerApiLevel = 99999;

}  // namespace q9

#endif  // CLIENT_PROTOCOLLEVELS_H
