// What the path guard learnt during one command, so that the files of one
// directory are not judged from scratch each: the protected files' places
// as last seen, looked at again for every file and compared by device and
// inode, and the last directory judged whole, still held, so that its
// device and inode stay its own.
//
//   KnownPlaces known;
//   known.Refresh(protectedPaths);  // forgets the directory on a change
//   if (known.IsJudgedDirectory(dirFd, text)) ...judge the name alone...
#ifndef FILES_KNOWNPLACES_H
#define FILES_KNOWNPLACES_H

#include <time.h>

#include <memory>
#include <vector>

#include "files/helddirectory.h"
#include "support/strbuf.h"

namespace q9 {

class KnownPlaces {
 public:
  // What a look at a protected path saw.
  struct Sight {
    bool exists = false, isDir = false, dirExists = false;
    bool isLink = false;  // its last name is a link, to linkTarget
    StrBuf linkTarget;    // empty when it could not be read whole
    PlaceId place, dirPlace;
    struct timespec dirChanged = {0, 0};  // its directory's change time
    bool operator==(const Sight& other) const;
  };
  // A protected path as last seen.
  struct Protected : Sight {
    StrBuf path;
    StrBuf dir, name;  // the directory it names its last name in
    bool hasDotDot = false;
    // The first path naming the same directory: the paths of one
    // directory are looked at together, and its directory once.
    size_t first = 0;
    bool settled = false;  // on the first path of a directory
  };

  // Looks at the protected paths again. Anything changed since the last
  // look (a file made, removed or replaced, a link pointed elsewhere, a
  // directory swapped) forgets the directory judged and where the paths
  // lead. A directory whose entries were all looked at is looked at
  // alone while it stays settled: the same directory, with the change
  // time it had, which every entry made, removed or renamed in it moves
  // (a change time too near the look to tell a later change from it, a
  // link among the entries or a missing directory settles nothing). Each
  // directory settles on its own, so a busy one costs a look at its own
  // entries only; in a missing directory nothing is looked at but it.
  void Refresh(const std::vector<StrBuf>& paths);
  const std::vector<Protected>& Paths() const { return paths; }
  // Where the i-th protected path leads, resolved once while it stands.
  const StrBuf& Resolved(size_t i);

  // The directory last judged: the one dirFd holds (held here too),
  // named by text, which names no "..", and resolved to resolved.
  void JudgedDirectory(int dirFd, const StrPtr& text, StrBuf resolved);
  // Whether dirFd is the descriptor the judged directory is held by here
  // (a descriptor's number is its own while it is open), named by text.
  bool IsJudgedDirectory(int dirFd, const StrPtr& text) const {
    return judged.dir && judged.dir->Descriptor() == dirFd &&
           judged.text == text;
  }
  const StrBuf& JudgedResolved() const { return judged.resolved; }
  const PlaceId& JudgedPlace() const { return judged.place; }
  // The judged directory, held, when text names it and leads to it now
  // (links followed, as HeldDirectory::Open follows them); else null.
  std::shared_ptr<HeldDirectory> JudgedDirectoryNamed(const StrPtr& text) const;

 private:
  struct Judged {
    std::shared_ptr<HeldDirectory> dir;  // keeps its inode from reuse
    PlaceId place;
    StrBuf text, resolved;
  };

  // Looks at the directory of the paths from first on and, unless it is
  // settled and unchanged, at each of them; true when one changed.
  bool LookAtDirectoryOf(size_t first, const struct timespec& settledBefore);

  std::vector<Protected> paths;
  std::vector<StrBuf> resolved;  // empty: not yet resolved
  Judged judged;
};

}  // namespace q9

#endif  // FILES_KNOWNPLACES_H
