// Files the server names that are no regular file: a device (by its own
// path, or made in the workspace with its numbers), a FIFO and a socket.
// Every service that reads a file's content refuses them, names the file
// and goes on; a regular file is read as before; no merge replaces one.
// A versioned link is read as its target text, wherever it leads. Digests
// from md5sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/clientmerge.h"
#include "tests/client/clienttesting.h"
#include "tests/files/filetestutil.h"

using namespace q9;

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

const char kContent[] = "content\n";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SpecialFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestDir("special-"); }

  // Every content-reading service on the path, in an order that leaves a
  // regular file's content as the later ones expect it, then a send of
  // another file that must still be answered.
  std::vector<Step> Services(const std::string& path) {
    std::string md5 = Md5Hex(kContent);
    after = dir + "/after";
    WriteFile(after, "after\n");
    return {
        Call("client-SendFile", {{"path", path},
                                 {"handle", "h"},
                                 {"open", "dm-SendOpen"},
                                 {"write", "dm-SendWrite"},
                                 {"confirm", "dm-SendOk"},
                                 {"decline", "dm-SendNo"}}),
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-Check"},
                                  {"type", "text"},
                                  {"digest", md5}}),
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-CheckKind"},
                                  {"type", "binary"},
                                  {"digest", md5},
                                  {"digestType", "md5"}}),
        Call("client-ReconcileEdit",
             {{"path", path}, {"confirm", "dm-Edit"}, {"digest", md5}}),
        Call("client-ExactMatch", {{"digest", md5},
                                   {"confirm", "dm-Match"},
                                   {"toFile0", path},
                                   {"index0", "i0"}}),
        Call("client-OpenDiff",
             {{"path", path}, {"handle", "d"}, {"type", "0"}}),
        Call("client-WriteDiff", {{"handle", "d"}, {"data", kContent}}),
        Call("client-CloseDiff", {{"handle", "d"}}),
        Call("client-OpenMerge2",
             {{"path", path}, {"handle", "m"}, {"type", "1"}, {"digest", md5}}),
        Call("client-WriteMerge",
             {{"handle", "m"}, {"data", "theirs\n"}, {"bits", ""}}),
        Call("client-CloseMerge", {{"handle", "m"},
                                   {"mergeConfirm", "dm-MergeOk"},
                                   {"mergeDecline", "dm-MergeNo"},
                                   {"mergeAuto", "safe"}}),
        Call("client-ConvertFile", {{"path", path},
                                    {"perms", "rw"},
                                    {"charset1", "utf8"},
                                    {"charset2", "utf16le"}}),
        Call("client-SendFile", {{"path", after},
                                 {"handle", "h2"},
                                 {"open", "dm-AfterOpen"},
                                 {"write", "dm-AfterWrite"},
                                 {"confirm", "dm-AfterOk"},
                                 {"decline", "dm-AfterNo"}}),
        Await("dm-AfterOk"),
    };
  }

  // Plays the services on the path; an alarm ends a run that would hang.
  void PlayServices(ServiceSession& s, const std::string& path) {
    alarm(120);
    s.Play(Services(path), 40);
    alarm(0);
    EXPECT_EQ(1, CountReceived(*s.server, "dm-AfterOk"));
  }

  std::string dir, after;
};

TEST_F(SpecialFileTest, ContentReadingServicesReadOnlyRegularFiles) {
  std::string fifo = dir + "/fifo", device = dir + "/zero";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  std::vector<std::string> specials = {"/dev/zero", fifo};
  // Made with the numbers of /dev/zero where this process may (as root).
  struct stat zero;
  bool madeDevice = stat("/dev/zero", &zero) == 0 &&
                    mknod(device.c_str(), S_IFCHR | 0666, zero.st_rdev) == 0;
  if (madeDevice) specials.push_back(device);
  for (const std::string& path : specials) {
    SCOPED_TRACE(path);
    ServiceSession s;
    PlayServices(s, path);
    EXPECT_EQ(0, CountReceived(*s.server, "dm-SendWrite"));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-SendNo"));
    EXPECT_EQ("exists", VarOf(s.Reply("dm-Check"), "status"));
    EXPECT_EQ("exists", VarOf(s.Reply("dm-CheckKind"), "status"));
    EXPECT_EQ("exists", VarOf(s.Reply("dm-Edit"), "status"));
    EXPECT_EQ("<absent>", VarOf(s.Reply("dm-Match"), "toFile"));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-Match"));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-MergeNo"));
    // Send, two checks, edit, match, diff, merge and convert: one refusal
    // each, naming the file.
    EXPECT_THAT(s.user.errors, SizeIs(8));
    EXPECT_THAT(s.user.errors,
                Each(HasSubstr(path + " is not a regular file; its content "
                                      "is not read.")));
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  if (madeDevice) {
    EXPECT_TRUE(S_ISCHR(ModeOf(device)));
  }
  // Nothing was made beside them ("after" is the test's own).
  EXPECT_EQ(specials.size(), static_cast<size_t>(EntryCount(dir)));
  if (!madeDevice) {
    GTEST_SKIP() << "mknod needs root: the device made in the workspace "
                    "was not tried";
  }
}

TEST_F(SpecialFileTest, RegularFilesAreReadAsBefore) {
  std::string path = dir + "/plain";
  WriteFile(path, kContent);
  ServiceSession s;
  PlayServices(s, path);
  EXPECT_EQ(kContent, VarOf(Received(*s.server, "dm-SendWrite"), "data"));
  EXPECT_EQ(1, CountReceived(*s.server, "dm-SendOk"));
  EXPECT_EQ("same", VarOf(s.Reply("dm-Check"), "status"));
  EXPECT_EQ("same", VarOf(s.Reply("dm-CheckKind"), "status"));
  EXPECT_EQ("same", VarOf(s.Reply("dm-Edit"), "status"));
  EXPECT_EQ(path, VarOf(s.Reply("dm-Match"), "toFile"));
  EXPECT_EQ("theirs", VarOf(s.Reply("dm-MergeOk"), "mergeHow"));
  EXPECT_THAT(s.user.errors, IsEmpty());
}

// A merge user whose resolve chooses one outcome, without a dialogue.
class ChoosingUser : public RecordingUser {
 public:
  explicit ChoosingUser(MergeOutcome choice) : choice(choice) {}
  MergeOutcome ResolveMerge(ClientMerge*, Error*) override { return choice; }

 private:
  MergeOutcome choice;
};

// Each way a merge ends on a workspace file that is a FIFO, a socket or a
// device: an outcome that moves a merged, received or edited file onto
// the name fails with the put's message and is declined; the others
// leave it too. The node still stands and nothing is left beside it.
TEST_F(SpecialFileTest, NoMergeReplacesASpecialFile) {
  using Piece = std::pair<const char*, const char*>;
  const std::vector<Piece> theirsOnly = {
      {"15", "a\n"}, {"5", "old\n"}, {"10", "new\n"}};
  const std::vector<Piece> bothSides = {{"15", "a\n"},    {"5", "old1\n"},
                                        {"10", "new1\n"}, {"3", "old2\n"},
                                        {"12", "new2\n"}, {"15", "z\n"}};
  const std::vector<Piece> conflict = {
      {"15", "a\n"}, {"17", "b\n"}, {"26", "t\n"}, {"28", "y\n"}};
  const std::vector<Piece> binary = {{"", "theirs\n"}};
  const struct Row {
    const char* name;
    const char* open;
    const std::vector<Piece>* pieces;
    const char* mode;     // mergeAuto; null: the user chooses
    MergeOutcome choice;  // the user's choice
    bool moves;           // the outcome moves a file onto the name
    const char* digest;   // the server's digest of the base (merge2)
  } rows[] = {
      {"merge3 auto: theirs", "client-OpenMerge3", &theirsOnly, "auto",
       MergeNothing, true, nullptr},
      {"merge3 auto: merged", "client-OpenMerge3", &bothSides, "auto",
       MergeNothing, true, nullptr},
      {"merge3 force: edit", "client-OpenMerge3", &conflict, "force",
       MergeNothing, true, nullptr},
      {"merge3 safe: skipped", "client-OpenMerge3", &bothSides, "safe",
       MergeNothing, false, nullptr},
      {"merge3 chosen theirs", "client-OpenMerge3", &bothSides, nullptr,
       MergeTheirs, true, nullptr},
      {"merge3 chosen yours", "client-OpenMerge3", &bothSides, nullptr,
       MergeYours, false, nullptr},
      {"merge2 chosen theirs", "client-OpenMerge2", &binary, nullptr,
       MergeTheirs, true, nullptr},
      {"merge2 chosen yours", "client-OpenMerge2", &binary, nullptr, MergeYours,
       false, nullptr},
      {"merge2 chosen skip", "client-OpenMerge2", &binary, nullptr, MergeSkip,
       false, nullptr},
      {"merge2 auto", "client-OpenMerge2", &binary, "auto", MergeNothing, false,
       nullptr},
      {"merge2 force", "client-OpenMerge2", &binary, "force", MergeNothing,
       false, nullptr},
      {"merge2 auto with the base's digest", "client-OpenMerge2", &binary,
       "auto", MergeNothing, false, "00000000000000000000000000000000"},
  };
  int nodes = 0;
  bool devices = true;
  alarm(300);  // a merge that waits on a FIFO fails the test
  for (char kind : {'p', 's', 'c'}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " onto a node of kind " + kind);
      std::string node = dir + "/node" + std::to_string(nodes++);
      if (!MakeSpecialNode(node, kind)) {
        ASSERT_EQ('c', kind) << "the node was not made";
        devices = false;  // mknod needs root
        --nodes;
        continue;
      }
      mode_t madeMode = ModeOf(node);
      Vars open = {{"path", node}, {"handle", "m"}};
      open.emplace_back(
          "type", row.open == std::string("client-OpenMerge2") ? "1" : "0");
      if (row.digest) open.emplace_back("digest", row.digest);
      std::vector<Step> steps = {Call(row.open, open)};
      for (const Piece& piece : *row.pieces)
        steps.push_back(Call(
            "client-WriteMerge",
            {{"handle", "m"}, {"data", piece.second}, {"bits", piece.first}}));
      Vars close = {{"handle", "m"},
                    {"mergeConfirm", "dm-MergeOk"},
                    {"mergeDecline", "dm-MergeNo"}};
      if (row.mode) close.emplace_back("mergeAuto", row.mode);
      steps.push_back(Call("client-CloseMerge", close));
      ChoosingUser user(row.choice);
      ServiceSession s;
      s.Play(steps, 40, &user);
      EXPECT_EQ(madeMode, ModeOf(node)) << "the node still stands";
      EXPECT_EQ(nodes, EntryCount(dir)) << "nothing is left beside it";
      if (!row.moves) continue;
      EXPECT_EQ(1, CountReceived(*s.server, "dm-MergeNo"));
      EXPECT_EQ(0, CountReceived(*s.server, "dm-MergeOk"));
      EXPECT_FALSE(user.errors.empty());
      EXPECT_THAT(user.errors,
                  Each(HasSubstr(node + " - can't overwrite existing file.")));
    }
  }
  alarm(0);
  if (!devices) {
    GTEST_SKIP() << "mknod needs root: merges onto a device were not tried";
  }
}

// A versioned link is compared as its target text, wherever it leads (a
// device here): the diff reads the text, as the send, check and reconcile
// of the same link do.
TEST_F(SpecialFileTest, ALinksDiffComparesItsTargetText) {
  std::string link = dir + "/null-link";
  ASSERT_EQ(0, symlink("/dev/null", link.c_str()));
  const char* symlinkType = "4";
  struct DiffingUser : RecordingUser {
    void DiffFiles(FileSys* a, FileSys* b, int, const char*,
                   Error* e) override {
      StrBuf theirs, yours;
      a->ReadAll(&theirs, e);
      b->ReadAll(&yours, e);
      events.push_back(std::string("diff:") + theirs.Text() + "|" +
                       yours.Text());
    }
  } user;
  std::string md5 = Md5Hex("/dev/null\n");
  ServiceSession s;
  alarm(60);
  s.Play({Call("client-OpenDiff",
               {{"path", link}, {"handle", "d"}, {"type", symlinkType}}),
          Call("client-WriteDiff", {{"handle", "d"}, {"data", "/dev/zero\n"}}),
          Call("client-CloseDiff", {{"handle", "d"}}),
          Call("client-CheckFile", {{"path", link},
                                    {"confirm", "dm-Check"},
                                    {"type", symlinkType},
                                    {"digest", md5}}),
          Call("client-ReconcileEdit", {{"path", link},
                                        {"confirm", "dm-Edit"},
                                        {"type", symlinkType},
                                        {"digest", md5}}),
          Call("client-SendFile", {{"path", link},
                                   {"handle", "h"},
                                   {"type", symlinkType},
                                   {"open", "dm-SendOpen"},
                                   {"write", "dm-SendWrite"},
                                   {"confirm", "dm-SendOk"},
                                   {"decline", "dm-SendNo"}}),
          Await("dm-SendOk")},
         40, &user);
  alarm(0);
  EXPECT_THAT(user.errors, IsEmpty());
  EXPECT_THAT(user.events, Contains("diff:/dev/zero\n|/dev/null\n"));
  EXPECT_EQ("same", VarOf(s.Reply("dm-Check"), "status"));
  EXPECT_EQ("same", VarOf(s.Reply("dm-Edit"), "status"));
  EXPECT_EQ("/dev/null\n", VarOf(Received(*s.server, "dm-SendWrite"), "data"));
  char target[64] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ("/dev/null", target);
}

}  // namespace
