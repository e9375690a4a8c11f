/*
 * Walks down a directory tree by descriptor. It keeps the level it stands in (here), the level it
 * just came down from (above), and the identity of every level from the start to here. Up returns
 * to above while it is held; otherwise it opens ".." and accepts it only when it is the place
 * recorded for the level above.
 */
#include "files/helddescent.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "files/stddescriptors.h"

namespace q9 {

namespace {

// O_NOFOLLOW keeps a link at the name from being entered; a failed open gives null with errno set.
std::shared_ptr<HeldDirectory> OpenLevel(int dirFd, const char* name,
                                         int flags) {
  int fd = KeepAboveStdDescriptors(
      openat(dirFd, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_shared<HeldDirectory>(fd);
}

bool PlaceOf(const HeldDirectory& dir, PlaceId* place) {
  struct stat st;
  if (fstat(dir.Descriptor(), &st) != 0) return false;
  *place = PlaceId::OfStatus(st);
  return true;
}

}  // namespace

HeldDescent::HeldDescent(int openFlags) : flags(openFlags) {}

bool HeldDescent::Enter(std::shared_ptr<HeldDirectory> dir) {
  PlaceId place;
  if (!dir || !PlaceOf(*dir, &place)) return false;
  places.push_back(place);
  here = std::move(dir);
  return true;
}

// Everything held is dropped first, so a failed start leaves no level, and a later Down returns
// false.
bool HeldDescent::Start(std::shared_ptr<HeldDirectory> dir) {
  places.clear();
  here.reset();
  above.reset();
  return Enter(std::move(dir));
}

bool HeldDescent::Start(int dirFd, const char* name) {
  return Start(OpenLevel(dirFd, name, flags));
}

bool HeldDescent::Down(const char* name) {
  if (!here) return false;
  std::shared_ptr<HeldDirectory> from = here;
  if (!Enter(OpenLevel(from->Descriptor(), name, flags))) return false;
  // The old level becomes above only after a successful Enter, so a failed Down leaves here and
  // above as they were.
  above = std::move(from);
  return true;
}

bool HeldDescent::Up() {
  if (places.size() < 2) {
    errno = EINVAL;
    return false;
  }
  // Straight back from a level just entered, which may not be searched
  // for its "..": the walk came down through the one above, still held.
  if (above) {
    places.pop_back();
    // Moving out of above leaves it null, so a second Up in a row opens "..".
    here = std::move(above);
    return true;
  }
  std::shared_ptr<HeldDirectory> up =
      OpenLevel(here->Descriptor(), "..", flags);
  PlaceId place;
  if (!up) {
    if (errno == ENOENT) errno = ESTALE;  // removed with the walk in it
    return false;
  }
  if (!PlaceOf(*up, &place)) return false;
  // The directory ".." leads to must match the place recorded when it was entered, else the climb
  // fails with ESTALE.
  if (!(place == places[places.size() - 2])) {
    errno = ESTALE;
    return false;
  }
  places.pop_back();
  here = std::move(up);
  return true;
}

}  // namespace q9
