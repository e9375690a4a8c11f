// A file held by an O_PATH descriptor, so that its inode stays in use and
// no other file can be given its device and inode number while the pin
// lives. A proof that compares those numbers then names this file only.
//
// An O_PATH descriptor opens no device and waits on no FIFO; it neither
// reads nor writes, and it does not keep a program from being run (a pin
// made by CopyOf is the exception: it holds what the descriptor copied
// held). Reopen gives real access to the pinned file itself, whatever its
// name holds by then.
//
//   std::shared_ptr<const PlacePin> pin = PlacePin::At(dirFd, "name", false);
//   struct stat st;
//   if (pin && pin->Status(&st)) ...  // the status of the pinned file
#ifndef FILES_PLACEPIN_H
#define FILES_PLACEPIN_H

#include <memory>

struct stat;

namespace q9 {

class PlacePin {
 public:
  // What stands at name in the directory dirFd (follow: through a link at
  // the name); null when nothing can be held there (errno says why).
  static std::shared_ptr<const PlacePin> At(int dirFd, const char* name,
                                            bool follow);
  // The file open at the descriptor; null when it cannot be held.
  static std::shared_ptr<const PlacePin> Of(int descriptor);
  // The file open at the descriptor, held by a copy of it: no lookup
  // through /proc, which costs several times a plain call, but the copy
  // keeps the descriptor's access (a file held open for writing cannot be
  // run meanwhile). For a file written and let go of at once, whose
  // object goes with the transfer (a received file); null when it cannot
  // be held.
  static std::shared_ptr<const PlacePin> CopyOf(int descriptor);

  explicit PlacePin(int descriptor) : fd(descriptor) {}
  ~PlacePin();
  PlacePin(const PlacePin&) = delete;
  PlacePin& operator=(const PlacePin&) = delete;

  int Descriptor() const { return fd; }
  // The status of the pinned file; false when it cannot be read.
  bool Status(struct stat* st) const;
  // The pinned file opened anew with the access and status flags given
  // (O_CREAT, O_EXCL and O_NOFOLLOW aside; close-on-exec added), through
  // the process's own view of the pin: exactly the file pinned, never what
  // its name has come to hold. -1 with errno; ENOENT where the process
  // has no such view (no /proc).
  int Reopen(int flags) const;

 private:
  int fd;
};

}  // namespace q9

#endif  // FILES_PLACEPIN_H
