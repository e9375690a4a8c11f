/*
 * Wraps one binary FileSys object opened for reading and writing at a path. A successful Open sets
 * isOpen_, which every later call checks before touching the file. ReadLineFrom hands GatherLine a
 * refill callback that appends file data to the caller's pending buffer, then splits one line off
 * its front.
 */
#include "files/filechannel.h"

#include <utility>

#include "files/filesys.h"
#include "support/error.h"
#include "support/linegather.h"
#include "support/strbuf.h"

namespace q9 {

namespace {
const int kLineReadSize = 4096;
}  // namespace

FileChannel::FileChannel(const StrPtr& path)
    : file_(FileSys::Make(KindBinary)) {
  file_->SetPath(path);
}

FileChannel::~FileChannel() = default;

void FileChannel::Open(Error* e) {
  file_->Open(AccessReadWrite, e);
  isOpen_ = !e->Failed();
}

void FileChannel::Write(const StrPtr& bytes, Error* e) {
  if (isOpen_) file_->Write(bytes.Text(), bytes.Length(), e);
}

int FileChannel::Read(StrBuf* out, Error* e) {
  if (!isOpen_) return 0;
  int chunk = FileSys::IoChunkSize();
  out->Clear();
  int n = file_->Read(out->Alloc(chunk), chunk, e);
  // A failed read gives an empty, terminated buffer and 0, never a negative count.
  if (n < 0 || e->Failed()) n = 0;
  out->SetLength(n);
  out->Terminate();
  return n;
}

void FileChannel::Close(Error* e) {
  if (isOpen_) file_->Close(e);
  isOpen_ = false;
}

int FileChannel::ReadLineFrom(StrBuf* line, StrBuf* pending, Error* e) {
  line->Clear();
  if (!isOpen_) return -1;
  int length = GatherLine(*pending, [&](StrBuf& more) {
    int before = more.Length();
    int n = file_->Read(more.Alloc(kLineReadSize), kLineReadSize, e);
    if (n < 0 || e->Failed()) n = 0;
    // New bytes go after those already pending; they are appended, not replaced.
    more.SetLength(before + n);
    more.Terminate();
    return n;
  });
  if (length == 0) {
    // Nothing more to come: what is pending is the last line.
    if (pending->IsEmpty()) return -1;
    *line = std::move(*pending);
    pending->Clear();
    return line->Length();
  }
  // A non-zero length counts the LF, so pending "ab\ncd" gives length 3 and returns "ab" as 2.
  TakeLeading(*pending, length, *line);
  line->SetLength(length - 1);  // without its LF
  line->Terminate();
  return length - 1;
}

}  // namespace q9
