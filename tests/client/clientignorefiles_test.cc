// The client's ignore files, read through the door, as a hostile server
// or an honest user may lay them out: client-CheckFile with "ignore" and
// client-ReconcileAdd played by the Python test server. An ignore file the
// door would not read is absent, so the answers tell the server nothing of
// the ticket file; none of it makes the client wait or grow without end.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"
#include "tests/client/workerscript.h"
#include "text/ignorerules.h"

using namespace q9;

namespace {

// The files the client listed to the server for its reconcile-adds.
std::vector<std::string> ListedToServer(ServiceSession& s) {
  std::vector<std::string> listed;
  for (const auto& entry : s.server->Log("recv")) {
    if (entry.Func() != "dm-Add") continue;
    for (int i = 0;; ++i) {
      std::string file = VarOf(entry.vars, "file" + std::to_string(i));
      if (file == "<absent>") break;
      listed.push_back(file);
    }
  }
  return listed;
}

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
      int failed = s.api.Final(&e);
      // What the user was shown, and whether the command failed, for the
      // parent to read.
      std::string told = "final:" + std::to_string(failed) + "\n";
      for (const std::string& event : s.user.events) told += event + "\n";
      WriteFile(ToldPath(), told);
      return 0;
    });
    AwaitRelease2(*s.server);
    return status;
  }

  std::string ToldPath() const { return dir + "/told"; }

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

  // What a row's command did.
  struct Outcome {
    Layout at;
    ServiceSession s;
    // The child's status, as PlayInChild gives it.
    int status = -1;
    // The files a reconcile-add listed.
    std::vector<std::string> listed;
    // "final:" and Final's result, then the user's events.
    std::vector<std::string> told;
    bool Listed(const std::string& path) const {
      return std::find(listed.begin(), listed.end(), path) != listed.end();
    }
    std::vector<std::string> Told(const std::string& text) const {
      std::vector<std::string> found;
      for (const std::string& event : told)
        if (event.find(text) != std::string::npos) found.push_back(event);
      return found;
    }
  };

  // The scratch directory holding HOME and the workspace beside it.
  std::string Root() const { return RealPath(dir); }

  // Lays out a row in a fresh HOME and workspace and plays it.
  void PlayRow(const Row& row, Outcome* outcome) {
    Outcome& out = *outcome;
    MakeHome();
    for (const char* left : {"/.ign", "/rules", "/told", "/cfg"})
      unlink((dir + left).c_str());
    std::system(("rm -rf '" + Root() + "/outside'").c_str());
    out.at = Workspace(row);
    ServiceSession& s = out.s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    s.api.SetIgnoreFileList(out.at.setting.c_str());
    ScopedEnv env;
    env.Set("Q9CLIENTPATH", out.at.clientPath ? out.at.ws.c_str() : nullptr);
    // The temporary directory is a permitted root too: inside the
    // workspace, so that nothing above it is.
    env.Set("TEMP", out.at.ws.c_str());
    // 4: an exception escaped; -1: killed, by the alarm among others.
    out.status = PlayInChild(s, out.at);
    if (fifoWriter >= 0) close(fifoWriter);
    fifoWriter = -1;
    if (out.status != 0) return;
    out.listed = ListedToServer(s);
    std::string told = ReadFile(ToldPath());
    for (size_t at = 0, end; at < told.size(); at = end + 1) {
      end = told.find('\n', at);
      if (end == std::string::npos) end = told.size();
      out.told.push_back(told.substr(at, end - at));
    }
  }

  // A row and what its user is told.
  struct Told {
    Row row;
    const char* why;  // the reason the user is told; null: nothing
  };

  // Plays the row: what the user is told comes once, though the
  // reconcile and the checks each read the file, as information (the
  // command does not fail), and never goes to the server.
  void PlayTold(const Told& told) {
    SCOPED_TRACE(told.row.name);
    Outcome out;
    PlayRow(told.row, &out);
    EXPECT_EQ(0, out.status);
    if (out.status != 0) return;
    EXPECT_EQ(!told.row.ignored, out.Listed(ProbePath(out.at, "guess")));
    EXPECT_TRUE(out.Listed(ProbePath(out.at, "other")));
    // Objects a row lays beside the probes are ignored with the guess.
    for (const char* object : {"/a.o", "/sub/b.o"}) {
      std::string path = out.at.ws + object;
      if (Exists(path)) {
        EXPECT_EQ(!told.row.ignored, out.Listed(path)) << object;
      }
    }
    std::vector<std::string> shown = out.Told("ignore file not read");
    EXPECT_EQ(told.why ? 1u : 0u, shown.size());
    if (told.why && shown.size() == 1) {
      EXPECT_EQ("final:0", out.told.front());
      EXPECT_NE(std::string::npos, shown[0].find(told.why)) << shown[0];
      EXPECT_EQ(0u, shown[0].rfind("info", 0)) << shown[0];
      // It names the file.
      const std::string& setting = told.row.setting;
      std::string name = setting.substr(setting.rfind('/') + 1);
      EXPECT_NE(std::string::npos, shown[0].find("/" + name + " - ignore"))
          << shown[0];
    }
    for (const auto& entry : out.s.server->Log("recv"))
      for (const auto& var : entry.vars)
        EXPECT_EQ(std::string::npos, var.second.find("not read")) << var.first;
    ExpectSecretsUntouched();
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
    Outcome out;
    PlayRow(row, &out);
    EXPECT_EQ(0, out.status);
    if (out.status != 0) continue;
    EXPECT_EQ(!row.ignored, out.Listed(ProbePath(out.at, "guess")));
    EXPECT_EQ(row.ignored ? 0 : 1, CountReceived(*out.s.server, "dm-guess"));
    // The other name is never ignored: the answers differ only by the
    // ticket's line.
    EXPECT_TRUE(out.Listed(ProbePath(out.at, "other")));
    EXPECT_EQ(1, CountReceived(*out.s.server, "dm-other"));
    ExpectSecretsUntouched();
  }
}

TEST_F(IgnoreFileTest, SkippedFilesAreToldToTheUserOnceAndNeverToTheServer) {
  const size_t kMax = IgnoreFileReader::kMaxLength;
  const std::string ign = "/.ign";
  const std::string outside = Root() + "/outside";
  const Told rows[] = {
      {{"a file longer than the longest read", ".ign", false, false,
        [&](const std::string& at) {
          WriteFile(at + ign, RulesOfLength(kMax + 1));
        },
        false},
       "ignore file not read: it is longer than 1 MiB (1,048,576 bytes)."},
      {{"a FIFO no one writes to", ".ign", false, false,
        [&](const std::string& at) { mkfifo((at + ign).c_str(), 0600); },
        false},
       "ignore file not read: it is no regular file."},
      {{"a link to a device", ".ign", false, false,
        [&](const std::string& at) {
          symlink("/dev/zero", (at + ign).c_str());
        },
        false},
       "ignore file not read: it is no regular file."},
      {{"a link to the ticket file through the user's link to HOME", ".ign",
        false, false,
        [&](const std::string& at) {
          symlink(home.c_str(), (at + "/h").c_str());
          symlink("h/.q9tickets", (at + ign).c_str());
        },
        false},
       "ignore file not read: it is or leads to a file the client keeps from "
       "the server"},
      {{"a file above the client path", ".ign", false, true,
        [&](const std::string&) { WriteFile(Root() + ign, Guess() + "\n"); },
        false},
       "ignore file not read: it lies or leads outside the client path"},
      {{"a link in the client path leading outside it", ".ign", false, true,
        [&](const std::string& at) {
          mkdir(outside.c_str(), 0700);
          WriteFile(outside + "/rules", Guess() + "\n");
          symlink((outside + "/rules").c_str(), (at + ign).c_str());
        },
        false},
       "ignore file not read: it lies or leads outside the client path"},
      // Nothing to tell: read, or nothing there.
      {{"a file above the client path that the setting names by its path "
        "too",
        ".ign;" + Root() + ign, false, true,
        [&](const std::string&) { WriteFile(Root() + ign, Guess() + "\n"); },
        true},
       nullptr},
      {{"a regular file in the workspace", ".ign", false, true,
        [&](const std::string& at) { WriteFile(at + ign, Guess() + "\n"); },
        true},
       nullptr},
      {{"no file at all", ".ign", false, true, [](const std::string&) {},
        false},
       nullptr},
  };
  for (const Told& told : rows) PlayTold(told);
}

// The setting names the rules by a full path; ws/tools/out is the user's
// own link to ROOT/outside, which holds rules. ws/ign -> Z/out (made while
// Z is missing) and ws/Z -> tools are links a server may make, each
// leading inside the workspace where it was made. HOME/.q9ignore is the
// user's link to the rules kept in the workspace, as in a repository of
// dotfiles checked out there.
TEST_F(IgnoreFileTest, NamedFileIsReadWhereTheUsersOwnTextLeads) {
  const std::string root = Root();
  const std::string dotfile = root + "/home/.q9ignore";
  auto rules = [&](const std::string& in) {
    mkdir(in.c_str(), 0700);
    WriteFile(in + "/rules", Guess() + "\n");
  };
  auto serverLinks = [&](const std::string& at) {
    rules(root + "/outside");
    mkdir((at + "/tools").c_str(), 0700);
    symlink((root + "/outside").c_str(), (at + "/tools/out").c_str());
    symlink("Z/out", (at + "/ign").c_str());
    symlink("tools", (at + "/Z").c_str());
  };
  // The dotfiles in the workspace, with objects beside the probes.
  auto dots = [&](const std::string& at) {
    mkdir((at + "/dots").c_str(), 0700);
    WriteFile(at + "/dots/q9ignore", "*.o\n" + Guess() + "\n");
    mkdir((at + "/sub").c_str(), 0700);
    WriteFile(at + "/a.o", "a\n");
    WriteFile(at + "/sub/b.o", "b\n");
  };
  // ws/uo -> ROOT/outside/back, which leads to where (holding rules).
  auto outAndBack = [&](const std::string& where) {
    return [&, where](const std::string& at) {
      rules(where);
      mkdir((root + "/outside").c_str(), 0700);
      symlink(where.c_str(), (root + "/outside/back").c_str());
      symlink((root + "/outside/back").c_str(), (at + "/uo").c_str());
    };
  };
  const std::string leaves =
      "ignore file not read: its way enters the client path (" + root +
      "/ws) and leaves it again.";
  const char* const wayOut = leaves.c_str();
  const char* const unfollowed =
      "ignore file not read: its way can't be followed to the file.";
  const Told rows[] = {
      {{"a path in the workspace that server links lead out of",
        root + "/ws/ign/rules", false, true, serverLinks, false},
       wayOut},
      {{"the user's link from outside into the workspace, then the server "
        "links out",
        root + "/cfg/rules", false, true,
        [&](const std::string& at) {
          serverLinks(at);
          symlink((at + "/ign").c_str(), (root + "/cfg").c_str());
        },
        false},
       wayOut},
      {{"the user's dotfile link into the workspace, then the server links "
        "out",
        dotfile, false, true,
        [&](const std::string& at) {
          serverLinks(at);
          symlink((at + "/ign/rules").c_str(), dotfile.c_str());
        },
        false},
       wayOut},
      // Where the way goes after that link cannot be told for certain.
      {{"the user's link outside that climbs after a name", root + "/cfg/rules",
        false, true,
        [&](const std::string&) {
          rules(root + "/outside");
          symlink("outside/../outside", (root + "/cfg").c_str());
        },
        false},
       unfollowed},
      // The way enters the workspace, leaves by a link and is judged by
      // where that leads: back into the workspace, or elsewhere.
      {{"a link in the workspace out and back in", root + "/ws/uo/rules", false,
        true, outAndBack(root + "/ws/in"), true},
       nullptr},
      {{"a link in the workspace out and on elsewhere", root + "/ws/uo/rules",
        false, true, outAndBack(root + "/elsewhere"), false},
       wayOut},
      // Read as before.
      {{"the same path without a client path", root + "/ws/ign/rules", false,
        false, serverLinks, true},
       nullptr},
      {{"the same file named outside the client path", root + "/outside/rules",
        false, true, serverLinks, true},
       nullptr},
      {{"a file in the workspace with no link on its way",
        root + "/ws/in/rules", false, true,
        [&](const std::string& at) { rules(at + "/in"); }, true},
       nullptr},
      {{"the user's link from outside into the workspace, staying there",
        root + "/cfg/rules", false, true,
        [&](const std::string& at) {
          rules(at + "/in");
          symlink((at + "/in").c_str(), (root + "/cfg").c_str());
        },
        true},
       nullptr},
      // A file whose way enters the workspace is read where it stays
      // inside, the last link the user's own from outside.
      {{"the user's dotfile link by its full path into the workspace", dotfile,
        false, true,
        [&](const std::string& at) {
          dots(at);
          symlink((at + "/dots/q9ignore").c_str(), dotfile.c_str());
        },
        true},
       nullptr},
      {{"the user's dotfile link into the workspace inside HOME", dotfile, true,
        true,
        [&](const std::string& at) {
          dots(at);
          symlink("ws/dots/q9ignore", dotfile.c_str());
        },
        true},
       nullptr},
      {{"the user's dotfile link into the workspace, then a link by full "
        "path within it",
        dotfile, false, true,
        [&](const std::string& at) {
          dots(at);
          rename((at + "/dots").c_str(), (at + "/repo").c_str());
          symlink((at + "/repo").c_str(), (at + "/dots").c_str());
          symlink((at + "/dots/q9ignore").c_str(), dotfile.c_str());
        },
        true},
       nullptr},
  };
  for (const Told& told : rows) PlayTold(told);
}

// A chain of levels directories "a" below root, each holding the name
// file (made by make) and a file "f"; made by descriptor, as the deepest
// paths may be longer than the system takes.
void MakeChainOf(const std::string& root, int levels,
                 const std::function<void(int dirFd)>& make) {
  mkdir(root.c_str(), 0700);
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && at >= 0; ++i) {
    make(at);
    close(openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    mkdirat(at, "a", 0700);
    int below = openat(at, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = below;
  }
  if (at >= 0) close(at);
}

// How many times the files named name were opened for their content in
// each of the directories watched, counted by inotify (a pin opened
// with O_PATH is no open), wherever a directory is moved meanwhile.
class ContentOpens {
 public:
  explicit ContentOpens(const std::string& name)
      : name(name), fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~ContentOpens() { close(fd); }

  // The directory's opens are counted from now on; its number among
  // those watched, or -1 when it cannot be watched.
  int Watch(const std::string& dir) {
    int wd = inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    if (wd < 0) return -1;
    watches.push_back(wd);
    return static_cast<int>(watches.size()) - 1;
  }
  // The opens seen so far, by the directory's number; empty when some
  // were lost.
  std::vector<int> Counted() {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_Q_OVERFLOW) lost = true;
        if (event->len && name == event->name) ++byWatch[event->wd];
        at += sizeof *event + event->len;
      }
    }
    std::vector<int> counted;
    for (int wd : watches) counted.push_back(byWatch[wd]);
    return lost ? std::vector<int>() : counted;
  }

 private:
  std::string name;
  int fd;
  std::vector<int> watches;
  std::map<int, int> byWatch;
  bool lost = false;
};

// Worker 1 of a parallel transfer lists ws/g, a deep chain holding an
// ignore file at each level; when the walk tells of the one at level
// `told` (too long to read), far below ws/g/a/a/a, that level is moved
// away and its name linked to a decoy chain whose ignore files are FIFOs.
// The walk goes on in the directories it holds and ends at the level
// moved, as the way up no longer leads where it came down: it lists
// nothing of the tree moved away, reads none of the decoy's files, and
// opens no ignore file more often than without the race.
TEST_F(IgnoreFileTest, AWalkReadsTheIgnoreFilesOfTheDirectoriesItHolds) {
  const int levels = 600;
  const int told = 300;
  const std::string moved = "g/a/a/a";
  struct Played {
    std::vector<int> opens;  // of each level's ignore file, then the decoy's
    std::vector<std::string> listed, errors, told;
  };
  auto play = [&](bool race) {
    Played out;
    MakeHome();
    int level = 0;
    MakeChainOf(ws + "/g", levels, [&](int dirFd) {
      int fd = openat(dirFd, ".ign", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (level++ == told)
        EXPECT_EQ(0, ftruncate(fd, IgnoreFileReader::kMaxLength + 1));
      else
        EXPECT_EQ(6, write(fd, "*.tmp\n", 6));
      close(fd);
    });
    MakeChainOf(ws + "/decoy", levels,
                [](int dirFd) { mkfifoat(dirFd, ".ign", 0600); });
    ContentOpens ignoreFiles(".ign");
    for (const char* chain : {"/g", "/decoy"}) {
      std::string at = ws + chain;
      for (int n = 0; n < levels; ++n, at += "/a")
        EXPECT_LE(0, ignoreFiles.Watch(at)) << at;
    }
    WorkerScript workers;
    workers.Barrier("go");
    workers.Add({Call("client-ReconcileAdd", {{"dir", ws + "/g"},
                                              {"confirm", "dm-Add"},
                                              {"traverse", ""},
                                              {"mapTable0", ws + "/g/..."}}),
                 Await("dm-Add")},
                1);
    std::vector<Step> later;
    for (int n = 0; n < 20; ++n)
      later.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    later.push_back(Await("dm-Ping"));
    workers.Add(later, 0);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    s.api.SetIgnoreFileList(".ign");
    bool staged = false;
    if (race) {
      s.user.onInfo = [&](const std::string& text) {
        if (staged || text.find("longer than 1 MiB") == std::string::npos)
          return;
        staged = true;
        std::string at = ws + "/" + moved;
        EXPECT_EQ(0, rename(at.c_str(), (ws + "/away").c_str()));
        EXPECT_EQ(0, symlink("../../../decoy", at.c_str()));
      };
    }
    ScopedEnv env;
    env.Set("Q9CLIENTPATH", ws.c_str());
    env.Set("TEMP", ws.c_str());
    // The workers take the setting from the environment.
    env.Set("Q9IGNORE", ".ign");
    workers.Play(&s);
    out.opens = ignoreFiles.Counted();
    out.listed = ListedToServer(s);
    out.errors = s.user.errors;
    for (const std::string& event : s.user.events)
      if (event.find("ignore file not read") != std::string::npos)
        out.told.push_back(event);
    return out;
  };
  Played plain = play(false);
  // Every level lists its ignore file and f; the long one is told of.
  EXPECT_EQ(2u * levels, plain.listed.size());
  EXPECT_THAT(plain.errors, ::testing::IsEmpty());
  EXPECT_EQ(1u, plain.told.size());
  ASSERT_EQ(2u * levels, plain.opens.size());
  EXPECT_THAT(plain.opens, ::testing::Each(::testing::Le(1)));
  Played raced = play(true);
  // Each ignore file read at most as often as without the race, none of
  // the decoy's: the walk did no more than the plain one.
  ASSERT_EQ(plain.opens.size(), raced.opens.size());
  for (size_t n = 0; n < plain.opens.size(); ++n)
    EXPECT_LE(raced.opens[n], plain.opens[n]) << "ignore file " << n;
  ASSERT_EQ(1u, raced.errors.size());
  EXPECT_NE(std::string::npos, raced.errors[0].find(ws + "/" + moved + "/.."))
      << raced.errors[0];
  // Above the level moved, what was listed before the walk went down.
  EXPECT_THAT(raced.listed,
              ::testing::UnorderedElementsAre(ws + "/g/.ign", ws + "/g/a/.ign",
                                              ws + "/g/a/a/.ign"));
  // Only the long file, told before the move; none of the decoy's.
  EXPECT_EQ(1u, raced.told.size());
  ExpectSecretsUntouched();
}

}  // namespace
