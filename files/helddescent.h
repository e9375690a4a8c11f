// A walk's way down a tree in bounded descriptors: the directory it
// stands in and the one it came down from held, whatever the depth.
//
// Each level is entered by its name in the one held, never through a link
// there, and the one above that is let go. The way back from a level just
// entered is to the one still held (a level that may not be searched has
// no ".." to give); further up it is by "..", proved by device and inode
// to reach the directory the walk came down from, which it searched. A
// directory moved elsewhere with the walk in it, or replaced, is not
// walked on: the climb fails with ESTALE.
//
//   HeldDescent descent(O_PATH);
//   descent.Start(root);
//   if (descent.Down("src")) { ...descent.Here()...; descent.Up(); }
#ifndef FILES_HELDDESCENT_H
#define FILES_HELDDESCENT_H

#include <memory>
#include <vector>

#include "files/helddirectory.h"
#include "files/placeid.h"

namespace q9 {

class HeldDescent {
 public:
  // Each level is opened with openFlags (O_PATH, or O_RDONLY to read its
  // listing through the descriptor held), and always as a directory,
  // through no link and closed on exec.
  explicit HeldDescent(int openFlags);

  // Starts at the directory dir holds, the top of the walk; false, errno
  // set, when its place cannot be told.
  bool Start(std::shared_ptr<HeldDirectory> dir);
  // Starts at the directory at name in the directory dirFd, a link there
  // not followed; false, errno set, when none can be entered there (ELOOP
  // or ENOTDIR: something else stands there).
  bool Start(int dirFd, const char* name);
  // Enters the directory at name in the one held; false, errno set and
  // the walk where it was, when none can be entered there.
  bool Down(const char* name);
  // Climbs back to the directory above; false, errno set (ESTALE when
  // ".." is not the directory the walk came down from), when it cannot.
  bool Up();

  // The directory the walk stands in; its holders keep it open, so a
  // walk that is to stay bounded lets go of it before it moves on.
  const std::shared_ptr<HeldDirectory>& Here() const { return here; }
  // The directories entered below the top.
  size_t Depth() const { return places.empty() ? 0 : places.size() - 1; }
  // The places of the directories from the top down to here.
  const std::vector<PlaceId>& Places() const { return places; }

 private:
  bool Enter(std::shared_ptr<HeldDirectory> dir);

  int flags;
  std::shared_ptr<HeldDirectory> here;
  std::shared_ptr<HeldDirectory> above;  // when here was just entered
  std::vector<PlaceId> places;           // from the top down to here
};

}  // namespace q9

#endif  // FILES_HELDDESCENT_H
