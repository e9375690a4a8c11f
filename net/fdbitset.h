// FdBitSet: a descriptor bit array laid out as the kernel's descriptor sets,
// so that it can be handed to select() directly.
//
// The words are the kernel's own unit (unsigned long), so a set made for n
// bits holds every descriptor below n on any word size, including
// descriptors of 1024 and above that a plain fd_set cannot hold.  Bits at or
// beyond the size are never touched: Set and Clear ignore them and Test
// reads them as clear.
#ifndef NET_FDBITSET_H
#define NET_FDBITSET_H

#include <sys/select.h>

namespace q9 {

class FdBitSet {
 public:
  explicit FdBitSet(int bits);
  FdBitSet(const FdBitSet&) = delete;
  FdBitSet& operator=(const FdBitSet&) = delete;
  ~FdBitSet();

  int Bits() const { return bits_; }

  bool Test(int bit) const;
  // Both return the bit's previous value.
  bool Set(int bit);
  bool Clear(int bit);
  // Clears every bit.
  void Zero();

  // The set as select() takes it; valid for descriptors below Bits().
  fd_set* Raw() { return reinterpret_cast<fd_set*>(words_); }

 private:
  typedef unsigned long Word;
  static const int kWordBits = 8 * static_cast<int>(sizeof(Word));

  bool InRange(int bit) const { return bit >= 0 && bit < bits_; }

  int bits_;
  int wordCount_;
  Word* words_;  // owned
};

// The select() record of one descriptor: a read set and a write set of
// max(fd + 1, 1024) bits.
class FdSelector {
 public:
  explicit FdSelector(int fd);

  // One select() for the asked directions; timeoutMs < 0 waits without
  // limit.  Returns select's result (errno tells a failure); afterwards
  // Readable and Writable tell what is ready.
  int Wait(bool read, bool write, int timeoutMs);
  bool Readable() const { return read_.Test(fd_); }
  bool Writable() const { return write_.Test(fd_); }

 private:
  static int SetBits(int fd) { return fd + 1 > 1024 ? fd + 1 : 1024; }

  int fd_;
  FdBitSet read_;
  FdBitSet write_;
};

// Bytes waiting to be read on a descriptor (FIONREAD), or -1.
int FdBytesReadable(int fd);

// Whether a stream descriptor's peer is still there: 1 when nothing is
// waiting or bytes are waiting, 0 when it reads as ended (or fails).
int FdPeerStillOpen(int fd);

}  // namespace q9

#endif  // NET_FDBITSET_H
