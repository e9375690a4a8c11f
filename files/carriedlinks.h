// The links a directory carries with it when it is moved: every link that
// stands in it or in a directory below it, found through descriptors
// without following a link, so a relative one can be judged again from
// where the move puts it.
//
//   std::vector<CarriedLink> links;
//   if (!CarriedLinks::Below(dirFd, "src", &links)) ...errno says why...
//
// The walk runs in bounded stack and descriptors whatever the depth: it
// keeps its own stack of positions on the heap and holds one directory
// open (two for a moment, as it enters one below or climbs back), going
// back up by ".." and proving, by device and inode, that it reached the
// directory it came down from. A directory replaced, moved or made since
// it was listed fails the walk with ESTALE rather than walk somewhere
// else; an entry removed since it was listed is passed over.
#ifndef FILES_CARRIEDLINKS_H
#define FILES_CARRIEDLINKS_H

#include <functional>
#include <vector>

#include "files/placeid.h"
#include "support/strbuf.h"

namespace q9 {

struct CarriedLink {
  StrBuf path;    // below the directory walked, names joined by "/"
  int depth = 0;  // directories between the link and the one walked
  StrBuf target;
  // The places of the directories from the one walked down to the one the
  // link stands in (depth + 1), as the walk entered them; set only for a
  // visit, and valid during it.
  const std::vector<PlaceId>* levels = nullptr;
};

class CarriedLinks {
 public:
  // Where a walk failed: the system call ("stat", "open", "readdir",
  // "readlink") and the path below the directory walked that it was made
  // on ("" for that directory itself).
  struct Failure {
    const char* call = "";
    StrBuf path;
  };

  // The links below the directory at name in the directory dirFd (a link
  // at the name itself is not followed, and carries nothing); false, with
  // errno set (and, when given, failure saying where), when a directory on
  // the way could not be read, a link's target could not be read whole, or
  // the tree changed under the walk (ESTALE).
  static bool Below(int dirFd, const char* name, std::vector<CarriedLink>* out,
                    Failure* failure = nullptr);

  // The same walk handing each link to visit as it is found, with the
  // directory the link stands in, held by the walk for the visit; visit
  // returning false ends the walk, which is then no failure.
  using Visit = std::function<bool(const CarriedLink& link, int standsIn)>;
  static bool Each(int dirFd, const char* name, const Visit& visit,
                   Failure* failure = nullptr);
};

}  // namespace q9

#endif  // FILES_CARRIEDLINKS_H
