// Text files and shared append-only logs.
//
// FileIOBuffer keeps one buffer of FileSys::IoChunkSize bytes between the
// caller and the layers below, translates line ends between the caller's
// LF and the file's convention (NewlineMode), and reads lines. A file is
// used for one direction per open: reading and writing share the buffer.
// In gzip-stream mode the buffer holds the file's side: writes are
// decoded below and come back through WriteTranslated, and reads compress
// what ReadTranslated delivers.
//
// FileIOAppend is the shared log: each append takes an exclusive flock,
// bypasses the buffer, and reopens the path when a rotating process has
// renamed the file away and made it read-only.
#ifndef FILES_FILEIOBUFFER_H
#define FILES_FILEIOBUFFER_H

#include "files/fileiocompress.h"
#include "support/strbuf.h"

namespace q9 {

class FileIOBuffer : public FileIOCompress {
 public:
  explicit FileIOBuffer(NewlineMode mode);
  ~FileIOBuffer() override;

  void ResizeIoBuffer(int size) override;
  void AttachDigest(Md5Hasher* d) override;
  void Open(FileAccessMode mode, Error* e) override;
  void Write(const char* bytes, int length, Error* e) override;
  int Read(char* buffer, int size, Error* e) override;
  void Close(Error* e) override;
  void Seek(int64_t offset, Error* e) override;
  int64_t Tell() override;
  int ReadOneLine(StrBuf* out, Error* e) override;

  // Writes the pending bytes through the compress layer.
  virtual void DrainBuffer(Error* e);
  // Refills the buffer from the compress layer.
  virtual void LoadBuffer(Error* e);

  // Translated write; with flush, drains until nothing is pending.
  void WriteTranslated(const char* bytes, int length, bool flush, Error* e);
  // Translated read: the count delivered, 0 at the end, -1 on failure.
  int ReadTranslated(char* out, int size, Error* e);

 protected:
  int BufferSize() { return buffer.Size(); }
  bool GzipStreamMode() const {
    return (kind & KindCompressMask) == KindGzipStream;
  }

  char* readPtr = nullptr;
  int bytesLeft = 0;
  int bytesPending = 0;
  NewlineMode newlineMode;
  StrBlock buffer;
  Md5Hasher* streamDigest = nullptr;  // not owned

 private:
  // Copies up to `want` buffered bytes to out under the newline mode;
  // sets endedInCr when the copy ended with a CR the mode may pair.
  int CopyOut(char* out, int want, bool* endedInCr);
  // After a CR was delivered: consumes a following LF and returns true.
  bool ConsumeLfAfterCr(Error* e);
};

class FileIOAppend : public FileIOBuffer {
 public:
  explicit FileIOAppend(NewlineMode mode) : FileIOBuffer(mode) {}
  ~FileIOAppend() override;

  void Open(FileAccessMode mode, Error* e) override;
  void Write(const char* bytes, int length, Error* e) override;
  void Close(Error* e) override;
  void RenameTo(FileSys* target, Error* e) override;
  int64_t GetLength() override;
  int64_t GetLiveLength() override;
  // A log opens its name again for every append: made writable.
  int ModeMadeForWriting() const override {
    return FileSys::ModeMadeForWriting();
  }

 private:
  void Unlock(const char* failure, Error* e);
};

}  // namespace q9

#endif  // FILES_FILEIOBUFFER_H
