#include "door/pathguard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "files/fileio.h"
#include "files/fileioempty.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
#include "files/linktarget.h"
#include "files/pathsys.h"
#include "files/placefacts.h"
#include "support/error.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// The directory at dir, or one of its parents, is the place.
bool ChainOfPathHolds(const StrBuf& dir, const PlaceId& place) {
  std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(dir);
  return held && Contains(HeldDirectory::ChainOf(held->Descriptor()), place);
}

// Whether heldName in the directory at dirPlace is other's name in its
// directory, whether either exists or not.
bool IsNameOf(const char* heldName, const PlaceId& dirPlace,
              const KnownPlaces::Protected& other) {
  return other.dirExists && other.dirPlace == dirPlace &&
         StrPtr::CaseModeCompare(other.name.Text(), heldName) == 0;
}

// Whether the held name (name, with the places standing there) in the
// directory at dirPlace is, or holds, other: the one test of a name
// against a protected place, for every route. (Whether the directory lies
// below other is a question of its chain: see Judge.)
bool NameReaches(const char* heldName, const NamePlace& name,
                 const PlaceId& dirPlace, const KnownPlaces::Protected& other) {
  bool isFile = name.kind == NamePlace::Kind::File;
  bool ownExists = isFile || name.kind == NamePlace::Kind::Link;
  bool followedExists = isFile || name.leads;
  const PlaceId& followed = isFile ? name.at : name.target;
  bool isDir = name.status & StatIsDir;  // links followed
  // It, or a link to it.
  if (other.exists && ((ownExists && name.at == other.place) ||
                       (followedExists && followed == other.place)))
    return true;
  if (IsNameOf(heldName, dirPlace, other)) return true;
  // A directory holding it.
  return (isFile && isDir && ChainOfPathHolds(other.dir, name.at)) ||
         (!isFile && followedExists && isDir &&
          ChainOfPathHolds(other.dir, followed));
}

// A protected path as the guard saw it this call, led to where the guard
// resolved it while it stands.
class ProtectedFacts : public PlaceFacts {
 public:
  ProtectedFacts(KnownPlaces* known, size_t i)
      : PlaceFacts(known->Paths()[i].path), known(known), index(i) {
    const KnownPlaces::Protected& p = known->Paths()[i];
    KnowStatus(p.exists, p.place.device, p.place.inode, p.isDir);
  }

 private:
  StrBuf Resolve() override { return known->Resolved(index); }

  KnownPlaces* known;
  size_t index;
};

// The names of a path between its slashes, "." and empty ones left out.
std::vector<StrBuf> NamesOf(const StrPtr& p) {
  std::vector<StrBuf> names;
  names.reserve(16);  // a path a server names is seldom deeper
  for (const char *at = p.Text(), *end = p.End(); at < end;) {
    const char* slash = static_cast<const char*>(memchr(at, '/', end - at));
    const char* stop = slash ? slash : end;
    StrPtr name(at, static_cast<int>(stop - at));
    if (!name.IsEmpty() && !(name == ".")) names.emplace_back(name);
    at = stop + 1;
  }
  return names;
}

// The path's last name, or empty when it ends in "/", "." or "..".
StrBuf PlainLastName(const StrPtr& p) {
  StrBuf name = LastNameOf(p);
  return IsPlainName(name) ? name : StrBuf();
}

// The directory the path's first count names lead to ("." or "/" for
// none).
StrBuf JoinedPath(bool absolute, const std::vector<StrBuf>& names,
                  size_t count) {
  StrBuf joined(absolute ? "/" : "");
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined.Append("/");
    joined.Append(names[i]);
  }
  if (joined.IsEmpty()) joined.Set(".");
  return joined;
}

// Whether the directory held by dirFd lies in directories named as the
// first count of names are, the last of them nearest: each level is the
// entry of that name in the level above, not through a link. Anchored:
// the topmost level is the root.
bool HeldUnderNames(int dirFd, const std::vector<StrBuf>& names, size_t count,
                    bool anchored) {
  PlaceId here, named;
  if (!PlaceId::At(dirFd, ".", false, &here)) return false;
  std::shared_ptr<HeldDirectory> level;
  int fd = dirFd;
  for (size_t j = count; j-- > 0;) {
    level = HeldDirectory::OpenIn(fd, "..");
    if (!level) return false;
    fd = level->Descriptor();
    if (!PlaceId::At(fd, names[j].Text(), false, &named) || !(named == here))
      return false;
    PlaceId::At(fd, ".", false, &here);
  }
  return !anchored || (PlaceId::At(fd, "..", false, &named) && named == here);
}

// The text of the directory the file's path names its last name in.
StrBuf DirectoryText(const FileSys& f) {
  return DirectoryPart(f.Path(), StrPtr(f.AtName()));
}

// Where the directory the path names its last name in (text) leads. A
// last name that stays one is the last name its path resolves to, so the
// directory leads where the path does, without it.
StrBuf ResolvedDirectory(PlaceFacts* file, const StrBuf& text) {
  if (file->LastNameIsLiteral()) {
    const StrBuf& whole = file->Resolved();
    int dirLength = whole.Length() - file->LastName().Length() - 1;
    if (dirLength >= 0 && whole[dirLength] == '/' &&
        StrPtr(whole.Text() + dirLength + 1) == file->LastName())
      return dirLength == 0 ? StrBuf("/")
                            : StrBuf(StrPtr(whole.Text(), dirLength));
  }
  return ResolvedLocation(text);
}

// The held directory's chain of parents, or none when nothing is held.
std::vector<PlaceId> HeldChain(FileSys* f) {
  if (!f->HoldsDirectory()) return {};
  return HeldDirectory::ChainOf(f->AtDirectory());
}

// The path of the name in the directory that resolved leads to.
StrBuf ResolvedChild(const StrBuf& resolved, const StrPtr& name) {
  bool root = resolved.Length() == 1 && resolved[0] == '/';
  StrBuf child;
  char* at = child.Alloc(resolved.Length() + !root + name.Length());
  memcpy(at, resolved.Text(), resolved.Length());
  at += resolved.Length();
  if (!root) *at++ = '/';
  memcpy(at, name.Text(), name.Length());
  return child;
}

// The text naming name in the directory text names, as JoinedPath would
// join them.
StrBuf ChildText(const StrBuf& text, const StrBuf& name) {
  return text == "." ? name : ResolvedChild(text, name);
}

// How many names a directory's text, joined as JoinedPath joins them,
// holds ("/" and "." none).
size_t NamesCounted(const StrBuf& text) {
  if (text == "/" || text == ".") return 0;
  size_t slashes = std::count(text.Text(), text.End(), '/');
  return text[0] == '/' ? slashes : slashes + 1;
}

// Whether a directory's open failed though it may stand: for want of a
// descriptor or of permission, say, and not for its absence.
bool FailedStanding(int error) { return error != ENOENT && error != ENOTDIR; }

// The verdict on a directory at dir that could not be held for error.
PathGuard::Verdict Unheld(const StrBuf& dir, int error, Error* e) {
  if (e) {
    errno = error;
    e->SetSystemError("open", dir.Text());
  }
  return PathGuard::Verdict::Failed;
}

// Whether nothing stands at name in the directory dirFd.
bool NothingAt(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

// The directory names of a path, "." and empty ones left out, and whether
// the path is absolute.
struct PathGuard::DirectoryNames {
  // The path and its plain last name (PlainLastName).
  DirectoryNames(const StrPtr& path, const StrBuf& lastName)
      : names(NamesOf(StrPtr(path.Text(), path.Length() - lastName.Length()))),
        absolute(path[0] == '/') {}
  // The directory the first count of them lead to.
  StrBuf Joined(size_t count) const {
    return JoinedPath(absolute, names, count);
  }
  // The length of Joined(count), for count of one or more.
  int JoinedLength(size_t count) const {
    int length = absolute ? 1 : 0;
    for (size_t i = 0; i < count; ++i) length += names[i].Length() + (i > 0);
    return length;
  }
  bool DotDotFrom(size_t first) const {
    for (size_t i = first; i < names.size(); ++i)
      if (names[i] == "..") return true;
    return false;
  }
  std::vector<StrBuf> names;
  bool absolute;
};

void PathGuard::Protect(const StrPtr& path) {
  if (path.IsEmpty()) return;
  protectedPaths.emplace_back(path);
  settingsPlaces.push_back(false);
}

void PathGuard::ProtectSettingsPlaces(const std::vector<StrBuf>& paths) {
  for (const StrBuf& path : paths) {
    Protect(path);
    if (!path.IsEmpty()) settingsPlaces.back() = true;
  }
}

void PathGuard::Permit(const StrPtr& list) {
  if (list.IsEmpty()) bounded = false;
  permittedLists.emplace_back(list);
}

void PathGuard::ProtectSettingsName(const StrPtr& name) {
  settingsParts.clear();
  settingsAnchored = !name.IsEmpty() && name[0] == '/';
  for (StrBuf& part : NamesOf(name)) {
    if (part == "..") {
      // What lies above the climb is any directory's.
      settingsParts.clear();
      settingsAnchored = false;
    } else {
      settingsParts.push_back(std::move(part));
    }
  }
}

PathGuard::Verdict PathGuard::Admit(FileSys* f, Error* e) const {
  StrBuf name = PlainLastName(f->Path());
  if (name.IsEmpty()) return Verdict::NotAName;
  // Once a call, as what a path names may change between calls; every
  // route below (both halves of an Apple pair too) uses this look.
  known.Refresh(protectedPaths);
  StrBuf dirText = DirectoryPart(f->Path(), name);
  if (HoldJudgedDirectory(f, dirText)) return JudgeHeld(f);
  DirectoryNames path(f->Path(), name);
  switch (HoldByDescent(f, path, dirText)) {
    case Descent::Reached:
      return JudgeHeld(f);
    case Descent::Missing:
      return AdmitsMissingByName(f, path, true) ? Verdict::Admitted
                                                : JudgeHeld(f);
    case Descent::None:
      break;
  }
  if (!f->HoldDirectory()) {
    if (FailedStanding(errno)) return Unheld(dirText, errno, e);
    struct stat st;
    if (lstat(f->Path().Text(), &st) == 0) return Verdict::Outside;
    StrBuf failed;
    if (!HoldNearestAboveParent(f, path, &failed) && !failed.IsEmpty() &&
        FailedStanding(errno))
      return Unheld(failed, errno, e);
    if (AdmitsMissingByName(f, path)) return Verdict::Admitted;
  }
  return JudgeHeld(f);
}

PathGuard::Verdict PathGuard::JudgeHeld(FileSys* f) const {
  FileSys* header = f->HeaderPart();
  if (SettingsNameHeld(f) || (header && SettingsNameHeld(header)))
    return Verdict::SettingsName;
  if (!header && AdmitsByName(f)) return Verdict::Admitted;
  std::vector<PlaceId> chain = HeldChain(f);
  PlaceFacts own(f->Path());
  Verdict verdict = Judge(f, chain, &own);
  if (verdict != Verdict::Admitted) return verdict;
  if (!header) {
    RememberDirectory(f, chain, &own);
    return Verdict::Admitted;
  }
  // The header half is normally held in the data half's directory.
  bool sameDirectory = f->HoldsDirectory() && header->HoldsDirectory() &&
                       header->AtDirectory() == f->AtDirectory();
  PlaceFacts headerOwn(header->Path());
  return Judge(header, sameDirectory ? chain : HeldChain(header), &headerOwn);
}

bool PathGuard::SettingsNameHeld(FileSys* f) const {
  if (settingsParts.empty() || !f->HoldsDirectory()) return false;
  // The last name itself, or a directory it is read through.
  for (size_t i = 0; i < settingsParts.size(); ++i)
    if (StrPtr::CaseModeCompare(settingsParts[i].Text(), f->AtName()) == 0 &&
        HeldUnderNames(f->AtDirectory(), settingsParts, i, settingsAnchored))
      return true;
  return false;
}

// The directory judged last, held again for a file whose path names it
// now: one look at the path instead of opening the directory anew.
bool PathGuard::HoldJudgedDirectory(FileSys* f, const StrPtr& dirText) const {
  if (f->HeaderPart()) return false;
  const KnownPlaces::Judged* dir = known.JudgedNamed(dirText);
  if (!dir) return false;
  f->HoldDirectoryAt(dir->dir);
  return true;
}

PathGuard::Descent PathGuard::HoldByDescent(FileSys* f,
                                            const DirectoryNames& path,
                                            const StrBuf& dirText) const {
  size_t want = path.names.size();
  if (f->HeaderPart() || want == 0 || path.DotDotFrom(0) ||
      path.JoinedLength(want) != dirText.Length())
    return Descent::None;
  // The text is its names joined, so each level's text is a prefix of it.
  // The file's directory itself was looked for by its text already.
  const KnownPlaces::Judged* dir = known.JudgedLeadingTo(dirText);
  if (!dir) return Descent::None;
  size_t have = NamesCounted(dir->text);
  if (want - have > 1 && HoldBelow(f, *dir, path, dirText, have))
    return Descent::Reached;
  for (; have < want; ++have) {
    const char* level = path.names[have].Text();
    std::shared_ptr<HeldDirectory> next =
        HeldDirectory::OpenIn(dir->dir->Descriptor(), level);
    if (!next && errno == ENOENT) {
      // Held nowhere, so that it acts nowhere until the rest is made.
      f->HoldDirectoryAt(nullptr);
      f->KeepNearestDirectory(dir->dir, static_cast<int>(have));
      return Descent::Missing;
    }
    PlaceId place;
    StrBuf resolved;
    if (!next || !PlaceId::At(next->Descriptor(), ".", false, &place) ||
        !DirectoryClearIn(*dir, level, place, &resolved))
      return Descent::None;
    StrPtr text(dirText.Text(), path.JoinedLength(have + 1));
    dir = known.RememberJudgedDirectory(std::move(next), place, text,
                                        std::move(resolved));
  }
  f->HoldDirectoryAt(dir->dir);
  return Descent::Reached;
}

bool PathGuard::HoldNearestDirectory(FileSys* f, const DirectoryNames& path,
                                     StrBuf* failed) const {
  return HoldNearestOf(f, path, path.names.size(), failed);
}

bool PathGuard::HoldNearestAboveParent(FileSys* f, const DirectoryNames& path,
                                       StrBuf* failed) const {
  return !path.names.empty() &&
         HoldNearestOf(f, path, path.names.size() - 1, failed);
}

bool PathGuard::HoldNearestOf(FileSys* f, const DirectoryNames& path,
                              size_t deepest, StrBuf* failed) const {
  for (size_t have = deepest;; --have) {
    StrBuf text = path.Joined(have);
    // A judged directory is held again as it is, to be known as judged.
    const KnownPlaces::Judged* judged = known.JudgedNamed(text);
    std::shared_ptr<HeldDirectory> dir =
        judged ? judged->dir : HeldDirectory::Open(text);
    if (dir) {
      f->KeepNearestDirectory(std::move(dir), static_cast<int>(have));
      return true;
    }
    if (have == 0 || FailedStanding(errno)) {
      *failed = std::move(text);
      return false;
    }
  }
}

bool PathGuard::AdmitsMissingByName(FileSys* f, const DirectoryNames& path,
                                    bool seenMissing) const {
  const std::shared_ptr<HeldDirectory>& nearest = f->NearestDirectory();
  if (!nearest || f->HeaderPart()) return false;
  size_t have = static_cast<size_t>(f->NearestDirectoryNames());
  if (have >= path.names.size() || path.DotDotFrom(have)) return false;
  const KnownPlaces::Judged* dir =
      known.JudgedAt(nearest->Descriptor(), path.Joined(have));
  const char* first = path.names[have].Text();
  if (!dir || !NameClearIn(*dir, first, NamePlace::Missing()) ||
      (!seenMissing && !NothingAt(nearest->Descriptor(), first)))
    return false;
  // Nothing stands at the name: the file has no directory to hold yet.
  f->NoteAdmittedPlace(NamePlace::Missing());
  return true;
}

PathGuard::Verdict PathGuard::MakeDirectories(FileSys* f, MadeDirectories* made,
                                              Error* e) const {
  StrBuf lastName = PlainLastName(f->Path());
  if (lastName.IsEmpty()) return Verdict::NotAName;
  DirectoryNames path(f->Path(), lastName);
  const std::vector<StrBuf>& names = path.names;
  known.Refresh(protectedPaths);
  StrBuf failed;
  if (!f->NearestDirectory() && !HoldNearestDirectory(f, path, &failed)) {
    e->SetSystemError("open", failed.Text());
    return Verdict::Outside;
  }
  std::shared_ptr<HeldDirectory> at = f->NearestDirectory();
  size_t have = static_cast<size_t>(f->NearestDirectoryNames());
  if (have > names.size()) {
    errno = EINVAL;
    e->SetSystemError("open", path.Joined(names.size()).Text());
    return Verdict::Outside;
  }
  // A directory the system could not name by its path is not made.
  StrBuf whole = path.Joined(names.size());
  if (whole.Length() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    e->SetSystemError("mkdir", whole.Text());
    return Verdict::Outside;
  }
  // The directory the missing ones are made in is judged once for all of
  // them: each is made in a judged directory then.
  StrBuf atText = path.Joined(have);
  if (!known.JudgedAt(at->Descriptor(), atText)) RememberHeld(at, atText);
  for (size_t i = have; i < names.size(); ++i) {
    StrBuf dirPath = ChildText(atText, names[i]);
    std::shared_ptr<HeldDirectory> next;
    if (names[i] == "..") {
      next = HeldDirectory::OpenIn(at->Descriptor(), "..");
    } else {
      Verdict verdict = MakeJudged(at, atText, names[i], dirPath, made, &next);
      if (verdict != Verdict::Admitted) {
        made->RemoveAll();
        return verdict;
      }
    }
    if (!next) {
      e->SetSystemError("mkdir", dirPath.Text());
      made->RemoveAll();
      return Verdict::Outside;
    }
    at = std::move(next);
    atText = std::move(dirPath);
  }
  f->HoldDirectoryAt(std::move(at));
  Verdict verdict = JudgeHeld(f);
  if (verdict != Verdict::Admitted) made->RemoveAll();
  return verdict;
}

PathGuard::Verdict PathGuard::MakeJudged(
    const std::shared_ptr<HeldDirectory>& at, const StrBuf& atText,
    const StrBuf& name, const StrBuf& path, MadeDirectories* made,
    std::shared_ptr<HeldDirectory>* next) const {
  const KnownPlaces::Judged* dir = known.JudgedAt(at->Descriptor(), atText);
  bool byName = dir && NameClearIn(*dir, name.Text(), NamePlace::Missing());
  if (!byName) {
    Verdict verdict = JudgeLevel(at, path);
    if (verdict != Verdict::Admitted) return verdict;
  }
  PlaceId place;
  *next = made->MakeIn(at, name, &place);
  if (!*next || !byName) return Verdict::Admitted;
  // One that stood there already is judged as the one made is: by what
  // it is as a name in the judged directory. A protected directory, or
  // one holding a protected file, moved in under the name since it was
  // made is not the one made.
  StrBuf resolved;
  if ((place == PlaceId() &&
       !PlaceId::At((*next)->Descriptor(), ".", false, &place)) ||
      !DirectoryClearIn(*dir, name.Text(), place, &resolved))
    return JudgeLevel(at, path);
  known.RememberJudgedDirectory(*next, place, path, std::move(resolved));
  return Verdict::Admitted;
}

PathGuard::Verdict PathGuard::JudgeLevel(
    const std::shared_ptr<HeldDirectory>& at, const StrBuf& path) const {
  FileIOEmpty probe;
  probe.SetPath(path);
  probe.HoldDirectoryAt(at);
  PlaceFacts probeOwn(probe.Path());
  return Judge(&probe, HeldDirectory::ChainOf(at->Descriptor()), &probeOwn);
}

PathGuard::Verdict PathGuard::Judge(FileSys* f,
                                    const std::vector<PlaceId>& chain,
                                    PlaceFacts* own) const {
  // The held bound first: it is the cheapest refusal.
  if (bounded && !chain.empty() && !HeldInside(chain)) return Verdict::Outside;
  NamePlace name = NamePlace::Missing();
  if (!chain.empty()) name = NamePlace::At(f->AtDirectory(), f->AtName());
  const std::vector<KnownPlaces::Protected>& protects = known.Paths();
  for (size_t i = 0; i < protects.size(); ++i) {
    const KnownPlaces::Protected& p = protects[i];
    ProtectedFacts other(&known, i);
    if (PlaceReaches(own, &other) ||
        (!chain.empty() && ((p.exists && Contains(chain, p.place)) ||
                            NameReaches(f->AtName(), name, chain.front(), p))))
      return settingsPlaces[i] ? Verdict::SettingsName : Verdict::Outside;
  }
  if (bounded && !AnyListHolds(own)) return Verdict::Outside;
  // What was judged at the name is what the file may open: a file whose
  // directories are missing has nothing there yet.
  f->NoteAdmittedPlace(name);
  return Verdict::Admitted;
}

bool PathGuard::AnyListHolds(PlaceFacts* own) const {
  for (const StrBuf& list : permittedLists)
    if (PlaceInsidePermittedPaths(own, list)) return true;
  return false;
}

bool PathGuard::AdmitsByName(FileSys* f) const {
  if (!f->HoldsDirectory()) return false;
  int dirFd = f->AtDirectory();
  const KnownPlaces::Judged* dir = known.JudgedAt(dirFd, DirectoryText(*f));
  if (!dir) return false;
  NamePlace at = NamePlace::At(dirFd, f->AtName());
  if (at.kind == NamePlace::Kind::Missing && errno != ENOENT) return false;
  if (!NameClearIn(*dir, f->AtName(), at)) return false;
  f->NoteAdmittedPlace(at);
  return true;
}

bool PathGuard::NameClearIn(const KnownPlaces::Judged& dir, const char* name,
                            const NamePlace& at) const {
  bool own = at.kind != NamePlace::Kind::Missing;
  if (at.kind == NamePlace::Kind::Link || (at.status & StatIsDir)) return false;
  StrBuf here;  // where the missing name would be, once needed
  const std::vector<KnownPlaces::Protected>& protects = known.Paths();
  for (size_t i = 0; i < protects.size(); ++i) {
    const KnownPlaces::Protected& p = protects[i];
    if (p.hasDotDot || (p.exists && p.isDir)) return false;
    if (NameReaches(name, at, dir.place, p)) return false;
    if (own || p.exists) continue;
    // Two missing places: the name may become a directory holding it.
    if (here.IsEmpty()) here = ResolvedChild(dir.resolved, StrPtr(name));
    if (ResolvedHolds(here, known.Resolved(i))) return false;
  }
  return true;
}

bool PathGuard::HoldBelow(FileSys* f, const KnownPlaces::Judged& dir,
                          const DirectoryNames& path, const StrBuf& dirText,
                          size_t have) const {
  for (const KnownPlaces::Protected& p : known.Paths()) {
    if (p.exists && p.isDir) return false;
    for (size_t i = have; i < path.names.size(); ++i)
      if (StrPtr::CaseModeCompare(p.name.Text(), path.names[i].Text()) == 0)
        return false;
  }
  // The text after the judged directory's and its slash.
  const char* below = dirText.Text() + path.JoinedLength(have) + (have > 0);
  std::shared_ptr<HeldDirectory> held =
      HeldDirectory::OpenBelow(dir.dir->Descriptor(), below);
  PlaceId place;
  if (!held || !PlaceId::At(held->Descriptor(), ".", false, &place))
    return false;
  StrBuf resolved = ResolvedChild(dir.resolved, StrPtr(below));
  if (!PlaceClear(place, resolved)) return false;
  const KnownPlaces::Judged* judged = known.RememberJudgedDirectory(
      std::move(held), place, dirText, std::move(resolved));
  f->HoldDirectoryAt(judged->dir);
  return true;
}

bool PathGuard::DirectoryClearIn(const KnownPlaces::Judged& dir,
                                 const char* name, const PlaceId& place,
                                 StrBuf* resolved) const {
  if (!IsPlainName(StrPtr(name))) return false;
  for (const KnownPlaces::Protected& p : known.Paths())
    if (IsNameOf(name, dir.place, p)) return false;
  // No link on the way and no "..": where the judged directory leads, and
  // the name.
  *resolved = ResolvedChild(dir.resolved, StrPtr(name));
  return PlaceClear(place, *resolved);
}

bool PathGuard::PlaceClear(const PlaceId& place, const StrBuf& resolved) const {
  const std::vector<KnownPlaces::Protected>& protects = known.Paths();
  for (size_t i = 0; i < protects.size(); ++i) {
    const KnownPlaces::Protected& p = protects[i];
    if (p.hasDotDot || (p.exists && p.place == place) ||
        (p.dirExists && p.dirPlace == place) ||
        ResolvedHolds(resolved, known.Resolved(i)))
      return false;
  }
  return true;
}

// Keeps the directory of an admitted file (own, the facts of its path) as
// judged, when what was found of it holds for every name in it.
void PathGuard::RememberDirectory(FileSys* f, const std::vector<PlaceId>& chain,
                                  PlaceFacts* own) const {
  if (!f->HoldsDirectory() || chain.empty()) return;
  StrBuf text = DirectoryText(*f);
  if (!MayRemember(chain, text)) return;
  StrBuf resolved = ResolvedDirectory(own, text);
  if (!ResolvedPermitted(resolved)) return;
  bool literal = resolved == text;
  known.RememberJudgedDirectory(f->AtDirectory(), text, std::move(resolved));
  if (literal) RememberLeadingDirectories(f->AtDirectory(), chain, text);
}

void PathGuard::RememberLeadingDirectories(int dirFd,
                                           const std::vector<PlaceId>& chain,
                                           const StrBuf& text) const {
  std::vector<StrBuf> names = NamesOf(text);
  // A text naming as many levels as the chain climbs (the root is the
  // chain's last): each leading directory of the text is the parent the
  // chain found there.
  if (names.size() + 1 != chain.size()) return;
  size_t outermost = OutermostInside(chain, names);
  std::shared_ptr<HeldDirectory> level;
  for (size_t up = 1; up <= outermost; ++up) {
    level = HeldDirectory::OpenIn(level ? level->Descriptor() : dirFd, "..");
    PlaceId place;
    if (!level || !PlaceId::At(level->Descriptor(), ".", false, &place) ||
        !(place == chain[up]))
      return;
    StrBuf leading = JoinedPath(true, names, names.size() - up);
    known.RememberJudgedDirectory(level, place, leading, leading);
  }
}

size_t PathGuard::OutermostInside(const std::vector<PlaceId>& chain,
                                  const std::vector<StrBuf>& names) const {
  if (!bounded) return chain.size() - 1;
  // The permitted root farthest up the chain; the directories below it
  // lie inside it, by their text too when the root's text holds them.
  size_t outermost = 0;
  for (const StrBuf& list : permittedLists)
    for (const PlaceId& root : PlaceId::OfList(list))
      for (size_t up = outermost + 1; up < chain.size(); ++up)
        if (chain[up] == root) outermost = up;
  while (outermost > 0 &&
         !ResolvedPermitted(JoinedPath(true, names, names.size() - outermost)))
    --outermost;
  return outermost;
}

void PathGuard::RememberHeld(const std::shared_ptr<HeldDirectory>& dir,
                             const StrBuf& text) const {
  std::vector<PlaceId> chain = HeldDirectory::ChainOf(dir->Descriptor());
  if (chain.empty() || (bounded && !HeldInside(chain)) ||
      !MayRemember(chain, text))
    return;
  StrBuf resolved = ResolvedLocation(text);
  if (ResolvedPermitted(resolved))
    known.RememberJudgedDirectory(dir, chain.front(), text,
                                  std::move(resolved));
}

bool PathGuard::MayRemember(const std::vector<PlaceId>& chain,
                            const StrBuf& text) const {
  if (HasDotDotComponent(text)) return false;
  for (const KnownPlaces::Protected& p : known.Paths())
    if (p.exists && Contains(chain, p.place)) return false;
  return true;
}

bool PathGuard::ResolvedPermitted(const StrBuf& resolved) const {
  if (!bounded) return true;
  // No list is empty here, and the text resolved names no "..".
  for (const StrBuf& list : permittedLists)
    if (ResolvedUnderPermittedRoots(resolved, list)) return true;
  return false;
}

bool PathGuard::HeldInside(const std::vector<PlaceId>& chain) const {
  for (const StrBuf& list : permittedLists)
    for (const PlaceId& root : PlaceId::OfList(list))
      if (Contains(chain, root)) return true;
  return false;
}

bool PathGuard::AdmitsWalk(const HeldDirectory& dir) const {
  std::vector<PlaceId> chain = HeldDirectory::ChainOf(dir.Descriptor());
  if (chain.empty() || (bounded && !HeldInside(chain))) return false;
  for (const PlaceId& place : ProtectedPlaces())
    if (Contains(chain, place)) return false;
  return true;
}

std::vector<PlaceId> PathGuard::ProtectedPlaces() const {
  known.Refresh(protectedPaths);
  std::vector<PlaceId> existing;
  for (const KnownPlaces::Protected& p : known.Paths())
    if (p.exists) existing.push_back(p.place);
  return existing;
}

bool PathGuard::AdmitsEntry(int dirFd, const char* name,
                            const NamePlace& at) const {
  if (at.kind == NamePlace::Kind::Missing) return true;
  std::vector<PlaceId> places = ProtectedPlaces();
  if (Contains(places, at.at) || (at.leads && Contains(places, at.target)))
    return false;
  if (at.kind != NamePlace::Kind::Link) return true;
  return AdmitsLink(dirFd, name, at.leads ? &at.target : nullptr);
}

bool PathGuard::AdmitsLink(int dirFd, const char* name,
                           const PlaceId* leadsTo) const {
  if (!bounded) return true;
  StrBuf target;
  if (!ReadLinkTarget(dirFd, name, &target)) return false;
  StrBuf targetDir, targetName;
  SplitPath(target, &targetDir, &targetName);
  HeldDirectory held(
      openat(dirFd, targetDir.Text(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (held.Descriptor() < 0) return false;
  struct stat st;
  const char* last = targetName.IsEmpty() ? "." : targetName.Text();
  bool seen = fstatat(held.Descriptor(), last, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (seen && S_ISLNK(st.st_mode)) return false;
  if (leadsTo && !(seen && PlaceId::OfStatus(st) == *leadsTo)) return false;
  return HeldInside(HeldDirectory::ChainOf(held.Descriptor()));
}

}  // namespace q9
