#include "support/interrupthandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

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

// One thread adds and removes callbacks without pause while SIGINT arrives
// at a random moment: the child must still run its callbacks and exit.
TEST(InterruptHandler, StressSigintDuringListChanges) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << kSignalsDeferredReason;
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      InstallFromDefault();
      // A long list keeps the thread inside the list changes most of the
      // time: removing data that is not there walks all of it.
      for (int i = 0; i < 1000; ++i)
        GlobalInterruptHandler.AddCallback(DoNothing, Mark('a'));
      std::thread churn([] {
        for (;;) {
          GlobalInterruptHandler.AddCallback(DoNothing, Mark('n'));
          GlobalInterruptHandler.RemoveCallback(Mark('z'));
          GlobalInterruptHandler.RemoveCallback(Mark('n'));
        }
      });
      // The signal must land on the thread that changes the list.
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGINT);
      pthread_sigmask(SIG_BLOCK, &block, nullptr);
      ssize_t ignored = write(ready[1], "r", 1);
      (void)ignored;
      churn.join();
      _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    usleep(static_cast<useconds_t>(round % 7 * 100));
    ASSERT_EQ(0, kill(pid, SIGINT));
    // A deadlock hangs for good; the bound only has to outlast a busy
    // sanitizer machine's scheduling delays.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "child hung after SIGINT in round " << round;
      }
      usleep(500);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255)
        << "round " << round << " status " << status;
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
