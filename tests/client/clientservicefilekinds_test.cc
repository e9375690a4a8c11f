// Files of the kinds that land on disk in another form than they travel
// (gzip streams, Apple pairs), received through the file-writing services
// of the Python test server; the streams are made by gzip and Python.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "client/clientapi.h"
#include "tests/charset/peer.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::HasSubstr;

namespace {

class FileKindServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestDir("ws-"); }

  // Open, one write, a committed close and an ack of the handle, which
  // answers "ok-" or "bad-" followed by the handle.
  static std::vector<Step> Transfer(const std::string& handle,
                                    const std::string& path, Vars open,
                                    const std::string& data) {
    open.insert(open.begin(), {{"path", path}, {"handle", handle}});
    return {Call("client-OpenFile", open),
            Call("client-WriteFile", {{"handle", handle}, {"data", data}}),
            Call("client-CloseFile", {{"handle", handle}, {"commit", ""}}),
            Call("client-Ack", {{"handle", handle},
                                {"confirm", "ok-" + handle},
                                {"decline", "bad-" + handle}})};
  }

  static struct stat StatOf(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
  }
  static std::string ContentOrAbsent(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? ReadFile(path) : "<absent>";
  }

  std::string dir;
};

// A stream that stops before the end of a member is a failed write: the
// temporary goes, the file stays as it was and the ack declines.
TEST_F(FileKindServiceTest, CutGzipStreamLeavesTheFileAsItWas) {
  std::string whole = peer::Run("printf 'new content\\n' | gzip -nc");
  ASSERT_EQ(whole.size(), 32u);
  const struct {
    const char* handle;
    std::string stream;
    const char* before;  // the file's content, null when there is none
  } cases[] = {
      {"cutdata", whole.substr(0, 15), "old\n"},
      {"cutsecond", whole + whole.substr(0, 15), "old\n"},
      {"cuttrailer", whole.substr(0, 28), nullptr},
      {"whole", whole, "old\n"},
  };
  std::vector<Step> steps;
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.handle;
    if (c.before) {
      WriteFile(path, c.before);
      chmod(path.c_str(), 0444);
    }
    for (Step& step : Transfer(c.handle, path, {{"type", "101"}}, c.stream))
      steps.push_back(step);
  }
  ServiceSession session;
  session.Play(steps, 40);

  for (const auto& c : cases) {
    std::string handle = c.handle;
    bool refused = handle != "whole";
    std::string expected = !refused   ? "new content\n"
                           : c.before ? c.before
                                      : "<absent>";
    EXPECT_EQ(expected, ContentOrAbsent(dir + "/" + handle)) << handle;
    EXPECT_EQ(refused ? 0 : 1, CountReceived(*session.server, "ok-" + handle))
        << handle;
    EXPECT_EQ(refused ? 1 : 0, CountReceived(*session.server, "bad-" + handle))
        << handle;
  }
  EXPECT_EQ(3, EntryCount(dir)) << "no temporary is left";
  ASSERT_EQ(3u, session.user.errors.size());
  for (const std::string& error : session.user.errors)
    EXPECT_THAT(error, HasSubstr("Unexpected end of file"));
}

// Both halves of an Apple pair take the server's permission and time, and
// the ack reports that time; a new pair and one that replaces another.
TEST_F(FileKindServiceTest, ApplePairTakesPermissionAndTime) {
  std::string stream = AppleSingleSample();
  ASSERT_EQ(stream.size(), 26u + 24u + 14u + 10u);
  for (const char* part : {"/old", "/%old"}) {
    WriteFile(dir + part, "before");
    chmod((dir + part).c_str(), 0444);
  }
  std::vector<Step> steps;
  for (const char* name : {"new", "old"})
    for (Step& step : Transfer(
             name, dir + "/" + name,
             {{"type", "D"}, {"perms", "rw"}, {"time", "1600000000"}}, stream))
      steps.push_back(step);
  ServiceSession session;
  session.Play(steps, 40);

  for (std::string name : {"new", "old"}) {
    EXPECT_EQ("data fork\n", ReadFile(dir + "/" + name));
    for (const std::string& part : {dir + "/" + name, dir + "/%" + name}) {
      struct stat st = StatOf(part);
      EXPECT_TRUE(st.st_mode & S_IWUSR) << part;
      EXPECT_EQ(1600000000, st.st_mtime) << part;
    }
    EXPECT_EQ("1600000000", VarOf(session.Reply("ok-" + name), "syncTime"))
        << name;
  }
  EXPECT_EQ(4, EntryCount(dir)) << "no temporary is left";
}

// Every step that gives a file object a new path (a diff's or a match's
// temporary, a merge's files, a transfer's temporary beside the file) of
// every type code: the workspace file it started from keeps its content,
// and neither the workspace nor the temporary directory keeps a temporary.
TEST_F(FileKindServiceTest, NewPathsLeaveTheWorkspaceFileAlone) {
  const std::string codes = "0123456789ABCDEFGHIJKLMNOPQ";
  const std::string apple = AppleSingleSample();
  std::string temp = dir + "-temp";
  mkdir(temp.c_str(), 0700);
  std::vector<std::string> files;
  std::vector<Step> steps;
  for (char code : codes) {
    std::string type(1, code);
    bool isApple = code >= 'C' && code <= 'F';  // the Apple pairs
    std::string data = isApple ? apple : "server text\n";
    auto workspaceFile = [&](const std::string& name) {
      std::string path = dir + "/" + name + type;
      WriteFile(path, "kept\n");
      files.push_back(path);
      if (isApple) {
        WriteFile(dir + "/%" + name + type, "kept header\n");
        files.push_back(dir + "/%" + name + type);
      }
      return path;
    };
    std::string diff = workspaceFile("diff"), match = workspaceFile("match"),
                merge = workspaceFile("merge"), sync = workspaceFile("sync");
    steps.insert(
        steps.end(),
        {Call("client-OpenDiff",
              {{"path", diff}, {"handle", "d"}, {"type", type}}),
         Call("client-WriteDiff", {{"handle", "d"}, {"data", data}}),
         Call("client-CloseDiff", {{"handle", "d"}}),
         Call("client-OpenMatch", {{"path", match},
                                   {"handle", "m"},
                                   {"type", type},
                                   {"fromFile", "//depot/f"},
                                   {"key", "k"},
                                   {"index0", "0"},
                                   {"toFile0", match}}),
         Call("client-WriteMatch", {{"handle", "m"}, {"data", data}}),
         Call("client-CloseMatch", {{"handle", "m"}}),
         Call("client-AckMatch", {{"handle", "m"}, {"confirm", "dm-Match"}}),
         Call("client-OpenMerge3",
              {{"path", merge}, {"handle", "g"}, {"type", type}})});
    // Both sides changed: the safe resolve skips and yours stays.
    const std::pair<const char*, const char*> pieces[] = {
        {"5", "old1\n"}, {"10", "new1\n"}, {"3", "old2\n"}, {"12", "new2\n"}};
    for (const auto& piece : pieces)
      steps.push_back(Call(
          "client-WriteMerge",
          {{"handle", "g"}, {"data", piece.second}, {"bits", piece.first}}));
    steps.insert(steps.end(),
                 {Call("client-CloseMerge", {{"handle", "g"},
                                             {"mergeConfirm", "dm-Yes"},
                                             {"mergeDecline", "dm-No"},
                                             {"mergeAuto", "safe"}}),
                  // A transfer that does not commit leaves the file as it was.
                  Call("client-OpenFile",
                       {{"path", sync}, {"handle", "s"}, {"type", type}}),
                  Call("client-WriteFile", {{"handle", "s"}, {"data", data}}),
                  Call("client-CloseFile", {{"handle", "s"}})});
  }
  {
    ScopedEnv tempDir("TEMP", temp);
    ServiceSession session;
    session.Play(steps, 40);
  }
  for (const std::string& path : files)
    EXPECT_EQ(path.find("/%") == std::string::npos ? "kept\n" : "kept header\n",
              ContentOrAbsent(path))
        << path;
  EXPECT_EQ(static_cast<int>(files.size()), EntryCount(dir))
      << "no temporary is left beside the files";
  EXPECT_EQ(0, EntryCount(temp)) << "no temporary is left in TEMP";
}

}  // namespace
