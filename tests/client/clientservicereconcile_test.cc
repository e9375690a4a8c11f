// Reconciling a workspace with the Python test server: the edit phase's
// statuses, the add phase's listings and batches, and the summary walk.
// Digests come from Python's hashlib and sha256sum.
#include "client/clientservicereconcile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "files/pathsys.h"
#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"
#include "text/pathmapper.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const int kDiskTime = 1000000000;

void WriteFileAt(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  struct utimbuf times = {kDiskTime, kDiskTime};
  utime(path.c_str(), &times);
}

std::string Sha256Of(const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char line[256] = {};
    if (fgets(line, sizeof line, pipe)) out = line;
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

// The values of one indexed variable of a reply, in index order.
std::vector<std::string> Indexed(const Vars& reply, const std::string& base) {
  std::vector<std::string> values;
  for (int i = 0;; ++i) {
    std::string value = VarOf(reply, base + std::to_string(i));
    if (value == "<absent>") return values;
    values.push_back(value);
  }
}

// A scan of everything below dir that walks into its directories.
struct TreeScan {
  explicit TreeScan(const std::string& dir)
      : scan(&client, &mapper), root(StrPtr(dir.c_str())) {
    StrBuf pattern(StrPtr((dir + "/...").c_str()));
    mapper.Insert(&pattern, PathMapper::Include);
    scan.traverse = true;
  }

  Client client;
  PathMapper mapper;
  ReconcileScan scan;
  StrBuf root;
};

class ReconcileTest : public ServiceTest {
 protected:
  void SetUp() override {
    dir = Scratch() + "/ws-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
  }

  std::string Make(const std::string& relative, const std::string& text = "x") {
    std::string path = dir + "/" + relative;
    for (size_t slash = path.find('/', dir.size() + 1);
         slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0700);
    WriteFile(path, text);
    return path;
  }

  // Every message the client sent with the function, in order.
  std::vector<Vars> Replies(const std::string& func) {
    std::vector<Vars> all;
    for (const auto& entry : server->Log("recv"))
      if (entry.Func() == func) all.push_back(entry.vars);
    return all;
  }

  Step Edit(const std::string& path, const std::string& confirm,
            Vars more = {}) {
    Vars vars = {{"path", path}, {"confirm", confirm}};
    vars.insert(vars.end(), more.begin(), more.end());
    return Call("client-ReconcileEdit", vars);
  }

  // A reconcile-add of the whole scratch tree.
  Step Add(Vars more = {}) {
    Vars vars = {{"dir", dir},
                 {"confirm", "dm-Add"},
                 {"traverse", ""},
                 {"mapTable0", dir + "/..."}};
    vars.insert(vars.end(), more.begin(), more.end());
    return Call("client-ReconcileAdd", vars);
  }

  // The files of every add reply, in order.
  std::vector<std::string> AddedFiles() {
    std::vector<std::string> files;
    for (const Vars& reply : Replies("dm-Add"))
      for (const std::string& file : Indexed(reply, "file"))
        files.push_back(file);
    return files;
  }

  std::string dir;
};

TEST_F(ReconcileTest, EditAnswersFromTheDiskAndTheDigests) {
  std::string same = dir + "/same";
  WriteFileAt(same, "content\n");
  std::string md5 = Md5Hex("content\n");
  std::string link = dir + "/link";
  unlink(link.c_str());
  ASSERT_EQ(0, symlink("same", link.c_str()));
  struct Case {
    const char* confirm;
    std::string path;
    Vars vars;
    const char* status;
    const char* time;  // the "time" of the reply
  } cases[] = {
      {"dm-Missing", dir + "/gone", {{"digest", md5}}, "missing", "<absent>"},
      {"dm-NoDigest", same, {}, "exists", "<absent>"},
      // A matching time answers without reading: the digest is wrong.
      {"dm-Time",
       same,
       {{"digest", "0"}, {"time", "1000000000"}},
       "same",
       "1000000000"},
      {"dm-Md5", same, {{"digest", md5}, {"time", "5"}}, "same", "1000000000"},
      {"dm-Md5Size",
       same,
       {{"digest", md5}, {"fileSize", "8"}},
       "same",
       "1000000000"},
      {"dm-WrongSize",
       same,
       {{"digest", md5}, {"fileSize", "9"}},
       "exists",
       "<absent>"},
      {"dm-Changed",
       same,
       {{"digest", Md5Hex("other\n")}},
       "exists",
       "<absent>"},
      {"dm-Sha",
       same,
       {{"digest", Sha256Of(same)}, {"digestType", "sha256"}},
       "same",
       "<absent>"},
      {"dm-Crc",
       same,
       {{"digest", md5}, {"digestType", "crc"}},
       "exists",
       "<absent>"},
      // A link on disk where the server has a text file.
      {"dm-Link", link, {{"digest", md5}}, "exists", "<absent>"},
  };
  std::vector<Step> steps;
  for (const Case& c : cases) steps.push_back(Edit(c.path, c.confirm, c.vars));
  steps.push_back(Await(cases[sizeof cases / sizeof *cases - 1].confirm));
  Play(steps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirm);
    Vars reply = Reply(c.confirm);
    EXPECT_EQ(c.status, VarOf(reply, "status"));
    EXPECT_EQ("text", VarOf(reply, "type"));
    EXPECT_EQ(c.time, VarOf(reply, "time"));
  }
  EXPECT_THAT(user.errors, IsEmpty());
}

TEST_F(ReconcileTest, AddLeavesOutWhatTheEditPhaseFound) {
  std::string kept = Make("kept");
  std::string fresh = Make("fresh", "12345");
  // A directory name that is a prefix of a sibling file's name sorts
  // before it among names but after it among full paths.
  std::string inDir = Make("foo/x");
  std::string besideDir = Make("foo.c");
  std::string newInDir = Make("foo/y");
  Play({Edit(kept, "dm-E1", {{"digest", "0"}}), Edit(dir + "/gone", "dm-E2"),
        Edit(inDir, "dm-E3", {{"digest", "0"}}),
        Edit(besideDir, "dm-E4", {{"digest", "0"}}), Add({{"sendTime", ""}}),
        Await("dm-Add"), Call("client-ReconcileFlush"),
        Add({{"summary", ""}, {"depotFiles0", kept}}), Await("dm-Add")});
  std::vector<Vars> replies = Replies("dm-Add");
  ASSERT_EQ(2u, replies.size());
  // A missing file makes the add phase send sizes.
  EXPECT_THAT(Indexed(replies[0], "file"), ElementsAre(newInDir, fresh));
  EXPECT_THAT(Indexed(replies[0], "fileSize"), ElementsAre("1", "5"));
  EXPECT_EQ(2u, Indexed(replies[0], "time").size());
  EXPECT_EQ("<absent>", VarOf(replies[0], "digest0"));
  // After the flush the edit phase's files are new again to a summary
  // that only knows "kept".
  EXPECT_THAT(Indexed(replies[1], "file"),
              ElementsAre(besideDir, dir + "/foo/...", fresh));
}

TEST_F(ReconcileTest, FilesTheAgentAnswersForAreLeftOutOfTheAdd) {
  std::string answered = Make("answered");
  std::string plain = Make("plain");
  std::string replies = dir + "-replies", log = dir + "-log";
  WriteFile(replies, "{\"result\":\"success\",\"checkFile\":\"same\"}\n");
  std::string agent = "python3 \"" Q9_TEST_DATA_DIR "/altsync_agent.py\" \"" +
                      replies + "\" \"" + log + "\"";
  setenv("Q9ALTSYNC", agent.c_str(), 1);
  Play({Edit(answered, "dm-E1", {{"altSync", "check"}}), Edit(plain, "dm-E2"),
        Add(), Await("dm-Add")});
  unsetenv("Q9ALTSYNC");
  EXPECT_EQ("same", VarOf(Reply("dm-E1"), "status"));
  EXPECT_EQ("exists", VarOf(Reply("dm-E2"), "status"));
  // Without a digest the edit phase does not record a file itself.
  EXPECT_THAT(AddedFiles(), ElementsAre(plain));
}

TEST_F(ReconcileTest, AddWithoutHandleListsDigestsAndHonoursTheMap) {
  std::string a = Make("a", "alpha\n");
  Make("skip/b");
  std::string c = Make("sub/c", "gamma\n");
  Make("sub/d.o");
  WriteFile(dir + "/.q9ignore", "*.o\n");
  api.SetIgnoreFileList(".q9ignore");
  Play({Add({{"mapTable1", "-" + dir + "/skip/..."},
             {"sendDigest", ""},
             {"sendTime", ""}}),
        Await("dm-Add"),
        Add({{"mapTable1", "-" + dir + "/skip/..."}, {"skipIgnore", ""}}),
        Await("dm-Add")});
  std::vector<Vars> replies = Replies("dm-Add");
  ASSERT_EQ(2u, replies.size());
  EXPECT_THAT(Indexed(replies[0], "file"),
              ElementsAre(dir + "/.q9ignore", a, c));
  EXPECT_THAT(
      Indexed(replies[0], "digest"),
      ElementsAre(Md5Hex("*.o\n"), Md5Hex("alpha\n"), Md5Hex("gamma\n")));
  EXPECT_EQ(3u, Indexed(replies[0], "time").size());
  EXPECT_EQ("<absent>", VarOf(replies[0], "fileSize0"));
  EXPECT_THAT(Indexed(replies[1], "file"),
              ElementsAre(dir + "/.q9ignore", a, c, dir + "/sub/d.o"));
  // No handle is left behind.
  EXPECT_EQ(nullptr, ReconcileHandle::Find(GetClient()));
}

TEST_F(ReconcileTest, LinksToDirectoriesAreFilesNeverEntered) {
  Make("real/inner");
  unlink((dir + "/alias").c_str());
  ASSERT_EQ(0, symlink("real", (dir + "/alias").c_str()));
  Play({Add(), Await("dm-Add")});
  EXPECT_THAT(AddedFiles(), ElementsAre(dir + "/alias", dir + "/real/inner"));
}

// Bounded by Q9CLIENTPATH, a link that leads out of the roots is left out
// of the listing and never read, and so is another name of the ticket
// file; a link inside stays.
TEST_F(ReconcileTest, LinksOutOfTheRootsAndNamesOfTheSecretsAreLeftOut) {
  std::string a = Make("a", "alpha\n");
  std::string outside = Scratch() + "/outside-reconcile";
  std::string tickets = Scratch() + "/tickets-reconcile";
  WriteFile(outside, "outside\n");
  WriteFile(tickets, "localhost:1666=alice:T1\n");
  ASSERT_EQ(0, symlink("a", (dir + "/in").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/out").c_str()));
  ASSERT_EQ(0, link(tickets.c_str(), (dir + "/again").c_str()));
  api.SetTicketFilePath(tickets.c_str());
  ScopedEnv clientPath("Q9CLIENTPATH", dir), temp("TEMP", dir);
  Play({Add({{"sendDigest", ""}}), Await("dm-Add")});
  EXPECT_THAT(AddedFiles(), ElementsAre(a, dir + "/in"));
  EXPECT_THAT(Indexed(Reply("dm-Add"), "digest"),
              ElementsAre(Md5Hex("alpha\n"), Md5Hex("alpha\n")));
}

TEST_F(ReconcileTest, ListingsGoOutInBatches) {
  for (int i = 0; i < 2500; ++i) Make("f" + std::to_string(10000 + i));
  Play({Add(), Await("dm-Add"), Await("dm-Add"), Await("dm-Add")});
  std::vector<Vars> replies = Replies("dm-Add");
  ASSERT_EQ(3u, replies.size());
  EXPECT_EQ(1000u, Indexed(replies[0], "file").size());
  EXPECT_EQ(1000u, Indexed(replies[1], "file").size());
  EXPECT_EQ(500u, Indexed(replies[2], "file").size());
  EXPECT_EQ(dir + "/f12499", VarOf(replies[2], "file499"));
}

TEST_F(ReconcileTest, ListingsAfterTheEditPhaseBatchOneEarlier) {
  for (int i = 0; i < 1500; ++i) Make("f" + std::to_string(10000 + i));
  Play({Edit(dir + "/gone", "dm-E"), Add(), Await("dm-Add"), Await("dm-Add")});
  std::vector<Vars> replies = Replies("dm-Add");
  ASSERT_EQ(2u, replies.size());
  EXPECT_EQ(999u, Indexed(replies[0], "file").size());
  EXPECT_EQ(501u, Indexed(replies[1], "file").size());
}

TEST_F(ReconcileTest, SummaryReportsDirectoriesOfNewFiles) {
  std::string known = Make("known");
  Make("new/a");
  Make("new/b");
  Make("new/deeper/c");
  std::string old = Make("old/kept");
  Make("old/sub/added");
  Make("old/sub/later");
  beforeFinal = [this] {
    EXPECT_TRUE(ReconcileHandle::Find(GetClient()) != nullptr);
  };
  Play({Add({{"summary", ""},
             {"depotFiles0", known},
             {"depotFiles1", old},
             {"depotDirs0", "old"}}),
        Await("dm-Add")});
  EXPECT_THAT(AddedFiles(), ElementsAre(dir + "/new/...", dir + "/old/..."));
}

TEST_F(ReconcileTest, SummaryWithSkipCurrentStopsAtTheFirstNewFile) {
  Make("a");
  Make("b");
  Make("c/d");
  Play({Add({{"summary", ""}, {"skipCurrent", ""}}), Await("dm-Add")});
  EXPECT_THAT(AddedFiles(), ElementsAre(dir + "/..."));
}

TEST_F(ReconcileTest, MapTestsLeaveTheCaseModeAsItWas) {
  Make("a");
  StrPtr::CaseMode = 2;
  Play({Call("protocol", {{"server2", "40"}, {"nocase", ""}}), Add(),
        Await("dm-Add")});
  EXPECT_EQ(2, StrPtr::CaseMode);
  StrPtr::CaseMode = 0;
  EXPECT_THAT(AddedFiles(), ElementsAre(dir + "/a"));
}

TEST_F(ReconcileTest, MissingVariablesEndTheCommand) {
  Play({Call("client-ReconcileAdd", {{"confirm", "dm-Add"}}),
        Call("client-ReconcileEdit", {{"path", dir + "/x"}})});
  ASSERT_FALSE(user.errors.empty());
  EXPECT_THAT(user.errors[0],
              ::testing::HasSubstr("Required parameter 'dir' not set!"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Add"));
}

TEST_F(ReconcileTest, AnUnreadableDirectoryIsReportedAndSkipped) {
  struct passwd* nobody = getpwnam("nobody");
  if (getuid() != 0 || !nobody) GTEST_SKIP() << "needs root and 'nobody'";
  std::string readable = Make("open/f");
  Make("closed/g");
  chmod(dir.c_str(), 0755);
  chmod((dir + "/open").c_str(), 0755);
  chmod(readable.c_str(), 0644);
  chmod((dir + "/closed").c_str(), 0700);
  pid_t child = fork();
  if (child == 0) {
    if (setuid(nobody->pw_uid) != 0) _exit(90);
    TreeScan tree(dir);
    ReconcileListing listing;
    Error e;
    ReconcileCollectLocal(tree.scan, tree.root, nullptr, &listing, &e);
    bool onlyReadable = listing.files.Count() == 1 &&
                        *listing.files.Get(0) == StrPtr(readable.c_str());
    _exit(onlyReadable && tree.client.ErrorCount() == 1 && !e.Failed() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A chain deeper than the system's longest path, a file at each level,
// walked with few descriptors allowed: both listings reach the bottom.
// Sorted before "f": each listing goes down before it takes the file.
const char kChainLevel[] = "d-level";

// A chain of levels directories below dir, each holding a file "f";
// returns the path of the deepest file.
std::string MakeChain(const std::string& dir, int levels) {
  std::string deepest = dir;
  int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && at >= 0; ++i) {
    int file = openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(file);
    mkdirat(at, kChainLevel, 0755);
    int below = openat(at, kChainLevel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = below;
    if (i < levels - 1) deepest += std::string("/") + kChainLevel;
  }
  if (at < 0) return std::string();
  close(at);
  return deepest + "/f";
}

// Whether the full listing (or the summary walk) of the chain at dir
// lists what it holds, with no error reported.
bool ListsChain(const std::string& dir, int levels, const std::string& deepest,
                bool summary) {
  TreeScan tree(dir);
  Error e;
  bool listed = false;
  if (summary) {
    ReconcileSummary found;
    StrArray files;
    ReconcileWalkDepotDirs(tree.scan, tree.root, found, &files, &e);
    listed =
        files.Count() == 2 &&
        *files.Get(0) == StrPtr((dir + "/" + kChainLevel + "/...").c_str()) &&
        *files.Get(1) == StrPtr((dir + "/f").c_str());
  } else {
    ReconcileListing listing;
    ReconcileCollectLocal(tree.scan, tree.root, nullptr, &listing, &e);
    listed = listing.files.Count() == levels &&
             *listing.files.Get(0) == StrPtr(deepest.c_str());
  }
  return listed && tree.client.ErrorCount() == 0 && !e.Failed();
}

// Runs list(summary) in a child for the full listing and for the summary
// walk; the child exits with what it returns, 0 when the chain is listed.
template <typename List>
void ExpectChainListedInChild(List list) {
  for (bool summary : {false, true}) {
    SCOPED_TRACE(summary ? "summary" : "full listing");
    pid_t child = fork();
    if (child == 0) _exit(list(summary));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status;
  }
}

TEST_F(ReconcileTest, AChainLongerThanAPathIsWalkedInFewDescriptors) {
  const int levels = 600;
  std::string deepest = MakeChain(dir, levels);
  ASSERT_FALSE(deepest.empty());
  ASSERT_GT(deepest.size(), static_cast<size_t>(PATH_MAX));
  ExpectChainListedInChild([&](bool summary) {
    struct rlimit few = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 90;
    return ListsChain(dir, levels, deepest, summary) ? 0 : 1;
  });
}

// The summary walk goes down the chain before it asks about a file: the
// ignore file of a level deeper than a path can name is read where the
// walk stood, and its rule applies to the one file, at the bottom.
TEST_F(ReconcileTest, TheSummaryWalkReadsIgnoreFilesBeyondAPathOnItsWayDown) {
  const int levels = 600;
  const int ruled = 550;
  std::string deepest = MakeChain(dir, levels);
  ASSERT_FALSE(deepest.empty());
  int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels - 1 && at >= 0; ++i) {
    unlinkat(at, "f", 0);
    if (i == ruled) {
      int rules = openat(at, ".q9ignore", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const char text[] = "f\n.q9ignore\n";
      ASSERT_EQ(sizeof text - 1, write(rules, text, sizeof text - 1));
      close(rules);
    }
    int below = openat(at, kChainLevel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = below;
  }
  ASSERT_GE(at, 0);
  close(at);
  TreeScan tree(dir);
  ReconcileSummary found;
  StrArray files;
  Error e;
  ReconcileWalkDepotDirs(tree.scan, tree.root, found, &files, &e);
  EXPECT_EQ(0, files.Count());
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0, tree.client.ErrorCount());
}

struct ChainWalk {
  const std::string& dir;
  int levels;
  const std::string& deepest;
  bool summary;
  bool listed;
};

void* WalkChain(void* arg) {
  auto* walk = static_cast<ChainWalk*>(arg);
  walk->listed =
      ListsChain(walk->dir, walk->levels, walk->deepest, walk->summary);
  return nullptr;
}

// A worker thread's stack is small, and a server may make a tree as deep
// as it likes.
TEST_F(ReconcileTest, ADeepChainIsWalkedOnASmallStack) {
  const int levels = 3000;
  const size_t stackSize = 256 * 1024;
  std::string deepest = MakeChain(dir, levels);
  ASSERT_FALSE(deepest.empty());
  ExpectChainListedInChild([&](bool summary) {
    ChainWalk walk = {dir, levels, deepest, summary, false};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, stackSize) != 0 ||
        pthread_create(&thread, &attr, WalkChain, &walk) != 0)
      return 90;
    pthread_join(thread, nullptr);
    return walk.listed ? 0 : 1;
  });
}

TEST(ReconcileMatchDirTest, FindsTheTopDirectoryOfAPath) {
  StrArray topDirs;
  topDirs.Add()->Set(StrPtr("/r/a"));
  topDirs.Add()->Set(StrPtr("/r/b"));
  struct Case {
    const char* path;
    bool skipCurrent;
    bool matched;
    const char* left;
    int pos;
  } cases[] = {
      {"/r/f", false, false, "/r", 0},
      {"/r/x/f", true, true, "/r/...", 0},
      {"/r/b/c/f", false, true, "/r/b/...", 2},
      {"/r/z/f", false, false, "/r/z", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<PathSys> path(PathSys::Make());
    path->Set(StrPtr(c.path));
    int pos = 0;
    EXPECT_EQ(c.matched, ReconcileMatchDir(*path, StrPtr("/r"), topDirs, &pos,
                                           c.skipCurrent));
    EXPECT_STREQ(c.left, path->Text());
    EXPECT_EQ(c.pos, pos);
  }
}

TEST(BackslashesToSlashesTest, ReplacesEveryBackslash) {
  char text[] = "a\\b\\\\c/d";
  BackslashesToSlashes(text);
  EXPECT_STREQ("a/b//c/d", text);
}

}  // namespace
