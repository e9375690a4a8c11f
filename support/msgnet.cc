// MsgNet: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgnet.h"

namespace q9 {

// The fourth template argument is 3 on every record here, matching MsgNet::Subsystem, and the
// third is 38 on each; the second counts the %name% slots, 0 for this text.
const MessageId MsgNet::PartnerGone = {
    CheckedMessageCode<3, 0, 38, 3, 1>::value, "Partner exited unexpectedly."};
// One slot, %address%, hence a second argument of 1.
const MessageId MsgNet::ListenFailed = {
    CheckedMessageCode<3, 1, 38, 3, 3>::value, "Listen %address% failed."};
const MessageId MsgNet::NoPositional = {
    CheckedMessageCode<3, 0, 38, 3, 5>::value,
    "Required positional parameter missing."};
const MessageId MsgNet::NotPartner = {
    CheckedMessageCode<3, 0, 38, 3, 6>::value,
    "RpcTransport: partner is not a Tarvonex client/server."};
const MessageId MsgNet::OperationFailed = {
    CheckedMessageCode<3, 1, 38, 3, 7>::value,
    "Operation '%operation%' failed."};
const MessageId MsgNet::PartialRead = {
    CheckedMessageCode<3, 0, 38, 3, 8>::value,
    "RpcTransport: partial message read"};
// The first template argument is 4 here instead of the 3 most records carry; BufferTooBig,
// FunctionUnregistered, Unopened, SslInit, the Q9SSLDIR records and several certificate records
// also use 4.
const MessageId MsgNet::Reconnect = {CheckedMessageCode<4, 0, 38, 3, 9>::value,
                                     "Can't connect an existing connection!"};
// The fifth argument skips 10 (9 then 11); such gaps recur, for example from 56 to 69 at
// UnixSocketSetup.
const MessageId MsgNet::AcceptFailed = {
    CheckedMessageCode<3, 0, 38, 3, 11>::value,
    "TCP connection accept failed."};
const MessageId MsgNet::ConnectFailed = {
    CheckedMessageCode<3, 1, 38, 3, 12>::value,
    "TCP connect to %host% failed."};
const MessageId MsgNet::TcpListenFailed = {
    CheckedMessageCode<3, 1, 38, 3, 14>::value,
    "TCP listen on %service% failed."};
const MessageId MsgNet::RecvFailed = {
    CheckedMessageCode<3, 0, 38, 3, 15>::value, "TCP receive failed."};
const MessageId MsgNet::SendFailed = {
    CheckedMessageCode<3, 0, 38, 3, 16>::value, "TCP send failed."};
const MessageId MsgNet::BufferTooBig = {
    CheckedMessageCode<4, 0, 38, 3, 18>::value, "Rpc buffer too big to send!"};
const MessageId MsgNet::FunctionUnregistered = {
    CheckedMessageCode<4, 1, 38, 3, 19>::value,
    "Internal function '%function%' unregistered!"};
const MessageId MsgNet::Unopened = {CheckedMessageCode<4, 0, 38, 3, 20>::value,
                                    "Connection attempt on unopened rpc!"};
const MessageId MsgNet::RecvInterrupted = {
    CheckedMessageCode<3, 0, 38, 3, 21>::value,
    "TCP receive interrupted by client."};
// The slot name %service% is shared with TcpListenFailed, SslBadOperation and SslCtxFailed; one
// slot gives a second argument of 1.
const MessageId MsgNet::PortRange = {
    CheckedMessageCode<3, 1, 38, 3, 22>::value,
    "TCP port number %service% is out of range."};
const MessageId MsgNet::SslRecvFailed = {
    CheckedMessageCode<3, 0, 38, 3, 25>::value, "SSL receive failed."};
const MessageId MsgNet::SslSendFailed = {
    CheckedMessageCode<3, 0, 38, 3, 26>::value, "SSL send failed."};
const MessageId MsgNet::SslBadOperation = {
    CheckedMessageCode<3, 1, 38, 3, 28>::value,
    "Invalid operation for SSL on %service%."};
const MessageId MsgNet::SslCtxFailed = {
    CheckedMessageCode<3, 1, 38, 3, 29>::value,
    "Fail create ctx on %service%."};
const MessageId MsgNet::SslServerNotSsl = {
    CheckedMessageCode<3, 0, 38, 3, 31>::value,
    "Failed client SSL connection setup, server not using SSL."};
const MessageId MsgNet::SslInit = {CheckedMessageCode<4, 0, 38, 3, 32>::value,
                                   "Failed to initialize SSL library."};
// Adjacent string literals are joined by the compiler, so this is one string with an embedded
// newline between its two sentences; the slot count stays 0.
const MessageId MsgNet::SslClientNotSsl = {
    CheckedMessageCode<3, 0, 38, 3, 33>::value,
    "Failed client connect, server using SSL.\n"
    "Client must add SSL protocol prefix to Q9PORT."};
const MessageId MsgNet::SslGenerateFailed = {
    CheckedMessageCode<4, 0, 38, 3, 34>::value,
    "Unable to generate certificate or private key for server."};
const MessageId MsgNet::SslCredsMissingFiles = {
    CheckedMessageCode<4, 0, 38, 3, 36>::value,
    "Either privatekey.txt or certificate.txt files do not exist."};
// The whole text is one slot, so the message reads exactly as the value supplied for %errortext%;
// the second argument is 1.
const MessageId MsgNet::NetErrorText = {
    CheckedMessageCode<3, 1, 38, 3, 37>::value, "%errortext%"};
// A newline then a tab begin the second line of the joined text; %error% is the only slot.
const MessageId MsgNet::SslAcceptNotSsl = {
    CheckedMessageCode<3, 1, 38, 3, 38>::value,
    "SSL connection accept failed %error%.\n"
    "\tClient must add SSL protocol prefix to Q9PORT."};
// Two slots, %operation% and %seconds%, so the second argument is 2; the trailing space in the
// first literal keeps "seconds" separated after the join.
const MessageId MsgNet::MaxWait = {
    CheckedMessageCode<3, 2, 38, 3, 39>::value,
    "TCP %operation% exceeded maximum configured duration of %seconds% "
    "seconds."};
const MessageId MsgNet::SslPublicKey = {
    CheckedMessageCode<4, 0, 38, 3, 40>::value,
    "Unable to get public key for token generation."};
const MessageId MsgNet::SslDirInvalid = {
    CheckedMessageCode<4, 0, 38, 3, 41>::value,
    "Q9SSLDIR not defined or does not reference a valid directory."};
const MessageId MsgNet::SslDirInsecure = {
    CheckedMessageCode<4, 0, 38, 3, 42>::value,
    "Q9SSLDIR directory or key and certificate files not secure."};
const MessageId MsgNet::SslDirHasCreds = {
    CheckedMessageCode<4, 0, 38, 3, 43>::value,
    "Q9SSLDIR contains credentials, please remove key and certificate files."};
const MessageId MsgNet::SslDirNotOwner = {
    CheckedMessageCode<4, 0, 38, 3, 44>::value,
    "Q9SSLDIR or credentials files not owned by Tarvonex process effective "
    "user."};
const MessageId MsgNet::SslCertDates = {
    CheckedMessageCode<4, 0, 38, 3, 45>::value,
    "Certificate date range invalid."};
const MessageId MsgNet::SslNoCredentials = {
    CheckedMessageCode<4, 0, 38, 3, 46>::value,
    "SSL credentials do not exist."};
const MessageId MsgNet::SslCertExpiry = {
    CheckedMessageCode<3, 0, 38, 3, 47>::value,
    "Failed to get certificate's expiration date."};
// Three slots, %host%, %key% and %cmd%, give a second argument of 3; %cmd% sits inside the [ ]
// section that follows %key%, together with the newline before it.
const MessageId MsgNet::HostKeyUnknown = {
    CheckedMessageCode<3, 3, 38, 3, 48>::value,
    "The authenticity of '%host%' can't be established,\n"
    "this may be your first attempt to connect to this Q9PORT.\n"
    "The fingerprint for the key sent to your client is\n"
    "%key%[\n"
    "To allow connection use the '%cmd%' command.]"};
// Same three slots as HostKeyUnknown in the same order and the same bracketed closing sentence;
// only the lines before %key% differ, and the asterisks are plain text.
const MessageId MsgNet::HostKeyMismatch = {
    CheckedMessageCode<3, 3, 38, 3, 49>::value,
    "******* WARNING Q9PORT IDENTIFICATION HAS CHANGED! *******\n"
    "It is possible that someone is intercepting your connection\n"
    "to the Tarvonex Q9PORT '%host%'\n"
    "If this is not a scheduled key change, then you should contact\n"
    "your Tarvonex administrator.\n"
    "The fingerprint for the mismatched key sent to your client is\n"
    "%key%[\n"
    "To allow connection use the '%cmd%' command.]"};
const MessageId MsgNet::SslLibraryVersion = {
    CheckedMessageCode<3, 1, 38, 3, 51>::value,
    "SSL library must be at least version %sslversion%."};
// The escaped quotes surround the %exValue% slot in the stored text; the numeric bounds are
// wording only, and one slot is counted.
const MessageId MsgNet::SslConfigEx = {
    CheckedMessageCode<3, 1, 38, 3, 53>::value,
    "Certificate config.txt: invalid EX value \"%exValue%\", must be number "
    "> 0 and <= 24855 days."};
const MessageId MsgNet::SslConfigUnits = {
    CheckedMessageCode<3, 0, 38, 3, 54>::value,
    "Certificate config.txt: invalid UNITS value, must be either secs, mins, "
    "hours, or days."};
const MessageId MsgNet::SslKeyNotRsa = {
    CheckedMessageCode<3, 0, 38, 3, 55>::value,
    "Fail load key, not of type RSA."};
// Two slots; %protocolError% lies in braces nested inside the [ ] section and still counts toward
// the 2.
const MessageId MsgNet::SslProtocolError = {
    CheckedMessageCode<3, 2, 38, 3, 56>::value,
    "SSL protocol error (fix the TLS settings): %protocolHost%[\n"
    "\t    {%protocolError%}]."};
// First argument 4 with two slots, %function% and %error%, hence a second argument of 2.
const MessageId MsgNet::UnixSocketSetup = {
    CheckedMessageCode<4, 2, 38, 3, 69>::value,
    "Fail to setup Unix-domain socket during %function% with error: %error%."};
const MessageId MsgNet::BadQ9Port = {
    CheckedMessageCode<4, 1, 38, 3, 70>::value,
    "Q9PORT for this server is not valid: %q9port%."};
const MessageId MsgNet::NoHostname = {
    CheckedMessageCode<4, 0, 38, 3, 71>::value,
    "Cannot find hostname to use for Q9PORT."};
const MessageId MsgNet::CertInvalid = {
    CheckedMessageCode<4, 0, 38, 3, 76>::value,
    "Certificate failed validation."};
const MessageId MsgNet::CertMalformed = {
    CheckedMessageCode<4, 0, 38, 3, 77>::value, "Certificate is malformed."};
const MessageId MsgNet::CertSubjectMismatch = {
    CheckedMessageCode<3, 2, 38, 3, 78>::value,
    "Certificate's subject (%subject%) doesn't match Q9PORT (%port%)."};
const MessageId MsgNet::CertChainInvalid = {
    CheckedMessageCode<3, 0, 38, 3, 79>::value,
    "Certificate chain failed validation."};
// Slot names differ across the SSL accept and connect records (%acceptFailedError%,
// %acceptTimeoutError%, %hostFailed%, %hostTimeout%, %hostEOF%), while %failReason% is shared by
// this record and SslConnectFailed.
const MessageId MsgNet::SslAcceptFailed = {
    CheckedMessageCode<3, 2, 38, 3, 80>::value,
    "SSL connection accept failed %acceptFailedError% %failReason%."};
const MessageId MsgNet::SslAcceptTimeout = {
    CheckedMessageCode<3, 1, 38, 3, 81>::value,
    "SSL connection accept failed (timeout) %acceptTimeoutError%."};
// Three slots, with %failReason% inside the braces of the [ ] part, so the second argument is 3.
const MessageId MsgNet::SslConnectFailed = {
    CheckedMessageCode<3, 3, 38, 3, 82>::value,
    "SSL connect to %hostFailed% failed %connectFailedError%[ "
    "{%failReason%}]."};
const MessageId MsgNet::SslConnectTimeout = {
    CheckedMessageCode<3, 1, 38, 3, 83>::value,
    "SSL connect to %hostTimeout% timed out."};
const MessageId MsgNet::SslEof = {
    CheckedMessageCode<3, 1, 38, 3, 84>::value,
    "SSL received EOF from %hostEOF%, closing connection."};

// All 56 records in declaration order, two per row; the row layout is only formatting.
const MessageId* const MsgNet::All[] = {
    &PartnerGone,       &ListenFailed,
    &NoPositional,      &NotPartner,
    &OperationFailed,   &PartialRead,
    &Reconnect,         &AcceptFailed,
    &ConnectFailed,     &TcpListenFailed,
    &RecvFailed,        &SendFailed,
    &BufferTooBig,      &FunctionUnregistered,
    &Unopened,          &RecvInterrupted,
    &PortRange,         &SslRecvFailed,
    &SslSendFailed,     &SslBadOperation,
    &SslCtxFailed,      &SslServerNotSsl,
    &SslInit,           &SslClientNotSsl,
    &SslGenerateFailed, &SslCredsMissingFiles,
    &NetErrorText,      &SslAcceptNotSsl,
    &MaxWait,           &SslPublicKey,
    &SslDirInvalid,     &SslDirInsecure,
    &SslDirHasCreds,    &SslDirNotOwner,
    &SslCertDates,      &SslNoCredentials,
    &SslCertExpiry,     &HostKeyUnknown,
    &HostKeyMismatch,   &SslLibraryVersion,
    &SslConfigEx,       &SslConfigUnits,
    &SslKeyNotRsa,      &SslProtocolError,
    &UnixSocketSetup,   &BadQ9Port,
    &NoHostname,        &CertInvalid,
    &CertMalformed,     &CertSubjectMismatch,
    &CertChainInvalid,  &SslAcceptFailed,
    &SslAcceptTimeout,  &SslConnectFailed,
    &SslConnectTimeout, &SslEof,
};

// Taken from the array size, 56 here, so it tracks edits to All but not a record defined above
// without a matching entry in All.
const int MsgNet::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
