#include "files/pathguard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "files/fileioapple.h"
#include "files/fileioempty.h"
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
                 const std::vector<PlaceId>& chain, const StrBuf& other,
                 const PlaceId* place) {
  if (place) {
    // It, a link to it, or a directory below it.
    if ((name.ownExists && name.own == *place) ||
        (name.followedExists && name.followed == *place) ||
        Contains(chain, *place))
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

// The text of the directory the file's path names its last name in.
StrBuf DirectoryText(const FileSys& f) {
  int n = f.path.Length() - static_cast<int>(strlen(f.AtName()));
  if (n <= 0) return StrBuf(".");
  if (n == 1) return StrBuf("/");
  return StrBuf(StrPtr(f.path.Text(), n - 1));
}

// The held directory's chain of parents, or none when nothing is held.
std::vector<PlaceId> HeldChain(FileSys* f) {
  if (!f->HoldsDirectory()) return {};
  return HeldDirectory::ChainOf(f->AtDirectory());
}

}  // namespace

// The places of the protected files, taken once a call when first needed
// (both halves of an Apple pair are judged against the same ones) and
// never kept between calls: what a path names may change between them.
struct PathGuard::Places {
  bool taken = false;
  std::vector<bool> exists;
  std::vector<PlaceId> places;
};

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
  FileIOApple* pair = dynamic_cast<FileIOApple*>(f);
  if (!pair && AdmitsByName(f)) return true;
  Places places;
  std::vector<PlaceId> chain = HeldChain(f);
  if (!Judge(f, chain, &places)) return false;
  if (!pair) {
    RememberDirectory(f, chain);
    return true;
  }
  // The header half is normally held in the data half's directory.
  FileSys* header = pair->HeaderPart();
  bool sameDirectory = f->HoldsDirectory() && header->HoldsDirectory() &&
                       header->AtDirectory() == f->AtDirectory();
  return Judge(header, sameDirectory ? chain : HeldChain(header), &places);
}

bool PathGuard::Judge(FileSys* f, const std::vector<PlaceId>& chain,
                      Places* places) const {
  // The held bound first: it is the cheapest refusal.
  if (bounded && !chain.empty() && !HeldInside(chain)) return false;
  NamePlaces name;
  if (!chain.empty()) {
    name = PlacesAtName(f);
    TakePlaces(places);
  }
  for (size_t i = 0; i < protectedPaths.size(); ++i) {
    const StrBuf& other = protectedPaths[i];
    if (f->ReachesLocation(other)) return false;
    if (!chain.empty() &&
        HeldReaches(f->AtName(), name, chain, other,
                    places->exists[i] ? &places->places[i] : nullptr))
      return false;
  }
  if (!bounded) return true;
  for (const StrBuf& list : permittedLists)
    if (f->InsidePermittedPaths(list)) return true;
  return false;
}

void PathGuard::TakePlaces(Places* p) const {
  if (p->taken) return;
  p->taken = true;
  for (const StrBuf& other : protectedPaths) {
    PlaceId place;
    p->exists.push_back(PlaceId::Of(other.Text(), &place));
    p->places.push_back(place);
  }
}

// A file in the directory judged last, with the protected places as they
// were: what the whole judgement would find of its name, found from what
// it found of the directory. False when the name needs the whole
// judgement (a link, a directory, a protected place met).
bool PathGuard::AdmitsByName(FileSys* f) const {
  if (!f->HoldsDirectory()) return false;
  known.Refresh(protectedPaths);
  int dirFd = f->AtDirectory();
  PlaceId dirPlace;
  if (!PlaceId::At(dirFd, ".", false, &dirPlace) ||
      !known.IsJudgedDirectory(dirPlace, DirectoryText(*f)))
    return false;
  const char* name = f->AtName();
  struct stat own;
  bool ownExists = fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
  if (ownExists && (S_ISLNK(own.st_mode) || S_ISDIR(own.st_mode))) return false;
  PlaceId ownPlace;
  ownPlace.device = own.st_dev;
  ownPlace.inode = own.st_ino;
  StrBuf here;  // where the missing file would be, once needed
  const std::vector<KnownPlaces::Protected>& protects = known.Paths();
  for (size_t i = 0; i < protects.size(); ++i) {
    const KnownPlaces::Protected& p = protects[i];
    if (p.hasDotDot || (p.exists && p.isDir)) return false;
    if (ownExists && p.exists && ownPlace == p.place) return false;
    if (p.dirExists && p.dirPlace == dirPlace &&
        StrPtr::CaseModeCompare(p.name.Text(), name) == 0)
      return false;
    if (ownExists || p.exists) continue;
    if (here.IsEmpty()) {
      here = known.JudgedResolved();
      if (!(here == "/")) here.Append("/");
      here.Append(name);
    }
    if (MissingPlaceReaches(here, known.Resolved(i))) return false;
  }
  return true;
}

// Keeps the directory of an admitted file as judged, when what was found
// of it holds for every name in it.
void PathGuard::RememberDirectory(FileSys* f,
                                  const std::vector<PlaceId>& chain) const {
  if (!f->HoldsDirectory() || chain.empty()) return;
  StrBuf text = DirectoryText(*f);
  if (HasDotDotComponent(text)) return;
  for (const KnownPlaces::Protected& p : known.Paths())
    if (p.exists && Contains(chain, p.place)) return;
  if (bounded) {
    FileIOEmpty dir;
    dir.path.Set(text);
    bool inside = false;
    for (const StrBuf& list : permittedLists)
      inside = inside || dir.InsidePermittedPaths(list);
    if (!inside) return;
  }
  known.JudgedDirectory(f->AtDirectory(), text, ResolvedLocation(text));
}

bool PathGuard::HeldInside(const std::vector<PlaceId>& chain) const {
  for (const StrBuf& list : permittedLists)
    for (const PlaceId& root : PlaceId::OfList(list))
      if (Contains(chain, root)) return true;
  return false;
}

}  // namespace q9
