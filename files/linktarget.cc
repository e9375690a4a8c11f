/*
 * Reads a link's target whole via readlinkat, rejecting an empty result or one that fills the
 * buffer, which may have been cut.
 */
#include "files/linktarget.h"

#include <unistd.h>

#include <cerrno>

namespace q9 {

bool ReadLinkTarget(int dirFd, const char* name, StrBuf* out, size_t size) {
  out->Clear();
  char* buffer = out->Alloc(static_cast<int>(size));
  ssize_t n = readlinkat(dirFd, name, buffer, size);
  if (n == 0) errno = ENOENT;
  // With size 4096, an n of 4096 may be a cut target, so it fails.
  if (n >= 0 && static_cast<size_t>(n) >= size) errno = ENAMETOOLONG;
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    out->Clear();
    return false;
  }
  out->SetLength(static_cast<int>(n));
  out->Terminate();
  return true;
}

}  // namespace q9
