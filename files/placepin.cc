#include "files/placepin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/descriptorname.h"
#include "files/stddescriptors.h"

namespace q9 {

namespace {

std::shared_ptr<const PlacePin> Pinned(int fd) {
  fd = KeepAboveStdDescriptors(fd);
  if (fd < 0) return nullptr;
  return std::make_shared<const PlacePin>(fd);
}

}  // namespace

std::shared_ptr<const PlacePin> PlacePin::At(int dirFd, const char* name,
                                             bool follow) {
  int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  return Pinned(openat(dirFd, name, flags));
}

std::shared_ptr<const PlacePin> PlacePin::Of(int descriptor) {
  // Opened anew through the process's own view of the descriptor, so
  // that the pin holds no access to the file's bytes. That view names the
  // open file itself, not a path: nothing put at the file's name since
  // can stand in for it. Where the view is missing, a copy serves.
  int fd = open(DescriptorName(descriptor).Text(), O_PATH | O_CLOEXEC);
  return fd >= 0 ? Pinned(fd) : CopyOf(descriptor);
}

std::shared_ptr<const PlacePin> PlacePin::CopyOf(int descriptor) {
  return Pinned(fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
}

PlacePin::~PlacePin() {
  if (fd >= 0) close(fd);
}

bool PlacePin::Status(struct stat* st) const { return fstat(fd, st) == 0; }

int PlacePin::Reopen(int flags) const {
  // The view is a link the system follows to the pinned file itself:
  // O_NOFOLLOW would refuse it, and nothing is to be created.
  flags &= ~(O_CREAT | O_EXCL | O_NOFOLLOW);
  return KeepAboveStdDescriptors(
      open(DescriptorName(fd).Text(), flags | O_CLOEXEC));
}

}  // namespace q9
