// The links a directory carries with it when it is moved: every link that
// stands in it or in a directory below it, found through descriptors
// without following a link, so a relative one can be judged again from
// where the move puts it.
//
//   std::vector<CarriedLink> links;
//   if (!CarriedLinks::Below(dirFd, "src", &links)) ...errno says why...
#ifndef FILES_CARRIEDLINKS_H
#define FILES_CARRIEDLINKS_H

#include <vector>

#include "support/strbuf.h"

namespace q9 {

struct CarriedLink {
  StrBuf path;    // below the directory walked, names joined by "/"
  int depth = 0;  // directories between the link and the one walked
  StrBuf target;
};

class CarriedLinks {
 public:
  // The links below the directory at name in the directory dirFd (a link
  // at the name itself is not followed, and carries nothing); false, with
  // errno set, when a directory on the way could not be read.
  static bool Below(int dirFd, const char* name, std::vector<CarriedLink>* out);
};

}  // namespace q9

#endif  // FILES_CARRIEDLINKS_H
