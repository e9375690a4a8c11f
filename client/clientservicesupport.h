// Small pieces every client service uses.
#ifndef CLIENT_CLIENTSERVICESUPPORT_H
#define CLIENT_CLIENTSERVICESUPPORT_H

#include <memory>

#include "charset/transdict.h"
#include "client/client.h"
#include "support/strbuf.h"

namespace q9 {

class CommandArgv;
class Error;
class FileSys;
class Rpc;
class StrBuf;
class StrPtr;

// The services are registered on a Client's own table: the Rpc that calls
// them is always a Client.
inline Client* AsClient(Rpc* rpc) { return static_cast<Client*>(rpc); }

// A failure reading a variable: fatal ones stay for the dispatcher, the
// rest go to the user and the command goes on. True when there was one.
bool HandleReadFailure(Client* client, Error* e);

// A read the client dropped as a mere difference (a digest compared) that
// failed because the file is no regular file: that refusal goes to the
// user, counted as an error, and the read failure is cleared. Other
// failures stay the caller's to drop.
void ReportRefusedRead(Client* client, Error* readFailure);

// The lenient view through which a translating client reads messages
// (unconvertible characters become '?'); null when nothing is translated
// (read the client itself).
std::unique_ptr<TransDictQues> LenientView(Client* client);

// The text in the server's character set when translation is in force
// (left as it is when it cannot be converted).
void ConvertForServer(Client* client, StrBuf& text);

// Appends the words of a configured command line whose "%name%"
// placeholders take values of vars. The values are expanded inside the
// command's words, so that no value can add or join arguments, whatever it
// holds.
void ExpandCommandWords(const StrPtr& command, StrDict& vars, CommandArgv& out);

// Runs such a command line with input on its standard input; returns its
// result.
int RunWithValues(const StrPtr& command, StrDict& vars, const StrPtr& input,
                  StrBuf& output, Error* e);

// The number of entries of the directory a server names, through the
// door (client/clientwalk.h): 0 when the path is not one, -1 when it may
// not be listed (e says why).
int CountDirEntries(Client* client, const StrPtr& path, Error* e);

// The status of a file just made through the door (Client::FileFromVars,
// MakeFileObject), before anything acted on its name: what the door found
// there as it admitted it, so that the step acts on what was judged
// without a look of its own. A file the door did not judge, and a pair,
// whose status is both halves', are looked at now.
int AdmittedStatus(FileSys* file);

// The length and modification time of a file made through the door, as
// the door's look or the proof of its last open for reading saw them
// (FileSys::LastSeenLengthAndTime), so that the step needs no look of its
// own; else as GetLength and GetModTime look now.
int64_t SeenLength(FileSys* file);
int SeenModTime(FileSys* file);

// A digest a service works out to compare or send: lend it from the thread
// (ThreadLent<ServiceDigest>), so that no buffer is allocated for each
// file.
struct ServiceDigest {
  StrBuf text;
};

// Upper-case hexadecimal MD5 of the text, or of a followed by b.
void Md5Hex(const StrPtr& text, StrBuf& out);
void Md5HexOfPair(const StrPtr& a, const StrPtr& b, StrBuf& out);

}  // namespace q9

#endif  // CLIENT_CLIENTSERVICESUPPORT_H
