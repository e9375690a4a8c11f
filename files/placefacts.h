// What a location comparison needs to know of one path: whether something
// stands there (links followed) and what, whether its last name stays its
// last name once resolved, whether its directory exists, and where it
// leads once links and dots are worked out. Each fact is looked at when
// first asked and kept, so one path compared with several others is looked
// at once. Facts describe the disk as it was when asked: a caller that
// changes what the path names makes new facts.
//
//   PlaceFacts mine(file->path);
//   for (const StrBuf& other : protectedPaths) {
//     PlaceFacts theirs(other);
//     if (PlaceReaches(&mine, &theirs)) ...refuse...
//   }
#ifndef FILES_PLACEFACTS_H
#define FILES_PLACEFACTS_H

#include <cstdint>
#include <optional>

#include "support/strbuf.h"

namespace q9 {

class PlaceFacts {
 public:
  // The place the path names. Taken at its name, a link at the path's
  // last name is the place itself (a link object acts on the link, never
  // through it), not where it leads.
  explicit PlaceFacts(const StrPtr& path, bool atName = false);
  virtual ~PlaceFacts() = default;

  const StrBuf& Path() const { return path; }
  bool HasDotDot() const { return hasDotDot; }
  // Something stands at the path, links followed.
  bool Exists();
  // What stands there is a directory (false when nothing does).
  bool IsDirectory();
  // One existing file stands at both (device and inode).
  bool SameFileAs(PlaceFacts* other);
  // The path's last name stays its last name once resolved: a plain name
  // that is no link, in a path without "..".
  bool LastNameIsLiteral();
  const StrBuf& LastName() const { return lastName; }
  // The directory the path names its last name in exists.
  bool DirectoryExists();
  // Where the path leads (ResolvedLocation).
  const StrBuf& Resolved();

 protected:
  // Sets the status as already known to the caller; it is not looked at.
  void KnowStatus(bool exists, uint64_t device, uint64_t inode, bool isDir);
  // Works out where the path leads; a caller that keeps the answer
  // elsewhere gives it from there.
  virtual StrBuf Resolve();

 private:
  struct Status {
    bool exists = false, isDir = false;
    uint64_t device = 0, inode = 0;
  };
  const Status& TakeStatus();

  StrBuf path, lastName;
  bool hasDotDot;
  bool atName;  // the last name is not followed
  // Each empty until first asked.
  std::optional<Status> status;
  std::optional<bool> literal;
  std::optional<bool> directoryExists;
  std::optional<StrBuf> resolved;
};

// The two places are one, or one lies inside the other: mine may not be
// touched without touching what theirs names (FileSys::ReachesLocation).
bool PlaceReaches(PlaceFacts* mine, PlaceFacts* theirs);
// The two paths reach the same file (FileSys::SameLocation).
bool SamePlace(PlaceFacts* mine, PlaceFacts* theirs);
// The place lies under one of the directories of a ";"-separated list
// (FileSys::InsidePermittedPaths); an empty list bounds nothing.
bool PlaceInsidePermittedPaths(PlaceFacts* place, const StrPtr& list);
// Two resolved paths: place is dir or lies below it. Also the test
// PlaceReaches makes of two missing places, where a missing place may
// become a directory.
bool ResolvedHolds(const StrBuf& dir, const StrBuf& place);

}  // namespace q9

#endif  // FILES_PLACEFACTS_H
