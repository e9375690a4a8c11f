// q9recv: runs one command against a server and serves the server's calls
// (writing the files it sends, sending or checking those it asks for), so
// that the file benchmarks can time the client as a whole process.
//
//   q9recv ADDRESS COMMAND
//
// Exit status 0 when the command ran without an error or warning.
#include <cstdio>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// The library's own user, counting what goes wrong.
class CountingUser : public ClientUser {
 public:
  void HandleError(Error* e) override {
    ++failures;
    ClientUser::HandleError(e);
  }
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ClientApi api;
  api.SetServerPort(argv[1]);
  api.SetCharsetName("none");
  api.SetClientName("bench");
  api.SetUserName("bench");
  Error e;
  api.Init(&e);
  if (e.Failed()) {
    StrBuf text;
    e.Format(&text);
    std::fprintf(stderr, "%s", text.Text());
    return 1;
  }
  CountingUser user;
  api.Run(argv[2], &user);
  api.Final(&e);
  return user.failures || e.Failed() ? 1 : 0;
}
