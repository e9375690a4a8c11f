/*
 * Reads a file through one window of memory: Attach maps the whole file when it fits under
 * filesys.maxmap, and otherwise sets up a chunk buffer that Refill fills on demand. cur_ and end_
 * bound the unread bytes of the window, and loaded_ is the file offset just past it, so Position,
 * SeekTo and BytesAt all work out offsets from those three. The copy, search and compare methods
 * loop over EnsureAvailable and refill between pieces, so their results do not depend on where
 * chunk boundaries fall.
 */
#include "files/mappedfilereader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "files/filesys.h"
#include "support/configurables.h"

namespace q9 {

MappedFileReader::~MappedFileReader() { Detach(); }

void MappedFileReader::Attach(FileSys* file, Error* e) {
  // Detaching first means a second Attach unmaps or frees the previous window and closes the
  // previous file.
  Detach();
  file->Open(AccessRead, e);
  // On an open failure file_ stays null, so every read finds no data and Detach does nothing.
  if (e->Failed()) return;
  file_ = file;
  size_ = file->GetLength();
  int descriptor = file->GetDescriptor();
  int64_t maxMap = Configurables::Get("filesys.maxmap");

  // A zero descriptor, an empty file or one above filesys.maxmap skips mapping, as does a failed
  // mmap below.
  if (descriptor > 0 && size_ > 0 && size_ <= maxMap) {
    void* mapping = mmap(nullptr, static_cast<size_t>(size_), PROT_READ,
                         MAP_PRIVATE, descriptor, 0);
    if (mapping != MAP_FAILED) {
      mapped_ = 1;
      loaded_ = size_;
      mapLength_ = static_cast<int>(size_);
      base_ = static_cast<char*>(mapping);
    }
  }
  if (!mapped_) {
    // Chunked mode starts with an empty window, so the first EnsureAvailable calls Refill.
    loaded_ = 0;
    mapLength_ = FileSys::IoChunkSize();
    chunk_.reset(new char[mapLength_]);
    base_ = chunk_.get();
  }
  cur_ = base_;
  end_ = base_ + loaded_;
}

void MappedFileReader::Unmap() {
  if (mapped_) munmap(base_, static_cast<size_t>(mapLength_));
  mapped_ = 0;
  chunk_.reset();
  base_ = nullptr;
  cur_ = end_ = nullptr;
  mapLength_ = 0;
}

void MappedFileReader::Detach() {
  if (!file_) return;
  Unmap();
  file_->Close(&error_);
  file_ = nullptr;
  size_ = loaded_ = 0;
}

// A mapping holds the whole file already; reading into it would write to
// read-only memory.
int MappedFileReader::Refill() {
  if (!file_ || mapped_) return 0;
  int n = file_->Read(base_, mapLength_, &error_);
  // A failed read ends the data: size_ drops to what was loaded, so LoadMore returns 0 from then
  // on.
  if (error_.Failed() || n < 0) {
    n = 0;
    size_ = loaded_;
  } else if (n == 0) {
    size_ = loaded_;  // the file shrank since it was attached
  } else {
    loaded_ += n;
  }
  cur_ = base_;
  end_ = base_ + n;
  return n;
}

int MappedFileReader::LoadMore() { return loaded_ < size_ ? Refill() : 0; }

void MappedFileReader::SeekTo(int64_t offset) {
  if (!file_) return;
  offset = std::max<int64_t>(offset, 0);
  // The window covers file offsets loaded_ - (end_ - base_) up to loaded_; with loaded_ 8192 and
  // 4096 bytes buffered, offset 5000 puts cur_ at base_ + 904 without any I/O.
  if (offset <= loaded_ && loaded_ - offset <= end_ - base_) {
    cur_ = end_ - (loaded_ - offset);
    return;
  }
  Error ignored;
  file_->Seek(offset, &ignored);
  // Otherwise the window is emptied and loaded_ becomes the offset, so the next Refill reads from
  // there; a failed seek is not reported.
  cur_ = end_ = base_;
  loaded_ = offset;
}

int MappedFileReader::CompareWith(MappedFileReader* other, int64_t n) {
  while (n > 0) {
    int64_t mine = EnsureAvailable();
    int64_t theirs = other->EnsureAvailable();
    if (!mine || !theirs) return 0;
    int64_t common = std::min({mine, theirs, n});
    int result = std::memcmp(cur_, other->cur_, static_cast<size_t>(common));
    // On a difference neither reader moves past the piece that held it.
    if (result != 0) return result;
    cur_ += common;
    other->cur_ += common;
    n -= common;
  }
  return 0;
}

int64_t MappedFileReader::CopyOut(char* dst, int64_t n) {
  int64_t copied = 0;
  while (copied < n) {
    int64_t piece = std::min(EnsureAvailable(), n - copied);
    if (piece <= 0) break;
    std::memcpy(dst + copied, cur_, static_cast<size_t>(piece));
    cur_ += piece;
    copied += piece;
  }
  return copied;
}

int64_t MappedFileReader::CopyUpTo(char* dst, int byte, int64_t n) {
  int64_t copied = 0;
  while (copied < n) {
    int64_t piece = std::min(EnsureAvailable(), n - copied);
    if (piece <= 0) break;
    const void* hit = std::memchr(cur_, byte, static_cast<size_t>(piece));
    // The piece is cut to end just after the hit, e.g. a hit at index 2 copies 3 bytes.
    if (hit) piece = static_cast<const char*>(hit) - cur_ + 1;
    std::memcpy(dst + copied, cur_, static_cast<size_t>(piece));
    cur_ += piece;
    copied += piece;
    if (hit) break;
  }
  return copied;
}

int64_t MappedFileReader::FindByte(int byte, int64_t n) {
  int64_t searched = 0;
  while (n < 0 || searched < n) {
    int64_t piece = EnsureAvailable();
    if (n >= 0) piece = std::min(piece, n - searched);
    if (piece <= 0) break;
    const void* hit = std::memchr(cur_, byte, static_cast<size_t>(piece));
    if (hit) {
      int64_t distance = static_cast<const char*>(hit) - cur_;
      cur_ += distance;
      return searched + distance;
    }
    cur_ += piece;
    searched += piece;
  }
  return searched;
}

int64_t MappedFileReader::CopyTextOut(char* dst, int64_t capacity,
                                      int64_t maxSource, int mode) {
  int64_t limit = std::max<int64_t>(std::min(capacity, maxSource), 0);
  if (mode == NewlineCr) {
    int64_t copied = CopyOut(dst, limit);
    // CR to LF keeps lengths, so the bytes written and the bytes taken are the same count.
    std::replace(dst, dst + copied, '\r', '\n');
    return copied;
  }
  if (mode != NewlineCrLf && mode != NewlineLfOrCrLf)
    return CopyOut(dst, limit);

  int64_t written = 0;
  while (capacity > 0 && maxSource > 0) {
    int64_t piece =
        CopyUpTo(dst + written, '\r', std::min(capacity, maxSource));
    if (piece <= 0) break;
    written += piece;
    capacity -= piece;
    maxSource -= piece;
    // PeekByte may refill, so a CR that ended one chunk still pairs with an LF that starts the
    // next; the CR already written is turned into LF in place, so capacity is not charged again.
    // "a\r\nb" gives "a\nb": 3 written, 4 taken.
    if (dst[written - 1] == '\r' && maxSource > 0 && PeekByte() == '\n') {
      ++cur_;
      --maxSource;
      dst[written - 1] = '\n';
    }
  }
  return written;
}

}  // namespace q9
