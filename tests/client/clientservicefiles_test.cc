// The file-writing services played by the Python test server, checked on
// disk with stat, Python's hashlib and codecs.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/fileio.h"
#include "files/fileioapple.h"
#include "support/configurables.h"
#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The path spelled relative to the current directory.
std::string RelativeSpelling(const std::string& absolute) {
  std::string here = RealPath(".");
  std::string up;
  for (size_t i = 0; i < here.size(); ++i)
    if (here[i] == '/') up += "../";
  return up + absolute.substr(1);
}

// How many descriptors this process has open.
int OpenDescriptorCount() {
  int n = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds))
    if (entry->d_name[0] != '.') ++n;
  closedir(fds);
  return n - 1;  // the listing's own
}

// How many of this process's descriptors are open on files under dir.
int DescriptorsUnder(const std::string& dir) {
  std::string prefix = RealPath(dir) + "/";
  int n = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    if (std::string(target, length).rfind(prefix, 0) == 0) ++n;
  }
  closedir(fds);
  return n;
}

TEST_F(FileServiceTest, NewFileIsWrittenWithItsPermissionAndTime) {
  std::string path = dir + "/sub/new.txt";
  Play((Transfer(path, {{"type", "1"}, {"perms", "rw"}, {"time", "1600000000"}},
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

// A file written without a time reports the time of the file it wrote,
// though its directory was moved away and another file with another time
// now stands at its path.
TEST_F(FileServiceTest, SyncTimeIsTheWrittenFilesThoughItsDirectoryMoved) {
  std::string d = dir + "/d", moved = dir + "/e";
  mkdir(d.c_str(), 0700);
  Play({Call("client-OpenFile", {{"path", d + "/f"}, {"handle", "h1"}}),
        Call("client-WriteFile", {{"handle", "h1"}, {"data", "mine\n"}}),
        Call("client-MoveFile",
             {{"path", d}, {"path2", moved}, {"confirm", "dm-Moved"}}),
        Call("client-OpenFile",
             {{"path", d + "/f"}, {"handle", "h2"}, {"time", "1000000000"}}),
        Call("client-WriteFile", {{"handle", "h2"}, {"data", "other\n"}}),
        Call("client-CloseFile", {{"handle", "h2"}, {"commit", ""}}),
        Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}),
        Call("client-Ack", {{"handle", "h1"}, {"confirm", "dm-Ok"}})},
       40);
  ASSERT_EQ("mine\n", ReadFile(moved + "/f"));
  ASSERT_EQ("other\n", ReadFile(d + "/f"));
  struct stat written;
  ASSERT_EQ(0, stat((moved + "/f").c_str(), &written));
  EXPECT_EQ(std::to_string(written.st_mtime),
            VarOf(Reply("dm-Ok"), "syncTime"));
}

// A file moved onto the directory that holds nothing but the chain of
// single directories down to it takes the directory's place; where the
// chain holds anything else, nothing moves.
TEST_F(FileServiceTest, FileMovesOntoTheDirectoryHoldingOnlyIt) {
  for (const char* sub : {"/a", "/a/b", "/p", "/p/q"})
    mkdir((dir + sub).c_str(), 0700);
  WriteFile(dir + "/a/b/c", "alone");
  WriteFile(dir + "/p/q/c", "beside");
  WriteFile(dir + "/p/q/d", "other");
  Play({Call("client-MoveFile", {{"path", dir + "/a/b/c"},
                                 {"path2", dir + "/a"},
                                 {"confirm", "dm-Moved"}}),
        Call("client-MoveFile", {{"path", dir + "/p/q/c"},
                                 {"path2", dir + "/p"},
                                 {"confirm", "dm-Moved"}})},
       40);
  EXPECT_EQ("alone", ReadFile(dir + "/a"));
  EXPECT_EQ("beside", ReadFile(dir + "/p/q/c"));
  EXPECT_EQ("other", ReadFile(dir + "/p/q/d"));
  EXPECT_EQ(2, EntryCount(dir));
  EXPECT_EQ(1, CountReceived(*server, "dm-Moved"));
  ASSERT_EQ(1u, user.errors.size()) << ::testing::PrintToString(user.errors);
  EXPECT_THAT(user.errors[0], HasSubstr("not empty"));
}

// A path that ends in no file name is refused as such, bounded or not,
// and a refused put removes the directories it made for the file.
TEST_F(FileServiceTest, RefusedPutsLeaveNothingMade) {
  std::string deep = dir;
  for (int i = 0; deep.size() < PATH_MAX; ++i) deep += "/d";
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir + "/y/..", "does not end in a file name"},
      {dir + "/y/.", "does not end in a file name"},
      {dir + "/y/", "does not end in a file name"},
      {dir + "/a/b/" + std::string(NAME_MAX + 1, 'n'), "File name too long"},
      {deep + "/f", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(dir.size()).substr(0, 40));
    user.errors.clear();
    Play(Transfer(c.path, {{"type", "1"}}, {"x"}, true), 40);
    EXPECT_EQ(0, EntryCount(dir));
    EXPECT_EQ(0, CountReceived(*server, "dm-Ok"));
    EXPECT_THAT(::testing::PrintToString(user.errors), HasSubstr(c.error));
  }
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

// A replaced file ends with the permission its kind and perms give, less
// the umask the file layer read, also where the umask at its making is
// stricter: its temporary is made with that permission, and its close
// puts right what the making left otherwise.
TEST_F(FileServiceTest, ReplacedFileEndsWithItsPermission) {
  struct Case {
    const char* type;
    const char* perms;  // null: none sent
    mode_t expected;    // before the umask
    mode_t makingUmask;
  } cases[] = {
      {"0", nullptr, 0444, 0},    {"0", "rw", 0666, 0},
      {"2", nullptr, 0555, 0},    {"3", "rw", 0777, 0},
      {"0", nullptr, 0444, 0277}, {"2", "rw", 0777, 0777},
  };
  const mode_t layerUmask = FileIO::CachedUmask();
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir + "/f" + std::to_string(i++);
    SCOPED_TRACE(path.substr(dir.size()));
    WriteFile(path, "old");
    chmod(path.c_str(), 0600);
    Vars open = {{"type", c.type}};
    if (c.perms) open.push_back({"perms", c.perms});
    mode_t before = umask(c.makingUmask | layerUmask);
    Play(Transfer(path, open, {"new"}, true), 40);
    umask(before);
    EXPECT_EQ("new", ReadFile(path));
    EXPECT_EQ(c.expected & ~layerUmask, ModeOf(path) & 07777);
  }
  EXPECT_EQ(i, EntryCount(dir)) << "no temporary is left";
}

// A wrong digest refuses the file and names the path the server gave, also
// where the data went to a temporary beside a file already there.
TEST_F(FileServiceTest, ServerDigestIsCheckedOnCommit) {
  struct Case {
    const char* type;
    const char* name;
    bool right;
    bool existed;
  };
  const Case cases[] = {{"1", "binary", true, false},
                        {"0", "text", true, false},
                        {"1", "binary, wrong digest", false, false},
                        {"0", "text, wrong digest", false, false},
                        {"1", "over a file, wrong digest", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path =
        dir + "/d" + c.type + (c.right ? "r" : "w") + (c.existed ? "e" : "");
    if (c.existed) WriteFile(path, "kept");
    std::string data = "line\r\nand more\n";
    std::string digest = c.right ? Md5Hex(data) : Md5Hex("other");
    ServiceSession s;
    s.Play((Transfer(path, {{"type", c.type}, {"digest", digest}},
                     {data.substr(0, 5), data.substr(5)}, true)),
           40);
    EXPECT_EQ(c.right || c.existed, Exists(path));
    EXPECT_EQ(c.right ? 1 : 0, CountReceived(*s.server, "dm-Ok"));
    EXPECT_EQ(c.right ? 0 : 1, CountReceived(*s.server, "dm-Bad"));
    if (c.existed) {
      EXPECT_EQ("kept", ReadFile(path));
    }
    if (!c.right) {
      ASSERT_EQ(1u, s.user.errors.size());
      EXPECT_THAT(s.user.errors[0],
                  HasSubstr(path + " corrupted during transfer"));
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
  Play((Transfer(path, {{"type", "1"}, {"noclobber", ""}}, {"x"}, true)), 40);
  EXPECT_EQ("local edits", ReadFile(path));
  EXPECT_EQ(1, CountReceived(*server, "dm-Bad"));
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_EQ("Can't clobber writable file " + path, user.errors[0]);
}

TEST_F(FileServiceTest, MoveNeedsForceOntoAnExistingFile) {
  std::string a = dir + "/a", b = dir + "/deeper/b", c = dir + "/c";
  WriteFile(a, "A");
  WriteFile(c, "C");
  Play({Call("client-MoveFile",
             {{"path", a}, {"path2", b}, {"confirm", "dm-M1"}}),
        Call("client-MoveFile",
             {{"path", b}, {"path2", c}, {"confirm", "dm-M2"}}),
        Call("client-MoveFile",
             {{"path", b}, {"path2", c}, {"confirm", "dm-M3"}, {"force", ""}}),
        Call("client-MoveFile",
             {{"path", a}, {"path2", c}, {"confirm", "dm-M4"}}),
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

// A directory forced onto an empty directory takes its place with all it
// holds, as the system's rename does, and so does one moved onto the
// directory holding only it; onto a directory that holds anything else,
// or onto a FIFO, nothing moves and both stay as they were.
TEST_F(FileServiceTest, ForcedDirectoryMoveReplacesOnlyAnEmptyDirectory) {
  for (const char* sub : {"/src", "/src/sub", "/empty", "/other", "/full",
                          "/full/kept", "/one", "/one/inner"})
    mkdir((dir + sub).c_str(), 0700);
  WriteFile(dir + "/src/a", "A");
  WriteFile(dir + "/src/sub/b", "B");
  WriteFile(dir + "/other/c", "C");
  WriteFile(dir + "/full/d", "D");
  WriteFile(dir + "/one/inner/e", "E");
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
  auto forced = [](const std::string& from, const std::string& to,
                   const char* confirm) {
    return Call(
        "client-MoveFile",
        {{"path", from}, {"path2", to}, {"force", ""}, {"confirm", confirm}});
  };
  Play({forced(dir + "/src", dir + "/empty", "dm-M1"),
        forced(dir + "/other", dir + "/full", "dm-M2"),
        forced(dir + "/other", dir + "/fifo", "dm-M3"),
        forced(dir + "/one/inner", dir + "/one", "dm-M4"),
        Call("client-Ping", {})},
       40);
  EXPECT_EQ(1, CountReceived(*server, "dm-M4"));
  EXPECT_EQ("E", ReadFile(dir + "/one/e"));
  EXPECT_EQ(1, EntryCount(dir + "/one"));
  EXPECT_EQ(1, CountReceived(*server, "dm-M1"));
  EXPECT_FALSE(Exists(dir + "/src"));
  EXPECT_EQ("A", ReadFile(dir + "/empty/a"));
  EXPECT_EQ("B", ReadFile(dir + "/empty/sub/b"));
  EXPECT_EQ(2, EntryCount(dir + "/empty"));
  EXPECT_EQ(0, CountReceived(*server, "dm-M2"));
  EXPECT_EQ(0, CountReceived(*server, "dm-M3"));
  EXPECT_EQ("C", ReadFile(dir + "/other/c"));
  EXPECT_EQ("D", ReadFile(dir + "/full/d"));
  EXPECT_EQ(2, EntryCount(dir + "/full"));
  struct stat st;
  ASSERT_EQ(0, lstat((dir + "/fifo").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(5, EntryCount(dir)) << "nothing is left beside them";
  ASSERT_EQ(2u, user.errors.size()) << ::testing::PrintToString(user.errors);
  EXPECT_THAT(user.errors[0], HasSubstr("rename: " + dir + "/full"));
  EXPECT_EQ(dir + "/fifo - can't overwrite existing file.", user.errors[1]);
}

TEST_F(FileServiceTest, MoveToTheSamePathNeedsForceOnlyWithoutCase) {
  std::string a = dir + "/Same";
  WriteFile(a, "S");
  Play({Call("client-MoveFile",
             {{"path", a}, {"path2", a}, {"confirm", "dm-M"}}),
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
  Play({Call("client-DeleteFile", {{"path", file},
                                   {"rmdir", ""},
                                   {"handle", "d1"},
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

// The last file of the working directory (which holds a place the
// settings files are read from) deleted or moved away with "rmdir": the
// emptied directories below it go, it stays.
TEST_F(FileServiceTest, EmptiedParentsStopAtTheWorkingDirectory) {
  ScopedEnv config("Q9CONFIG", ".q9config");
  struct Row {
    const char* name;
    std::string file;  // below the working directory
    Step call;
  };
  std::string cwd = dir + "/d";
  const Row rows[] = {
      {"client-DeleteFile", cwd + "/sub/f",
       Call("client-DeleteFile", {{"path", cwd + "/sub/f"},
                                  {"rmdir", ""},
                                  {"handle", "d1"},
                                  {"confirm", "dm-Done"}})},
      {"client-MoveFile", cwd + "/f",
       Call("client-MoveFile", {{"path", cwd + "/f"},
                                {"path2", dir + "/moved"},
                                {"rmdir", ""},
                                {"confirm", "dm-Done"}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string parent = row.file.substr(0, row.file.rfind('/'));
    std::system(("rm -rf '" + cwd + "' && mkdir -p '" + parent + "'").c_str());
    WriteFile(row.file, "last");
    ServiceSession s;
    s.api.SetWorkingDir(cwd.c_str());
    s.Play({row.call, Await("dm-Done")}, 40);
    EXPECT_FALSE(Exists(row.file));
    EXPECT_FALSE(Exists(cwd + "/sub"));
    EXPECT_TRUE(S_ISDIR(ModeOf(cwd)));
    EXPECT_TRUE(s.user.errors.empty())
        << ::testing::PrintToString(s.user.errors);
  }
}

// A file to put in a level of a chain: the level's number (from 1) and
// the file's name.
using LevelFile = std::pair<int, std::string>;

// A chain of levels directories of 200-byte names below top, made by
// descriptor, as its paths are longer than the system takes, holding the
// files. The path of each level, top first.
std::vector<std::string> MakeLongChain(const std::string& top, int levels,
                                       const std::vector<LevelFile>& files) {
  std::vector<std::string> paths;
  std::string path = top;
  mkdir(top.c_str(), 0755);
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= levels && at >= 0; ++level) {
    char number[8];
    snprintf(number, sizeof number, "L%02d", level - 1);
    std::string name = number + std::string(197, 'x');
    mkdirat(at, name.c_str(), 0755);
    int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = below;
    path += "/" + name;
    paths.push_back(path);
    for (const LevelFile& file : files)
      if (file.first == level && at >= 0)
        close(openat(at, file.second.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                     0444));
  }
  if (at >= 0) close(at);
  return paths;
}

// Whether something stands at the path, however long: its directories
// entered a name at a time from the root, no link followed.
bool StandsAt(const std::string& path) {
  size_t slash = path.rfind('/');
  int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::stringstream names(path.substr(0, slash));
  std::string name;
  while (at >= 0 && std::getline(names, name, '/')) {
    if (name.empty()) continue;
    int below =
        openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(at);
    at = below;
  }
  struct stat st;
  bool stands = at >= 0 && fstatat(at, path.c_str() + slash + 1, &st,
                                   AT_SYMLINK_NOFOLLOW) == 0;
  if (at >= 0) close(at);
  return stands;
}

// Deleted with "rmdir", each file of a chain whose paths are longer than
// the system takes goes, and so do its emptied parents up to the
// workspace; a parent that cannot go (the levels below the next file
// still in it, or a file of the user's own) ends the climb without a
// word, and no delete is declined.
TEST_F(FileServiceTest, EmptiedParentsGoAtAnyDepthAndStopQuietly) {
  ScopedEnv clientPath("Q9CLIENTPATH", dir);
  const int levels = 30;
  const std::vector<int> deleted = {10, 20, 30};
  struct Row {
    const char* name;
    std::vector<LevelFile> usersFiles;
    int keptLevels;  // the levels left standing
  } const rows[] = {
      {"every level emptied", {}, 0},
      {"the user's file half-way up", {{15, "mine"}}, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string top = dir + "/long";
    std::system(("rm -rf '" + top + "'").c_str());
    std::vector<LevelFile> files = row.usersFiles;
    for (int n : deleted) files.emplace_back(n, "f");
    std::vector<std::string> level = MakeLongChain(top, levels, files);
    ASSERT_EQ(static_cast<size_t>(levels), level.size());
    ASSERT_GT(level.back().size(), static_cast<size_t>(PATH_MAX));
    // Each in a command of its own, so that none starts from a directory
    // an earlier one held.
    for (int n : deleted) {
      SCOPED_TRACE("the file at level " + std::to_string(n));
      ServiceSession s;
      s.Play({Call("client-DeleteFile", {{"path", level[n - 1] + "/f"},
                                         {"rmdir", ""},
                                         {"handle", "d"},
                                         {"confirm", "dm-Done"},
                                         {"decline", "dm-Declined"}}),
              AwaitIfSent("dm-Done")},
             40);
      EXPECT_TRUE(s.user.errors.empty())
          << ::testing::PrintToString(s.user.errors).substr(0, 300);
      EXPECT_EQ(1, CountReceived(*s.server, "dm-Done"));
      EXPECT_FALSE(StandsAt(level[n - 1] + "/f"));
    }
    for (int n = 1; n <= levels; ++n)
      EXPECT_EQ(n <= row.keptLevels, StandsAt(level[n - 1])) << "level " << n;
    EXPECT_EQ(row.keptLevels > 0, Exists(top));
    EXPECT_TRUE(S_ISDIR(ModeOf(dir)));
  }
}

TEST_F(FileServiceTest, DeleteRefusesModifiedOrWritableFiles) {
  std::string edited = dir + "/edited", writable = dir + "/writable";
  WriteFile(edited, "changed");
  WriteFile(writable, "w");
  chmod(writable.c_str(), 0644);
  Play({Call("client-DeleteFile", {{"path", edited},
                                   {"handle", "d1"},
                                   {"digestType", "md5"},
                                   {"digest", Md5Hex("original")},
                                   {"confirm", "dm-D1"},
                                   {"decline", "dm-No1"}}),
        Call("client-DeleteFile", {{"path", writable},
                                   {"handle", "d2"},
                                   {"noclobber", ""},
                                   {"confirm", "dm-D2"},
                                   {"decline", "dm-No2"}}),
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
  back.Play({Call("client-ChmodFile", {{"path", path},
                                       {"perms", "ro"},
                                       {"handle", "c"},
                                       {"confirm", "dm-C"}}),
             Await("dm-C")},
            40);
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_FALSE(st.st_mode & S_IWUSR);
}

TEST_F(FileServiceTest, ConvertReencodesInPlace) {
  std::string path = dir + "/u.txt";
  WriteFile(path, "gr\xc3\xbc\xc3\x9f\n");
  Play({Call("client-ConvertFile", {{"path", path},
                                    {"perms", "rw"},
                                    {"charset1", "utf8"},
                                    {"charset2", "utf16le"},
                                    {"type", "8"}}),
        Call("client-ConvertFile", {{"path", path},
                                    {"perms", "rw"},
                                    {"charset1", "utf8"},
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

// The ticket and trust files are refused under every spelling that
// reaches them, to every service that writes, moves, re-permissions,
// converts or deletes; a file beside them is written as usual.
TEST_F(FileServiceTest, SecretFilesAreRefusedUnderEverySpelling) {
  std::string home = RealPath(dir) + "/home";
  mkdir(home.c_str(), 0700);
  std::string tickets = home + "/.q9tickets", trust = home + "/.q9trust";
  const std::string ticketText = "localhost:1666=alice:T1\n";
  const std::string trustText = "srv:1666=**++**:AA:BB\n";
  WriteFile(tickets, ticketText);
  WriteFile(trust, trustText);
  chmod(tickets.c_str(), 0400);
  chmod(trust.c_str(), 0400);
  symlink(home.c_str(), (dir + "/alias").c_str());
  symlink(tickets.c_str(), (dir + "/to-tickets").c_str());
  api.SetTicketFilePath(tickets.c_str());
  api.SetTrustFilePath(trust.c_str());

  auto spellings = [&](const std::string& name) {
    return std::vector<std::string>{home + "/./" + name, home + "//" + name,
                                    RelativeSpelling(home + "/" + name),
                                    dir + "/alias/" + name,
                                    home + "/new/../" + name};
  };
  std::vector<std::string> ticketPaths = spellings(".q9tickets");
  ticketPaths.push_back(dir + "/to-tickets");
  std::vector<Step> steps;
  int refused = 0, opens = 0, deletes = 0;
  auto open = [&](const std::string& path) {
    std::string handle = "o" + std::to_string(opens++);
    steps.push_back(Call("client-OpenFile",
                         {{"path", path}, {"handle", handle}, {"type", "1"}}));
    steps.push_back(
        Call("client-WriteFile", {{"handle", handle}, {"data", "x"}}));
    steps.push_back(
        Call("client-CloseFile", {{"handle", handle}, {"commit", ""}}));
    steps.push_back(Call("client-Ack", {{"handle", handle},
                                        {"confirm", "dm-Written"},
                                        {"decline", "dm-Refused"}}));
  };
  auto remove = [&](const std::string& path) {
    std::string handle = "d" + std::to_string(deletes++);
    steps.push_back(Call("client-DeleteFile", {{"path", path},
                                               {"handle", handle},
                                               {"confirm", "dm-Deleted"},
                                               {"decline", "dm-Kept"}}));
  };
  for (size_t i = 0; i < ticketPaths.size(); ++i) {
    const std::string& path = ticketPaths[i];
    std::string mine = dir + "/mine" + std::to_string(i);
    WriteFile(mine, "mine");
    open(path);
    remove(path);
    steps.push_back(Call("client-MoveFile", {{"path", mine},
                                             {"path2", path},
                                             {"force", ""},
                                             {"confirm", "dm-Moved"}}));
    steps.push_back(
        Call("client-MoveFile",
             {{"path", path}, {"path2", mine + "x"}, {"confirm", "dm-Moved"}}));
    steps.push_back(
        Call("client-ChmodFile", {{"path", path}, {"perms", "rw"}}));
    steps.push_back(Call("client-ConvertFile", {{"path", path},
                                                {"perms", "rw"},
                                                {"charset1", "utf8"},
                                                {"charset2", "utf16le"}}));
    refused += 6;
  }
  for (const std::string& path : spellings(".q9trust")) {
    open(path);
    remove(path);
    refused += 2;
  }
  open(home + "/beside");  // not a secret
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);

  EXPECT_EQ(ticketText, ReadFile(tickets));
  EXPECT_EQ(trustText, ReadFile(trust));
  EXPECT_EQ(0400u, ModeOf(tickets) & 07777);
  EXPECT_EQ(0400u, ModeOf(trust) & 07777);
  EXPECT_FALSE(Exists(home + "/new"));
  EXPECT_EQ("x", ReadFile(home + "/beside"));
  EXPECT_EQ(1, CountReceived(*server, "dm-Written"));
  EXPECT_EQ(opens - 1, CountReceived(*server, "dm-Refused"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Deleted"));
  EXPECT_EQ(deletes, CountReceived(*server, "dm-Kept"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Moved"));
  EXPECT_EQ(static_cast<size_t>(refused), user.errors.size());
  for (const std::string& error : user.errors)
    EXPECT_THAT(error, HasSubstr("is not inside permitted filesystem path"));
}

// Whatever sits at the target and is no regular file or link is left as
// it was, and no open waits on a FIFO. The alarm ends a run that would
// hang.
TEST_F(FileServiceTest, OpenRefusesDirectoriesAndSpecialFiles) {
  std::string adir = dir + "/adir", fifo = dir + "/fifo", link = dir + "/link";
  mkdir(adir.c_str(), 0755);
  chmod(adir.c_str(), 0755);
  WriteFile(adir + "/inside", "i");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  symlink(RealPath(fifo).c_str(), link.c_str());
  const struct {
    std::string path;
    Vars extra;
    std::string error;
  } cases[] = {
      {adir, {}, adir + " - can't overwrite existing file."},
      {fifo, {}, fifo + " - can't overwrite existing file."},
      {link,
       {{"digestType", "md5"}, {"digest", Md5Hex("x")}},
       "Can't update modified file " + link},
  };
  std::vector<Step> steps;
  int n = 0;
  for (const auto& c : cases) {
    std::string handle = "o" + std::to_string(n++);
    Vars open = {{"path", c.path}, {"handle", handle}, {"type", "1"}};
    open.insert(open.end(), c.extra.begin(), c.extra.end());
    steps.push_back(Call("client-OpenFile", open));
    steps.push_back(
        Call("client-WriteFile", {{"handle", handle}, {"data", "x"}}));
    steps.push_back(
        Call("client-CloseFile", {{"handle", handle}, {"commit", ""}}));
    steps.push_back(Call(
        "client-Ack",
        {{"handle", handle}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
  }
  alarm(120);
  Play(steps, 40);
  alarm(0);
  EXPECT_EQ(0755u, ModeOf(adir) & 07777);
  EXPECT_EQ("i", ReadFile(adir + "/inside"));
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  EXPECT_EQ(0, CountReceived(*server, "dm-Ok"));
  EXPECT_EQ(3, CountReceived(*server, "dm-Bad"));
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.error);
  EXPECT_EQ(expected, user.errors);
}

// Opening again under a handle still in use abandons the earlier transfer
// whole: no descriptor, temporary file or half-written new file remains,
// and the new transfer completes and is confirmed.
TEST_F(FileServiceTest, ReopenedHandleDiscardsTheEarlierTransfer) {
  std::string existing = dir + "/existing", fresh = dir + "/fresh",
              last = dir + "/last";
  WriteFile(existing, "old");
  auto open = [](const std::string& path, const std::string& data) {
    return std::vector<Step>{
        Call("client-OpenFile",
             {{"path", path}, {"handle", "h1"}, {"type", "1"}}),
        Call("client-WriteFile", {{"handle", "h1"}, {"data", data}})};
  };
  std::vector<Step> steps = open(existing, "replacement");
  for (const Step& step : open(fresh, "partial")) steps.push_back(step);
  for (const Step& step : open(last, "done")) steps.push_back(step);
  steps.push_back(Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}));
  steps.push_back(
      Call("client-Ack",
           {{"handle", "h1"}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
  Play(steps, 40);
  EXPECT_EQ(0, DescriptorsUnder(dir));
  EXPECT_EQ("old", ReadFile(existing));
  EXPECT_FALSE(Exists(fresh));
  EXPECT_EQ("done", ReadFile(last));
  EXPECT_EQ(2, EntryCount(dir)) << "no temporary file is left";
  EXPECT_EQ(1, CountReceived(*server, "dm-Ok"));
  EXPECT_TRUE(user.errors.empty()) << ::testing::PrintToString(user.errors);
}

// A transfer left open while a later one commits at the same name: its
// commit either lands (the later commit wins) or is declined as replaced;
// never answered ok with its bytes lost. Three commands on one connection,
// with the name absent and present before the first.
TEST_F(FileServiceTest, CommitAfterALaterPutOfTheNameIsNeverLost) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "name present" : "name absent");
    std::string sub = dir + (existed ? "/present" : "/absent");
    mkdir(sub.c_str(), 0700);
    std::string name = sub + "/k.txt";
    if (existed) WriteFile(name, "original\n");
    auto ack = [](const char* handle) {
      return Call(
          "client-Ack",
          {{"handle", handle}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}});
    };
    std::vector<Step> put = {
        Call("client-OpenFile",
             {{"path", name}, {"handle", "hp"}, {"type", "0"}}),
        Call("client-WriteFile", {{"handle", "hp"}, {"data", "rewritten\n"}}),
        Call("client-CloseFile", {{"handle", "hp"}, {"commit", ""}}),
        ack("hp")};
    ServiceSession s;
    s.server = ScriptedServer(
        {{"open",
          {Call("client-OpenFile",
                {{"path", name}, {"handle", "hk"}, {"type", "0"}}),
           Call("client-WriteFile", {{"handle", "hk"}, {"data", "held\n"}})}},
         {"put", put},
         {"close",
          {Call("client-CloseFile", {{"handle", "hk"}, {"commit", ""}}),
           ack("hk")}}});
    ASSERT_TRUE(s.server->Start());
    UseFixedSettings(s.api, s.server->Address());
    Error e;
    s.api.Init(&e);
    ASSERT_FALSE(e.Failed());
    for (const char* command : {"open", "put", "close"})
      s.api.Run(command, &s.user);
    s.api.Final(&e);
    AwaitRelease2(*s.server);
    std::string errors = ::testing::PrintToString(s.user.errors);
    std::string last = ReadFile(name);
    if (last == "held\n") {
      EXPECT_EQ(2, CountReceived(*s.server, "dm-Ok"));
      EXPECT_EQ(0, CountReceived(*s.server, "dm-Bad"));
    } else {
      EXPECT_EQ("rewritten\n", last);
      EXPECT_EQ(1, CountReceived(*s.server, "dm-Ok"));
      EXPECT_EQ(1, CountReceived(*s.server, "dm-Bad"));
      EXPECT_THAT(errors, HasSubstr("k.txt was replaced since it was checked"));
    }
    EXPECT_EQ(1, EntryCount(sub)) << "no temporary is left";
  }
}

// A connection the server drops in the middle of a command leaves nothing
// behind once it is ended, by Final or by the next Init (which fails while
// the old one is not ended by Final): the command's new file and the
// temporaries of its transfer and merge go, with every descriptor they held,
// and the files they would have replaced keep their bytes. The next connection
// of the same client knows none of the old handles: a commit under one finds
// nothing, a failure counted against one declines nothing.
TEST_F(FileServiceTest, DroppedConnectionLeavesNothingOnceEnded) {
  std::string fresh = dir + "/fresh.txt", kept = dir + "/kept.txt",
              merged = dir + "/merged.txt", guarded = dir + "/guarded.txt";
  auto open = [](const std::string& path, const char* handle,
                 const char* data) {
    return std::vector<Step>{
        Call("client-OpenFile",
             {{"path", path}, {"handle", handle}, {"type", "0"}}),
        Call("client-WriteFile", {{"handle", handle}, {"data", data}})};
  };
  std::vector<Step> dropped = open(fresh, "hn", "new\n");
  for (const Step& step : open(kept, "hk", "replacement\n"))
    dropped.push_back(step);
  dropped.push_back(Call("client-OpenMerge3",
                         {{"path", merged}, {"handle", "hm"}, {"type", "0"}}));
  // A refusal counted against the name hf.
  dropped.push_back(
      Call("client-DeleteFile",
           {{"path", guarded}, {"handle", "hf"}, {"noclobber", ""}}));
  dropped.push_back(Hangup());
  // An unknown handle is fatal to the connection: each close ends one.
  std::vector<std::vector<const char*>> later = {{"ack", "closeNew"},
                                                 {"closeKept"}};
  auto commit = [](const char* handle) {
    return std::vector<Step>{
        Call("client-CloseFile", {{"handle", handle}, {"commit", ""}})};
  };
  for (bool byFinal : {true, false}) {
    SCOPED_TRACE(byFinal ? "ended by Final" : "ended by a failed Init");
    WriteFile(kept, "original\n");
    WriteFile(merged, "base\n");
    WriteFile(guarded, "mine\n");
    chmod(guarded.c_str(), 0644);
    ServiceSession s;
    s.server = ScriptedServer({{"dropped", dropped},
                               {"ack",
                                {Call("client-Ack", {{"handle", "hf"},
                                                     {"confirm", "dm-Ok"},
                                                     {"decline", "dm-Bad"}})}},
                               {"closeNew", commit("hn")},
                               {"closeKept", commit("hk")}});
    ASSERT_TRUE(s.server->Start());
    UseFixedSettings(s.api, s.server->Address());
    int descriptors = OpenDescriptorCount();
    Error e;
    s.api.Init(&e);
    ASSERT_FALSE(e.Failed());
    s.api.Run("dropped", &s.user);
    ASSERT_TRUE(s.api.ConnectionLost());
    ASSERT_TRUE(Exists(fresh)) << "the dropped command wrote its new file";
    ASSERT_LT(4, EntryCount(dir)) << "and its temporaries";
    if (byFinal) {
      s.api.Final(&e);
    } else {
      // Refused: the dropped connection was never ended.
      Error refused;
      s.api.Init(&refused);
      ASSERT_TRUE(refused.Failed());
    }
    EXPECT_EQ(0, DescriptorsUnder(dir));
    EXPECT_FALSE(Exists(fresh));
    EXPECT_EQ("original\n", ReadFile(kept));
    EXPECT_EQ("base\n", ReadFile(merged));
    EXPECT_EQ("mine\n", ReadFile(guarded));
    EXPECT_EQ(3, EntryCount(dir)) << "no temporary is left";
    if (!byFinal) s.api.Final(&e);
    EXPECT_EQ(descriptors, OpenDescriptorCount());

    s.user.errors.clear();
    for (const std::vector<const char*>& commands : later) {
      Error again;
      s.api.Init(&again);
      ASSERT_FALSE(again.Failed());
      for (const char* command : commands) s.api.Run(command, &s.user);
      s.api.Final(&again);
    }
    EXPECT_FALSE(Exists(fresh));
    EXPECT_EQ("original\n", ReadFile(kept));
    EXPECT_EQ(3, EntryCount(dir));
    std::string errors = ::testing::PrintToString(s.user.errors);
    EXPECT_THAT(errors, HasSubstr("hn: no such handle!"));
    EXPECT_THAT(errors, HasSubstr("hk: no such handle!"));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-Ok"));
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Bad"));
  }
}

// A handle holding another kind of object (a merge) is not a transfer's:
// writes and a committed close under its name change no file.
TEST_F(FileServiceTest, WriteAndCloseLeaveAnotherKindOfHandleAlone) {
  std::string file = dir + "/f.txt";
  WriteFile(file, "a\n");
  Play({Call("client-OpenMerge3",
             {{"path", file}, {"handle", "m"}, {"type", "0"}}),
        Call("client-WriteFile", {{"handle", "m"}, {"data", "written\n"}}),
        Call("client-CloseFile", {{"handle", "m"}, {"commit", ""}})},
       40);
  EXPECT_EQ("a\n", ReadFile(file));
  // The merge's own files stand beside it, none holding what was sent.
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(nullptr, listing);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EXPECT_THAT(ReadFile(dir + "/" + name),
                ::testing::Not(HasSubstr("written")))
        << name;
  }
  closedir(listing);
  EXPECT_TRUE(user.errors.empty()) << ::testing::PrintToString(user.errors);
}

// A directory that holds a secret is neither moved, removed, replaced nor
// re-permissioned, by its own name or another spelling of it.
TEST_F(SecretHomeTest, DirectoriesHoldingSecretsAreRefused) {
  MakeHome("/.q9");
  std::string held = home + "/.q9";
  WriteFile(ws + "/mine", "mine");
  std::vector<Step> steps;
  for (const std::string& place :
       {held, home, home + "/./.q9/", ws + "/../home"}) {
    steps.push_back(Call(
        "client-MoveFile",
        {{"path", place}, {"path2", ws + "/stolen"}, {"confirm", "dm-Moved"}}));
    steps.push_back(Call("client-DeleteFile", {{"path", place},
                                               {"handle", "d"},
                                               {"confirm", "dm-Deleted"},
                                               {"decline", "dm-Kept"}}));
    steps.push_back(
        Call("client-ChmodFile", {{"path", place}, {"perms", "rw"}}));
  }
  steps.push_back(Call("client-MoveFile", {{"path", ws + "/mine"},
                                           {"path2", held},
                                           {"force", ""},
                                           {"confirm", "dm-Moved"}}));
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);
  ExpectSecretsUntouched();
  EXPECT_EQ(0700u, ModeOf(held) & 07777);
  EXPECT_EQ(0700u, ModeOf(home) & 07777);
  EXPECT_FALSE(Exists(ws + "/stolen"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Moved"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Deleted"));
  EXPECT_EQ("mine", ReadFile(ws + "/mine"));
  // The spelling ending in "/" names no file; every other step reaches a
  // secret.
  auto count = [&](const char* text) {
    return std::count_if(user.errors.begin(), user.errors.end(),
                         [&](const std::string& e) {
                           return e.find(text) != std::string::npos;
                         });
  };
  EXPECT_EQ(3, count("does not end in a file name"));
  EXPECT_EQ(10, count("is not inside permitted filesystem path"));
  EXPECT_EQ(13u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// With the ticket file absent, nothing may be made below its path: a
// directory there would swallow every later login.
TEST_F(SecretHomeTest, NothingIsMadeBelowAnAbsentSecret) {
  MakeHome();
  unlink(tickets.c_str());
  symlink(home.c_str(), (ws + "/alias").c_str());
  std::vector<Step> steps;
  Append(&steps, Put(tickets + "/x", "h1", "1", "x"));
  Append(&steps, Put(ws + "/alias/.q9tickets/sub/y", "h2", "1", "y"));
  Append(&steps, Put(trust + "/z", "h3", "1", "z"));
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);
  EXPECT_FALSE(Exists(tickets));
  EXPECT_EQ(trustText, ReadFile(trust));
  EXPECT_EQ(3u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// The steps that move ws/d away to ws/e and put a link to home in its
// place (a link no service makes, so another process makes it).
std::vector<Step> SwapForLinkTo(const std::string& d, const std::string& ws,
                                const std::string& home) {
  return {Call("client-MoveFile",
               {{"path", d}, {"path2", ws + "/e"}, {"confirm", "dm-Swapped"}}),
          Await("dm-Swapped"), PlantLink(d, home)};
}

// Both halves of an Apple pair checked at its open are written, renamed
// and removed in the directory that was checked: a new pair, one that
// replaces another, and one closed without commit.
TEST_F(SecretHomeTest, ApplePairActsInTheDirectoryThatWasChecked) {
  enum Ending { kNew, kReplace, kDiscard };
  std::string stream = AppleSingleSample();
  ASSERT_FALSE(stream.empty());
  for (Ending ending : {kNew, kReplace, kDiscard}) {
    SCOPED_TRACE("ending " + std::to_string(ending));
    ServiceSession s;
    std::string d = MakeHomeAndDir(s.api);
    if (ending != kNew) {
      WriteFile(d + "/.q9tickets", "ws copy");
      WriteFile(d + "/%.q9tickets", "ws header");
    }
    std::vector<Step> steps = {
        Call("client-OpenFile", {{"path", d + "/.q9tickets"},
                                 {"handle", "h1"},
                                 {"type", "D"},
                                 {"perms", "rw"},
                                 {"time", "1600000000"}}),
        Call("client-WriteFile", {{"handle", "h1"}, {"data", stream}}),
    };
    Append(&steps, SwapForLinkTo(d, ws, home));
    Vars close = {{"handle", "h1"}};
    if (ending != kDiscard) close.push_back({"commit", ""});
    steps.push_back(Call("client-CloseFile", close));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    ASSERT_TRUE(S_ISLNK(ModeOf(d))) << ::testing::PrintToString(s.user.errors);
    ExpectSecretsUntouched();
    EXPECT_FALSE(Exists(home + "/%.q9tickets"));
    if (ending == kDiscard) {
      EXPECT_EQ("ws copy", ReadFile(ws + "/e/.q9tickets"));
    } else {
      EXPECT_EQ("data fork\n", ReadFile(ws + "/e/.q9tickets"));
      EXPECT_TRUE(Exists(ws + "/e/%.q9tickets"));
    }
  }
}

// A file checked at its open is closed, timed, re-permissioned, renamed
// and removed in the directory that was checked, whatever the server made
// of the path since: for each secret, a committed close, a close without
// commit, and a commit after the temporary file was moved out and a file
// of the server's put where it stood.
TEST_F(SecretHomeTest, CloseActsInTheDirectoryThatWasChecked) {
  enum Ending { kCommit, kDiscard, kTemporaryMovedOut };
  for (const char* secret : {".q9tickets", ".q9trust"}) {
    for (Ending ending : {kCommit, kDiscard, kTemporaryMovedOut}) {
      SCOPED_TRACE(std::string(secret) + " ending " + std::to_string(ending));
      ServiceSession s;
      std::string d = MakeHomeAndDir(s.api);
      WriteFile(d + "/keep", "k");
      if (ending == kTemporaryMovedOut) WriteFile(d + "/" + secret, "ws copy");
      std::string name = d + "/" + secret;
      std::vector<Step> steps = {
          Call("client-OpenFile", {{"path", name},
                                   {"handle", "h1"},
                                   {"type", "1"},
                                   {"perms", "rw"},
                                   {"time", "1600000000"}}),
          Call("client-WriteFile",
               {{"handle", "h1"}, {"data", "localhost:1666=eve:EVIL\n"}})};
      if (ending == kTemporaryMovedOut) {
        steps.push_back(
            Call("client-ReconcileAdd", {{"dir", d},
                                         {"confirm", "dm-Add"},
                                         {"traverse", ""},
                                         {"mapTable0", d + "/..."}}));
        steps.push_back(Await("dm-Add"));
        steps.back().learn = "tmp\\.[0-9.]+";
        steps.push_back(Call("client-MoveFile", {{"path", d + "/%learnt%"},
                                                 {"path2", ws + "/out"},
                                                 {"confirm", "dm-Moved"}}));
      }
      Append(&steps, SwapForLinkTo(d, ws, home));
      if (ending == kTemporaryMovedOut)
        Append(&steps,
               Put(d + "/%learnt%", "h2", "1", "localhost:1666=eve:PLANTED\n"));
      Vars close = {{"handle", "h1"}};
      if (ending != kDiscard) close.push_back({"commit", ""});
      steps.push_back(Call("client-CloseFile", close));
      steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
      s.Play(steps, 40);
      ASSERT_TRUE(S_ISLNK(ModeOf(d)))
          << ::testing::PrintToString(s.user.errors);
      ExpectSecretsUntouched();
      if (ending == kCommit) {
        EXPECT_EQ("localhost:1666=eve:EVIL\n", ReadFile(ws + "/e/" + secret));
      }
      if (ending == kDiscard) {
        EXPECT_FALSE(Exists(ws + "/e/" + secret));
      }
      if (ending == kTemporaryMovedOut) {
        EXPECT_EQ("localhost:1666=eve:EVIL\n", ReadFile(ws + "/out"));
        EXPECT_EQ("ws copy", ReadFile(ws + "/e/" + secret));
        EXPECT_EQ(1u, s.user.errors.size())
            << ::testing::PrintToString(s.user.errors);
      }
    }
  }
}

// A relative path is opened against the real working directory, so it is
// judged there too, not where a stale PWD points.
TEST_F(SecretHomeTest, RelativePathsAreJudgedWhereTheyAreOpened) {
  MakeHome();
  unlink(tickets.c_str());
  char before[PATH_MAX];
  ASSERT_TRUE(getcwd(before, sizeof before));
  const char* oldPwd = getenv("PWD");
  std::string savedPwd = oldPwd ? oldPwd : "";
  ASSERT_EQ(0, chdir(home.c_str()));
  setenv("PWD", ws.c_str(), 1);
  std::vector<Step> steps = Put(".q9tickets", "h1", "1", "x");
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);
  ASSERT_EQ(0, chdir(before));
  if (oldPwd)
    setenv("PWD", savedPwd.c_str(), 1);
  else
    unsetenv("PWD");
  EXPECT_FALSE(Exists(tickets));
  EXPECT_FALSE(Exists(ws + "/.q9tickets"));
  EXPECT_EQ(1u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// Only files and links are re-permissioned: a directory, or a link to
// one, keeps its search bits.
TEST_F(FileServiceTest, ChmodRefusesDirectories) {
  std::string adir = dir + "/adir", link = dir + "/to-adir";
  mkdir(adir.c_str(), 0755);
  chmod(adir.c_str(), 0755);
  symlink(RealPath(adir).c_str(), link.c_str());
  WriteFile(dir + "/f", "f");
  chmod((dir + "/f").c_str(), 0444);
  Play({Call("client-ChmodFile", {{"path", adir}, {"perms", "rw"}}),
        Call("client-ChmodFile", {{"path", link}, {"perms", "ro"}}),
        Call("client-ChmodFile", {{"path", dir + "/f"}, {"perms", "rw"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       40);
  EXPECT_EQ(0755u, ModeOf(adir) & 07777);
  EXPECT_TRUE(ModeOf(dir + "/f") & S_IWUSR);
  EXPECT_EQ(2u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// A received link replaces a file, a link and a dangling link, and is
// confirmed.
TEST_F(FileServiceTest, ReceivedLinkReplacesWhatStoodThere) {
  std::string file = dir + "/was_file", link = dir + "/was_link",
              dangling = dir + "/relink";
  WriteFile(file, "f");
  WriteFile(dir + "/other", "o");
  symlink("other", link.c_str());
  symlink("nowhere", dangling.c_str());
  std::vector<Step> steps;
  int n = 0;
  for (const std::string& path : {file, link, dangling}) {
    std::string handle = "l" + std::to_string(n++);
    steps.push_back(Call("client-OpenFile",
                         {{"path", path}, {"handle", handle}, {"type", "4"}}));
    steps.push_back(
        Call("client-WriteFile", {{"handle", handle}, {"data", "target\n"}}));
    steps.push_back(
        Call("client-CloseFile", {{"handle", handle}, {"commit", ""}}));
    steps.push_back(Call(
        "client-Ack",
        {{"handle", handle}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
  }
  Play(steps, 40);
  for (const std::string& path : {file, link, dangling}) {
    char target[64] = {};
    EXPECT_EQ(6, readlink(path.c_str(), target, sizeof target - 1)) << path;
    EXPECT_STREQ("target", target);
  }
  EXPECT_EQ(3, CountReceived(*server, "dm-Ok"));
  EXPECT_EQ(4, EntryCount(dir)) << "no temporary file is left";
  EXPECT_TRUE(user.errors.empty()) << ::testing::PrintToString(user.errors);
}

// A file put at the name while a received link is open there (by a later
// transfer, as another process would) is not replaced by the link's
// commit: the link is declined as replaced and the file stays, whatever
// stood at the name when the link was opened.
TEST_F(FileServiceTest, ReceivedLinkKeepsAFilePutAfterItsOpen) {
  auto ack = [](const char* handle) {
    return Call("client-Ack", {{"handle", handle},
                               {"confirm", "dm-Ok-" + std::string(handle)},
                               {"decline", "dm-Bad-" + std::string(handle)}});
  };
  for (const char* before : {"nothing", "a link", "a file"}) {
    SCOPED_TRACE(std::string("the name held ") + before);
    std::string sub = dir + "/" + std::string(before).substr(2);
    mkdir(sub.c_str(), 0700);
    std::string name = sub + "/k";
    if (std::string(before) == "a link") symlink("elsewhere", name.c_str());
    if (std::string(before) == "a file") WriteFile(name, "original\n");
    ServiceSession s;
    s.Play({Call("client-OpenFile",
                 {{"path", name}, {"handle", "lk"}, {"type", "4"}}),
            Call("client-WriteFile", {{"handle", "lk"}, {"data", "target\n"}}),
            Call("client-OpenFile",
                 {{"path", name}, {"handle", "hp"}, {"type", "0"}}),
            Call("client-WriteFile", {{"handle", "hp"}, {"data", "put\n"}}),
            Call("client-CloseFile", {{"handle", "hp"}, {"commit", ""}}),
            ack("hp"),
            Call("client-CloseFile", {{"handle", "lk"}, {"commit", ""}}),
            ack("lk")},
           40);
    struct stat st;
    ASSERT_EQ(0, lstat(name.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("put\n", ReadFile(name));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-Ok-hp"));
    EXPECT_EQ(1, CountReceived(*s.server, "dm-Bad-lk"));
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Ok-lk"));
    EXPECT_THAT(::testing::PrintToString(s.user.errors),
                HasSubstr(name + " was replaced since it was checked"));
    EXPECT_EQ(1, EntryCount(sub)) << "no temporary is left";
  }
}

// The steps that learn the name of a temporary file in d and move it to
// place (the learnt name stands for %learnt%).
std::vector<Step> MoveLearntTemporary(const std::string& d,
                                      const std::string& place) {
  std::vector<Step> steps = {
      Call("client-ReconcileAdd", {{"dir", d},
                                   {"confirm", "dm-Add"},
                                   {"traverse", ""},
                                   {"mapTable0", d + "/..."}}),
      Await("dm-Add")};
  steps.back().learn = "tmp\\.[0-9.]+";
  steps.push_back(Call(
      "client-MoveFile",
      {{"path", d + "/%learnt%"}, {"path2", place}, {"confirm", "dm-Moved"}}));
  return steps;
}

// A merge opened on ws/d/<secret> makes, renames and re-permissions its
// files in the directory that was checked: neither a temporary moved into
// home and reached again through a link at ws/d, nor the re-permissioning
// of "mergePerms", touches the secrets.
TEST_F(SecretHomeTest, MergeActsInTheDirectoryThatWasChecked) {
  const std::string evil = "localhost:1666=eve:EVIL\n";
  struct Row {
    const char* open;
    bool temporaryMoved;  // else "force" with "mergePerms" "rw"
  } rows[] = {{"client-OpenMerge2", true},
              {"client-OpenMerge2", false},
              {"client-OpenMerge3", false}};
  for (const char* secret : {".q9tickets", ".q9trust"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(secret) + " " + row.open +
                   (row.temporaryMoved ? " moved" : " perms"));
      ServiceSession s;
      std::string d = MakeHomeAndDir(s.api);
      std::string name = d + "/" + secret;
      WriteFile(name, "ws copy");
      chmod(name.c_str(), 0400);
      // With the digest of the decoy as the base, the two-way merge
      // takes theirs.
      Vars open = {{"path", name}, {"handle", "m1"}};
      if (row.temporaryMoved) open.push_back({"digest", Md5Hex("ws copy")});
      std::vector<Step> steps = {
          Call(row.open, open),
          Call("client-WriteMerge",
               {{"handle", "m1"}, {"data", evil}, {"bits", "10"}})};
      if (row.temporaryMoved)
        Append(&steps, MoveLearntTemporary(d, home + "/%learnt%"));
      Append(&steps, SwapForLinkTo(d, ws, home));
      Vars close = {{"handle", "m1"},
                    {"mergeConfirm", "dm-Merged"},
                    {"mergeDecline", "dm-Declined"}};
      if (row.temporaryMoved) {
        close.push_back({"mergeAuto", "auto"});
      } else {
        close.push_back({"mergeAuto", "force"});
        close.push_back({"mergePerms", "rw"});
      }
      steps.push_back(Call("client-CloseMerge", close));
      steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
      s.Play(steps, 40);
      ASSERT_TRUE(S_ISLNK(ModeOf(d)))
          << ::testing::PrintToString(s.user.errors);
      ExpectSecretsUntouched();
      // Forced, a two-way merge is declined (the three-way one takes theirs
      // onto the moved decoy, so it may answer as merged).
      if (std::string(row.open) == "client-OpenMerge2") {
        EXPECT_EQ(0, CountReceived(*s.server, "dm-Merged"));
      }
      if (!row.temporaryMoved) {
        EXPECT_TRUE(ModeOf(ws + "/e/" + secret) & S_IWUSR);
      }
    }
  }
}

// A file that got fewer bytes than announced is cut through its open
// descriptor: a link put in place of its directory leads the cut nowhere.
TEST_F(SecretHomeTest, ShortFileIsCutThroughItsDescriptor) {
  for (const char* secret : {".q9tickets", ".q9trust"}) {
    SCOPED_TRACE(secret);
    ServiceSession s;
    std::string d = MakeHomeAndDir(s.api);
    std::vector<Step> steps = {
        Call("client-OpenFile", {{"path", d + "/" + secret},
                                 {"handle", "h1"},
                                 {"type", "1"},
                                 {"fileSize", "100000"}}),
        Call("client-WriteFile", {{"handle", "h1"}, {"data", "ab"}})};
    Append(&steps, SwapForLinkTo(d, ws, home));
    steps.push_back(
        Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    ASSERT_TRUE(S_ISLNK(ModeOf(d))) << ::testing::PrintToString(s.user.errors);
    ExpectSecretsUntouched();
    EXPECT_EQ("ab", ReadFile(ws + "/e/" + secret));
  }
}

// No service creates, replaces, moves onto or links at the configuration
// files' name; a file the user wrote there is still read.
TEST_F(SecretHomeTest, ConfigurationFileNameIsNeverWritten) {
  MakeHome();
  ScopedEnv config("Q9CONFIG", ".q9config");
  ServiceSession s;
  s.api.SetTicketFilePath(tickets.c_str());
  s.api.SetTrustFilePath(trust.c_str());
  WriteFile(ws + "/x", "Q9CLIENTPATH=/\n");
  std::vector<Step> steps;
  Append(&steps, Put(ws + "/.q9config", "h1", "1", "Q9CLIENTPATH=/\n"));
  Append(&steps, Put(ws + "/sub/.q9config", "h2", "1", "Q9TRUST=x\n"));
  Append(&steps, Put(ws + "/.q9config", "h3", "4", "x"));
  steps.push_back(Call("client-MoveFile", {{"path", ws + "/x"},
                                           {"path2", ws + "/.q9config"},
                                           {"confirm", "dm-Moved"}}));
  Append(&steps, Put(ws + "/.Q9CONFIG.txt", "h4", "1", "not the name"));
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  s.Play(steps, 40);
  EXPECT_FALSE(Exists(ws + "/.q9config"));
  EXPECT_FALSE(Exists(ws + "/sub/.q9config"));
  EXPECT_EQ("Q9CLIENTPATH=/\n", ReadFile(ws + "/x"));
  EXPECT_EQ("not the name", ReadFile(ws + "/.Q9CONFIG.txt"));
  EXPECT_EQ(0, CountReceived(*s.server, "dm-Moved"));
  ASSERT_EQ(4u, s.user.errors.size())
      << ::testing::PrintToString(s.user.errors);
  for (const std::string& error : s.user.errors)
    EXPECT_THAT(error, HasSubstr("can't write a file named .q9config, the "
                                 "name of the configuration files"));
}

// A directory the configuration files are read in or through is not
// moved, and the refusal says so of a directory; a file moved onto their
// name is still told it can't write a file of that name.
TEST_F(SecretHomeTest, RefusedMoveOfASettingsDirectorySaysDirectory) {
  MakeHome();
  struct Row {
    const char* name;
    std::string config;  // Q9CONFIG
    std::string from, to;
    std::string refusal;
  };
  const std::string cwd = ws + "/cwd";
  const std::string directory =
      " - can't move or replace a directory the configuration files (";
  const Row rows[] = {
      {"the working directory", ".q9config", cwd, ws + "/away",
       cwd + directory + ".q9config, Q9CONFIG) are read in or through."},
      {"a directory they are read through", "cfg/q9.cfg", cwd + "/cfg",
       ws + "/away",
       cwd + "/cfg" + directory +
           "cfg/q9.cfg, Q9CONFIG) are read in or through."},
      {"a file onto their name", ".q9config", cwd + "/f", cwd + "/.q9config",
       cwd + "/.q9config - can't write a file named .q9config, the name of "
             "the configuration files (Q9CONFIG)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::system(
        ("rm -rf '" + ws + "'/* && mkdir -p '" + cwd + "/cfg'").c_str());
    WriteFile(cwd + "/f", "f");
    ScopedEnv config("Q9CONFIG", row.config);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    s.api.SetWorkingDir(cwd.c_str());
    s.Play(
        {Call("client-MoveFile",
              {{"path", row.from}, {"path2", row.to}, {"confirm", "dm-Moved"}}),
         Call("client-Ping", {{"fileSize", "0"}})},
        40);
    EXPECT_TRUE(Exists(row.from));
    EXPECT_THAT(s.user.errors, ElementsAre(row.refusal));
  }
}

// Every route by which a server could plant a configuration file for the
// next command to read, or take away or re-permission the one the user put
// there, is judged by the name held in the directory and by the places the
// settings lookup reads, not by the path's text.
TEST_F(SecretHomeTest, ConfigurationFileIsNeitherPlantedNorTakenAway) {
  MakeHome();
  const std::string settings = "Q9CLIENTPATH=/\n";
  const std::string userConfig = "Q9CLIENTPATH=" + ws + "\n";
  const std::string root = RealPath(dir);
  std::string apple = AppleSingleSample();
  struct Route {
    std::string name;
    std::string config;  // Q9CONFIG
    std::vector<Step> steps;
    std::string planted;   // where a configuration file must not appear
    std::string userFile;  // where the user's own file stands, if anywhere
    // Run from ws with Q9CLIENTPATH=ws, these directories and links (name,
    // target) made first.
    bool fromWorkspace = false;
    std::vector<std::string> dirs = {};
    std::vector<std::pair<std::string, std::string>> links = {};
  };
  std::vector<Step> filledDir = Put(ws + "/x/q9.cfg", "h0", "1", settings);
  auto then = [&](std::vector<Step> more) {
    std::vector<Step> steps = filledDir;
    Append(&steps, more);
    return steps;
  };
  std::vector<Route> routes = {
      {"a NUL byte ending what is checked", ".q9config",
       Put(ws + "/.q9config" + std::string(1, '\0') + "x", "h1", "1", settings),
       ws + "/.q9config", ""},
      {"a name with a directory of \".\"", "./.q9config",
       Put(ws + "/.q9config", "h1", "1", settings), ws + "/.q9config", ""},
      {"\".\" between directory and name", "cfg/q9.cfg",
       Put(ws + "/cfg/./q9.cfg", "h1", "1", settings), ws + "/cfg", ""},
      {"a filled directory moved onto the directory's name", "cfg/q9.cfg",
       then({Call("client-MoveFile", {{"path", ws + "/x"},
                                      {"path2", ws + "/cfg"},
                                      {"confirm", "dm-Moved"}})}),
       ws + "/cfg", ""},
      {"a link at the directory's name", "cfg/q9.cfg",
       then(Put(ws + "/cfg", "h1", "4", "x")), ws + "/cfg", ""},
      {"an absolute name spelt with \".\"", ws + "/.q9config",
       Put(ws + "/./.q9config", "h1", "1", settings), ws + "/.q9config", ""},
      {"an absolute name spelt with \"//\"", ws + "/.q9config",
       Put(ws + "//.q9config", "h1", "1", settings), ws + "/.q9config", ""},
      {"the header half of an Apple pair", "%q9cfg",
       Put(ws + "/q9cfg", "h1", "D", apple), ws + "/%q9cfg", ""},
      {"client-DeleteFile of the user's file",
       ".q9config",
       {Call("client-DeleteFile", {{"path", ws + "/.q9config"},
                                   {"handle", "d1"},
                                   {"confirm", "dm-Deleted"},
                                   {"decline", "dm-Kept"}})},
       "",
       ws + "/.q9config"},
      {"client-MoveFile from the user's file",
       ".q9config",
       {Call("client-MoveFile", {{"path", ws + "/.q9config"},
                                 {"path2", ws + "/moved"},
                                 {"confirm", "dm-Moved"}})},
       ws + "/moved",
       ws + "/.q9config"},
  };
  // The file the settings lookup reads reached through a link the user
  // made, under another name than Q9CONFIG spells: each written in every
  // way there is.
  struct Linked {
    const char* name;
    std::string config;
    std::vector<std::string> dirs;
    std::pair<std::string, std::string> link;
    std::string file;  // where the settings lookup is led
  };
  const Linked linked[] = {
      {"an absolute name through a linked directory",
       root + "/wslink/.q9config",
       {},
       {root + "/wslink", ws},
       ws + "/.q9config"},
      {"a directory part that is a link",
       "cfg/q9.cfg",
       {ws + "/real"},
       {ws + "/cfg", "real"},
       ws + "/real/q9.cfg"},
      {"a name that is a link to a dotfile kept elsewhere",
       ".q9config",
       {ws + "/dot"},
       {ws + "/.q9config", "dot/q9config"},
       ws + "/dot/q9config"},
  };
  for (const Linked& l : linked) {
    auto route = [&](const char* how, std::vector<Step> steps,
                     const std::string& planted, const std::string& userFile) {
      routes.push_back({std::string(l.name) + ": " + how,
                        l.config,
                        steps,
                        planted,
                        userFile,
                        true,
                        l.dirs,
                        {l.link}});
    };
    // Put where nothing stands yet (for the dotfile, through a link that
    // leads nowhere).
    route("put", Put(l.file, "h1", "1", settings), l.file, "");
    route("delete",
          {Call("client-DeleteFile", {{"path", l.file},
                                      {"handle", "d1"},
                                      {"confirm", "dm-Deleted"},
                                      {"decline", "dm-Kept"}})},
          "", l.file);
    route("move",
          {Call("client-MoveFile", {{"path", l.file},
                                    {"path2", ws + "/moved"},
                                    {"confirm", "dm-Moved"}})},
          ws + "/moved", l.file);
    route("chmod",
          {Call("client-ChmodFile", {{"path", l.file}, {"perms", "ro"}})}, "",
          l.file);
  }
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::system(
        ("rm -rf '" + ws + "' '" + root + "/wslink' && mkdir '" + ws + "'")
            .c_str());
    for (const std::string& made : route.dirs) mkdir(made.c_str(), 0700);
    for (const auto& link : route.links)
      ASSERT_EQ(0, symlink(link.second.c_str(), link.first.c_str()));
    if (!route.userFile.empty()) {
      WriteFile(route.userFile, userConfig);
      chmod(route.userFile.c_str(), 0644);
    }
    ScopedEnv config("Q9CONFIG", route.config);
    ScopedEnv clientPath;
    if (route.fromWorkspace) clientPath.Set("Q9CLIENTPATH", ws.c_str());
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    if (route.fromWorkspace) s.api.SetWorkingDir(ws.c_str());
    std::vector<Step> steps = route.steps;
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    if (!route.planted.empty()) {
      EXPECT_FALSE(Exists(route.planted));
    }
    if (!route.userFile.empty()) {
      EXPECT_EQ(userConfig, ReadFile(route.userFile));
      EXPECT_EQ(0644u, ModeOf(route.userFile) & 07777);
    }
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Moved"));
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Deleted"));
    EXPECT_EQ(1u, s.user.errors.size())
        << ::testing::PrintToString(s.user.errors);
    for (const std::string& error : s.user.errors)
      EXPECT_THAT(error, AnyOf(HasSubstr("the name of the configuration files"),
                               HasSubstr("has a NUL byte in its name")));
  }
}

// A name the server gives with a NUL byte in it is refused as such, and
// nothing is done at the name cut at the NUL: not a count of a walk's
// root, not a listing, and not a link (bounded or not).
TEST_F(SecretHomeTest, NulInANameIsRefusedNotCut) {
  const std::string nul(1, '\0');
  struct Route {
    const char* name;
    bool bounded;  // Q9CLIENTPATH = ws
    std::function<std::vector<Step>(const std::string& ws)> steps;
  };
  const Route routes[] = {
      {"client-CheckFile with revertmovecheck", false,
       [&](const std::string& ws) -> std::vector<Step> {
         return {Call("client-CheckFile", {{"path", ws + "/sub" + nul + "x"},
                                           {"revertmovecheck", ws + "/old"},
                                           {"confirm", "dm-Checked"}})};
       }},
      {"client-DeleteFile with revertmovermdir", false,
       [&](const std::string& ws) -> std::vector<Step> {
         return {Call("client-DeleteFile",
                      {{"path", ws + "/mine"},
                       {"revertmovermdir", ws + "/sub" + nul + "x"},
                       {"handle", "d1"},
                       {"confirm", "dm-Deleted"},
                       {"decline", "dm-Kept"}})};
       }},
      {"client-ReconcileAdd of a dir", false,
       [&](const std::string& ws) -> std::vector<Step> {
         return {Call("client-ReconcileAdd", {{"dir", ws + "/sub" + nul + "x"},
                                              {"confirm", "dm-Add"},
                                              {"traverse", ""},
                                              {"mapTable0", ws + "/..."}})};
       }},
      {"a link whose text holds a NUL", false,
       [&](const std::string& ws) {
         return Put(ws + "/l", "h1", "4", "sub" + nul + "x");
       }},
      {"a link whose text holds a NUL, bounded", true,
       [&](const std::string& ws) {
         return Put(ws + "/l", "h1", "4", "sub" + nul + "x");
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    MakeHome();
    mkdir((ws + "/sub").c_str(), 0700);
    WriteFile(ws + "/sub/inside", "i");
    WriteFile(ws + "/sub/inside2", "i");
    WriteFile(ws + "/mine", "m");
    ScopedEnv clientPath;
    clientPath.Set("Q9CLIENTPATH", route.bounded ? ws.c_str() : nullptr);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    std::vector<Step> steps = route.steps(ws);
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    EXPECT_FALSE(Exists(ws + "/l"));
    for (const auto& entry : s.server->Log("recv"))
      for (const auto& var : entry.vars)
        EXPECT_EQ(std::string::npos, var.second.find("inside"))
            << entry.Func() << " " << var.first;
    EXPECT_THAT(s.user.errors,
                ElementsAre(HasSubstr("has a NUL byte in its name")));
  }
}

// The enviro file and the ticket and trust files' locks are guarded as
// the secrets are: a lock put with a time far ahead would hold every
// later login off.
TEST_F(SecretHomeTest, EnviroFileAndSecretLocksAreRefused) {
  MakeHome();
  ScopedEnv enviro("Q9ENVIRO", home + "/.q9enviro");
  ServiceSession s;
  s.api.SetTicketFilePath(tickets.c_str());
  s.api.SetTrustFilePath(trust.c_str());
  std::vector<Step> steps;
  int n = 0;
  for (const std::string& path :
       {home + "/.q9enviro", tickets + ".lck", trust + ".lck"})
    steps.push_back(
        Call("client-OpenFile", {{"path", path},
                                 {"handle", "h" + std::to_string(n++)},
                                 {"time", "4102444800"}}));
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  s.Play(steps, 40);
  EXPECT_FALSE(Exists(home + "/.q9enviro"));
  EXPECT_FALSE(Exists(tickets + ".lck"));
  EXPECT_FALSE(Exists(trust + ".lck"));
  ASSERT_EQ(3u, s.user.errors.size())
      << ::testing::PrintToString(s.user.errors);
  for (const std::string& error : s.user.errors)
    EXPECT_THAT(error, HasSubstr("is not inside permitted filesystem path"));
}

// A received link is judged by where it leads, with no client path too:
// one that is, holds or leads to a protected file is not made, and names
// the file; any other is made as before.
TEST_F(SecretHomeTest, ReceivedLinkToAProtectedFileIsRefused) {
  MakeHome();
  ScopedEnv config("Q9CONFIG", ".q9config");
  std::string d = ws + "/d", e = ws + "/e";
  mkdir(d.c_str(), 0700);
  mkdir(e.c_str(), 0700);
  ASSERT_EQ(0, symlink(tickets.c_str(), (e + "/l2").c_str()));
  struct Row {
    const char* name;
    std::string target;
    bool made;
  };
  const Row rows[] = {
      {"the ticket file", tickets, false},
      {"the ticket file by a relative path", "../../home/.q9tickets", false},
      {"the trust file's directory", home, false},
      {"the ticket file through another link", "../e/l2", false},
      {"the working directory's configuration file",
       RealPath(".") + "/.q9config", false},
      {"a file of the workspace", "../e/plain", true},
  };
  ServiceSession s;
  s.api.SetTicketFilePath(tickets.c_str());
  s.api.SetTrustFilePath(trust.c_str());
  std::vector<Step> steps;
  int n = 0;
  for (const Row& row : rows) {
    std::string handle = "l" + std::to_string(n);
    Append(&steps, Put(d + "/plain" + std::to_string(n++), handle, "4",
                       row.target + "\n"));
    steps.push_back(Call(
        "client-Ack",
        {{"handle", handle}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
  }
  s.Play(steps, 40);
  n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string link = d + "/plain" + std::to_string(n++);
    char target[PATH_MAX] = {};
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    EXPECT_EQ(row.made, length > 0) << target;
    if (row.made) {
      EXPECT_EQ(row.target, std::string(target, length));
      continue;
    }
    std::string refusal = link + " - can't make a link to " + row.target +
                          ", which is, holds or leads to a ticket, trust, "
                          "enviro or configuration file.";
    EXPECT_THAT(s.user.errors, ::testing::Contains(refusal));
  }
  EXPECT_EQ(1, CountReceived(*s.server, "dm-Ok"));
  EXPECT_EQ(5u, s.user.errors.size())
      << ::testing::PrintToString(s.user.errors);
  ExpectSecretsUntouched();
}

// A relative link moved to another directory is judged from there: one
// that would lead out of the permitted roots is not moved.
TEST_F(SecretHomeTest, MovedRelativeLinkIsJudgedFromItsNewPlace) {
  MakeHome();
  // The temporary directory is permitted too: it is put inside ws here.
  ScopedEnv clientPath("Q9CLIENTPATH", ws), temp("TEMP", ws);
  ServiceSession s;
  s.api.SetTicketFilePath(tickets.c_str());
  s.api.SetTrustFilePath(trust.c_str());
  for (const char* sub : {"/a", "/a/b", "/p", "/p/sub"})
    mkdir((ws + sub).c_str(), 0700);
  mkdir((RealPath(dir) + "/outside").c_str(), 0700);
  ASSERT_EQ(0, symlink("../outside", (ws + "/a/b/c").c_str()));
  ASSERT_EQ(0, symlink("../x", (ws + "/p/ok").c_str()));
  s.Play({Call("client-MoveFile", {{"path", ws + "/a/b/c"},
                                   {"path2", ws + "/a"},
                                   {"rmdir", ""},
                                   {"confirm", "dm-Moved"}}),
          Call("client-MoveFile", {{"path", ws + "/p/ok"},
                                   {"path2", ws + "/p/sub/ok"},
                                   {"confirm", "dm-Moved"}}),
          Call("client-Ping", {{"fileSize", "0"}})},
         40);
  EXPECT_TRUE(S_ISLNK(ModeOf(ws + "/a/b/c")));
  EXPECT_TRUE(S_ISLNK(ModeOf(ws + "/p/sub/ok")));
  EXPECT_EQ(1, CountReceived(*s.server, "dm-Moved"));
  ASSERT_EQ(1u, s.user.errors.size())
      << ::testing::PrintToString(s.user.errors);
  EXPECT_THAT(s.user.errors[0],
              HasSubstr("is not inside permitted filesystem path"));
}

// Emptied parents are removed where they were held, never through a link
// that took their place: outside/b (empty, or holding only the Finder's
// droppings) stays.
TEST_F(SecretHomeTest, EmptiedParentsAreRemovedWhereTheyWereHeld) {
  for (bool droppings : {false, true}) {
    SCOPED_TRACE(droppings ? "droppings" : "empty");
    MakeHome();
    std::string outside = RealPath(dir) + "/outside";
    std::system(("rm -rf '" + outside + "'").c_str());
    mkdir(outside.c_str(), 0700);
    mkdir((outside + "/b").c_str(), 0700);
    if (droppings) WriteFile(outside + "/b/.DS_Store", "d");
    mkdir((ws + "/a").c_str(), 0700);
    mkdir((ws + "/a/b").c_str(), 0700);
    ASSERT_EQ(0, symlink("../outside", (ws + "/a/b/c").c_str()));
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    s.Play({Call("client-MoveFile", {{"path", ws + "/a/b/c"},
                                     {"path2", ws + "/a"},
                                     {"rmdir", ""},
                                     {"confirm", "dm-Moved"}}),
            Call("client-Ping", {{"fileSize", "0"}})},
           40);
    EXPECT_TRUE(S_ISLNK(ModeOf(ws + "/a")))
        << ::testing::PrintToString(s.user.errors);
    EXPECT_TRUE(S_ISDIR(ModeOf(outside + "/b")));
    EXPECT_EQ(droppings, Exists(outside + "/b/.DS_Store"));
  }
}

// Both halves of an Apple pair are judged: the header "%trust" of a pair
// named "trust" is the trust file when Q9TRUST names it.
TEST_F(SecretHomeTest, AppleHeaderHalfIsJudged) {
  std::string stream = AppleSingleSample();
  ASSERT_FALSE(stream.empty());
  MakeHome();
  unlink(trust.c_str());
  trust = home + "/%trust";
  WriteFile(trust, trustText);
  chmod(trust.c_str(), 0400);
  api.SetTrustFilePath(trust.c_str());
  std::vector<Step> steps = Put(home + "/trust", "h1", "D", stream);
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);
  ExpectSecretsUntouched();
  EXPECT_FALSE(Exists(home + "/trust"));
  EXPECT_EQ(1u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// An Apple pair that, as it is first opened for reading, has another
// process put a link to target at one of its names (the file there moved
// aside): the step between the door's look and the read.
class PlantAtRead : public FileIOApple {
 public:
  PlantAtRead(std::string name, std::string target)
      : name(std::move(name)), target(std::move(target)) {}
  void Open(FileAccessMode mode, Error* e) override {
    if (mode == AccessRead && !name.empty()) {
      rename(name.c_str(), (name + ".aside").c_str());
      symlink(target.c_str(), name.c_str());
      name.clear();
    }
    FileIOApple::Open(mode, e);
  }

 private:
  std::string name, target;
};

// A user whose Apple pairs plant a link at name as they are first read.
class PlantingUser : public RecordingUser {
 public:
  FileSys* NewFile(FileKind kind) override {
    if (!(kind & KindApple) || name.empty())
      return RecordingUser::NewFile(kind);
    auto* file = new PlantAtRead(name, target);
    file->kind = kind;
    return file;
  }
  std::string name, target;
};

// Both halves of an Apple pair open only what the door judged at their
// names: a link to the ticket file put at the data name, or at the header
// name, after the door looked is neither written through nor read, and
// the step says the name was replaced. A new pair and one replacing a
// pair are written; an existing pair is sent.
TEST_F(SecretHomeTest, ApplePairHalvesOpenOnlyWhatWasJudged) {
  enum Use { kWriteNew, kWriteReplacing, kSend };
  std::string stream = AppleSingleSample();
  ASSERT_FALSE(stream.empty());
  // The same pair with other bytes in each fork.
  std::string other = stream;
  for (const char* fork : {"resource bytes", "data fork"}) {
    size_t at = other.find(fork);
    ASSERT_NE(std::string::npos, at);
    other[at] = 'X';
  }
  for (Use use : {kWriteNew, kWriteReplacing, kSend}) {
    for (const char* half : {"", "%"}) {
      SCOPED_TRACE("use " + std::to_string(use) + " link at " + half + "f");
      ServiceSession s;
      PlantingUser user;
      std::string d = MakeHomeAndDir(s.api);
      std::string name = d + "/f", planted = d + "/" + half + "f";
      std::vector<Step> steps;
      if (use != kWriteNew) Append(&steps, Put(name, "h0", "D", stream));
      if (use == kSend) {
        user.name = planted;
        user.target = tickets;
        steps.push_back(Call("client-SendFile", {{"path", name},
                                                 {"handle", "h1"},
                                                 {"type", "D"},
                                                 {"open", "dm-Open"},
                                                 {"write", "dm-Write"},
                                                 {"confirm", "dm-Ok"},
                                                 {"decline", "dm-No"}}));
      } else {
        steps.push_back(
            Call("client-OpenFile",
                 {{"path", name}, {"handle", "h1"}, {"type", "D"}}));
        // The door has looked once the open is answered for.
        steps.push_back(Call("client-Ack", {{"confirm", "dm-Opened"}}));
        steps.push_back(Await("dm-Opened"));
        if (use == kWriteReplacing) {
          steps.push_back(
              Call("client-MoveFile", {{"path", planted},
                                       {"path2", planted + ".aside"},
                                       {"confirm", "dm-Aside"}}));
          steps.push_back(Await("dm-Aside"));
        }
        steps.push_back(PlantLink(planted, tickets));
        steps.push_back(
            Call("client-WriteFile", {{"handle", "h1"}, {"data", other}}));
        steps.push_back(
            Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}));
      }
      steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
      s.Play(steps, 40, &user);
      ExpectSecretsUntouched();
      EXPECT_TRUE(S_ISLNK(ModeOf(planted))) << "the link was replaced";
      // Neither half of a refused pair is renamed: the other keeps the
      // first put's bytes.
      if (use == kWriteReplacing) {
        std::string kept = ReadFile(*half ? name : d + "/%f");
        EXPECT_THAT(kept, Not(HasSubstr("Xesource")));
        EXPECT_THAT(kept, Not(HasSubstr("Xata")));
      }
      for (const auto& entry : s.server->Log("recv"))
        for (const auto& var : entry.vars)
          EXPECT_EQ(std::string::npos, var.second.find("alice:T1"))
              << entry.Func() << " " << var.first << " sent the ticket file";
      std::string errors = ::testing::PrintToString(user.errors);
      EXPECT_THAT(errors, HasSubstr("was replaced since it was checked"));
    }
  }
}

// A rename refused because another file now stands at the temporary's
// name says so, rather than that the file does not exist.
TEST_F(SecretHomeTest, ReplacedTemporaryIsReportedAsReplaced) {
  MakeHome();
  std::string name = ws + "/f";
  WriteFile(name, "old");
  std::vector<Step> steps = {
      Call("client-OpenFile", {{"path", name}, {"handle", "h1"}}),
      Call("client-WriteFile", {{"handle", "h1"}, {"data", "new"}})};
  Append(&steps, MoveLearntTemporary(ws, ws + "/out"));
  Append(&steps, Put(ws + "/%learnt%", "h2", "1", "planted"));
  steps.push_back(Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}));
  steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  Play(steps, 40);
  EXPECT_EQ("old", ReadFile(name));
  EXPECT_EQ("new", ReadFile(ws + "/out"));
  ASSERT_EQ(1u, user.errors.size()) << ::testing::PrintToString(user.errors);
  EXPECT_THAT(user.errors[0], HasSubstr(" was replaced while it was open; it "
                                        "is left as it stands."));
  EXPECT_THAT(user.errors[0], ::testing::Not(HasSubstr("No such file")));
}

// The door of a command learns from the first file of a directory and
// still judges every later name there: a link or a second name of the
// ticket file and the name of an absent trust file are refused between
// files that are written. The next command's door protects the settings
// of that command.
TEST_F(SecretHomeTest, EveryFileOfADirectoryIsJudged) {
  MakeHome();
  std::string d = ws + "/d";
  mkdir(d.c_str(), 0700);
  ASSERT_EQ(0, symlink(tickets.c_str(), (d + "/soft").c_str()));
  ASSERT_EQ(0, link(tickets.c_str(), (d + "/hard").c_str()));
  unlink(trust.c_str());
  trust = d + "/.q9trust";
  api.SetTrustFilePath(trust.c_str());
  std::vector<Step> first;
  for (const char* name : {"/a", "/soft", "/b", "/hard", "/.q9trust", "/c"})
    Append(&first, Put(d + name, "h1", "1", "new"));
  std::string later = d + "/.later";
  server = ScriptedServer(
      {{"first", first}, {"second", Put(later, "h1", "1", "new")}});
  ASSERT_TRUE(server->Start());
  UseFixedSettings(api, server->Address());
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Failed());
  api.Run("first", &user);
  EXPECT_EQ(3u, user.errors.size()) << ::testing::PrintToString(user.errors);
  api.SetTicketFilePath(later.c_str());
  api.Run("second", &user);
  api.Final(&e);
  for (const char* name : {"/a", "/b", "/c"})
    EXPECT_EQ("new", ReadFile(d + name)) << name;
  EXPECT_EQ(ticketText, ReadFile(tickets));
  EXPECT_FALSE(Exists(trust));
  EXPECT_FALSE(Exists(later));
  EXPECT_EQ(4u, user.errors.size()) << ::testing::PrintToString(user.errors);
}

// A file replaced through a temporary that cannot be made (a directory
// no file may be made in) or written (a full disk) is named in the
// failure by its own path: the user never knew the temporary's. The old
// file stays.
TEST_F(FileServiceTest, AReplacedFileThatCannotBeWrittenIsNamedInTheFailure) {
  struct Case {
    const char* name;
    std::string setUp;     // shell commands that make the directory so
    std::string tearDown;  // and undo it
    std::string failure;   // the failure's operation and reason
  };
  std::string fixed = dir + "/fixed", full = dir + "/full";
  mkdir(fixed.c_str(), 0755);
  mkdir(full.c_str(), 0755);
  const Case cases[] = {
      {"immutable directory", "chattr +i '" + fixed + "'",
       "chattr -i '" + fixed + "'", "open for write: "},
      {"full disk", "mount -t tmpfs -o size=64k tmpfs '" + full + "'",
       "umount '" + full + "'", "write: "},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = c.name[0] == 'i' ? fixed : full, path = in + "/f";
    WriteFile(path, "old\n");
    if (std::system((c.setUp + " 2>/dev/null").c_str()) != 0) {
      std::cerr << "skipped \"" << c.name << "\": '" << c.setUp
                << "' failed (needs root and a file system that allows it)\n";
      continue;
    }
    ++ran;
    if (c.name[0] == 'f') WriteFile(path, "old\n");  // on the new mount
    std::vector<std::string> errors;
    {
      // Gone before the tear-down: the client holds directories open.
      ServiceSession s;
      s.Play(Transfer(path, {{"type", "1"}}, {std::string(200000, 'x')}, true));
      errors = s.user.errors;
    }
    std::string left = ReadFile(path);
    int entries = EntryCount(in);
    EXPECT_EQ(0, std::system(c.tearDown.c_str()));
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors[0], HasSubstr(c.failure + path + ": "));
    for (const std::string& error : errors)
      EXPECT_THAT(error, Not(HasSubstr("tmp.")));
    EXPECT_EQ("old\n", left);
    EXPECT_EQ(1, entries);
  }
  if (ran == 0) GTEST_SKIP() << "neither directory could be made so";
}

}  // namespace
