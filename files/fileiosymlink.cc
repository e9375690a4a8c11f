#include "files/fileiosymlink.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "files/linktarget.h"
#include "files/tempname.h"
#include "support/configurables.h"
#include "support/error.h"

namespace q9 {

FileIOSymlink::~FileIOSymlink() {
  CloseAndDiscard();
  UnregisterCleanup();
}

void FileIOSymlink::Open(FileAccessMode mode, Error* e) {
  readOffset = 0;
  linkValue.Clear();
  accessMode = mode;
  if (mode != AccessRead) {
    held = false;  // written anew
    return;
  }
  if (held) {
    // Read as the link will read once made.
    linkValue.Set(heldTarget);
    linkValue.Append("\n", 1);
    return;
  }
  // The first try reads up to filesys.maxsymlink bytes; a target that
  // fills the buffer may be longer, so it is read again into a larger one.
  size_t size = std::max(Configurables::Get("filesys.maxsymlink"), 1);
  for (;; size *= 2) {
    if (ReadLinkTarget(AtDirectory(), AtName(), &linkValue, size)) break;
    if (errno != ENAMETOOLONG) {
      e->SetSystemError("readlink", Path().Text());
      return;
    }
  }
  linkValue.Append("\n", 1);
}

void FileIOSymlink::Write(const char* bytes, int length, Error* /*e*/) {
  if (length > 0) linkValue.Append(bytes, length);
}

int FileIOSymlink::Read(char* buffer, int size, Error* /*e*/) {
  int count = std::min(size, linkValue.Length() - readOffset);
  if (count <= 0) return 0;
  std::memcpy(buffer, linkValue.Text() + readOffset, count);
  readOffset += count;
  return count;
}

bool FileIOSymlink::PendingLinkTarget(StrBuf* out) const {
  if (held) {
    out->Set(heldTarget);
    return true;
  }
  if (accessMode != AccessWrite || linkValue.IsEmpty()) return false;
  const char* newline = static_cast<const char*>(
      std::memchr(linkValue.Text(), '\n', linkValue.Length()));
  out->Set(StrPtr(linkValue.Text(),
                  newline ? static_cast<int>(newline - linkValue.Text())
                          : linkValue.Length()));
  return true;
}

void FileIOSymlink::Close(Error* e) {
  StrBuf target;
  if (!held && !e->Failed() && PendingLinkTarget(&target)) {
    if (holdsLink) {
      heldTarget = std::move(target);
      held = true;
    } else {
      linkValue = std::move(target);
      MakeLink(e);
    }
  }
  linkValue.Clear();
  readOffset = 0;
}

void FileIOSymlink::MakeHeldLink(Error* e) {
  if (!held) return;
  linkValue = std::move(heldTarget);
  held = false;
  MakeLink(e);
  linkValue.Clear();
}

void FileIOSymlink::MakeLink(Error* e) {
  if (std::memchr(linkValue.Text(), '\0', linkValue.Length())) {
    // The system would make a link to the text cut at the NUL.
    errno = EINVAL;
    e->SetSystemError("symlink", Path().Text());
    return;
  }
  // Made at a fresh name beside the file and renamed over it, so that a
  // link replaces a file, a link or the name claimed for a temporary file
  // in one step. Acting by path, the fresh name takes the path's directory.
  StrBuf dir;
  if (!HoldsDirectory()) {
    StrBuf own = Path();
    int dirPart = 0;
    for (int i = 0; i < own.Length(); ++i)
      if (own[i] == '/') dirPart = i + 1;
    dir.Set(StrPtr(own.Text(), dirPart));
  }
  StrBuf fresh, name;
  if (!ClaimTempName(AtDirectory(), dir, linkValue.Text(), 0, &fresh, &name)) {
    e->SetSystemError("symlink", Path().Text());
    return;
  }
  const char* made = HoldsDirectory() ? name.Text() : fresh.Text();
  NamePlace link = NamePlace::At(AtDirectory(), made);
  // Renamed as any file is onto a name judged: nothing put there since
  // the look is replaced.
  Renamed renamed = RenameOnto(AtDirectory(), made, this, e);
  if (renamed == Renamed::Yes) {
    // The link this object made is what its name holds now.
    if (PlaceHeld().kind != NamePlace::Kind::Unjudged) NoteAdmittedPlace(link);
    return;
  }
  if (renamed == Renamed::Failed) e->SetSystemError("rename", Path().Text());
  unlinkat(AtDirectory(), made, 0);
}

int FileIOSymlink::GetModTime() {
  struct stat st;
  return StatAtName(&st, false) ? static_cast<int>(st.st_mtime) : 0;
}

int FileIOSymlink::GetAccessTime() {
  struct stat st;
  return StatAtName(&st, false) ? static_cast<int>(st.st_atime) : 0;
}

}  // namespace q9
