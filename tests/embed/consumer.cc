// A program that takes the library in as an outside project would: a spec
// form parsed, a regular expression matched, two files compared, a
// ClientApi set up without connecting, and a call to a server that never
// answers ended by a KeepAlive of the program's own. Built against the
// source tree (add_subdirectory), against an installed package
// (find_package) and by the plain link line, each by run.sh under
// -Wshadow -Werror; prints "consumer: ok" and exits 0 when every step
// gives what it should.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "files/filesys.h"
#include "net/keepalive.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"
#include "text/regex.h"
#include "text/spec.h"
#include "text/specdata.h"

using namespace q9;

namespace {

int failures = 0;

void Expect(bool ok, const char* step, const std::string& got) {
  if (ok) return;
  std::fprintf(stderr, "consumer: %s gave:\n%s\n", step, got.c_str());
  ++failures;
}

std::string Messages(const Error& e) {
  StrBuf text;
  e.Format(&text, EF_NEWLINE);
  return text.Text();
}

void ParseSpecForm() {
  Error e;
  Spec spec("Client;code:301;rq;ro;len:32;;Root;code:302;type:line;rq;;", "",
            &e);
  StrBufDict values;
  SpecDataTable data(&values);
  spec.Parse("Client:\tws1\n\nRoot:\t/home/ws1\n", &data, &e, 1);
  StrPtr* root = values.Lookup(StrPtr("Root"));
  Expect(!e.Failed() && root && *root == StrPtr("/home/ws1"), "spec form",
         Messages(e));
}

void MatchRegex() {
  Error e;
  PatternMatcher matcher(0);
  matcher.Compile("b[a-z]+t", &e);
  int matched = matcher.Match("a trawlbot run", &e);
  Expect(!e.Failed() && matched && matcher.MatchBegin() == 7 &&
             matcher.MatchEnd() == 10,
         "regex", Messages(e));
}

std::unique_ptr<FileSys> WrittenFile(const char* path, const char* text) {
  std::ofstream(path) << text;
  std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
  file->SetPath(StrPtr(path));
  return file;
}

void DiffTwoFiles() {
  std::unique_ptr<FileSys> a = WrittenFile("old.txt", "one\ntwo\nthree\n");
  std::unique_ptr<FileSys> b = WrittenFile("new.txt", "one\n2\nthree\n");
  Error e;
  DiffOptions options("");
  DiffWriter writer;
  writer.SetInputs(a.get(), b.get(), &options, &e);
  writer.OpenOutput("diff.txt", &e);
  if (!e.Failed()) writer.Write(&options);
  writer.FinishOutput(&e);
  std::ostringstream out;
  out << std::ifstream("diff.txt").rdbuf();
  Expect(!e.Failed() && out.str() == "2c2\n< two\n---\n> 2\n", "diff",
         Messages(e) + out.str());
}

void SetUpClientApi() {
  ClientApi api;
  api.SetServerPort("ssl:depot.example:1666");
  api.SetUserName("embedder");
  api.SetProgramName("consumer");
  std::string port = api.ServerPort().Text();
  std::string user = api.UserName().Text();
  Expect(port == "ssl:depot.example:1666" && user == "embedder",
         "ClientApi settings", port + " " + user);
}

// A server on loopback that never answers: connections wait in its
// listen queue, unaccepted, and what the client sends stays unread.
class SilentServer {
 public:
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    sockaddr* named = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || bind(fd, named, length) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, named, &length) != 0) {
      failure = std::strerror(errno);
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd >= 0) close(fd);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  std::string failure;  // empty once listening

 private:
  int fd = -1;
  int port = 0;
};

// Asked every millisecond while a call waits; says stop the third time.
class StopAtThirdAsking : public KeepAlive {
 public:
  int ShouldContinue() override { return ++asked < 3; }
  int PollInterval() override { return 1; }

  int asked = 0;
};

void KeepAliveEndsACall() {
  SilentServer server;
  if (!server.failure.empty()) {
    Expect(false, "listening on loopback", server.failure);
    return;
  }
  StopAtThirdAsking keepAlive;
  ClientApi api;
  api.SetServerPort(server.Address().c_str());
  api.SetCharsetName("none");  // no character-set question while connecting
  api.SetKeepAlive(&keepAlive);
  Error e;
  api.Init(&e);
  Expect(!e.Failed(), "connecting", Messages(e));
  if (e.Failed()) return;
  // Without a KeepAlive the call would wait for the reply for good.
  ClientUser user;
  api.Run("info", &user);
  api.Final(&e);
  Expect(keepAlive.asked >= 3 && e.HasId(MsgNet::RecvInterrupted),
         "a call ended by the keep-alive",
         "asked " + std::to_string(keepAlive.asked) + " times\n" + Messages(e));
}

}  // namespace

int main() {
  ParseSpecForm();
  MatchRegex();
  DiffTwoFiles();
  SetUpClientApi();
  KeepAliveEndsACall();
  if (failures) return 1;
  std::printf("consumer: ok\n");
  return 0;
}
