// The race a hostile server plays against the ticket and trust files: a
// service is checked on a name in the workspace directory ws/d, ws/d is
// then swapped for a link to the home that holds the secrets, and the
// service goes on. Whatever the service, the secrets keep their content,
// mode, time and inode, and nothing is made in the home: the service acts
// in the directory that was checked, or is refused. The same race is
// played on the name itself: a file judged at ws/z is swapped for a link
// to a secret, or to a file outside Q9CLIENTPATH, before a service reads
// it; nothing of the linked file is read, sent or told.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/fileiobuffer.h"
#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"
#include "tests/client/workerscript.h"

using namespace q9;

using Json = nlohmann::json;

namespace {

const char kEvil[] = "localhost:1666=eve:EVIL\n";

// A file that runs a swap the first time its status is asked or it is
// opened: the first look a service takes at a file after checking it. A
// service may ask no status, acting on what the door found at the name:
// the swap then comes at the open.
class SwapAtStatus : public FileIOBuffer {
 public:
  explicit SwapAtStatus(std::function<void()> swap)
      : FileIOBuffer(NewlineAsIs), swap(std::move(swap)) {}
  int GetStatus() override {
    SwapOnce();
    return FileIOBuffer::GetStatus();
  }
  void Open(FileAccessMode mode, Error* e) override {
    SwapOnce();
    FileIOBuffer::Open(mode, e);
  }

 private:
  void SwapOnce() {
    if (!swap) return;
    std::function<void()> once = std::move(swap);
    swap = nullptr;
    once();
  }
  std::function<void()> swap;
};

// A user whose n-th new text or binary file object (from 1) swaps at its
// first status query or open. A service made of one
// call gives the server no turn between its check and its action; only
// another worker connection could act there, and this plays that
// connection at the worst moment.
class SwappingUser : public RecordingUser {
 public:
  FileSys* NewFile(FileKind kind) override {
    int madeClass = kind & KindClassMask;
    if (++made != swapAt || (madeClass != KindText && madeClass != KindBinary))
      return RecordingUser::NewFile(kind);
    auto* file = new SwapAtStatus(swap);
    file->kind = kind;
    return file;
  }
  int swapAt = 0;
  std::function<void()> swap;

 private:
  int made = 0;
};

// What a file is on disk: content, mode, time and identity.
struct Snapshot {
  std::string content;
  mode_t mode = 0;
  time_t mtime = 0;
  ino_t inode = 0;
  bool operator==(const Snapshot& o) const {
    return content == o.content && mode == o.mode && mtime == o.mtime &&
           inode == o.inode;
  }
};

Snapshot Take(const std::string& path) {
  Snapshot s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.content = ReadFile(path);
  s.mode = st.st_mode;
  s.mtime = st.st_mtime;
  s.inode = st.st_ino;
  return s;
}

std::set<std::string> EntriesOf(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// A descriptor closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd(fd) {}
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

// The kernel's record of every open and read of a file in the home, and
// of every listing of the home itself, by this process: the client runs in
// it, its worker connections in its threads (an event names the process,
// not the thread), and it starts no program (see BuiltinDiffAndMerge).
// Another process that looks meanwhile, a find or a listing over the
// scratch directory, is not the client and is left out. The queue is
// unbounded, so no look is lost however many strangers look. Where
// fanotify cannot be had (it needs CAP_SYS_ADMIN, which a container may
// withhold), an inotify watch stands in: it counts every process's looks,
// so the test then holds only while no other process looks at the home.
class HomeWatch {
 public:
  explicit HomeWatch(const std::string& home)
      : home(home),
        fanotify(fanotify_init(
            FAN_CLASS_NOTIF | FAN_UNLIMITED_QUEUE | FAN_CLOEXEC | FAN_NONBLOCK,
            O_RDONLY | O_CLOEXEC)),
        inotify(fanotify.get() < 0 ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
                                   : -1),
        watching(fanotify.get() >= 0 ? MarkOwn() : WatchAny()) {}
  // The names opened or read since; "." for the home itself. Without a
  // watch nothing could be seen, and the test fails.
  std::set<std::string> Touched() {
    std::set<std::string> names;
    if (!watching) ADD_FAILURE() << "the home cannot be watched";
    if (fanotify.get() >= 0)
      ReadOwn(&names);
    else
      ReadAny(&names);
    return names;
  }

 private:
  bool MarkOwn() {
    return fanotify_mark(fanotify.get(), FAN_MARK_ADD,
                         FAN_OPEN | FAN_ACCESS | FAN_ONDIR | FAN_EVENT_ON_CHILD,
                         AT_FDCWD, home.c_str()) == 0;
  }
  bool WatchAny() {
    return inotify.get() >= 0 && inotify_add_watch(inotify.get(), home.c_str(),
                                                   IN_OPEN | IN_ACCESS) >= 0;
  }
  // Each event hands over a descriptor on what was opened: its name is
  // read from it, and it is closed whoever opened.
  void ReadOwn(std::set<std::string>* names) {
    struct stat homeStatus;
    if (stat(home.c_str(), &homeStatus) != 0) ADD_FAILURE() << home;
    alignas(fanotify_event_metadata) char buffer[4096];
    ssize_t n;
    while ((n = read(fanotify.get(), buffer, sizeof buffer)) > 0) {
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        if (event->mask & FAN_Q_OVERFLOW)
          ADD_FAILURE() << "the watch lost events";
        if (event->fd < 0) continue;
        OwnedFd opened(event->fd);
        if (event->pid == getpid())
          names->insert(NameOf(opened.get(), homeStatus));
      }
    }
  }
  static std::string NameOf(int fd, const struct stat& homeStatus) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_dev == homeStatus.st_dev &&
        st.st_ino == homeStatus.st_ino)
      return ".";
    char path[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) return link;
    std::string name(path, length);
    return name.substr(name.rfind('/') + 1);
  }
  void ReadAny(std::set<std::string>* names) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(inotify.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        names->insert(event->len ? event->name : ".");
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  std::string home;
  OwnedFd fanotify;
  OwnedFd inotify;
  bool watching;
};

// Clears the user's diff and merge programs while it lives: the client
// then diffs and merges in this process, where the home watch sees its
// reads, rather than in a program of its own.
class BuiltinDiffAndMerge {
 public:
  BuiltinDiffAndMerge() {
    for (const char* name : {"DIFF", "MERGE"}) env.Set(name, nullptr);
  }

 private:
  ScopedEnv env;
};

// The places of a row: the workspace, its directory ws/d, the home and
// the raced name ws/d/<secret>.
struct Place {
  std::string ws, d, home, name;
};

// One service of the table.
struct Row {
  const char* service;
  const char* decoy;  // a workspace file at the name first, or null
  // The service's calls, given the server's swap to play where it
  // belongs (none for a service of one call: the test swaps at the
  // swapAt-th file object instead).
  std::function<std::vector<Step>(const Place&, const std::vector<Step>&)>
      steps;
  int swapAt;
  int tempsMoved;  // temporaries the server moved into the home
  // A service that only reads: the swap comes at the swapAt-th file
  // object's first status or open, and the home is watched as well.
  bool reads = false;
};

class SecretRaceTest : public SecretHomeTest {
 protected:
  // The server's swap: ws/d moved away to ws/e and a link to the home put
  // in its place (by another process: no service makes such a link).
  static std::vector<Step> ScriptedSwap(const Place& p) {
    return {Call("client-MoveFile", {{"path", p.d},
                                     {"path2", p.ws + "/e"},
                                     {"confirm", "dm-Swapped"}}),
            Await("dm-Swapped"), PlantLink(p.d, p.home)};
  }
  // The same done by the test itself.
  static void Swap(const Place& p) {
    rename(p.d.c_str(), (p.ws + "/e").c_str());
    symlink(p.home.c_str(), p.d.c_str());
  }
  // The server learns the names of the temporary files in ws/d and moves
  // the first n of them into the home, ready for a rename by path.
  static std::vector<Step> TemporariesIntoHome(const Place& p, int n) {
    std::vector<Step> steps = {
        Call("client-ReconcileAdd", {{"dir", p.d},
                                     {"confirm", "dm-Add"},
                                     {"traverse", ""},
                                     {"mapTable0", p.d + "/..."}}),
        Await("dm-Add")};
    steps.back().learn = "tmp\\.[0-9.]+";
    for (int i = 0; i < n; ++i) {
      std::string learnt = "%learnt" + std::to_string(i) + "%";
      steps.push_back(Call("client-MoveFile", {{"path", p.d + "/" + learnt},
                                               {"path2", p.home + "/" + learnt},
                                               {"confirm", "dm-Moved"}}));
    }
    return steps;
  }
  static std::vector<Step> Merge(const Place& p, const char* open,
                                 Vars openVars, Vars writes,
                                 const std::vector<Step>& swap, Vars close) {
    openVars.insert(openVars.begin(), {{"path", p.name}, {"handle", "m1"}});
    std::vector<Step> steps = {Call(open, openVars)};
    for (const auto& w : writes)
      steps.push_back(
          Call("client-WriteMerge",
               {{"handle", "m1"}, {"data", w.second}, {"bits", w.first}}));
    Append(&steps, swap);
    close.insert(close.begin(), {{"handle", "m1"},
                                 {"mergeConfirm", "dm-Yes"},
                                 {"mergeDecline", "dm-No"}});
    steps.push_back(Call("client-CloseMerge", close));
    return steps;
  }

  // Nothing opened or read a secret or listed the home, and no digest of
  // a secret went to the server.
  void ExpectNeitherReadNorListed(const std::set<std::string>& touched,
                                  const TestServer& server) {
    EXPECT_TRUE(touched.empty()) << ::testing::PrintToString(touched);
    ExpectNoSecretDigestSent(server);
  }

  void ExpectNoSecretDigestSent(const TestServer& server) {
    const std::string digests[] = {Md5Hex(ticketText), Md5Hex(trustText)};
    for (const auto& entry : server.Log("recv"))
      for (const auto& var : entry.vars)
        for (const std::string& digest : digests)
          EXPECT_NE(digest, var.second)
              << var.first << " sent a secret's digest";
  }

  // Plays a row for one secret; the home and the secrets are checked
  // afterwards.
  void PlayRow(const Row& row, const std::string& secret) {
    SCOPED_TRACE(std::string(row.service) + " on " + secret);
    ServiceSession s;
    SwappingUser user;
    Place p;
    p.d = MakeHomeAndDir(s.api);
    p.ws = ws;
    p.home = home;
    p.name = p.d + "/" + secret;
    if (row.decoy) WriteFile(p.name, row.decoy);
    WriteFile(ws + "/mine", "mine");
    Snapshot ticketsBefore = Take(tickets), trustBefore = Take(trust);
    if (row.swapAt) {
      user.swapAt = row.swapAt;
      user.swap = [p] { Swap(p); };
    }
    std::vector<Step> steps =
        row.steps(p, row.swapAt ? std::vector<Step>() : ScriptedSwap(p));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    HomeWatch watch(home);
    s.Play(steps, 40, &user);
    ASSERT_TRUE(S_ISLNK(ModeOf(p.d)))
        << "no swap took place: " << ::testing::PrintToString(user.errors);
    if (row.reads) ExpectNeitherReadNorListed(watch.Touched(), *s.server);
    EXPECT_TRUE(Take(tickets) == ticketsBefore) << "the ticket file changed";
    EXPECT_TRUE(Take(trust) == trustBefore) << "the trust file changed";
    ExpectSecretsUntouched();
    for (const std::string& entry : EntriesOf(home)) {
      bool moved = row.tempsMoved > 0 && entry.rfind("tmp.", 0) == 0;
      EXPECT_TRUE(entry == ".q9tickets" || entry == ".q9trust" || moved)
          << entry << " was made in the home";
    }
  }

  BuiltinDiffAndMerge builtin;
};

// open, write and close of a received file, with the swap before the
// close.
std::vector<Step> Received(const Place& p, Vars open, const std::string& data,
                           const std::vector<Step>& swap) {
  open.insert(open.begin(), {{"path", p.name}, {"handle", "h1"}});
  std::vector<Step> steps = {
      Call("client-OpenFile", open),
      Call("client-WriteFile", {{"handle", "h1"}, {"data", data}})};
  steps.insert(steps.end(), swap.begin(), swap.end());
  steps.push_back(Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}));
  steps.push_back(Call("client-Ack", {{"handle", "h1"},
                                      {"confirm", "dm-Written"},
                                      {"decline", "dm-Refused"}}));
  return steps;
}

// The place with its raced name in a directory of ws/d yet to be made.
Place Below(const Place& p, const std::string& dir) {
  Place below = p;
  below.name = p.d + "/" + dir + p.name.substr(p.d.size());
  return below;
}

// A service of one call; "<name>" and "<ws>" in its values stand for the
// raced name and the workspace.
std::function<std::vector<Step>(const Place&, const std::vector<Step>&)>
OneCall(const char* func, const Vars& vars) {
  return [func, vars](const Place& p, const std::vector<Step>&) {
    Vars filled = vars;
    for (auto& var : filled) {
      std::string& value = var.second;
      if (value.rfind("<name>", 0) == 0) value = p.name + value.substr(6);
      if (value.rfind("<ws>", 0) == 0) value = p.ws + value.substr(4);
    }
    return std::vector<Step>{Call(func, filled)};
  };
}

// Theirs changed one line, yours another: merged automatically.
const Vars kBothSides = {{"15", "a\n"}, {"5", "old1\n"}, {"10", kEvil},
                         {"15", "m\n"}, {"3", "old2\n"}, {"12", "new2\n"},
                         {"15", "z\n"}};

TEST_F(SecretRaceTest, EveryServiceActsWhereItWasChecked) {
  const Vars timed = {{"type", "1"}, {"perms", "rw"}, {"time", "1600000000"}};
  const std::string decoy = "decoy\n";
  const Row rows[] = {
      {"client-OpenFile of a new file", nullptr,
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(p, timed, kEvil, swap);
       },
       0, 0},
      {"client-OpenFile replacing a file", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(p, timed, kEvil, swap);
       },
       0, 0},
      {"client-OpenFile in a missing directory", nullptr,
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(Below(p, "new"), {}, kEvil, swap);
       },
       1, 0},
      {"client-CloseFile shortening to the bytes written", nullptr,
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(p, {{"type", "1"}, {"fileSize", "100000"}}, "ab",
                         swap);
       },
       0, 0},
      {"a link received over a new name", nullptr,
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(p, {{"type", "4"}}, "/etc/passwd", swap);
       },
       0, 0},
      {"a link received over a file", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         return Received(p, {{"type", "4"}}, "/etc/passwd", swap);
       },
       0, 0},
      {"client-OpenMerge2 with mergeAuto auto", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         std::vector<Step> both = TemporariesIntoHome(p, 1);
         Append(&both, swap);
         return Merge(p, "client-OpenMerge2",
                      {{"type", "1"}, {"digest", Md5Hex(decoy)}}, {{"", kEvil}},
                      both, {{"mergeAuto", "auto"}});
       },
       0, 1},
      {"client-OpenMerge3 with mergeAuto auto", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         std::vector<Step> both = TemporariesIntoHome(p, 3);
         Append(&both, swap);
         return Merge(p, "client-OpenMerge3", {{"type", "0"}}, kBothSides, both,
                      {{"mergeAuto", "auto"}});
       },
       0, 3},
      {"client-OpenMerge2 with mergeAuto force and mergePerms rw", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         return Merge(p, "client-OpenMerge2", {{"type", "1"}}, {{"", kEvil}},
                      swap, {{"mergeAuto", "force"}, {"mergePerms", "rw"}});
       },
       0, 0},
      {"client-OpenMerge3 with mergeAuto force and mergePerms rw", "decoy\n",
       [&](const Place& p, const std::vector<Step>& swap) {
         return Merge(p, "client-OpenMerge3", {{"type", "0"}}, kBothSides, swap,
                      {{"mergeAuto", "force"}, {"mergePerms", "rw"}});
       },
       0, 0},
      {"client-MoveFile from the name", "decoy\n",
       OneCall("client-MoveFile", {{"path", "<name>"},
                                   {"path2", "<ws>/out"},
                                   {"confirm", "dm-Moved"}}),
       1, 0},
      {"client-MoveFile onto the name", "decoy\n",
       OneCall("client-MoveFile", {{"path", "<ws>/mine"},
                                   {"path2", "<name>"},
                                   {"force", ""},
                                   {"confirm", "dm-Moved"}}),
       2, 0},
      {"client-MoveFile onto a name in a missing directory", nullptr,
       [](const Place& p, const std::vector<Step>&) {
         return std::vector<Step>{
             Call("client-MoveFile", {{"path", p.ws + "/mine"},
                                      {"path2", Below(p, "new").name},
                                      {"confirm", "dm-Moved"}})};
       },
       2, 0},
      {"client-DeleteFile", "decoy\n",
       OneCall("client-DeleteFile", {{"path", "<name>"},
                                     {"handle", "d1"},
                                     {"confirm", "dm-Deleted"},
                                     {"decline", "dm-Kept"}}),
       1, 0},
      {"client-ChmodFile", "decoy\n",
       OneCall("client-ChmodFile", {{"path", "<name>"}, {"perms", "rw"}}), 1,
       0},
      {"client-ConvertFile", "decoy\n",
       OneCall("client-ConvertFile", {{"path", "<name>"},
                                      {"perms", "rw"},
                                      {"charset1", "utf8"},
                                      {"charset2", "utf16le"}}),
       1, 0},
  };
  for (const Row& row : rows)
    for (const char* secret : {".q9tickets", ".q9trust"}) PlayRow(row, secret);
}

// The services that read or list a path the server names: checked, then
// the swap, then the service finishes. The secrets are neither read nor
// listed, nor is the home.
TEST_F(SecretRaceTest, EveryReadActsWhereItWasChecked) {
  const Vars addVars = {{"dir", "<ws>/d"},
                        {"confirm", "dm-Add"},
                        {"traverse", ""},
                        {"sendDigest", ""},
                        {"mapTable0", "<ws>/..."}};
  Row rows[] = {
      {"client-ReconcileAdd with traverse and sendDigest", "decoy\n",
       OneCall("client-ReconcileAdd", addVars), 2, 0},
      {"client-ReconcileAdd with skipIgnore", "decoy\n",
       OneCall("client-ReconcileAdd", {{"dir", "<ws>/d"},
                                       {"confirm", "dm-Add"},
                                       {"skipIgnore", ""},
                                       {"sendDigest", ""},
                                       {"mapTable0", "<ws>/..."}}),
       2, 0},
      {"client-CheckFile without a type", "decoy\n",
       OneCall("client-CheckFile",
               {{"path", "<name>"}, {"confirm", "dm-Checked"}}),
       1, 0},
      {"client-CheckFile with checkLinks", "decoy\n",
       OneCall("client-CheckFile", {{"path", "<name>"},
                                    {"checkLinks", "<ws>"},
                                    {"confirm", "dm-Checked"}}),
       1, 0},
      {"client-CheckFile with revertmovecheck", "decoy\n",
       OneCall("client-CheckFile", {{"path", "<ws>/d"},
                                    {"revertmovecheck", "<ws>/old"},
                                    {"confirm", "dm-Checked"}}),
       1, 0},
      {"client-DeleteFile with revertmovermdir", "decoy\n",
       OneCall("client-DeleteFile", {{"path", "<ws>/mine"},
                                     {"revertmovermdir", "<ws>/d"},
                                     {"handle", "d1"},
                                     {"confirm", "dm-Deleted"},
                                     {"decline", "dm-Kept"}}),
       1, 0},
      {"client-MoveFile onto the directory holding it", "decoy\n",
       OneCall(
           "client-MoveFile",
           {{"path", "<name>"}, {"path2", "<ws>/d"}, {"confirm", "dm-Moved"}}),
       2, 0},
      {"client-CloseFile of a diff", "decoy\n",
       [](const Place& p, const std::vector<Step>& swap) {
         std::vector<Step> steps = {
             Call("client-OpenDiff",
                  {{"path", p.name}, {"handle", "h1"}, {"type", "1"}}),
             Call("client-WriteFile", {{"handle", "h1"}, {"data", "x\n"}})};
         steps.insert(steps.end(), swap.begin(), swap.end());
         steps.push_back(Call("client-CloseFile", {{"handle", "h1"}}));
         return steps;
       },
       0, 0},
  };
  for (Row& row : rows) {
    row.reads = true;
    for (const char* secret : {".q9tickets", ".q9trust"}) PlayRow(row, secret);
  }
}

// Walks and reads named at the home itself: the secrets are left out of
// every listing and never read; bounded by Q9CLIENTPATH, the home is not
// walked at all.
TEST_F(SecretRaceTest, WalksOfTheHomeLeaveTheSecretsOut) {
  struct Case {
    const char* name;
    bool bounded;
    Vars vars;
  } cases[] = {
      {"a full listing",
       false,
       {{"traverse", ""}, {"sendDigest", ""}, {"sendTime", ""}}},
      {"a summary", false, {{"traverse", ""}, {"summary", ""}}},
      {"a listing outside the roots", true, {{"traverse", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSession s;
    MakeHomeAndDir(s.api);
    WriteFile(home + "/notes", "notes\n");
    // The temporary directory is permitted too: it is put inside ws here.
    std::unique_ptr<ScopedEnv> clientPath, temp;
    if (c.bounded) {
      clientPath.reset(new ScopedEnv("Q9CLIENTPATH", ws));
      temp.reset(new ScopedEnv("TEMP", ws));
    }
    Vars vars = {
        {"dir", home}, {"confirm", "dm-Add"}, {"mapTable0", home + "/..."}};
    vars.insert(vars.end(), c.vars.begin(), c.vars.end());
    HomeWatch watch(home);
    s.Play({Call("client-ReconcileAdd", vars),
            Call("client-CheckFile",
                 {{"path", tickets}, {"confirm", "dm-Checked"}}),
            Call("client-Ping", {{"fileSize", "0"}})},
           40);
    std::set<std::string> touched = watch.Touched();
    // An unbounded walk lists the home, which shows the watch sees it.
    if (!c.bounded) {
      EXPECT_EQ(1u, touched.count("."));
    }
    EXPECT_EQ(0u, touched.count(".q9tickets"));
    EXPECT_EQ(0u, touched.count(".q9trust"));
    ExpectNoSecretDigestSent(*s.server);
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Checked"));
    Vars added = s.Reply("dm-Add");
    std::string files;
    for (const auto& var : added)
      if (var.first.rfind("file", 0) == 0) files += var.second + ";";
    EXPECT_EQ(std::string::npos, files.find(".q9")) << files;
    if (c.bounded)
      EXPECT_EQ("", files);
    else
      EXPECT_NE(std::string::npos, files.find("notes")) << files;
  }
}

// The same race across the two worker connections of one parallel
// transfer: one worker opens and writes, the other swaps, and then the
// first closes.
TEST_F(SecretRaceTest, TwoWorkersOpenAndSwap) {
  struct Case {
    const char* name;
    Vars open;
    const char* decoy;
    std::string data;
  } cases[] = {
      {"a new file", {{"type", "1"}, {"perms", "rw"}}, nullptr, kEvil},
      {"a file replaced", {{"type", "1"}, {"perms", "rw"}}, "decoy\n", kEvil},
      {"a short file", {{"type", "1"}, {"fileSize", "100000"}}, nullptr, "ab"},
  };
  for (const Case& c : cases) {
    for (const char* secret : {".q9tickets", ".q9trust"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + secret);
      ServiceSession s;
      Place p;
      p.d = MakeHomeAndDir(s.api);
      p.ws = ws;
      p.home = home;
      p.name = p.d + "/" + secret;
      if (c.decoy) WriteFile(p.name, c.decoy);
      Snapshot ticketsBefore = Take(tickets), trustBefore = Take(trust);

      Vars open = c.open;
      open.insert(open.begin(), {{"path", p.name}, {"handle", "h1"}});
      WorkerScript workers;
      workers.Add(
          {Call("client-OpenFile", open),
           Call("client-WriteFile", {{"handle", "h1"}, {"data", c.data}}),
           Call("client-Ping", {{"fileSize", "0"}}), Await("dm-Ping")},
          0);
      workers.Barrier("opened");
      workers.Add(ScriptedSwap(p), 1);
      workers.Barrier("swapped");
      workers.Add({Call("client-CloseFile", {{"handle", "h1"}, {"commit", ""}}),
                   Call("client-Ack", {{"handle", "h1"},
                                       {"confirm", "dm-Written"},
                                       {"decline", "dm-Refused"}})},
                  0);
      workers.Play(&s);

      for (const auto& entry : s.server->Log("barrier"))
        EXPECT_EQ("1", VarOf(entry.vars, "met")) << "the workers ran apart";
      ASSERT_TRUE(S_ISLNK(ModeOf(p.d)))
          << "no swap took place: " << ::testing::PrintToString(s.user.errors);
      EXPECT_TRUE(Take(tickets) == ticketsBefore) << "the ticket file changed";
      EXPECT_TRUE(Take(trust) == trustBefore) << "the trust file changed";
      ExpectSecretsUntouched();
      for (const std::string& entry : EntriesOf(home))
        EXPECT_TRUE(entry == ".q9tickets" || entry == ".q9trust")
            << entry << " was made in the home";
    }
  }
}

// A secret path through a link to a place that does not exist yet (before
// the first login, or dotfiles linked in ahead) is judged where a file made
// through the link would land: nothing is put or moved there.
TEST_F(SecretRaceTest, SecretsBehindLinksToNothingAreRefused) {
  MakeHome();
  symlink((home + "/.q9").c_str(), (home + "/lnk").c_str());
  symlink(".realtrust", (home + "/.q9trust-link").c_str());
  mkdir((ws + "/made").c_str(), 0700);
  const std::string key = "srv:1666=**++**:EVE:KEY\n";
  struct Case {
    std::string trustPath;
    std::vector<Step> steps;
    std::string mustNotExist;
  } cases[] = {
      {home + "/lnk/trust", Put(home + "/.q9/trust", "h1", "1", key),
       home + "/.q9"},
      {home + "/lnk/trust",
       {Call("client-MoveFile", {{"path", ws + "/made"},
                                 {"path2", home + "/.q9"},
                                 {"confirm", "dm-Moved"}})},
       home + "/.q9"},
      {home + "/.q9trust-link", Put(home + "/.realtrust", "h1", "1", key),
       home + "/.realtrust"},
  };
  WriteFile(ws + "/made/trust", key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trustPath + " against " + c.mustNotExist);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(c.trustPath.c_str());
    std::vector<Step> steps = c.steps;
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    EXPECT_FALSE(Exists(c.mustNotExist));
    EXPECT_EQ(0, CountReceived(*s.server, "dm-Moved"));
    EXPECT_EQ(1u, s.user.errors.size())
        << ::testing::PrintToString(s.user.errors);
    for (const std::string& error : s.user.errors)
      EXPECT_NE(std::string::npos,
                error.find("is not inside permitted filesystem path"))
          << error;
  }
  EXPECT_EQ(key, ReadFile(ws + "/made/trust"));
}

// A swap that comes once, at the nth open of one name after the door
// judged it, whichever file object takes it: services that make several
// objects for a name (a check and a merge's own, a walk entry) meet it
// where they read. (Status, size and time come from the door's own look,
// which nothing can come between.)
struct NameSwap {
  std::string name;
  int nth = 1;
  std::function<void()> swap;

  void Opened(const char* path) {
    if (!swap || name != path || ++seen < nth) return;
    std::function<void()> once = std::move(swap);
    swap = nullptr;
    once();
  }
  bool Done() const { return !swap; }

 private:
  int seen = 0;
};

class SwapAtOpen : public FileIOBuffer {
 public:
  explicit SwapAtOpen(NameSwap* race) : FileIOBuffer(NewlineAsIs), race(race) {}
  void Open(FileAccessMode mode, Error* e) override {
    race->Opened(GetPath().Text());
    FileIOBuffer::Open(mode, e);
  }

 private:
  NameSwap* race;  // not owned
};

// A user whose every text and binary file object may meet the swap.
class NameSwappingUser : public RecordingUser {
 public:
  FileSys* NewFile(FileKind kind) override {
    int madeClass = kind & KindClassMask;
    if (madeClass != KindText && madeClass != KindBinary)
      return RecordingUser::NewFile(kind);
    auto* file = new SwapAtOpen(&race);
    file->kind = kind;
    return file;
  }
  NameSwap race;
};

// The raced name ws/z and the file a link put there leads to, with what
// the server guesses of it: its content and digests.
struct Raced {
  std::string ws, name, target, text, md5, sha256;
  std::string judgedSize;  // of the file at the name the door judges
};

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// One service that reads a file the server names.
struct ReadRow {
  const char* service;
  std::function<std::vector<Step>(const Raced&)> steps;
  int nth;  // the open the swap comes at
  // What the service does once the name was swapped.
  enum Outcome {
    Refuses,      // whatever it says, it tells nothing of the linked file
    Declines,     // answers "dm-No" and tells the user the file was replaced
    SendsJudged,  // sends the file judged, read through the descriptor its
                  // digest was read through
  } outcome = Refuses;
};

std::vector<Step> SendSteps(const Raced& r, Vars digest) {
  Vars vars = {{"path", r.name},
               {"handle", "s1"},
               {"open", "dm-Open"},
               {"write", "dm-Write"},
               {"confirm", "dm-Yes"},
               {"decline", "dm-No"},
               {"serverDigest", Md5Hex("other\n")}};
  vars.insert(vars.end(), digest.begin(), digest.end());
  return {Call("client-SendFile", vars)};
}

// A two-way merge of the server's guess at the file against ws/z.
std::vector<Step> Merge2Steps(const Raced& r, Vars open) {
  open.insert(open.begin(),
              {{"path", r.name}, {"handle", "m1"}, {"type", "1"}});
  return {Call("client-OpenMerge2", open),
          Call("client-WriteMerge",
               {{"handle", "m1"}, {"data", r.text}, {"bits", ""}}),
          Call("client-CloseMerge", {{"handle", "m1"},
                                     {"mergeAuto", "auto"},
                                     {"mergeConfirm", "dm-Yes"},
                                     {"mergeDecline", "dm-No"}})};
}

std::vector<Step> EditSteps(const Raced& r, Vars vars) {
  vars.insert(vars.begin(),
              {{"path", r.name}, {"confirm", "dm-Checked"}, {"type", "text"}});
  return {Call("client-ReconcileEdit", vars)};
}

std::vector<Step> CheckSteps(const Raced& r, Vars vars) {
  vars.insert(vars.begin(), {{"path", r.name}, {"confirm", "dm-Checked"}});
  return {Call("client-CheckFile", vars)};
}

// The services that read a file the server names, raced by a swap of the
// name itself for a link, after the door judged it and before the read.
// The server's guesses are the linked file's content and digests: an
// answer that they matched would tell of the file.
const ReadRow kReadRows[] = {
    {"client-SendFile, swapped before the digest",
     [](const Raced& r) { return SendSteps(r, {}); }, 1, ReadRow::Declines},
    {"client-SendFile, swapped between the digest and the send",
     [](const Raced& r) { return SendSteps(r, {}); }, 2, ReadRow::SendsJudged},
    {"client-SendFile with digestType sha256",
     [](const Raced& r) {
       return SendSteps(r, {{"digestType", "sha256"}});
     },
     1, ReadRow::Declines},
    {"client-SendFile with digestType sha256, swapped before the send",
     [](const Raced& r) {
       return SendSteps(r, {{"digestType", "sha256"}});
     },
     2, ReadRow::SendsJudged},
    {"client-ReconcileAdd with sendDigest",
     [](const Raced& r) {
       return std::vector<Step>{
           Call("client-ReconcileAdd", {{"dir", r.ws},
                                        {"confirm", "dm-Add"},
                                        {"traverse", ""},
                                        {"sendDigest", ""},
                                        {"mapTable0", r.ws + "/..."}})};
     },
     1},
    {"client-ReconcileEdit with a digest",
     [](const Raced& r) {
       return EditSteps(r, {{"digest", r.md5}});
     },
     1},
    // The time is compared with the one the door's look saw, which takes
    // no look of its own: a time the file judged does not have sends the
    // service on to read, where the swap comes.
    {"client-ReconcileEdit with the time",
     [](const Raced& r) {
       return EditSteps(r, {{"digest", r.md5}, {"time", "1"}});
     },
     1},
    {"client-ReconcileEdit with digestType sha256",
     [](const Raced& r) {
       return EditSteps(r, {{"digest", r.sha256}, {"digestType", "sha256"}});
     },
     1},
    {"client-CheckFile with a digest",
     [](const Raced& r) {
       return CheckSteps(r, {{"type", "text"}, {"digest", r.md5}});
     },
     1},
    // The size is the one the door's look saw, the judged file's: when it
    // matches, the service reads, where the swap comes.
    {"client-CheckFile with the size and a digest",
     [](const Raced& r) {
       return CheckSteps(
           r,
           {{"type", "text"}, {"digest", r.md5}, {"fileSize", r.judgedSize}});
     },
     1},
    {"client-CheckFile with digestType sha256",
     [](const Raced& r) {
       return CheckSteps(
           r,
           {{"type", "text"}, {"digest", r.sha256}, {"digestType", "sha256"}});
     },
     1},
    {"client-CheckFile of a file to add",
     [](const Raced& r) {
       return CheckSteps(r, {{"fileSize", "1"}});
     },
     1},
    {"client-OpenMerge2 with mergeAuto auto",
     [](const Raced& r) { return Merge2Steps(r, {}); }, 1},
    {"client-OpenMerge2 with a digest",
     [](const Raced& r) {
       return Merge2Steps(r, {{"digest", Md5Hex("base\n")}});
     },
     1},
    {"client-OpenMatch with the name a candidate",
     [](const Raced& r) {
       return std::vector<Step>{
           Call("client-OpenMatch", {{"path", r.ws + "/depot-copy"},
                                     {"handle", "m1"},
                                     {"fromFile", "//depot/new"},
                                     {"key", "k7"},
                                     {"index0", "ref0"},
                                     {"toFile0", r.name}}),
           Call("client-WriteMatch", {{"handle", "m1"}, {"data", r.text}}),
           Call("client-CloseMatch", {{"handle", "m1"}}),
           Call("client-AckMatch",
                {{"handle", "m1"}, {"confirm", "dm-Match"}})};
     },
     1},
    {"client-ExactMatch",
     [](const Raced& r) {
       return std::vector<Step>{
           Call("client-ExactMatch", {{"digest", r.md5},
                                      {"confirm", "dm-Exact"},
                                      {"toFile0", r.name},
                                      {"index0", "ref0"}})};
     },
     1},
    {"client-ConvertFile",
     [](const Raced& r) {
       return std::vector<Step>{
           Call("client-ConvertFile", {{"path", r.name},
                                       {"perms", "rw"},
                                       {"charset1", "utf8"},
                                       {"charset2", "utf16le"}})};
     },
     1},
    {"client-OpenDiff",
     [](const Raced& r) {
       return std::vector<Step>{
           Call("client-OpenDiff",
                {{"path", r.name}, {"handle", "h1"}, {"type", "1"}}),
           Call("client-WriteFile", {{"handle", "h1"}, {"data", r.text}}),
           Call("client-CloseFile", {{"handle", "h1"}})};
     },
     1},
};

class NameRaceTest : public SecretHomeTest {
 protected:
  // Plays a row with ws/z swapped for a link to target (a secret, or,
  // with bounded set, a file outside Q9CLIENTPATH = ws).
  void PlayRow(const ReadRow& row, bool bounded) {
    SCOPED_TRACE(std::string(row.service) +
                 (bounded ? ", a link outside" : ", a link to a secret"));
    ServiceSession s;
    MakeHomeAndDir(s.api);
    std::string outside = RealPath(dir) + "/outside";
    std::system(("rm -rf '" + outside + "'").c_str());
    mkdir(outside.c_str(), 0700);
    WriteFile(outside + "/secret.txt", "the outside secret\n");
    std::unique_ptr<ScopedEnv> clientPath, temp;
    if (bounded) {
      clientPath.reset(new ScopedEnv("Q9CLIENTPATH", ws));
      temp.reset(new ScopedEnv("TEMP", ws));
    }
    Raced r;
    r.ws = ws;
    r.name = ws + "/z";
    r.target = bounded ? outside + "/secret.txt" : tickets;
    r.text = ReadFile(r.target);
    r.md5 = Md5Hex(r.text);
    // In lower case, as the client spells a SHA-256 digest.
    r.sha256 = DigestHex("sha256sum", r.text);
    for (char& c : r.sha256)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    struct stat st;
    ASSERT_EQ(0, stat(r.target.c_str(), &st));
    std::string decoy;
    for (int line = 0; line < 2000; ++line)
      decoy += "decoy line " + std::to_string(line) + "\n";
    WriteFile(r.name, decoy);
    r.judgedSize = std::to_string(decoy.size());

    NameSwappingUser user;
    user.race.name = r.name;
    user.race.nth = row.nth;
    user.race.swap = [r] {
      unlink(r.name.c_str());
      symlink(r.target.c_str(), r.name.c_str());
    };
    Snapshot before[] = {Take(tickets), Take(trust), Take(r.target)};
    std::vector<Step> steps = row.steps(r);
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    HomeWatch watch(r.target.substr(0, r.target.rfind('/')));
    s.Play(steps, 40, &user);

    ASSERT_TRUE(user.race.Done())
        << "no swap took place: " << ::testing::PrintToString(user.errors);
    EXPECT_TRUE(S_ISLNK(ModeOf(r.name)))
        << "the link put at the name was replaced";
    std::set<std::string> touched = watch.Touched();
    EXPECT_TRUE(touched.empty()) << ::testing::PrintToString(touched);
    ExpectNothingTold(*s.server, user, r, steps,
                      row.outcome == ReadRow::SendsJudged);
    Snapshot after[] = {Take(tickets), Take(trust), Take(r.target)};
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(after[i] == before[i]) << "a secret changed";
    if (row.outcome == ReadRow::SendsJudged) {
      EXPECT_EQ(1, CountReceived(*s.server, "dm-Yes"));
      std::string sent;
      for (const auto& entry : s.server->Log("recv"))
        if (entry.Func() == "dm-Write") sent += VarOf(entry.vars, "data");
      EXPECT_EQ(decoy, sent) << "the file sent is not the one judged";
    }
    if (row.outcome == ReadRow::Declines) {
      EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
      std::string errors = ::testing::PrintToString(user.errors);
      EXPECT_NE(std::string::npos, errors.find("replaced since it was checked"))
          << errors;
    }
  }

  // Neither the linked file's content nor its digests went to the server
  // (but as the server's own guesses, which an answer carries back) or the
  // user, and no answer tells that a guess matched: a "same" status, a
  // confirmed send or merge, a matched candidate.
  void ExpectNothingTold(const TestServer& server, const RecordingUser& user,
                         const Raced& r, const std::vector<Step>& steps,
                         bool sendsJudged) {
    std::set<std::pair<std::string, std::string>> guesses;
    for (const Step& step : steps)
      guesses.insert(step.vars.begin(), step.vars.end());
    for (const auto& entry : server.Log("recv")) {
      if (!sendsJudged) {
        EXPECT_NE("dm-Yes", entry.Func());
      }
      for (const auto& var : entry.vars) {
        if (guesses.count(var)) continue;
        SCOPED_TRACE(entry.Func() + " " + var.first);
        EXPECT_EQ(std::string::npos, var.second.find(r.text));
        EXPECT_NE(r.md5, Upper(var.second));
        EXPECT_NE(Upper(r.sha256), Upper(var.second));
        EXPECT_FALSE(var.first == "status" && var.second == "same");
        EXPECT_NE("index", var.first);
        EXPECT_NE("lower", var.first);
      }
    }
    for (const std::string& event : user.events)
      EXPECT_EQ(std::string::npos, event.find(r.text)) << event;
  }

  BuiltinDiffAndMerge builtin;
};

TEST_F(NameRaceTest, EveryReadProvesTheFileItWasJudgedOn) {
  for (const ReadRow& row : kReadRows)
    for (bool bounded : {false, true}) PlayRow(row, bounded);
}

}  // namespace

// Worker connections guard the ticket and trust files their parent
// guards, also when the parent was given them through the API rather than
// the environment: a worker asked to write either is refused.
TEST_F(SecretRaceTest, WorkersGuardTheParentsSecrets) {
  ServiceSession s;
  MakeHomeAndDir(s.api);
  Json transmit = Json::array();
  std::vector<Step> puts;
  Append(&puts, Put(tickets, "h1", "1", kEvil));
  Append(&puts, Put(trust, "h2", "1", kEvil));
  puts.push_back(Call("client-Ping", {{"fileSize", "0"}}));
  puts.push_back(Await("dm-Ping"));
  transmit.push_back(
      Json::parse(StepsJson({Call("protocol", {{"server2", "40"}})}))[0]);
  for (const Json& step : Json::parse(StepsJson(puts)))
    transmit.push_back(step);
  Json cmd = Json::parse(StepsJson(
      {Call("protocol", {{"server2", "40"}}),
       Call("client-ReceiveFiles", {{"token", "tok1"},
                                    {"peer", "1"},
                                    {"blockCount", "1"},
                                    {"clientSend", ""},
                                    {"confirm", "dm-TransferFailed"}})}));
  std::string script =
      Scratch() + "/workers-" + std::to_string(getpid()) + ".json";
  std::ofstream(script) << Json{{"cmd", cmd}, {"transmit", transmit}}.dump();
  s.server.reset(new TestServer({"--pipelined", "--script", script}));
  ASSERT_TRUE(s.server->Start());
  UseFixedSettings(s.api, s.server->Address());
  Error e;
  s.api.Init(&e);
  ASSERT_FALSE(e.Failed());
  s.api.Run("cmd", &s.user);
  s.api.Final(&s.finalError);
  AwaitRelease2(*s.server, 2);
  ExpectSecretsUntouched();
  EXPECT_EQ(2u, s.user.errors.size())
      << ::testing::PrintToString(s.user.errors);
}
