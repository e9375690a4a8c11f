// Shared fixture of the file-layer tests: a fresh directory per test under
// the scratch directory, and helpers that read and write files with the
// C library rather than with the code under test.
#ifndef TESTS_FILES_FILETESTUTIL_H
#define TESTS_FILES_FILETESTUTIL_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/error.h"
#include "support/strbuf.h"
#include "tests/support/errortesting.h"

using namespace q9;

// Makes a FIFO ('p'), a unix socket ('s': bound by a child from the
// path's directory, as a socket's name is short) or a character device
// with the numbers of /dev/zero ('c': needs root) at path; true when one
// of that kind stands there.
inline bool MakeSpecialNode(const std::string& path, char kind) {
  struct stat st;
  if (kind == 'p') return mkfifo(path.c_str(), 0644) == 0;
  if (kind == 'c')
    return stat("/dev/zero", &st) == 0 &&
           mknod(path.c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (chdir(dir.c_str()) != 0 || name.size() >= sizeof address.sun_path)
      _exit(1);
    name.copy(address.sun_path, name.size());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    _exit(s >= 0 && bind(s, reinterpret_cast<struct sockaddr*>(&address),
                         sizeof address) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* scratch = getenv("Q9_SCRATCH");
    std::string base = scratch ? scratch : ".";
    const ::testing::TestInfo* info =
        ::testing::UnitTest::GetInstance()->current_test_info();
    dir = base + "/" + info->test_suite_name() + "." + info->name();
    for (char& c : dir)
      if (c == '/' && &c > &dir[base.size()]) c = '_';
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    chmod(dir.c_str(), 0777);
    mode_t m = umask(0);
    umask(m);
    mask = m;
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  static void Put(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  static int ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777)
                                        : -1;
  }
  // Runs body in a forked child; the child's exit status (0 = passed) is
  // returned. With asNobody a root process first becomes nobody, so that
  // permission checks apply.
  static int InChild(const std::function<int()>& body, bool asNobody = false) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (asNobody && geteuid() == 0) {
        struct passwd* pw = getpwnam("nobody");
        if (!pw || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
          _exit(99);
      }
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // In a child (InChild): hides /proc from this process alone, as a
  // mount namespace of its own without it does while other programs see
  // it; false where it cannot (no right to make a mount namespace).
  static bool HideProc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           umount2("/proc", MNT_DETACH) == 0 &&
           access("/proc/self/fd", F_OK) != 0;
  }

  std::string dir;
  int mask = 022;
};

#endif  // TESTS_FILES_FILETESTUTIL_H
