#include "files/fileiodir.h"

#include "support/error.h"

FileIODir::~FileIODir() { CloseAndDiscard(); }

void FileIODir::CloseAndDiscard() {
  if (!deleteOnClose || path.IsEmpty()) return;
  Error ignored;
  RemoveTree(path.Text(), &ignored);
  // Removed once: a later directory of the same name is not ours.
  deleteOnClose = 0;
}
