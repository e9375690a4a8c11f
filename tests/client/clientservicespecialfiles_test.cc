// Files the server names that are no regular file: a device (by its own
// path, or made in the workspace with its numbers) and a FIFO. Every
// service that reads a file's content refuses them, names the file and
// goes on; a regular file is read as before. A versioned link is read as
// its target text, wherever it leads. Digests from md5sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/client/clienttesting.h"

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
