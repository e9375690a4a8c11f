// Runs a part of a test where the process has no /proc, as on a system
// that mounts none: the file layer must then name and prove places
// without /proc/self/fd.
#ifndef TESTS_CLIENT_NOPROCTESTING_H
#define TESTS_CLIENT_NOPROCTESTING_H

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// Runs body in a forked child that has no /proc (a mount namespace of its
// own, /proc unmounted there); a failure in the child fails the test.
// False, with nothing run, where no such child can be made (no right to
// make a mount namespace).
inline bool RanWithoutProc(const std::function<void()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
      _exit(77);
    body();
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (rc == 77) return false;
  EXPECT_EQ(0, rc) << "the part played without /proc failed (above)";
  return true;
}

// Plays the part as the process is, then in a child without /proc; the
// test is skipped (having played the first) where no such child can be
// made.
inline void PlayWithAndWithoutProc(const std::function<void()>& play) {
  {
    SCOPED_TRACE("with /proc");
    play();
  }
  SCOPED_TRACE("without /proc");
  if (!RanWithoutProc(play)) {
    GTEST_SKIP() << "no mount namespace to hide /proc in";
  }
}

#endif  // TESTS_CLIENT_NOPROCTESTING_H
