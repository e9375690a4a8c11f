// q9plainwrite: the baseline of the file-receiving benchmark, writing the
// same files the client receives the way a checkout tool would: from the
// workspace root, by paths relative to it, make the missing directories,
// write a temporary file beside the file and rename it over the file.
//
//   q9plainwrite ROOT COUNT FILES_PER_DIR DEPTH [SIZE]
//
// SIZE: the bytes of each file (default 1024).
//
// Exit status 0 when every file was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  RecvLayout layout;
  layout.root = argv[1];
  layout.count = std::atoi(argv[2]);
  layout.filesPerDir = std::atoi(argv[3]);
  layout.depth = std::atoi(argv[4]);
  if ((mkdir(layout.root.c_str(), 0777) != 0 && errno != EEXIST) ||
      chdir(layout.root.c_str()) != 0)
    return 1;
  const std::string content =
      RecvLayout::Content(argc == 6 ? std::atol(argv[5]) : 1024);
  for (int i = 0; i < layout.count; ++i)
    if (!WriteOne(layout.RelativeDirectoryOf(i), layout.RelativePathOf(i),
                  content))
      return 1;
  return 0;
}
