#include "files/placefacts.h"

#include <sys/stat.h>

#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// One path lies strictly inside the other: inner begins with outer and a
// slash (outer being "/" included).
bool StrictlyInside(const StrBuf& inner, const StrBuf& outer) {
  int n = outer.Length();
  if (inner.Length() <= n) return false;
  if (n == 1 && outer[0] == '/') return true;
  if (inner[n] != '/') return false;
  return StrPtr(inner.Text(), n).CaseModeCompareN(outer.Text()) == 0;
}

// The name is one of the path's components.
bool HasComponent(const StrPtr& p, const StrBuf& name) {
  for (const StrBuf& part : StrTools::Pieces(p, '/'))
    if (StrPtr::CaseModeCompare(part.Text(), name.Text()) == 0) return true;
  return false;
}

}  // namespace

PlaceFacts::PlaceFacts(const StrPtr& p, bool atName)
    : path(p),
      lastName(LastNameOf(p)),
      hasDotDot(HasDotDotComponent(p)),
      atName(atName && IsPlainName(lastName)) {}

const PlaceFacts::Status& PlaceFacts::TakeStatus() {
  if (!status) {
    struct stat st;
    bool found =
        (atName ? lstat(path.Text(), &st) : stat(path.Text(), &st)) == 0;
    KnowStatus(found, found ? st.st_dev : 0, found ? st.st_ino : 0,
               found && S_ISDIR(st.st_mode));
  }
  return *status;
}

void PlaceFacts::KnowStatus(bool found, uint64_t dev, uint64_t ino, bool dir) {
  status = Status{found, dir, dev, ino};
}

bool PlaceFacts::Exists() { return TakeStatus().exists; }

bool PlaceFacts::IsDirectory() { return TakeStatus().isDir; }

bool PlaceFacts::SameFileAs(PlaceFacts* other) {
  return Exists() && other->Exists() &&
         status->device == other->status->device &&
         status->inode == other->status->inode;
}

bool PlaceFacts::LastNameIsLiteral() {
  if (!literal) {
    struct stat st;
    literal = IsPlainName(lastName) && !hasDotDot &&
              (atName || lstat(path.Text(), &st) != 0 || !S_ISLNK(st.st_mode));
  }
  return *literal;
}

bool PlaceFacts::DirectoryExists() {
  if (!directoryExists) {
    struct stat st;
    directoryExists = stat(DirectoryPart(path, lastName).Text(), &st) == 0;
  }
  return *directoryExists;
}

const StrBuf& PlaceFacts::Resolved() {
  if (!resolved) resolved = Resolve();
  return *resolved;
}

StrBuf PlaceFacts::Resolve() {
  if (!atName) return ResolvedLocation(path);
  StrBuf resolved = ResolvedLocation(DirectoryPart(path, lastName));
  if (!resolved.HasSuffix("/", 1)) resolved.Append("/");
  resolved.Append(lastName);
  return resolved;
}

bool SamePlace(PlaceFacts* mine, PlaceFacts* theirs) {
  // Two existing files are one when they are one inode; an existing file
  // and a missing one are never one place, unless ".." in the missing path
  // climbs out of directories yet to be made. Only missing places need
  // resolving: a link to nothing may stand in either path, so only a last
  // name known to stay one tells them apart by text.
  if (mine->Exists() && theirs->Exists()) return mine->SameFileAs(theirs);
  if ((mine->Exists() && !theirs->HasDotDot()) ||
      (theirs->Exists() && !mine->HasDotDot()))
    return false;
  const StrBuf& there = theirs->Resolved();
  if (mine->LastNameIsLiteral() &&
      StrPtr::CaseModeCompare(mine->LastName().Text(),
                              LastNameOf(there).Text()) != 0)
    return false;
  return StrPtr::CaseModeCompare(mine->Resolved().Text(), there.Text()) == 0;
}

bool PlaceReaches(PlaceFacts* mine, PlaceFacts* theirs) {
  if (mine->Path().IsEmpty() || theirs->Path().IsEmpty()) return false;
  // Two missing places, mine in a directory that exists: theirs cannot
  // hold mine unless a ".." in it climbs out of a directory yet to be made
  // (m/../d holds d/new once m is made).
  if (!mine->Exists() && !theirs->Exists() && !theirs->HasDotDot() &&
      mine->LastNameIsLiteral() && mine->DirectoryExists())
    return ResolvedHolds(mine->Resolved(), theirs->Resolved());
  if (SamePlace(mine, theirs)) return true;
  // Only a directory holds anything; a missing place may become one, yet
  // a missing place holds nothing that exists, and nothing existing lies
  // inside a missing place (unless ".." climbs out of directories yet to
  // be made).
  bool mayHoldOther = mine->Exists() ? mine->IsDirectory()
                                     : !theirs->Exists() || mine->HasDotDot();
  bool mayLieInOther = theirs->Exists()
                           ? theirs->IsDirectory()
                           : !mine->Exists() || theirs->HasDotDot();
  if (!mayHoldOther && !mayLieInOther) return false;
  // A last name that stays one: what the place holds passes through it.
  // (Two missing places with such a name in an existing directory were
  // told apart above, unless theirs names "..".)
  const StrBuf& there = theirs->Resolved();
  if (mine->LastNameIsLiteral() && !HasComponent(there, mine->LastName()))
    mayHoldOther = false;
  if (!mayHoldOther && !mayLieInOther) return false;
  const StrBuf& here = mine->Resolved();
  return (mayHoldOther && StrictlyInside(there, here)) ||
         (mayLieInOther && StrictlyInside(here, there));
}

bool PlaceInsidePermittedPaths(PlaceFacts* place, const StrPtr& list) {
  if (list.IsEmpty()) return true;
  if (place->HasDotDot()) return false;
  return ResolvedUnderPermittedRoots(place->Resolved(), list);
}

bool ResolvedHolds(const StrBuf& dir, const StrBuf& place) {
  // Folding keeps a name's length: a shorter place lies in nothing longer.
  if (place.Length() < dir.Length()) return false;
  return StrPtr::CaseModeCompare(dir.Text(), place.Text()) == 0 ||
         StrictlyInside(place, dir);
}

}  // namespace q9
