// For the plain programs' "guarded" mode: a directory held as the client's
// path guard holds one it judged, with the two looks the guard makes
// before each file below it (the protected files' directory, and the
// readlink that proves the held directory still stands where it was
// judged).
//
//   GuardedDirectory dir(protectedDir);
//   if (dir.Enter("top0/dir0") && dir.LookBeforeFile())
//     openat(dir.Held(), "file0.c", ...);
#ifndef BENCH_GUARDEDDIRECTORY_H
#define BENCH_GUARDEDDIRECTORY_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class GuardedDirectory {
 public:
  explicit GuardedDirectory(const char* protectedDir)
      : protectedDir(protectedDir) {}
  ~GuardedDirectory() { Hold(-1); }
  GuardedDirectory(const GuardedDirectory&) = delete;
  GuardedDirectory& operator=(const GuardedDirectory&) = delete;

  bool Holds(const std::string& dir) const {
    return held >= 0 && dir == heldText;
  }
  // Holds dir, unless held already; false when it cannot be opened.
  bool Enter(const std::string& dir) {
    if (Holds(dir)) return true;
    heldText = dir;
    return Hold(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  bool LookBeforeFile() const {
    struct stat seen;
    char standing[4096];
    return stat(protectedDir, &seen) == 0 &&
           readlink(procName.c_str(), standing, sizeof standing) > 0;
  }
  int Held() const { return held; }

 private:
  bool Hold(int fd) {
    if (held >= 0) close(held);
    held = fd;
    procName = "/proc/self/fd/" + std::to_string(fd);
    return fd >= 0;
  }

  const char* protectedDir;
  int held = -1;
  std::string heldText, procName;
};

#endif  // BENCH_GUARDEDDIRECTORY_H
