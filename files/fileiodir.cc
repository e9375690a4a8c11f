#include "files/fileiodir.h"

#include <unistd.h>

#include "support/error.h"

namespace q9 {

FileIODir::~FileIODir() { CloseAndDiscard(); }

void FileIODir::UnlinkOnInterrupt() {
  if (!Path().IsEmpty()) rmdir(Path().Text());
}

void FileIODir::CloseAndDiscard() {
  if (!deleteOnClose || Path().IsEmpty()) return;
  Error ignored;
  RemoveTree(Path().Text(), &ignored);
  // Removed once: a later directory of the same name is not ours.
  deleteOnClose = 0;
}

}  // namespace q9
