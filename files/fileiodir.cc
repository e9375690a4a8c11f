#include "files/fileiodir.h"

#include <unistd.h>

#include "support/error.h"

namespace q9 {

FileIODir::~FileIODir() { CloseAndDiscard(); }

void FileIODir::UnlinkOnInterrupt() {
  if (!path.IsEmpty()) rmdir(path.Text());
}

void FileIODir::CloseAndDiscard() {
  if (!deleteOnClose || path.IsEmpty()) return;
  Error ignored;
  RemoveTree(path.Text(), &ignored);
  // Removed once: a later directory of the same name is not ours.
  deleteOnClose = 0;
}

}  // namespace q9
