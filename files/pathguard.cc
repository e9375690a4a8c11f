#include "files/pathguard.h"

#include <sys/stat.h>

#include <memory>

#include "files/fileioapple.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
#include "files/pathsys.h"

namespace q9 {

namespace {

// What stands at the held name, as itself and with links followed.
struct NamePlaces {
  PlaceId own, followed;
  bool ownExists = false, followedExists = false;
  bool ownIsDir = false, followedIsDir = false;
};

NamePlaces PlacesAtName(FileSys* f) {
  NamePlaces n;
  n.ownExists =
      PlaceId::At(f->AtDirectory(), f->AtName(), false, &n.own, &n.ownIsDir);
  n.followedExists = PlaceId::At(f->AtDirectory(), f->AtName(), true,
                                 &n.followed, &n.followedIsDir);
  return n;
}

// The directory the path names its last name in, and that name.
void SplitPath(const StrPtr& p, StrBuf* dir, StrBuf* name) {
  std::unique_ptr<PathSys> walk(PathSys::Make());
  walk->Set(p);
  if (!walk->UpOneLevel(name)) name->Clear();
  dir->Set(walk->IsEmpty() ? StrPtr(".") : StrPtr(*walk));
}

// The directory at dir, or one of its parents, is the place.
bool ChainOfPathHolds(const StrBuf& dir, const PlaceId& place) {
  std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(dir);
  return held && Contains(HeldDirectory::ChainOf(held->Descriptor()), place);
}

// Whether the held name (name, with the places standing there) or its
// directory (chain, nearest first) is, holds or lies below other.
bool HeldReaches(const char* heldName, const NamePlaces& name,
                 const std::vector<PlaceId>& chain, const StrBuf& other) {
  PlaceId place;
  if (PlaceId::Of(other.Text(), &place)) {
    // It, a link to it, or a directory below it.
    if ((name.ownExists && name.own == place) ||
        (name.followedExists && name.followed == place) ||
        Contains(chain, place))
      return true;
  }
  StrBuf otherDir, otherName;
  SplitPath(other, &otherDir, &otherName);
  // Its name in its directory, whether it exists or not.
  PlaceId dirPlace;
  if (StrPtr::CaseModeCompare(otherName.Text(), heldName) == 0 &&
      PlaceId::Of(otherDir.Text(), &dirPlace) && dirPlace == chain.front())
    return true;
  // A directory holding it.
  return (name.ownIsDir && ChainOfPathHolds(otherDir, name.own)) ||
         (name.followedIsDir && ChainOfPathHolds(otherDir, name.followed));
}

}  // namespace

void PathGuard::Protect(const StrPtr& path) {
  if (!path.IsEmpty()) protectedPaths.emplace_back(path);
}

void PathGuard::Permit(const StrPtr& list) {
  if (list.IsEmpty()) bounded = false;
  permittedLists.emplace_back(list);
}

bool PathGuard::Admits(FileSys* f) const {
  if (!f->HoldDirectory()) {
    struct stat st;
    if (lstat(f->path.Text(), &st) == 0) return false;
  }
  if (!Judge(f)) return false;
  FileIOApple* pair = dynamic_cast<FileIOApple*>(f);
  return !pair || Judge(pair->HeaderPart());
}

bool PathGuard::Judge(FileSys* f) const {
  std::vector<PlaceId> chain;
  NamePlaces name;
  if (f->HoldsDirectory()) {
    chain = HeldDirectory::ChainOf(f->AtDirectory());
    name = PlacesAtName(f);
  }
  for (const StrBuf& other : protectedPaths)
    if (f->ReachesLocation(other) ||
        (!chain.empty() && HeldReaches(f->AtName(), name, chain, other)))
      return false;
  if (!bounded) return true;
  bool insideByPath = false;
  for (const StrBuf& list : permittedLists)
    insideByPath = insideByPath || f->InsidePermittedPaths(list);
  return insideByPath && (chain.empty() || HeldInside(chain));
}

bool PathGuard::HeldInside(const std::vector<PlaceId>& chain) const {
  for (const StrBuf& list : permittedLists)
    for (const PlaceId& root : PlaceId::OfList(list))
      if (Contains(chain, root)) return true;
  return false;
}

}  // namespace q9
