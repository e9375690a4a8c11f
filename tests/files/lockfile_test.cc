// Lock files, temporary names and timed descriptor locks.
#include "files/lockfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "files/filesys.h"
#include "files/tempname.h"
#include "support/configurables.h"
#include "tests/charset/peer.h"
#include "tests/files/filetestutil.h"
#include "tests/threadsanitizer.h"

using namespace q9;

namespace {

class LockFileTest : public FileTest {
 protected:
  void TearDown() override { Configurables::ResetAll(); }

  std::unique_ptr<FileSys> Protected(const std::string& p) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }
};

TEST_F(LockFileTest, HeldLockExhaustsTriesThenFreesOnDelete) {
  Configurables::SetList("filesys.locktry=3");
  auto tickets = Protected(Path("tickets"));
  Error e;
  std::unique_ptr<FileSys> held(AcquireLockFile(tickets.get(), &e));
  ASSERT_TRUE(held) << Formatted(e);
  EXPECT_EQ(Get(Path("tickets.lck")), "");

  Error busy;
  EXPECT_EQ(AcquireLockFile(tickets.get(), &busy), nullptr);
  EXPECT_EQ(Formatted(busy),
            "Too many trys to get lock " + Path("tickets.lck") + ".");

  held.reset();
  EXPECT_FALSE(Exists(Path("tickets.lck")));
  std::unique_ptr<FileSys> again(AcquireLockFile(tickets.get(), &e));
  EXPECT_TRUE(again);

  Configurables::SetList("filesys.locktry=1");
  Error none;
  EXPECT_EQ(AcquireLockFile(Protected(Path("other")).get(), &none), nullptr);
  EXPECT_TRUE(none.Failed()) << "a single try fails at once";
}

// A lock older than filesys.lockdelay was left by a process that died; a
// lock dated well ahead of the clock (here too, past what 32 bits count
// in seconds) would otherwise look fresh for ever. Both are taken over at
// once.
TEST_F(LockFileTest, StaleLockIsTakenOver) {
  Configurables::SetList("filesys.locktry=3");
  const time_t now = time(nullptr);
  for (time_t dated : {now - 1000, now + 1000, time_t{4102444800}}) {
    SCOPED_TRACE(dated - now);
    std::string lock = Path("trust.lck");
    Put(lock, "");
    struct utimbuf old = {dated, dated};
    ASSERT_EQ(utime(lock.c_str(), &old), 0);
    auto trust = Protected(Path("trust"));
    Error e;
    std::unique_ptr<FileSys> mine(AcquireLockFile(trust.get(), &e));
    ASSERT_TRUE(mine) << Formatted(e);
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_LE(st.st_mtime, time(nullptr));
    EXPECT_GE(st.st_mtime, now);
  }
}

// Processes that all find the same stale lock: exactly one of them ends up
// holding the lock, and the takeover leaves no other file behind. The
// rounds run side by side, each in a directory of its own, so the losers'
// one-second waits overlap.
TEST_F(LockFileTest, RacingProcessesTakeOverAStaleLockOnce) {
  // One look, one take-over and one exclusive create per contender.
  Configurables::SetList("filesys.locktry=3");
  const int kContenders = 8;
  const int kRounds = 12;
  std::vector<std::string> dirs;
  std::vector<std::unique_ptr<FileSys>> protectedFiles;
  struct utimbuf old = {time(nullptr) - 1000, time(nullptr) - 1000};
  for (int round = 0; round < kRounds; ++round) {
    dirs.push_back(Path("round" + std::to_string(round)));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0700), 0);
    std::string lock = dirs.back() + "/tickets.lck";
    Put(lock, "");
    ASSERT_EQ(utime(lock.c_str(), &old), 0);
    protectedFiles.push_back(Protected(dirs.back() + "/tickets"));
  }

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  fflush(nullptr);
  std::vector<std::vector<pid_t>> children(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kContenders; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);  // all start when the gate closes
        Error e;
        std::unique_ptr<FileSys> held(
            AcquireLockFile(protectedFiles[round].get(), &e));
        // A holder keeps its lock: the process ends without releasing it.
        _exit(held ? 0 : 1);
      }
      children[round].push_back(pid);
    }
  }
  close(gate[0]);
  close(gate[1]);
  for (int round = 0; round < kRounds; ++round) {
    int holders = 0;
    for (pid_t pid : children[round]) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++holders;
    }
    EXPECT_EQ(holders, 1) << "round " << round;
    std::string lock = dirs[round] + "/tickets.lck";
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, old.modtime) << "round " << round;
    EXPECT_EQ(peer::Run("ls -A '" + dirs[round] + "'"), "tickets.lck\n")
        << "round " << round;
  }
}

TEST_F(LockFileTest, UnrecoverableCreateFailure) {
  auto missing = Protected(Path("no/such/file"));
  Error e;
  EXPECT_EQ(AcquireLockFile(missing.get(), &e), nullptr);
  std::string lock = Path("no/such/file.lck");
  EXPECT_EQ(Formatted(e), "Unrecoverable lock error '" + lock +
                              "' (open for write: " + lock +
                              ": No such file or directory).");
}

// tmp.<pid>.<thread>.<counter>
void ParseName(const char* name, std::string* thread, int* counter) {
  std::cmatch m;
  ASSERT_TRUE(
      std::regex_match(name, m, std::regex("tmp\\.(\\d+)\\.(\\d+)\\.(\\d+)")))
      << name;
  EXPECT_EQ(std::stoi(m[1]), getpid());
  EXPECT_EQ(m[2], std::to_string(static_cast<unsigned long>(pthread_self())));
  *thread = m[2];
  *counter = std::stoi(m[3]);
}

TEST_F(LockFileTest, TemporaryNamesPerThread) {
  Configurables::SetList("filesys.maxtmp=250");
  std::string thread;
  int previous;
  char name[kTempNameSize];
  MakeTempName(name);
  ParseName(name, &thread, &previous);
  for (int i = 0; i < 200; ++i) {
    MakeTempName(name);
    std::string t;
    int counter;
    ParseName(name, &t, &counter);
    EXPECT_EQ(t, thread);
    int step = (counter - previous + 250) % 250;
    EXPECT_GE(step, 1);
    EXPECT_LE(step, 100);
    previous = counter;
  }
  std::string other;
  std::thread([&] {
    char n[kTempNameSize];
    MakeTempName(n);
    int c;
    ParseName(n, &other, &c);
  }).join();
  EXPECT_NE(other, thread);
}

TEST_F(LockFileTest, TempBesideTarget) {
  mkdir(Path("a").c_str(), 0777);
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->MakeTempBeside(Path("a/b").c_str());
  std::string name = f->Path().Text();
  EXPECT_EQ(name.rfind(Path("a/tmp."), 0), 0u) << name;
  EXPECT_EQ(ModeOf(name), 0600);

  f->MakeTempBeside("b");
  EXPECT_EQ(std::string(f->Path().Text()).rfind("tmp.", 0), 0u)
      << f->Path().Text();
  unlink(f->Path().Text());
}

// A temporary is written into the very file its name was claimed with:
// another's file put under the name before the open is left alone, and
// the rename over the target then refuses. A temporary named elsewhere
// meanwhile writes where it is now named.
TEST_F(LockFileTest, ClaimedTemporaryIsWrittenWhereClaimed) {
  Put(Path("target"), "old");
  auto target = Protected(Path("target"));
  ASSERT_TRUE(target->HoldDirectory());
  std::unique_ptr<FileSys> temp(FileSys::Make(KindBinary));
  temp->MakeTempBeside(target.get());
  std::string claimed = temp->Path().Text();
  ASSERT_EQ(0, rename(claimed.c_str(), Path("moved").c_str()));
  Put(claimed, "another's");
  Error e;
  temp->Open(AccessWrite, &e);
  temp->Write("mine", 4, &e);
  temp->Close(&e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ("another's", Get(claimed));
  EXPECT_EQ("mine", Get(Path("moved")));
  temp->RenameTo(target.get(), &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ("old", Get(Path("target")));

  std::unique_ptr<FileSys> renamed(FileSys::Make(KindBinary));
  renamed->MakeTempBeside(Path("target").c_str());
  std::string unused = renamed->Path().Text();
  renamed->SetPath(StrPtr(Path("elsewhere").c_str()));
  Error e2;
  renamed->Open(AccessWrite, &e2);
  renamed->Write("x", 1, &e2);
  renamed->Close(&e2);
  ASSERT_FALSE(e2.Failed()) << Formatted(e2);
  EXPECT_EQ("x", Get(Path("elsewhere")));
  EXPECT_EQ("", Get(unused));
}

// With filesys.maxtmp at 1 every name a thread tries is the same, and a
// file of another's stands under it: each way of making a temporary file
// or link reports the failure and leaves that file as it was, even when
// the object is marked delete-on-close.
TEST_F(LockFileTest, TakenTemporaryNamesAreNeverUsed) {
  Configurables::SetList("filesys.maxtmp=1");
  char taken[kTempNameSize];
  MakeTempName(taken);
  std::string other = Path(taken);
  Put(other, "another's");
  chmod(other.c_str(), 0644);
  auto target = Protected(Path("target"));
  Put(Path("target"), "t");

  std::unique_ptr<FileSys> beside(FileSys::Make(KindBinary));
  beside->MakeTempBeside(Path("target").c_str());
  std::unique_ptr<FileSys> nextTo(FileSys::Make(KindText));
  ASSERT_TRUE(target->HoldDirectory());
  nextTo->MakeTempBeside(target.get());
  std::unique_ptr<FileSys> inTemp(FileSys::Make(KindBinary));
  std::string savedTemp = getenv("TEMP") ? getenv("TEMP") : "";
  setenv("TEMP", dir.c_str(), 1);
  inTemp->MakeTempInTempDir();
  setenv("TEMP", savedTemp.c_str(), 1);
  for (FileSys* temp : {beside.get(), nextTo.get(), inTemp.get()}) {
    SCOPED_TRACE(temp->Path().Text());
    temp->MarkDeleteOnClose();
    Error e;
    temp->Open(AccessWrite, &e);
    temp->Write("mine", 4, &e);
    EXPECT_TRUE(e.Failed()) << "a name of another's was opened";
    Error ignored;
    temp->Close(&ignored);
  }
  beside.reset();
  nextTo.reset();
  inTemp.reset();

  std::unique_ptr<FileSys> link(FileSys::Make(KindSymlink));
  link->SetPath(StrPtr(Path("link").c_str()));
  Error e;
  link->Open(AccessWrite, &e);
  link->Write("somewhere", 9, &e);
  link->Close(&e);
  EXPECT_EQ(Formatted(e).find("symlink"), 0u) << Formatted(e);
  EXPECT_FALSE(Exists(Path("link")));

  EXPECT_EQ("another's", Get(other));
  EXPECT_EQ(0644, ModeOf(other));
}

class DescriptorLockTest : public LockFileTest {
 protected:
  void SetUp() override {
    LockFileTest::SetUp();
    std::string p = Path("locked");
    Put(p, "");
    holder = open(p.c_str(), O_RDWR);
    waiter = open(p.c_str(), O_RDWR);
  }
  void TearDown() override {
    close(holder);
    close(waiter);
    LockFileTest::TearDown();
  }
  int holder = -1;
  int waiter = -1;
};

TEST_F(DescriptorLockTest, Operations) {
  EXPECT_EQ(LockDescriptor(holder, LockShared, nullptr, 0), 0);
  EXPECT_EQ(LockDescriptor(waiter, LockSharedNoWait, nullptr, 0), 0);
  EXPECT_EQ(LockDescriptor(waiter, LockUnlock, nullptr, 0), 0);
  EXPECT_EQ(LockDescriptor(holder, LockExclusive, nullptr, 0), 0);
  EXPECT_EQ(LockDescriptor(waiter, LockExclusiveNoWait, nullptr, 0), -1);
  EXPECT_EQ(LockDescriptor(waiter, 5, nullptr, 0), -1);
  EXPECT_EQ(LockDescriptor(waiter, -1, nullptr, 0), -1);
}

std::atomic<int> consulted{0};
int StopAfterThree(int limit) { return ++consulted < limit; }

// The timer must interrupt the thread that waits, not whichever thread the
// process signal would reach (here the main thread, idle in a wait).
TEST_F(DescriptorLockTest, TimerReachesTheWaitingThread) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << kSignalsDeferredReason;
  Configurables::SetList("filesys.locktimeout=20");
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  consulted = 0;
  auto result = std::async(std::launch::async, [&] {
    return LockDescriptor(waiter, LockExclusive, StopAfterThree, 3);
  });
  bool finished =
      result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  flock(holder, LOCK_UN);
  EXPECT_TRUE(finished);
  EXPECT_EQ(result.get(), -1);
  EXPECT_EQ(consulted.load(), 3);
}

TEST_F(DescriptorLockTest, NoTimeoutWaitsWithoutAsking) {
  Configurables::SetList("filesys.locktimeout=0");
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  consulted = 0;
  auto result = std::async(std::launch::async, [&] {
    return LockDescriptor(waiter, LockExclusive, StopAfterThree, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  flock(holder, LOCK_UN);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(consulted.load(), 0);
}

}  // namespace
