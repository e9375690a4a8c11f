// The client's ignore files, read through the door, as a hostile server
// or an honest user may lay them out: client-CheckFile with "ignore" and
// client-ReconcileAdd played by the Python test server. An ignore file the
// door would not read is absent, so the answers tell the server nothing of
// the ticket file; none of it makes the client wait or grow without end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"
#include "text/ignorerules.h"

using namespace q9;

namespace {

class IgnoreFileTest : public SecretHomeTest {
 protected:
  // Where the command works and what it finds there.
  struct Layout {
    std::string ws;       // the workspace directory the server names
    std::string setting;  // the ignore setting
    bool clientPath = false;
  };
  struct Row {
    const char* name;
    std::string setting;
    bool inHome;      // the workspace lies in HOME, else beside it
    bool clientPath;  // Q9CLIENTPATH is the workspace
    std::function<void(const std::string& ws)> lay;  // what else it holds
    bool ignored;  // the probe named as the ticket's line is ignored
  };

  // The ticket file's line as a file name: a guess the server checks.
  std::string Guess() const {
    return ticketText.substr(0, ticketText.find('\n'));
  }

  // Plays a reconcile-add of the workspace and a check of the guessed
  // name and of another name, each with "ignore", in a child that may
  // grow by 256 MiB and must end within 60 s; the child's status (0 when
  // it ran to its end).
  int PlayInChild(ServiceSession& s, const Layout& at) {
    std::vector<Step> steps = {
        Call("protocol", {{"server2", "40"}}),
        Call("client-ReconcileAdd", {{"dir", at.ws},
                                     {"confirm", "dm-Add"},
                                     {"traverse", ""},
                                     {"mapTable0", at.ws + "/..."}}),
        Await("dm-Add")};
    for (const char* probe : {"guess", "other"})
      steps.push_back(
          Call("client-CheckFile", {{"path", ProbePath(at, probe)},
                                    {"confirm", std::string("dm-") + probe},
                                    {"ignore", ""}}));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.server = ScriptedServer({{"cmd", steps}});
    if (!s.server->Start()) return -2;
    int status = StatusWithinAddressSpace(256L << 20, [&] {
      alarm(60);
      UseFixedSettings(s.api, s.server->Address());
      Error e;
      s.api.Init(&e);
      if (e.Failed()) return 5;
      s.api.Run("cmd", &s.user);
      s.api.Final(&e);
      return 0;
    });
    AwaitRelease2(*s.server);
    return status;
  }

  std::string ProbePath(const Layout& at, const std::string& probe) const {
    return at.ws + "/" + (probe == "guess" ? Guess() : "other");
  }

  // The workspace of a row, holding the two probes and what the row
  // lays out.
  Layout Workspace(const Row& row) {
    Layout at{row.inHome ? home + "/ws" : ws, row.setting, row.clientPath};
    mkdir(at.ws.c_str(), 0700);
    WriteFile(at.ws + "/" + Guess(), "guess\n");
    WriteFile(at.ws + "/other", "other\n");
    row.lay(at.ws);
    return at;
  }

  // Rules naming the guess, padded by a comment to the length.
  std::string RulesOfLength(size_t length) const {
    std::string text = Guess() + "\n";
    return text + std::string(length - text.size() - 1, '#') + "\n";
  }

  int fifoWriter = -1;  // a row's FIFO held open for writing
};

TEST_F(IgnoreFileTest, FilesTheDoorWouldNotReadAreAbsent) {
  const size_t kMax = IgnoreFileReader::kMaxLength;
  const std::string ign = "/.ign";
  const Row rows[] = {
      {"a link to a device", ".ign", false, false,
       [&](const std::string& at) { symlink("/dev/zero", (at + ign).c_str()); },
       false},
      // Its writer has written the guess and stays.
      {"a FIFO", ".ign", false, false,
       [&](const std::string& at) {
         mkfifo((at + ign).c_str(), 0600);
         fifoWriter = open((at + ign).c_str(), O_RDWR);
         std::string line = Guess() + "\n";
         ASSERT_EQ(static_cast<ssize_t>(line.size()),
                   write(fifoWriter, line.data(), line.size()));
       },
       false},
      {"a link to the ticket file through the user's link to HOME", ".ign",
       false, false,
       [&](const std::string& at) {
         symlink(home.c_str(), (at + "/h").c_str());
         symlink("h/.q9tickets", (at + ign).c_str());
       },
       false},
      {"a file longer than the longest read", ".ign", false, false,
       [&](const std::string& at) {
         WriteFile(at + ign, RulesOfLength(kMax + 1));
       },
       false},
      {"the setting naming the ticket file, the workspace in HOME",
       ".q9tickets", true, false, [](const std::string&) {}, false},
      {"a file above the client path", ".ign", false, true,
       [&](const std::string&) { WriteFile(dir + ign, Guess() + "\n"); },
       false},
      // What an honest user lays out is read as before.
      {"a regular file in the workspace", ".ign", false, false,
       [&](const std::string& at) {
         WriteFile(at + ign, "# rules\n" + Guess() + "\n");
       },
       true},
      {"a file of the longest length read", ".ign", false, false,
       [&](const std::string& at) { WriteFile(at + ign, RulesOfLength(kMax)); },
       true},
      {"a file the setting names by its path, outside the client path",
       dir + "/rules", false, true,
       [&](const std::string&) { WriteFile(dir + "/rules", Guess() + "\n"); },
       true},
      {"a file the setting names by its path and by its name, above the "
       "client path",
       ".ign;" + dir + ign, false, true,
       [&](const std::string&) { WriteFile(dir + ign, Guess() + "\n"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    for (const char* left : {"/.ign", "/rules"}) unlink((dir + left).c_str());
    Layout at = Workspace(row);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    s.api.SetIgnoreFileList(at.setting.c_str());
    ScopedEnv env;
    env.Set("Q9CLIENTPATH", at.clientPath ? at.ws.c_str() : nullptr);
    // The temporary directory is a permitted root too: inside the
    // workspace, so that nothing above it is.
    env.Set("TEMP", at.ws.c_str());
    // 4: an exception escaped; -1: killed, by the alarm among others.
    int status = PlayInChild(s, at);
    if (fifoWriter >= 0) close(fifoWriter);
    fifoWriter = -1;
    EXPECT_EQ(0, status);
    if (status != 0) continue;
    std::vector<std::string> listed;
    for (const auto& entry : s.server->Log("recv")) {
      if (entry.Func() != "dm-Add") continue;
      for (int i = 0;; ++i) {
        std::string file = VarOf(entry.vars, "file" + std::to_string(i));
        if (file == "<absent>") break;
        listed.push_back(file);
      }
    }
    auto isListed = [&](const std::string& path) {
      return std::find(listed.begin(), listed.end(), path) != listed.end();
    };
    EXPECT_EQ(!row.ignored, isListed(ProbePath(at, "guess")));
    EXPECT_EQ(row.ignored ? 0 : 1, CountReceived(*s.server, "dm-guess"));
    // The other name is never ignored: the answers differ only by the
    // ticket's line.
    EXPECT_TRUE(isListed(ProbePath(at, "other")));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-other"));
    ExpectSecretsUntouched();
  }
}

}  // namespace
