/*
 * Keeps a heap-allocated bit set of file descriptors, never smaller than one fd_set, so it can be
 * handed to select(). FdSelector holds two such sets to wait on one descriptor for reading,
 * writing or both. FdPeerStillOpen polls with a zero timeout and tells a closed peer from a quiet
 * one by the bytes pending.
 */
#include "net/fdbitset.h"

#include <sys/ioctl.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace q9 {

// A negative size is clamped to zero bits.
FdBitSet::FdBitSet(int bits) : bits_(bits < 0 ? 0 : bits) {
  // n/w + 1 words for n bits, and never less than one fd_set, which is
  // what select() and its checkers assume at the least.
  wordCount_ = bits_ / kWordBits + 1;
  int minimum = static_cast<int>(sizeof(fd_set) / sizeof(Word));
  if (wordCount_ < minimum) wordCount_ = minimum;
  words_ = new Word[wordCount_];
  Zero();
}

FdBitSet::~FdBitSet() { delete[] words_; }

bool FdBitSet::Test(int bit) const {
  // Out-of-range bits read as clear; Set and Clear ignore them and return false, and otherwise
  // return the bit's earlier state.
  if (!InRange(bit)) return false;
  return (words_[bit / kWordBits] >> (bit % kWordBits)) & 1;
}

bool FdBitSet::Set(int bit) {
  if (!InRange(bit)) return false;
  bool was = Test(bit);
  words_[bit / kWordBits] |= Word(1) << (bit % kWordBits);
  return was;
}

bool FdBitSet::Clear(int bit) {
  if (!InRange(bit)) return false;
  bool was = Test(bit);
  words_[bit / kWordBits] &= ~(Word(1) << (bit % kWordBits));
  return was;
}

void FdBitSet::Zero() { std::memset(words_, 0, wordCount_ * sizeof(Word)); }

FdSelector::FdSelector(int fd)
    : fd_(fd), read_(SetBits(fd)), write_(SetBits(fd)) {}

// Both sets are rebuilt on every call because select() rewrites them; after a timeout or error
// they are zeroed. A negative timeout waits forever, and 1500 ms becomes 1 s plus 500000 µs.
int FdSelector::Wait(bool read, bool write, int timeoutMs) {
  read_.Zero();
  write_.Zero();
  if (read) read_.Set(fd_);
  if (write) write_.Set(fd_);
  timeval timeout;
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  int result = select(fd_ + 1, read ? read_.Raw() : nullptr,
                      write ? write_.Raw() : nullptr, nullptr,
                      timeoutMs < 0 ? nullptr : &timeout);
  if (result <= 0) {
    read_.Zero();
    write_.Zero();
  }
  return result;
}

int FdBytesReadable(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) < 0) return -1;
  return count;
}

int FdPeerStillOpen(int fd) {
  if (fd < 0) return 0;
  FdSelector poll(fd);
  int ready;
  // A wait cut short by a signal is retried.
  do {
    ready = poll.Wait(true, false, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return 0;
  if (ready == 0) return 1;
  // Readable with no bytes pending means end of file, so the peer is closed; an ioctl failure (-1)
  // also counts as closed.
  return FdBytesReadable(fd) > 0 ? 1 : 0;
}

}  // namespace q9
