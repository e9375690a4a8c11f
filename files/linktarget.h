// The target of a symbolic link, read whole or not at all: readlink cuts
// a target that does not fit its buffer without saying so, and a cut
// target names another place than the link does.
//
//   StrBuf target;
//   if (ReadLinkTarget(dirFd, name, &target)) ...target is the whole text...
#ifndef FILES_LINKTARGET_H
#define FILES_LINKTARGET_H

#include <stddef.h>

#include "support/strbuf.h"

namespace q9 {

// The longest target read by default: a path the system can follow.
constexpr size_t kLinkTargetLimit = 4096;

// The target of the link at name in the directory dirFd (AT_FDCWD: name
// is a path from the current directory), read into a buffer of size
// bytes. True with the whole target in out; false, out empty and errno
// telling why, when no link stands there (EINVAL), it cannot be read, its
// target is empty (ENOENT) or it fills the buffer, which may have cut it
// (ENAMETOOLONG).
bool ReadLinkTarget(int dirFd, const char* name, StrBuf* out,
                    size_t size = kLinkTargetLimit);

}  // namespace q9

#endif  // FILES_LINKTARGET_H
