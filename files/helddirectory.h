// A directory held open by descriptor.
//
// A file checked by its path is then acted on by its name in the directory
// that was held when it was checked: a parent moved away or a link put in
// its place between the check and the act leaves the act where it was.
//
//   std::shared_ptr<HeldDirectory> dir = HeldDirectory::Open(parent);
//   if (dir) unlinkat(dir->Descriptor(), "name", 0);
#ifndef FILES_HELDDIRECTORY_H
#define FILES_HELDDIRECTORY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "files/placeid.h"
#include "support/strbuf.h"

namespace q9 {

class HeldDirectory {
 public:
  // The directory the path names now (links followed), or null when it
  // names none that can be held.
  static std::shared_ptr<HeldDirectory> Open(const StrPtr& dir);
  // The directory at name in the directory dirFd, never through a link at
  // name; null when none stands there.
  static std::shared_ptr<HeldDirectory> OpenIn(int dirFd, const char* name);
  // The directory name leads to from the directory dirFd, a link at name
  // followed, as the system takes a level of a path; null, errno set,
  // when it leads to none that can be held.
  static std::shared_ptr<HeldDirectory> OpenFollowing(int dirFd,
                                                      const char* name);
  // The directory at the relative path below the directory dirFd, each
  // level entered by its name as OpenIn does, in one call: never through
  // a link and never out of dirFd. Null, with errno set, when there is
  // none or the system cannot walk so (ENOSYS, or EPERM under a filter):
  // OpenIn, a level at a time, then tells which.
  static std::shared_ptr<HeldDirectory> OpenBelow(int dirFd,
                                                  const char* relative);

  explicit HeldDirectory(int descriptor) : fd(descriptor) {}
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  // For the *at system calls; held for the object's lifetime.
  int Descriptor() const { return fd; }

  // The path the system gives the directory held by dirFd now, through
  // no link (from /proc/self/fd); false where it gives none.
  static bool SystemPath(int dirFd, StrBuf* path);
  // Whether that path is path now (false where the system gives none).
  static bool SystemPathIs(int dirFd, const StrPtr& path);
  // The path of the directory held by dirFd, to name where a place lies
  // (a link's lead): SystemPath, else (no /proc) the path found as getcwd
  // finds it, climbing as ChainOf does and finding each directory's name
  // in its parent's listing by device, inode and the mount it was reached
  // through (so a directory reached through a bind mount is named by the
  // mount, not by its source), up to the root, then proved to lead to
  // that directory by entering each name from the root without following
  // a link. False where neither gives one (a parent that cannot be
  // listed, a path as long as the system's longest, say). Where the
  // system tells no mount (before Linux 5.8), a directory bound beside
  // its source may be named by the source. Not a proof that the
  // directory stands where it was judged: that asks SystemPathIs.
  static bool PathOf(int dirFd, StrBuf* path);

  // The directory held by dirFd and each of its parents up to the root,
  // nearest first, climbed by ".." from the descriptor and not by any
  // path text, at most 4096 levels (the one climb PathOf takes too). The
  // root is the parent that is the same place through the same mount.
  // When given, *whole says whether the climb reached the root: a parent
  // that cannot be reached (a directory that may not be searched) or too
  // many levels stop it short.
  static std::vector<PlaceId> ChainOf(int dirFd, bool* whole = nullptr);

 private:
  int fd;
};

// The directories made for a file, each by its name in the held directory
// it was made in. Unless kept, they are removed again, newest first, each
// only while its name still stands for the directory made and it is empty.
class MadeDirectories {
 public:
  MadeDirectories() = default;
  ~MadeDirectories() { RemoveAll(); }
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;

  // The directory at name in parent, made there when missing (and then
  // noted) and held without following a link; null, errno set, when it
  // can be neither made nor held. madePlace, when given, is set to the
  // place of the directory this call made, or left as it is when the
  // call made none.
  std::shared_ptr<HeldDirectory> MakeIn(
      const std::shared_ptr<HeldDirectory>& parent, const StrPtr& name,
      PlaceId* madePlace = nullptr);
  // What was made stays.
  void Keep() { made.clear(); }
  void RemoveAll();

 private:
  struct Made {
    std::shared_ptr<HeldDirectory> parent;
    StrBuf name;
    PlaceId place;
  };
  std::vector<Made> made;
};

}  // namespace q9

#endif  // FILES_HELDDIRECTORY_H
