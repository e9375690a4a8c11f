#include "files/fileiosymlink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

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
  if (mode != AccessRead) return;
  // The first try reads up to filesys.maxsymlink bytes; a target that
  // fills the buffer may be longer, so it is read again into a larger one.
  size_t size = std::max(Configurables::Get("filesys.maxsymlink"), 1);
  for (;; size *= 2) {
    std::unique_ptr<char[]> target(new char[size]);
    ssize_t n = readlink(path.Text(), target.get(), size);
    if (n < 0) {
      e->SetSystemError("readlink", path.Text());
      return;
    }
    if (static_cast<size_t>(n) < size) {
      linkValue.Set(target.get(), static_cast<int>(n));
      break;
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

void FileIOSymlink::Close(Error* e) {
  if (accessMode == AccessWrite && !linkValue.IsEmpty() && !e->Failed()) {
    const char* newline = static_cast<const char*>(
        std::memchr(linkValue.Text(), '\n', linkValue.Length()));
    if (newline)
      linkValue.SetLength(static_cast<int>(newline - linkValue.Text()));
    linkValue.Terminate();
    if (symlink(linkValue.Text(), path.Text()) < 0)
      e->SetSystemError("symlink", path.Text());
  }
  linkValue.Clear();
  readOffset = 0;
}

namespace {

// A time of the link itself (lstat); 0 when it cannot be read.
int LinkTime(const StrBuf& p, time_t (*pick)(const struct stat&)) {
  struct stat st;
  return lstat(p.Text(), &st) < 0 ? 0 : static_cast<int>(pick(st));
}

}  // namespace

int FileIOSymlink::GetModTime() {
  return LinkTime(path, [](const struct stat& st) { return st.st_mtime; });
}

int FileIOSymlink::GetAccessTime() {
  return LinkTime(path, [](const struct stat& st) { return st.st_atime; });
}

}  // namespace q9
