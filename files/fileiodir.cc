#include "files/fileiodir.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/error.h"

namespace q9 {

FileIODir::~FileIODir() { CloseAndDiscard(); }

void FileIODir::UnlinkOnInterrupt() {
  if (!Path().IsEmpty() && NameHoldsOwnFile())
    unlinkat(AtDirectory(), AtName(), AT_REMOVEDIR);
}

void FileIODir::CloseAndDiscard() {
  if (!deleteOnClose || Path().IsEmpty()) return;
  Error ignored;
  RemoveTreeAtName(&ignored);
  // Removed once: a later directory of the same name is not ours.
  deleteOnClose = 0;
}

}  // namespace q9
