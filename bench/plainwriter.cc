// q9plainwrite: the baseline of the file-receiving benchmark, writing the
// same files the client receives the way a checkout tool would: from the
// workspace root, by paths relative to it, make the missing directories,
// write a temporary file beside the file and rename it over the file.
//
//   q9plainwrite ROOT COUNT FILES_PER_DIR DEPTH [SIZE [guarded PROTECTED_DIR]]
//
// SIZE: the bytes of each file (default 1024). With "guarded", each file
// is written with the system calls the client makes for a file in a
// directory its path guard judged already, and nothing else of the
// client's: the look at the protected files' directory, the readlink that
// proves the held directory stands where it was judged, the O_PATH pin of
// the name; then a new file is made in place, a present one replaced
// through a temporary, each with the status looks, the copy of the written
// descriptor that pins it and the looks at both names before the rename
// that the client makes. Beside the plain writing it shows what those
// calls alone cost.
//
// Exit status 0 when every file was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/guardeddirectory.h"
#include "bench/recvlayout.h"

namespace {

// mkdir -p of a relative path, from the nearest existing parent down.
bool MakeDirs(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return false;
  return MakeDirs(dir.substr(0, slash)) &&
         (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST);
}

bool WriteOne(const std::string& dir, const std::string& path,
              const std::string& content) {
  std::string temp = dir + "/.tmp.plainwrite";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0 && errno == ENOENT && MakeDirs(dir))
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) return false;
  bool ok = write(fd, content.data(), content.size()) ==
            static_cast<ssize_t>(content.size());
  ok = close(fd) == 0 && ok;
  return ok && rename(temp.c_str(), path.c_str()) == 0;
}

// Made below the held directory, looked at, held by a copy of its
// descriptor while written, looked at again and closed, as the client
// writes a file.
bool WriteGuarded(int dir, const char* name, int flags,
                  const std::string& content) {
  int fd = openat(dir, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags,
                  0444);
  if (fd < 0) return false;
  struct stat seen;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  bool ok = fstat(fd, &seen) == 0 && copy >= 0 &&
            write(fd, content.data(), content.size()) ==
                static_cast<ssize_t>(content.size()) &&
            fstat(fd, &seen) == 0;
  ok = close(fd) == 0 && ok;
  return (copy < 0 || close(copy) == 0) && ok;
}

// The client's calls for one file, below a directory held as the client
// holds a judged one: a new file is made in place, a present one replaced
// through a temporary after a look at both names.
bool WriteOneGuarded(GuardedDirectory* dir, const std::string& dirText,
                     const std::string& name, const std::string& content) {
  const char* temp = ".tmp.guardedwrite";
  bool entered =
      dir->Holds(dirText) || (MakeDirs(dirText) && dir->Enter(dirText));
  if (!entered || !dir->LookBeforeFile()) return false;
  int held = dir->Held();
  int pin = openat(held, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pin < 0)
    return errno == ENOENT &&
           WriteGuarded(held, name.c_str(), O_TRUNC, content);
  struct stat seen;
  bool ok = fstat(pin, &seen) == 0 && WriteGuarded(held, temp, 0, content) &&
            fstatat(held, temp, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstatat(held, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            renameat(held, temp, held, name.c_str()) == 0;
  return close(pin) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool guarded = argc == 8 && std::strcmp(argv[6], "guarded") == 0;
  if (argc != 5 && argc != 6 && !guarded) return 2;
  RecvLayout layout;
  layout.root = argv[1];
  layout.count = std::atoi(argv[2]);
  layout.filesPerDir = std::atoi(argv[3]);
  layout.depth = std::atoi(argv[4]);
  if ((mkdir(layout.root.c_str(), 0777) != 0 && errno != EEXIST) ||
      chdir(layout.root.c_str()) != 0)
    return 1;
  const std::string content =
      RecvLayout::Content(argc >= 6 ? std::atol(argv[5]) : 1024);
  GuardedDirectory dir(guarded ? argv[7] : "");
  for (int i = 0; i < layout.count; ++i) {
    bool ok = guarded ? WriteOneGuarded(&dir, layout.RelativeDirectoryOf(i),
                                        RecvLayout::NameOf(i), content)
                      : WriteOne(layout.RelativeDirectoryOf(i),
                                 layout.RelativePathOf(i), content);
    if (!ok) return 1;
  }
  return 0;
}
