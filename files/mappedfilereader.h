// A read-only byte source over an open file, for the diff readers.
//
// Attach opens the file and, when it is no larger than filesys.maxmap,
// maps all of it into memory so that readers scan it without copying;
// larger files, empty files and standard input are read in chunks of
// FileSys::IoChunkSize bytes on demand. Read failures end the data and are
// kept in the reader's own Error.
//
//   MappedFileReader reader;
//   reader.Attach(file.get(), &e);
//   int64_t lineLength = reader.FindByte('\n', -1);
//   reader.Detach();   // closes the file; the caller still owns it
#ifndef FILES_MAPPEDFILEREADER_H
#define FILES_MAPPEDFILEREADER_H

#include <cstdint>
#include <memory>

#include "support/error.h"

namespace q9 {

class FileSys;

class MappedFileReader {
 public:
  MappedFileReader() = default;
  MappedFileReader(const MappedFileReader&) = delete;
  MappedFileReader& operator=(const MappedFileReader&) = delete;
  ~MappedFileReader();

  // Opens the file for read (failures go to e) and maps it or sets up the
  // chunk buffer. The file is not owned.
  void Attach(FileSys* file, Error* e);
  // Unmaps or frees the buffer and closes the file into ReadError().
  void Detach();

  // Reads the next chunk into the buffer; the count read.
  int Refill();
  // Refill when bytes of the file remain unloaded; else 0.
  int LoadMore();
  // Moves the read position to a file offset.
  void SeekTo(int64_t offset);

  // Compares the next n bytes of both readers, memcmp style; the end of
  // either reader counts as equal. Both advance past the equal bytes.
  int CompareWith(MappedFileReader* other, int64_t n);
  // Copies up to n bytes; the count copied.
  int64_t CopyOut(char* dst, int64_t n);
  // Copies up to n bytes, stopping after the first occurrence of the byte
  // (which is copied and counted).
  int64_t CopyUpTo(char* dst, int byte, int64_t n);
  // Searches the next n bytes (-1: all that is left). Found: the read
  // position rests on the byte and its distance is returned. Not found:
  // the position moves past the searched bytes and their count is
  // returned.
  int64_t FindByte(int byte, int64_t n);
  // Copies with line-end translation by NewlineMode: at most capacity
  // bytes written and maxSource bytes taken from the file. NewlineCr turns
  // every CR into LF; NewlineCrLf and NewlineLfOrCrLf turn CR LF into LF.
  // The count written.
  int64_t CopyTextOut(char* dst, int64_t capacity, int64_t maxSource, int mode);

  int64_t Size() const { return size_; }
  // File offset of the next byte to be read.
  int64_t Position() const { return loaded_ - (end_ - cur_); }
  bool IsMapped() const { return mapped_ != 0; }
  // The next byte (0-255), or -1 at the end of the data.
  int NextByte() {
    if (!EnsureAvailable()) return -1;
    return static_cast<unsigned char>(*cur_++);
  }
  // The next byte without moving past it, or -1 at the end.
  int PeekByte() {
    if (!EnsureAvailable()) return -1;
    return static_cast<unsigned char>(*cur_);
  }
  // The bytes buffered from the read position on, refilling when none
  // are left: *length of them (0 at the end of the data). Skip moves the
  // read position past n of them, n at most *length.
  const char* Window(int64_t* length) {
    *length = EnsureAvailable();
    return cur_;
  }
  void Skip(int64_t n) { cur_ += n; }
  // The file's bytes [offset, offset + n) where they lie in memory (the
  // mapping, or the chunk buffer), or null when some are not there; reads
  // nothing and leaves the read position alone.
  const char* BytesAt(int64_t offset, int64_t n) const {
    int64_t first = loaded_ - (end_ - base_);  // file offset of base_
    if (offset < first || n < 0 || offset + n > loaded_) return nullptr;
    return base_ + (offset - first);
  }
  // Failures of reads and of closing.
  const Error& ReadError() const { return error_; }

 private:
  int64_t Buffered() const { return end_ - cur_; }
  // Buffered bytes, refilling when none are left; 0 at the end.
  int64_t EnsureAvailable() { return Buffered() > 0 ? Buffered() : LoadMore(); }
  void Unmap();

  const char* cur_ = nullptr;
  char* base_ = nullptr;  // the mapping or the chunk buffer; null: none
  const char* end_ = nullptr;
  int64_t size_ = 0;
  int64_t loaded_ = 0;
  int mapped_ = 0;
  int mapLength_ = 0;
  FileSys* file_ = nullptr;  // not owned
  Error error_;
  std::unique_ptr<char[]> chunk_;  // backs base_ when not mapped
};

}  // namespace q9

#endif  // FILES_MAPPEDFILEREADER_H
