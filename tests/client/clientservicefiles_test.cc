// The file-writing services played by the Python test server, checked on
// disk with stat, Python's hashlib and codecs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/configurables.h"
#include "tests/client/clienttesting.h"

using ::testing::HasSubstr;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class FileServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    dir = Scratch() + "/ws-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
  }
  // open, writes, close (with commit when asked) and an ack of the handle.
  std::vector<Step> Transfer(const std::string& path, Vars open,
                             const std::vector<std::string>& pieces,
                             bool commit) {
    open.insert(open.begin(), {{"path", path}, {"handle", "h1"}});
    std::vector<Step> steps = {Call("client-OpenFile", open)};
    for (const std::string& piece : pieces)
      steps.push_back(Call("client-WriteFile", {{"handle", "h1"}, {"data", piece}}));
    Vars close = {{"handle", "h1"}};
    if (commit) close.push_back({"commit", ""});
    steps.push_back(Call("client-CloseFile", close));
    steps.push_back(Call("client-Ack", {{"handle", "h1"},
                                        {"confirm", "dm-Ok"},
                                        {"decline", "dm-Bad"}}));
    return steps;
  }
  std::string dir;
};

TEST_F(FileServiceTest, NewFileIsWrittenWithItsPermissionAndTime) {
  std::string path = dir + "/sub/new.txt";
  Play((Transfer(path, {{"type", "1"}, {"perms", "rw"},
                                {"time", "1600000000"}},
                         {"one\n", "two\n"}, true)),
       40);
  EXPECT_EQ("one\ntwo\n", ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(1600000000, st.st_mtime);
  EXPECT_EQ(1, CountReceived(*server, "dm-Ok"));
  EXPECT_EQ("1600000000", VarOf(Reply("dm-Ok"), "syncTime"));
  EXPECT_EQ(1, EntryCount(dir + "/sub"));
}

TEST_F(FileServiceTest, ReplacementLandsOnlyOnCommit) {
  std::string path = dir + "/f.bin";
  WriteFile(path, "old");
  chmod(path.c_str(), 0444);
  Play((Transfer(path, {{"type", "1"}}, {"new"}, false)), 40);
  EXPECT_EQ("old", ReadFile(path));
  EXPECT_EQ(1, EntryCount(dir)) << "the temporary file is gone";

  ServiceSession again;
  again.Play((Transfer(path, {{"type", "1"}}, {"new"}, true)), 40);
  EXPECT_EQ("new", ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_FALSE(st.st_mode & S_IWUSR) << "read-only unless perms say rw";
  EXPECT_EQ(1, EntryCount(dir));
}

TEST_F(FileServiceTest, ServerDigestIsCheckedOnCommit) {
  struct Case {
    const char* type;
    const char* name;
    bool right;
  };
  const Case cases[] = {{"1", "binary", true},
                        {"0", "text", true},
                        {"1", "binary, wrong digest", false},
                        {"0", "text, wrong digest", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/d" + c.type + (c.right ? "r" : "w");
    std::string data = "line\r\nand more\n";
    std::string digest = c.right ? PythonMd5(data) : PythonMd5("other");
    ServiceSession s;
    s.Play((Transfer(path, {{"type", c.type}, {"digest", digest}},
                             {data.substr(0, 5), data.substr(5)}, true)),
           40);
    EXPECT_EQ(c.right, Exists(path));
    EXPECT_EQ(c.right ? 1 : 0, CountReceived(*s.server, "dm-Ok"));
    EXPECT_EQ(c.right ? 0 : 1, CountReceived(*s.server, "dm-Bad"));
    if (!c.right) {
      ASSERT_EQ(1u, s.user.errors.size());
      EXPECT_THAT(s.user.errors[0], HasSubstr("corrupted during transfer"));
    }
  }
}

TEST_F(FileServiceTest, NullSyncWritesNothingAndConfirms) {
  std::string path = dir + "/nothing";
  Configurables::SetList("filesys.client.nullsync=1");
  Play((Transfer(path, {{"type", "1"}}, {"data"}, true)), 40);
  Configurables::Reset("filesys.client.nullsync");
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(1, CountReceived(*server, "dm-Ok"));
}

TEST_F(FileServiceTest, NoclobberRefusesAWritableFile) {
  std::string path = dir + "/mine";
  WriteFile(path, "local edits");
  chmod(path.c_str(), 0644);
  Play((Transfer(path, {{"type", "1"}, {"noclobber", ""}}, {"x"}, true)),
       40);
  EXPECT_EQ("local edits", ReadFile(path));
  EXPECT_EQ(1, CountReceived(*server, "dm-Bad"));
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_EQ("Can't clobber writable file " + path, user.errors[0]);
}

TEST_F(FileServiceTest, MoveNeedsForceOntoAnExistingFile) {
  std::string a = dir + "/a", b = dir + "/deeper/b", c = dir + "/c";
  WriteFile(a, "A");
  WriteFile(c, "C");
  Play({Call("client-MoveFile", {{"path", a}, {"path2", b}, {"confirm", "dm-M1"}}),
        Call("client-MoveFile", {{"path", b}, {"path2", c}, {"confirm", "dm-M2"}}),
        Call("client-MoveFile",
             {{"path", b}, {"path2", c}, {"confirm", "dm-M3"}, {"force", ""}}),
        Call("client-MoveFile", {{"path", a}, {"path2", c}, {"confirm", "dm-M4"}}),
        Await("dm-M3")},
       40);
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ("A", ReadFile(c));
  EXPECT_EQ(1, CountReceived(*server, "dm-M1"));
  EXPECT_EQ(0, CountReceived(*server, "dm-M2"));
  EXPECT_EQ(0, CountReceived(*server, "dm-M4"));
  ASSERT_EQ(2u, user.errors.size());
  EXPECT_EQ(c + " - can't overwrite existing file.", user.errors[0]);
  EXPECT_EQ(a + " - file does not exist.", user.errors[1]);
}

TEST_F(FileServiceTest, MoveToTheSamePathNeedsForceOnlyWithoutCase) {
  std::string a = dir + "/Same";
  WriteFile(a, "S");
  Play({Call("client-MoveFile", {{"path", a}, {"path2", a}, {"confirm", "dm-M"}}),
        Await("dm-M")},
       40);
  EXPECT_EQ(1, CountReceived(*server, "dm-M"));

  ServiceSession nocase;
  nocase.Play({Call("protocol", {{"server2", "40"}, {"nocase", ""}}),
               Call("client-MoveFile",
                    {{"path", a}, {"path2", a}, {"confirm", "dm-M"}}),
               Call("client-Ping", {})});
  EXPECT_EQ(0, CountReceived(*nocase.server, "dm-M"));
  EXPECT_EQ(1u, nocase.user.errors.size());
}

TEST_F(FileServiceTest, DeleteRemovesFileAndEmptyParentsButNoDirectory) {
  std::string sub = dir + "/x/y", file = sub + "/f";
  system(("mkdir -p '" + sub + "'").c_str());
  WriteFile(file, "f");
  WriteFile(dir + "/keep", "stops the climb");
  Play({Call("client-DeleteFile",
             {{"path", file}, {"rmdir", ""}, {"handle", "d1"},
              {"confirm", "dm-D1"}}),
        Call("client-DeleteFile",
             {{"path", dir}, {"handle", "d2"}, {"confirm", "dm-D2"}}),
        Await("dm-D2")},
       40);
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(Exists(dir + "/x"));
  EXPECT_TRUE(Exists(dir));
  EXPECT_EQ(1, CountReceived(*server, "dm-D1"));
  EXPECT_EQ(1, CountReceived(*server, "dm-D2"));
}

TEST_F(FileServiceTest, DeleteRefusesModifiedOrWritableFiles) {
  std::string edited = dir + "/edited", writable = dir + "/writable";
  WriteFile(edited, "changed");
  WriteFile(writable, "w");
  chmod(writable.c_str(), 0644);
  Play({Call("client-DeleteFile",
             {{"path", edited}, {"handle", "d1"}, {"digestType", "md5"},
              {"digest", PythonMd5("original")}, {"confirm", "dm-D1"},
              {"decline", "dm-No1"}}),
        Call("client-DeleteFile",
             {{"path", writable}, {"handle", "d2"}, {"noclobber", ""},
              {"confirm", "dm-D2"}, {"decline", "dm-No2"}}),
        Await("dm-No2")},
       40);
  EXPECT_TRUE(Exists(edited));
  EXPECT_TRUE(Exists(writable));
  EXPECT_EQ(1, CountReceived(*server, "dm-No1"));
  EXPECT_EQ(0, CountReceived(*server, "dm-D1"));
  ASSERT_EQ(2u, user.errors.size());
  EXPECT_EQ("Can't delete modified file " + edited, user.errors[0]);
}

TEST_F(FileServiceTest, ChmodSetsThePermission) {
  std::string path = dir + "/p";
  WriteFile(path, "p");
  chmod(path.c_str(), 0444);
  Play({Call("client-ChmodFile", {{"path", path}, {"perms", "rw"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       40);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  ServiceSession back;
  back.Play({Call("client-ChmodFile",
                  {{"path", path}, {"perms", "ro"}, {"handle", "c"},
                   {"confirm", "dm-C"}}),
             Await("dm-C")},
            40);
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_FALSE(st.st_mode & S_IWUSR);
}

TEST_F(FileServiceTest, ConvertReencodesInPlace) {
  std::string path = dir + "/u.txt";
  WriteFile(path, "gr\xc3\xbc\xc3\x9f\n");
  Play({Call("client-ConvertFile",
             {{"path", path}, {"perms", "rw"}, {"charset1", "utf8"},
              {"charset2", "utf16le"}, {"type", "8"}}),
        Call("client-ConvertFile",
             {{"path", path}, {"perms", "rw"}, {"charset1", "utf8"},
              {"charset2", "no-such-set"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       40);
  // Python's codecs give the expected bytes.
  FILE* pipe = popen(
      "python3 -c \"import sys; sys.stdout.buffer.write("
      "'gr\\u00fc\\u00df\\n'.encode('utf-16-le').hex().encode())\"",
      "r");
  char hex[256] = {};
  ASSERT_TRUE(pipe && fgets(hex, sizeof hex, pipe));
  pclose(pipe);
  std::string got = ReadFile(path), gotHex;
  for (unsigned char ch : got) {
    char two[3];
    snprintf(two, sizeof two, "%02x", ch);
    gotHex += two;
  }
  EXPECT_EQ(hex, gotHex) << ::testing::PrintToString(user.events);
  EXPECT_TRUE(user.errors.empty());
}

}  // namespace
