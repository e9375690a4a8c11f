#include "files/directoryanchor.h"

#include <fcntl.h>
#include <unistd.h>

#include "files/fileio.h"

namespace q9 {

std::shared_ptr<DirectoryAnchor> DirectoryAnchor::Open(const StrPtr& dir) {
  // A path-only descriptor: it needs no read permission on the directory
  // and serves every *at call.
  int fd = KeepAboveStdDescriptors(
      open(dir.Text(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_shared<DirectoryAnchor>(fd);
}

DirectoryAnchor::~DirectoryAnchor() { close(fd); }

}  // namespace q9
