#include "support/interrupthandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/threadsanitizer.h"

using namespace q9;

namespace {

int reportFd = -1;

// A callback that writes the character carried as its data.
void WriteMark(void* data) {
  char c = static_cast<char>(reinterpret_cast<intptr_t>(data));
  ssize_t ignored = write(reportFd, &c, 1);
  (void)ignored;
}

void DoNothing(void*) {}

void* Mark(char c) { return reinterpret_cast<void*>(static_cast<intptr_t>(c)); }

// Starts the global handler afresh in a child, as at process start.
void InstallFromDefault() {
  signal(SIGINT, SIG_DFL);
  GlobalInterruptHandler.Install();
}

struct ChildResult {
  int status = -1;       // raw wait status; -1 when the child hung
  std::string reported;  // bytes the child wrote to reportFd
};

// Runs body in a forked child and waits for it at most limitMs after it has
// been started (a hang is killed and reported as status -1).
ChildResult RunChild(const std::function<void()>& body, int limitMs = 5000) {
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    reportFd = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildResult result;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    usleep(1000);
  }
  result.status = status;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.reported.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return result;
}

bool ExitedWith(const ChildResult& r, int code) {
  return r.status != -1 && WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

TEST(InterruptHandler, RunsCallbacksNewestFirstAndExits255) {
  ChildResult r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('1'));
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('2'));
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('3'));
    GlobalInterruptHandler.RemoveCallback(Mark('2'));
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255)) << r.status;
  EXPECT_EQ("31", r.reported);
}

TEST(InterruptHandler, RemovingDuplicateDataRemovesNewerNode) {
  ChildResult r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('a'));
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('b'));
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('a'));
    GlobalInterruptHandler.RemoveCallback(Mark('a'));
    GlobalInterruptHandler.RemoveCallback(Mark('z'));  // not there
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("ba", r.reported);
}

void ProgramHandler(int) {
  WriteMark(Mark('P'));
  _exit(7);
}

TEST(InterruptHandler, KeepsAProgramHandlerFoundAtInstallation) {
  ChildResult r = RunChild([] {
    signal(SIGINT, ProgramHandler);
    GlobalInterruptHandler.Install();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('c'));
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 7));
  EXPECT_EQ("P", r.reported);
}

TEST(InterruptHandler, SuspendedHandlerRunsNoCallbacks) {
  ChildResult r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('x'));
    GlobalInterruptHandler.Suspend();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('y'));  // ignored
    GlobalInterruptHandler.OnInterrupt();
    WriteMark(Mark(GlobalInterruptHandler.WasInterrupted() ? 'I' : '-'));
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("I", r.reported);

  // Resumed, the callback registered before the suspension runs again.
  r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('x'));
    GlobalInterruptHandler.Suspend();
    GlobalInterruptHandler.Resume();
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("x", r.reported);

  // A callback removed while suspended stays removed after Resume (its
  // owner may be gone).
  r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('x'));
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('z'));
    GlobalInterruptHandler.Suspend();
    GlobalInterruptHandler.RemoveCallback(Mark('z'));
    GlobalInterruptHandler.Resume();
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("x", r.reported);
}

TEST(InterruptHandler, IgnoreInterrupts) {
  ChildResult r = RunChild([] {
    InstallFromDefault();
    GlobalInterruptHandler.AddCallback(WriteMark, Mark('x'));
    GlobalInterruptHandler.IgnoreInterrupts();
    kill(getpid(), SIGINT);
    WriteMark(Mark('s'));
    _exit(3);
  });
  EXPECT_TRUE(ExitedWith(r, 3));
  EXPECT_EQ("s", r.reported);
}

// Where the stress runs send their SIGINTs.
enum class Aim {
  Process,             // one, to the process
  ChangingThread,      // one, to a thread that changes the list
  TwoThreadsOneTwice,  // one thread, another, the first again
  OneThreadTwice,      // two to the same thread
};

struct StressCase {
  const char* name;
  Aim aim;
  int changingThreads;
  // A second SIGINT may end a clean-up that has begun, and a run cannot
  // tell such an end from one before the clean-up. Where the signals all
  // reach one thread, which holds SIGINT back once it cleans up, no run
  // may end by one.
  bool endBySecondSigintAllowed;
};

struct StressTally {
  int runs = 0;
  int hung = 0;
  int cleanedUpTwice = 0;  // two or more clean-ups in one run
  int killed = 0;          // ended by SIGINT, where none may
  int uncleaned = 0;       // exit 255 without a clean-up
  int otherEnd = 0;        // any other status

  bool Sound() const {
    return hung + cleanedUpTwice + killed + uncleaned + otherEnd == 0;
  }
};

std::ostream& operator<<(std::ostream& out, const StressTally& t) {
  return out << t.runs << " runs: " << t.hung << " hung, " << t.cleanedUpTwice
             << " cleaned up twice or more, " << t.killed
             << " killed by SIGINT, " << t.uncleaned
             << " exited without a clean-up, " << t.otherEnd
             << " ended otherwise";
}

constexpr int kMostChangingThreads = 4;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void MaskSigint(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(how, &set, nullptr);
}

// The child of a stress run: a long list keeps each thread inside a list
// change most of the time (removing data that is not there walks all of
// it). The main thread takes no SIGINT, so each one lands on a thread that
// changes the list. Reports each thread's id on ready; the clean-up writes
// one 'C' to reportFd.
[[noreturn]] void ChangeTheListUntilInterrupted(int threadCount, int ready) {
  InstallFromDefault();
  MaskSigint(SIG_BLOCK);
  for (int i = 0; i < 1000; ++i)
    GlobalInterruptHandler.AddCallback(DoNothing, Mark('a'));
  GlobalInterruptHandler.AddCallback(WriteMark, Mark('C'));
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) {
    threads.emplace_back([ready, i] {
      MaskSigint(SIG_UNBLOCK);
      pid_t id = ThreadId();
      ssize_t ignored = write(ready, &id, sizeof id);
      (void)ignored;
      void* own = Mark(static_cast<char>('n' + i));
      for (;;) {
        GlobalInterruptHandler.AddCallback(DoNothing, own);
        GlobalInterruptHandler.RemoveCallback(Mark('z'));
        GlobalInterruptHandler.RemoveCallback(own);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  _exit(0);
}

void Interrupt(pid_t pid, pid_t thread) {
  syscall(SYS_tgkill, pid, thread, SIGINT);
}

void SendInterrupts(const StressCase& c, pid_t pid, const pid_t* threads,
                    int round) {
  pid_t first = threads[round % c.changingThreads];
  pid_t second = threads[(round + 1) % c.changingThreads];
  switch (c.aim) {
    case Aim::Process:
      kill(pid, SIGINT);
      break;
    case Aim::ChangingThread:
      Interrupt(pid, first);
      break;
    case Aim::TwoThreadsOneTwice:
      Interrupt(pid, first);
      Interrupt(pid, second);
      Interrupt(pid, first);
      break;
    case Aim::OneThreadTwice:
      Interrupt(pid, first);
      // Now and then the second lands after the first has been taken up.
      usleep(static_cast<useconds_t>(round % 4 * 20));
      Interrupt(pid, first);
      break;
  }
}

// Waits for the child; a hang (a deadlock would last for good) is killed
// and reported as -1. The bound only has to outlast a busy sanitizer
// machine's scheduling delays.
int WaitOrKill(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(500);
  }
  return status;
}

void Count(const StressCase& c, int status, int cleanUps, StressTally* t) {
  ++t->runs;
  if (status == -1)
    ++t->hung;
  else if (cleanUps > 1)
    ++t->cleanedUpTwice;
  else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
    t->killed += !c.endBySecondSigintAllowed;
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 255)
    t->uncleaned += cleanUps == 0;
  else
    ++t->otherEnd;
}

// Reads size bytes unless the writers close the pipe first.
bool ReadFully(int fd, void* into, size_t size) {
  char* at = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One stress run: returns false when the child could not be started.
bool StressRun(const StressCase& c, int round, StressTally* tally) {
  int ready[2], report[2];
  if (pipe(ready) != 0) return false;
  if (pipe(report) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(report[0]);
    reportFd = report[1];
    ChangeTheListUntilInterrupted(c.changingThreads, ready[1]);
  }
  close(ready[1]);
  close(report[1]);
  pid_t threads[kMostChangingThreads];
  bool started =
      ReadFully(ready[0], threads,
                sizeof(pid_t) * static_cast<size_t>(c.changingThreads));
  close(ready[0]);
  if (started) {
    usleep(static_cast<useconds_t>(round % 7 * 100));
    SendInterrupts(c, pid, threads, round);
  } else {
    kill(pid, SIGKILL);
  }
  int status = WaitOrKill(pid);
  std::string marks;
  char buffer[16];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0)
    marks.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  if (started) Count(c, status, static_cast<int>(marks.size()), tally);
  return started;
}

// Threads change the callback list without pause while SIGINTs arrive at
// random moments: the clean-up runs exactly once per process, whichever
// threads the signals land on, and an interrupt that waits for a list
// change or for the list's lock does not let a second one end the process
// first.
TEST(InterruptHandler, StressCleansUpOnceWhereverSigintLands) {
  // ThreadSanitizer holds each signal back to an intercepted call, so the
  // signals cannot land anywhere in a change there, and its exit waits a
  // second: a few runs check the clean-up's locking and nothing more.
  const int rounds = kUnderThreadSanitizer ? 2 : 30;
  const StressCase cases[] = {
      {"to the process", Aim::Process, kMostChangingThreads, false},
      {"to a changing thread", Aim::ChangingThread, kMostChangingThreads,
       false},
      {"to two threads, one of them twice", Aim::TwoThreadsOneTwice,
       kMostChangingThreads, true},
      {"to one of two changing threads, twice", Aim::OneThreadTwice, 2, false},
  };
  for (const StressCase& c : cases) {
    StressTally tally;
    for (int round = 0; round < rounds; ++round)
      ASSERT_TRUE(StressRun(c, round, &tally)) << c.name;
    EXPECT_TRUE(tally.Sound()) << c.name << ": " << tally;
  }
}

// Opens a pseudo-terminal pair; returns the controller descriptor and the
// path of the terminal side, or -1.
int OpenPty(std::string* path) {
  int controller = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0) return -1;
  if (grantpt(controller) != 0 || unlockpt(controller) != 0) {
    close(controller);
    return -1;
  }
  *path = ptsname(controller);
  return controller;
}

bool EchoIsOn(int fd) {
  struct termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO);
}

TEST(EchoSuppressor, InterruptRestoresEcho) {
  std::string path;
  int controller = OpenPty(&path);
  if (controller < 0) GTEST_SKIP() << "no pseudo-terminal available";
  int terminal = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_TRUE(EchoIsOn(terminal));

  ChildResult r = RunChild([terminal] {
    InstallFromDefault();
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    new EchoSuppressor;  // left to the interrupt, as a prompt would be
    WriteMark(Mark(EchoIsOn(STDIN_FILENO) ? 'E' : 'e'));
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("e", r.reported);  // echo was off during the prompt
  EXPECT_TRUE(EchoIsOn(terminal));

  // The ordinary end of a prompt restores echo and unregisters.
  r = RunChild([terminal] {
    InstallFromDefault();
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    {
      EchoSuppressor quiet;
      WriteMark(Mark(EchoIsOn(STDIN_FILENO) ? 'E' : 'e'));
    }
    WriteMark(Mark(EchoIsOn(STDIN_FILENO) ? 'E' : 'e'));
    kill(getpid(), SIGINT);
    pause();
  });
  EXPECT_TRUE(ExitedWith(r, 255));
  EXPECT_EQ("eE", r.reported);
  close(terminal);
  close(controller);
}

}  // namespace
