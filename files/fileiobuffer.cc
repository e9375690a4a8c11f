#include "files/fileiobuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "files/lockfile.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgos.h"

namespace q9 {

namespace {

// Raised where it happens; no catalogue record.
const MessageId kTiredOfWaiting = {
    MessageCode(E_FAILED, 1, 0, 0, 0),
    "Tired of waiting for %file% to be writeable."};

// A writer reopens a rotated log at most this many times per append.
const int kAppendReopens = 9;

// The first CR or LF in [p, p + n), or null.
const char* FindCrOrLf(const char* p, int n) {
  for (const char* end = p + n; p < end; ++p)
    if (*p == '\r' || *p == '\n') return p;
  return nullptr;
}

}  // namespace

// FileIOBuffer

FileIOBuffer::FileIOBuffer(NewlineMode mode) : newlineMode(mode) {
  buffer.Resize(std::max(IoChunkSize(), 1));
  readPtr = buffer.Buffer();
}

FileIOBuffer::~FileIOBuffer() {
  // Close here, while this class's Close still runs, so that buffered
  // bytes reach the file before the close applies time and permission.
  CloseAndDiscard();
}

void FileIOBuffer::ResizeIoBuffer(int size) {
  if (fd >= 0 || size <= 0) return;
  buffer.Resize(size);
  readPtr = buffer.Buffer();
  bytesLeft = bytesPending = 0;
}

void FileIOBuffer::AttachDigest(Md5Hasher* d) {
  if (GzipStreamMode())
    streamDigest = d;
  else
    digest = d;
}

void FileIOBuffer::Open(FileAccessMode mode, Error* e) {
  if (GzipStreamMode()) textSide = this;
  FileIOCompress::Open(mode, e);
  readPtr = buffer.Buffer();
  bytesLeft = bytesPending = 0;
}

void FileIOBuffer::Write(const char* bytes, int length, Error* e) {
  if (GzipStreamMode()) {
    FileIOCompress::Write(bytes, length, e);
    return;
  }
  WriteTranslated(bytes, length, false, e);
}

void FileIOBuffer::WriteTranslated(const char* bytes, int length, bool flush,
                                   Error* e) {
  const char* p = bytes;
  int left = length;
  int size = BufferSize();
  while (left > 0) {
    if (bytesPending >= size) {
      DrainBuffer(e);
      if (e->Failed()) break;
    }
    char* dst = buffer.Buffer() + bytesPending;
    int count = std::min(size - bytesPending, left);
    const char* lf = nullptr;
    if (newlineMode == NewlineCr || newlineMode == NewlineCrLf) {
      lf = static_cast<const char*>(std::memchr(p, '\n', count));
      if (lf) count = static_cast<int>(lf - p) + 1;
    }
    std::memcpy(dst, p, count);
    bytesPending += count;
    p += count;
    left -= count;
    if (!lf) continue;
    dst[count - 1] = '\r';
    if (newlineMode != NewlineCrLf) continue;
    if (bytesPending >= size) {
      DrainBuffer(e);
      if (e->Failed()) break;
    }
    buffer.Buffer()[bytesPending++] = '\n';
  }
  if (flush) {
    while (bytesPending > 0 && !e->Failed()) DrainBuffer(e);
  }
  if (length > 0 && streamDigest) streamDigest->Update(bytes, length);
}

void FileIOBuffer::DrainBuffer(Error* e) {
  WriteThrough(buffer.Buffer(), bytesPending, e);
  bytesPending = 0;
}

void FileIOBuffer::LoadBuffer(Error* e) {
  readPtr = buffer.Buffer();
  int n = ReadThrough(buffer.Buffer(), BufferSize(), e);
  bytesLeft = n > 0 ? n : 0;
}

int FileIOBuffer::CopyOut(char* out, int want, bool* endedInCr) {
  int count = std::min(bytesLeft, want);
  if (newlineMode == NewlineAsIs || newlineMode == NewlineCr) {
    std::memcpy(out, readPtr, count);
    readPtr += count;
    bytesLeft -= count;
    if (newlineMode == NewlineCr) {
      char* end = out + count;
      for (char* cr = out;
           (cr = static_cast<char*>(std::memchr(cr, '\r', end - cr)));)
        *cr++ = '\n';
    }
    return count;
  }
  // CR LF modes: pairs within the buffer are joined here in one pass; a CR
  // that ends the buffer is delivered and left for the caller to pair.
  const char lone = newlineMode == NewlineLfOrCrLf ? '\n' : '\r';
  const char* p = readPtr;
  const char* end = readPtr + bytesLeft;
  char* o = out;
  char* oend = out + want;
  while (o < oend && p < end) {
    int n = static_cast<int>(std::min(end - p, oend - o));
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
    if (!cr) {
      std::memcpy(o, p, n);
      o += n;
      p += n;
      break;
    }
    int segment = static_cast<int>(cr - p);
    std::memcpy(o, p, segment);
    o += segment;
    p = cr + 1;
    if (p == end) {
      *o++ = lone;
      *endedInCr = true;
      break;
    }
    if (*p == '\n') {
      *o++ = '\n';
      ++p;
    } else {
      *o++ = lone;
    }
  }
  bytesLeft -= static_cast<int>(p - readPtr);
  readPtr = const_cast<char*>(p);
  return static_cast<int>(o - out);
}

bool FileIOBuffer::ConsumeLfAfterCr(Error* e) {
  if (bytesLeft == 0) LoadBuffer(e);
  if (bytesLeft == 0 || *readPtr != '\n') return false;
  ++readPtr;
  --bytesLeft;
  return true;
}

int FileIOBuffer::Read(char* out, int size, Error* e) {
  if (GzipStreamMode()) return FileIOCompress::Read(out, size, e);
  return ReadTranslated(out, size, e);
}

int FileIOBuffer::ReadTranslated(char* out, int size, Error* e) {
  if (size <= 0) return 0;
  int done = 0;
  // A fill that came short reached the end of a file: what it gave is
  // delivered at once, and the caller's next read finds the end, instead
  // of a second read here that would find it first.
  bool filledShort = false;
  while (done < size) {
    if (bytesLeft == 0) {
      if (filledShort) break;
      LoadBuffer(e);
      if (e->Failed()) return -1;
      if (bytesLeft == 0) break;
      filledShort = bytesLeft < BufferSize();
    }
    bool endedInCr = false;
    done += CopyOut(out + done, size - done, &endedInCr);
    if (endedInCr && ConsumeLfAfterCr(e)) out[done - 1] = '\n';
  }
  return done;
}

int FileIOBuffer::ReadOneLine(StrBuf* out, Error* e) {
  out->Clear();
  int limit = BufferSize();
  int result = -1;
  for (;;) {
    if (bytesLeft == 0) {
      LoadBuffer(e);
      if (bytesLeft == 0) {
        if (out->IsEmpty() && !e->Failed()) result = 0;
        break;
      }
    }
    int count = std::min(bytesLeft, limit - out->Length());
    const char* end =
        newlineMode == NewlineCr
            ? FindCrOrLf(readPtr, count)
            : static_cast<const char*>(std::memchr(readPtr, '\n', count));
    int take = end ? static_cast<int>(end - readPtr) : count;
    out->Append(readPtr, take);
    readPtr += take;
    bytesLeft -= take;
    if (end) {
      ++readPtr;  // the terminator
      --bytesLeft;
      bool crlf = newlineMode == NewlineCrLf || newlineMode == NewlineLfOrCrLf;
      if (crlf && !out->IsEmpty() && (*out)[out->Length() - 1] == '\r')
        out->SetLength(out->Length() - 1);
      result = 1;
      break;
    }
    if (out->Length() >= limit) break;
  }
  out->Terminate();
  return result;
}

void FileIOBuffer::Close(Error* e) {
  if (!GzipStreamMode()) {
    while (bytesPending > 0 && !e->Failed()) DrainBuffer(e);
  }
  bytesPending = bytesLeft = 0;
  FileIOCompress::Close(e);
}

void FileIOBuffer::Seek(int64_t offset, Error* e) {
  // Pending bytes exist only after writes; draining them in every mode
  // keeps a seek from dropping written data.
  if (bytesPending > 0) DrainBuffer(e);
  bytesPending = 0;
  if (!e->Failed()) FileIOCompress::Seek(offset, e);
  // A gzip stream moves on by reading through the buffer, which holds the
  // file's side.
  if (!GzipStreamMode()) bytesLeft = 0;
}

int64_t FileIOBuffer::Tell() {
  if (GzipStreamMode()) return FileIOCompress::Tell();
  if (bytesPending > 0) return position + bytesPending;
  return position - bytesLeft;
}

// FileIOAppend

FileIOAppend::~FileIOAppend() { CloseAndDiscard(); }

void FileIOAppend::Open(FileAccessMode mode, Error* e) {
  BeginOpen(mode);
  bytesLeft = bytesPending = 0;
  const FileAccessRow& row = FileAccessInfo(mode);
  if (NamesStdStream()) {
    OpenStdStream(row.stdDescriptor);
    return;
  }
  if (!OpenDescriptor(row.appendFlags, row.failureText, e)) deleteOnClose = 0;
}

void FileIOAppend::Unlock(const char* failure, Error* e) {
  if (LockDescriptor(fd, LockUnlock, nullptr, 0) < 0)
    e->SetSystemError(failure, Path().Text());
}

void FileIOAppend::Write(const char* bytes, int length, Error* e) {
  for (int reopens = 0;;) {
    if (LockDescriptor(fd, LockExclusive, nullptr, 0) < 0) {
      e->SetSystemError("Write() lock", Path().Text());
      return;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
      e->SetSystemError("Write() fstat", Path().Text());
      Unlock("Write() unlock", e);
      return;
    }
    if (st.st_mode & S_IWUSR) {
      FileIOBinary::Write(bytes, length, e);
      Unlock("Write() unlock", e);
      return;
    }
    // Rotated away and made read-only: append to the new file instead.
    if (LetGoOfDescriptor() < 0) {
      e->SetSystemError("Write() close", Path().Text());
      return;
    }
    Open(static_cast<FileAccessMode>(accessMode), e);
    if (e->Failed()) return;
    if (++reopens == kAppendReopens) {
      e->Set(kTiredOfWaiting) << Path();
      return;
    }
  }
}

void FileIOAppend::Close(Error* e) {
  accessMode = AccessRead;  // a log keeps its time and permission
  FileIOBuffer::Close(e);
}

void FileIOAppend::RenameTo(FileSys* target, Error* e) {
  Open(AccessWrite, e);
  if (e->Failed()) return;
  if (LockDescriptor(fd, LockExclusive, nullptr, 0) < 0) {
    e->SetSystemError("Rename() lock", Path().Text());
    Close(e);
    return;
  }
  // The target is proved as any rename's is: what was noted there still
  // stands, and no FIFO, socket or device; refused, the log is neither
  // moved nor copied.
  Renamed renamed = RenameOnto(AtDirectory(), AtName(), target, e);
  if (renamed != Renamed::Yes) {
    accessMode = AccessRead;
    bool copies = renamed == Renamed::Failed;
    Unlock(copies ? "Rename() UNLOCK for copying" : "Rename() UNLOCK", e);
    Close(e);
    if (!copies) return;
    CopyTo(target, PermReadOnly, e);
    if (!e->Failed()) TruncateAll(e);
    return;
  }
  PlaceMovedTo(target);
  target->SetPerms(PermReadOnly, e);
  Unlock("Rename() UNLOCK", e);
  accessMode = AccessRead;
  struct stat st;
  if (!e->Failed()) {
    if (fstat(fd, &st) < 0) {
      e->SetSystemError("Rename() fstat", Path().Text());
    } else if (st.st_mode & S_IWUSR) {
      e->Set(MsgOs::ModeChangeFailed)
          << Path() << target->Path() << StrDecimal(st.st_mode)
          << StrDecimal(static_cast<int64_t>(st.st_ino));
    }
  }
  Close(e);
}

int64_t FileIOAppend::GetLength() {
  bool locked = LockDescriptor(fd, LockShared, nullptr, 0) == 0;
  int64_t length = FileIOBinary::GetLength();
  if (locked) LockDescriptor(fd, LockUnlock, nullptr, 0);
  return length;
}

int64_t FileIOAppend::GetLiveLength() {
  std::unique_ptr<FileSys> fresh(FileSys::Make(KindBinary));
  if (!fresh) return -1;
  fresh->SetPath(Path());
  return fresh->GetLength();
}

}  // namespace q9
