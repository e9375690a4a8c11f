// Listing a directory held by descriptor, for walks over a tree a server
// names.
//
// The directory is entered by its name in a held parent without following
// a link there, listed through its own descriptor, and each entry is
// judged by fstatat on that descriptor: what a path names later does not
// change what is listed. Entries that are, or lead through a link to, a
// hidden place (device and inode) are left out.
//
//   std::shared_ptr<HeldDirectory> dir = DirectoryWalk::Enter(fd, "src");
//   std::vector<WalkEntry> entries;
//   if (dir && DirectoryWalk::List(*dir, hidden, &entries, &e)) ...
#ifndef FILES_DIRECTORYWALK_H
#define FILES_DIRECTORYWALK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "files/filesys.h"
#include "files/helddirectory.h"
#include "support/strbuf.h"

namespace q9 {

class Error;

// One entry of a listed directory.
struct WalkEntry {
  StrBuf name;
  int status = 0;    // StatBit flags, as FileSys::GetStatus gives them
  int64_t size = 0;  // links followed
  int modTime = 0;   // links followed
  NamePlace place;   // what was listed: a file object of it opens only that
};

class DirectoryWalk {
 public:
  // The directory at name in the directory dirFd, a link at the name not
  // followed; null when no directory stands there.
  static std::shared_ptr<HeldDirectory> Enter(int dirFd, const char* name);

  // The entries of dir ("." and ".." left out), in the order read, less
  // those that are or lead to one of hidden; false (e says why, naming
  // the directory shownAs) when the directory cannot be read.
  static bool List(const HeldDirectory& dir, const StrPtr& shownAs,
                   const std::vector<PlaceId>& hidden,
                   std::vector<WalkEntry>* out, Error* e);

  // The names in the directory held by dirFd ("." and ".." left out), in
  // the order read, none judged; false when it cannot be read.
  static bool Names(int dirFd, std::vector<StrBuf>* names);

  // The count of the entries of dir, every entry counted; 0 (e says why)
  // when it cannot be read.
  static int CountEntries(const HeldDirectory& dir, const StrPtr& shownAs,
                          Error* e);
};

}  // namespace q9

#endif  // FILES_DIRECTORYWALK_H
