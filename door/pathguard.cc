#include "door/pathguard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "files/fileio.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
#include "files/linklead.h"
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

// Whether the name is "." or "..", told without measuring a C string.
bool IsDot(const StrPtr& name) { return name.Length() == 1 && name[0] == '.'; }
bool IsDotDot(const StrPtr& name) {
  return name.Length() == 2 && name[0] == '.' && name[1] == '.';
}

// Whether a directory's open failed though it may stand: for want of a
// descriptor or of permission, say, and not for its absence.
bool FailedStanding(int error) { return error != ENOENT && error != ENOTDIR; }

// What stands at a level reached, as the rule judges places: a directory,
// at the place it was made at (when given) or is at now.
bool LevelPlace(const HeldDirectory& level, NamePlace* at) {
  at->kind = NamePlace::Kind::File;
  at->status = StatExists | StatIsDir;
  return !(at->at == PlaceId()) ||
         PlaceId::At(level.Descriptor(), ".", false, &at->at);
}

// The verdict on a directory at dir that could not be held for error.
PathGuard::Verdict Unheld(const StrPtr& dir, int error, Error* e) {
  if (e) {
    StrBuf text(dir);
    errno = error;
    e->SetSystemError("open", text.Text());
  }
  return PathGuard::Verdict::Failed;
}

// Whether nothing stands at name in the directory dirFd.
bool NothingAt(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

// A server's path taken apart: its last name and the text of the
// directory it names that name in, found at once, and that directory's
// names ("." and empty ones left out), each also a C string in a copy of
// the path, found the first time they are asked for (a file in a directory
// remembered by its text needs none). The copy and the names are kept in
// the guard's buffers, which the next path reuses.
class PathGuard::Route {
 public:
  // The path's text ends in a NUL, as a StrBuf's does: its last name is a
  // C string where it stands. The route views it: it must outlive the
  // route, so a temporary is refused.
  Route(StrBuf&& path, RouteBuffers* buffers) = delete;
  Route(const StrBuf& path, RouteBuffers* buffers)
      : path(path), buffers(*buffers) {
    const char* lastSlash = static_cast<const char*>(
        memrchr(path.Text(), '/', static_cast<size_t>(path.Length())));
    start = lastSlash ? static_cast<int>(lastSlash - path.Text()) + 1 : 0;
    dirText = start == 0   ? StrPtr(".")
              : start == 1 ? StrPtr("/")
                           : StrPtr(path.Text(), start - 1);
    name = StrPtr(path.Text() + start, path.Length() - start);
    absolute = start > 0 && path[0] == '/';
  }

  const StrPtr& Path() const { return path; }
  // The path ends in a plain name.
  bool HasName() const { return IsPlainName(name); }
  const char* Name() const { return name.Text(); }
  // The directory it names its last name in, as written ("." for none).
  const StrPtr& DirText() const { return dirText; }
  // The same, ended by a NUL for the system.
  StrPtr DirPath() const {
    return StrPtr(TakenApart().texts.data() + path.Length() + 1,
                  dirText.Length());
  }
  size_t Levels() const { return Names().size(); }
  const char* Level(size_t i) const {
    return TakenApart().texts.data() + (Names()[i].Text() - path.Text());
  }
  // Whether a ".." is among the names from first (0) up to count.
  bool DotDotIn(size_t count, size_t first = 0) const {
    for (size_t i = first; i < count; ++i)
      if (IsDotDot(Names()[i])) return true;
    return false;
  }
  // Its directory text is its names joined, with no "..": every
  // directory on the way is named by a prefix of it.
  bool Plain() const {
    return !DotDotIn(Levels()) && JoinedLength(Levels()) == dirText.Length();
  }
  // The directory the first count of names lead to ("/" or "." for none).
  StrBuf Joined(size_t count) const {
    StrBuf joined(absolute ? "/" : "");
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) joined.Append("/");
      joined.Append(Names()[i]);
    }
    if (joined.IsEmpty()) joined.Set(".");
    return joined;
  }
  // For a plain path: the names below the first have of them, as one
  // relative text.
  const char* Below(size_t have) const {
    return DirPath().Text() + JoinedLength(have) + (have > 0);
  }
  // For a plain path: how many names lead to the directory text names,
  // a prefix of its own.
  size_t NamesIn(const StrPtr& text) const {
    // "." is no name of the path's: a relative path starts below it.
    if (!absolute && IsDot(text)) return 0;
    // The joined length grows a name at a time, so a deep path costs its
    // length once.
    int length = absolute ? 1 : 0;
    size_t count = 0;
    for (; count < Levels(); ++count) {
      length += Names()[count].Length() + (count > 0);
      if (length > text.Length()) break;
    }
    return count;
  }

 private:
  int JoinedLength(size_t count) const {
    int length = absolute ? 1 : 0;
    for (size_t i = 0; i < count; ++i) length += Names()[i].Length() + (i > 0);
    return length;
  }
  // The directory's names, views of the path.
  const std::vector<StrPtr>& Names() const { return TakenApart().levels; }
  // The buffers, filled on the first call: the path with the slashes
  // ending its directory's names made NULs, then the directory's text as
  // written; and the names.
  const RouteBuffers& TakenApart() const {
    if (!takenApart) TakeApart();
    return buffers;
  }
  void TakeApart() const {
    std::string& texts = buffers.texts;
    texts.assign(path.Text(), path.Length());
    texts.push_back('\0');
    texts.append(dirText.Text(), dirText.Length());
    buffers.levels.clear();
    for (int at = 0; at < start;) {
      // The directory part ends in a slash: every name there ends at one.
      const char* slash = static_cast<const char*>(
          memchr(path.Text() + at, '/', static_cast<size_t>(start - at)));
      int stop = static_cast<int>(slash - path.Text());
      texts[stop] = '\0';
      StrPtr level(path.Text() + at, stop - at);
      if (!level.IsEmpty() && !IsDot(level)) buffers.levels.push_back(level);
      at = stop + 1;
    }
    takenApart = true;
  }

  StrPtr path;
  RouteBuffers& buffers;
  int start = 0;  // where the last name starts
  StrPtr name, dirText;
  bool absolute = false;
  mutable bool takenApart = false;
};

void PathGuard::Protect(const StrPtr& path) {
  if (path.IsEmpty()) return;
  protectedPaths.emplace_back(path);
  settingsPlaces.push_back(false);
  known.Watch(protectedPaths);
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
  StrBuf path = f->Path();
  Route route(path, &routeBuffers);
  if (!route.HasName()) return Verdict::NotAName;
  // Once a call, as what a path names may change between calls; every
  // route below (both halves of an Apple pair too) uses this look.
  known.Refresh();
  Stand at;
  at.dir = f->HeaderPart() ? nullptr : known.DeepestJudged(route.DirText());
  if (!at.dir && !f->HeaderPart() && route.DirText().Length() >= PATH_MAX &&
      route.Plain())
    at.dir = RememberLongest(route);
  if (!at.dir) return AdmitWhole(f, route, e);
  at.held = at.dir->dir;
  // The file's own directory judged: no level lies between.
  if (at.dir->text == route.DirText())
    return JudgeName(f, route, at.held, at.dir);
  if (!route.Plain()) return AdmitWhole(f, route, e);
  at.have = route.NamesIn(at.dir->text);
  Verdict verdict = Verdict::Admitted;
  switch (Descend(route, &at, nullptr, &verdict, e)) {
    case Descent::Reached:
      return JudgeName(f, route, at.held, at.dir);
    case Descent::Missing:
      // Held nowhere, so that it acts nowhere until the rest is made.
      f->HoldDirectoryAt(nullptr);
      f->KeepNearestDirectory(at.held, static_cast<int>(at.have));
      if (!Clear(*at.dir, route.Level(at.have), NamePlace::Missing()))
        return JudgeWhole(f, route, nullptr, NamePlace::Missing());
      f->NoteAdmittedPlace(NamePlace::Missing());
      return Verdict::Admitted;
    default:
      return AdmitWhole(f, route, e);
  }
}

PathGuard::Verdict PathGuard::MakeDirectories(FileSys* f, MadeDirectories* made,
                                              Error* e) const {
  StrBuf path = f->Path();
  Route route(path, &routeBuffers);
  if (!route.HasName()) return Verdict::NotAName;
  known.Refresh();
  Stand at;
  at.held = f->NearestDirectory();
  at.have = static_cast<size_t>(f->NearestDirectoryNames());
  StrBuf failed;
  if (!at.held) at.held = HoldNearest(route, route.Levels(), &at.have, &failed);
  if (!at.held) {
    e->SetSystemError("open", failed.Text());
    return Verdict::Outside;
  }
  StrBuf whole = route.Joined(route.Levels());
  if (at.have > route.Levels()) {
    errno = EINVAL;
    e->SetSystemError("open", whole.Text());
    return Verdict::Outside;
  }
  // A directory the system could not name by its path is not made.
  if (whole.Length() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    e->SetSystemError("mkdir", whole.Text());
    return Verdict::Outside;
  }
  // The directory the missing ones are made in is judged once for all of
  // them: each is made in a judged directory then.
  at.dir = known.JudgedAt(at.held->Descriptor(), route.Joined(at.have));
  if (!at.dir) at.dir = RememberHeld(at.held, route, at.have);
  Verdict verdict = Verdict::Admitted;
  if (Descend(route, &at, made, &verdict, e) == Descent::Reached)
    verdict = JudgeName(f, route, at.held, at.dir);
  if (verdict != Verdict::Admitted) made->RemoveAll();
  return verdict;
}

PathGuard::Descent PathGuard::Descend(const Route& route, Stand* at,
                                      MadeDirectories* made, Verdict* verdict,
                                      Error* e) const {
  if (!made && route.Levels() - at->have > 1 && DescendInOneCall(route, at))
    return Descent::Reached;
  while (at->have < route.Levels()) {
    Descent step = Step(route, at, made, verdict, e);
    if (step != Descent::Reached) return step;
  }
  return Descent::Reached;
}

bool PathGuard::DescendInOneCall(const Route& route, Stand* at) const {
  // The levels between are not judged: none may be a protected place, nor
  // bear a protected path's last name.
  for (const KnownPlaces::Protected& p : known.Paths()) {
    if (p.exists && p.isDir) return false;
    for (size_t i = at->have; i < route.Levels(); ++i)
      if (StrPtr::CaseModeCompare(p.name.Text(), route.Level(i)) == 0)
        return false;
  }
  const char* below = route.Below(at->have);
  std::shared_ptr<HeldDirectory> held =
      HeldDirectory::OpenBelow(at->held->Descriptor(), below);
  NamePlace level;
  StrBuf here;
  if (!held || !LevelPlace(*held, &level) ||
      !Clear(*at->dir, below, level, &here))
    return false;
  at->dir = known.RememberJudgedDirectory(std::move(held), level.at,
                                          route.DirText(), std::move(here));
  at->held = at->dir->dir;
  at->have = route.Levels();
  return true;
}

PathGuard::Descent PathGuard::Step(const Route& route, Stand* at,
                                   MadeDirectories* made, Verdict* verdict,
                                   Error* e) const {
  const char* name = route.Level(at->have);
  StrBuf text = route.Joined(at->have + 1);
  // ".." (met only while making) leaves what was judged behind.
  bool dotDot = StrPtr(name) == "..";
  std::shared_ptr<HeldDirectory> next;
  // Making, a name is judged before it is made (or found standing): by the
  // rule in a judged directory, else whole, and then not again.
  bool judgedWhole = false;
  NamePlace level;
  if (made && !dotDot) {
    if (!at->dir || !Clear(*at->dir, name, NamePlace::Missing())) {
      *verdict = JudgeLevel(at->held, text, name);
      if (*verdict != Verdict::Admitted) return Descent::Refused;
      judgedWhole = true;
    }
    next = made->MakeIn(at->held, StrPtr(name), &level.at);
  } else {
    next = HeldDirectory::OpenIn(at->held->Descriptor(), name);
    if (!next && errno == ENOENT && !made) return Descent::Missing;
  }
  if (!next) {
    if (!made) return Descent::None;
    e->SetSystemError("mkdir", text.Text());
    *verdict = Verdict::Outside;
    return Descent::Refused;
  }
  StrBuf here;
  if (!judgedWhole && !dotDot && at->dir && LevelPlace(*next, &level) &&
      Clear(*at->dir, name, level, &here)) {
    at->dir = known.RememberJudgedDirectory(std::move(next), level.at, text,
                                            std::move(here));
    at->held = at->dir->dir;
  } else {
    if (!made) return Descent::None;
    if (!judgedWhole && !dotDot) {
      *verdict = JudgeLevel(at->held, text, name);
      if (*verdict != Verdict::Admitted) return Descent::Refused;
    }
    at->dir = nullptr;
    at->held = std::move(next);
  }
  ++at->have;
  return Descent::Reached;
}

bool PathGuard::Clear(const KnownPlaces::Judged& dir, const char* name,
                      const NamePlace& at, StrBuf* here) const {
  if (at.kind == NamePlace::Kind::Link) return false;
  bool missing = at.kind == NamePlace::Kind::Missing;
  bool isDir = !missing && (at.status & StatIsDir);
  // Where the name leads, as text: only a directory or a missing name is
  // asked whether it holds anything.
  StrBuf leads;
  if (isDir || missing) leads = ResolvedChild(dir.resolved, StrPtr(name));
  for (const KnownPlaces::Protected& p : known.Paths()) {
    // What the rule cannot tell: a protected path naming "..", a directory
    // that may be a protected file's own, a file wherever a protected
    // place is a directory.
    if (p.hasDotDot ||
        (isDir ? p.dirExists && p.dirPlace == at.at : p.exists && p.isDir))
      return false;
  }
  if (ReachesAny(Reach::Entry(at, name, dir.place, leads))) return false;
  if (here)
    *here = leads.IsEmpty() ? ResolvedChild(dir.resolved, StrPtr(name))
                            : std::move(leads);
  return true;
}

PathGuard::Verdict PathGuard::JudgeName(
    FileSys* f, const Route& route, const std::shared_ptr<HeldDirectory>& held,
    const KnownPlaces::Judged* dir) const {
  f->HoldDirectoryAt(held);
  int dirFd = held->Descriptor();
  FileSys* header = f->HeaderPart();
  if (SettingsNameHeld(dirFd, route.Name()) ||
      (header && SettingsNameHeld(dirFd, header->AtName())))
    return Verdict::SettingsName;
  NamePlace at = NamePlace::At(dirFd, route.Name());
  bool looked = at.kind != NamePlace::Kind::Missing || errno == ENOENT;
  if (dir && !header && looked && !(at.status & StatIsDir) &&
      Clear(*dir, route.Name(), at)) {
    f->NoteAdmittedPlace(at);
    return Verdict::Admitted;
  }
  return JudgeWhole(f, route, held, at);
}

PathGuard::Verdict PathGuard::AdmitWhole(FileSys* f, const Route& route,
                                         Error* e) const {
  std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(route.DirPath());
  if (held) return JudgeName(f, route, held, nullptr);
  int error = errno;
  // Held nowhere: it acts nowhere.
  f->HoldDirectoryAt(nullptr);
  if (FailedStanding(error)) return Unheld(route.DirText(), error, e);
  struct stat st;
  if (lstat(route.Path().Text(), &st) == 0) return Verdict::Outside;
  // Missing: the nearest directory that stands is kept, tried from the one
  // above the file's own.
  StrBuf failed;
  size_t have = 0;
  std::shared_ptr<HeldDirectory> nearest =
      route.Levels() > 0
          ? HoldNearest(route, route.Levels() - 1, &have, &failed)
          : nullptr;
  if (!nearest) {
    if (!failed.IsEmpty() && FailedStanding(errno))
      return Unheld(failed, errno, e);
    return JudgeWhole(f, route, nullptr, NamePlace::Missing());
  }
  f->KeepNearestDirectory(nearest, static_cast<int>(have));
  // In a judged directory, the first missing name is judged alone.
  if (!f->HeaderPart() && have < route.Levels() &&
      !route.DotDotIn(route.Levels(), have)) {
    const KnownPlaces::Judged* dir =
        known.JudgedAt(nearest->Descriptor(), route.Joined(have));
    const char* first = route.Level(have);
    if (dir && Clear(*dir, first, NamePlace::Missing()) &&
        NothingAt(nearest->Descriptor(), first)) {
      f->NoteAdmittedPlace(NamePlace::Missing());
      return Verdict::Admitted;
    }
  }
  return JudgeWhole(f, route, nullptr, NamePlace::Missing());
}

PathGuard::Verdict PathGuard::JudgeWhole(
    FileSys* f, const Route& route, const std::shared_ptr<HeldDirectory>& held,
    const NamePlace& at) const {
  std::vector<PlaceId> chain;
  if (held) chain = HeldDirectory::ChainOf(held->Descriptor());
  // A link object acts on the link at its name, never through it: it is
  // judged there, not where the link leads.
  bool atName = f->IsLinkObject();
  PlaceFacts own(route.Path(), atName);
  NamePlace judged = at;
  if (atName) judged.leads = false;
  Verdict verdict = Judge(chain, &own, route.Name(), judged);
  if (verdict != Verdict::Admitted) return verdict;
  // What was judged at the name is what the file may open: a file whose
  // directories are missing has nothing there yet.
  f->NoteAdmittedPlace(at);
  FileSys* header = f->HeaderPart();
  if (!header) {
    if (held) RememberDirectory(held->Descriptor(), route, chain);
    return Verdict::Admitted;
  }
  // The header half is held in the data half's directory.
  NamePlace headerAt = NamePlace::Missing();
  if (held) headerAt = NamePlace::At(held->Descriptor(), header->AtName());
  PlaceFacts headerOwn(header->Path());
  verdict = Judge(chain, &headerOwn, header->AtName(), headerAt);
  if (verdict == Verdict::Admitted) header->NoteAdmittedPlace(headerAt);
  return verdict;
}

bool PathGuard::SettingsNameHeld(int dirFd, const char* name,
                                 bool fileOnly) const {
  // The last name itself, or a directory it is read through.
  size_t first =
      fileOnly && !settingsParts.empty() ? settingsParts.size() - 1 : 0;
  for (size_t i = first; i < settingsParts.size(); ++i)
    if (StrPtr::CaseModeCompare(settingsParts[i].Text(), name) == 0 &&
        HeldUnderNames(dirFd, settingsParts, i, settingsAnchored))
      return true;
  return false;
}

std::shared_ptr<HeldDirectory> PathGuard::HoldNearest(const Route& route,
                                                      size_t deepest,
                                                      size_t* have,
                                                      StrBuf* failed) const {
  *have = deepest;
  StrBuf text = route.Joined(deepest);
  std::shared_ptr<HeldDirectory> dir = HeldAsJudged(text);
  if (dir) return dir;
  if (deepest == 0 || FailedStanding(errno)) {
    *failed = std::move(text);
    return nullptr;
  }
  // Missing: the levels are gone down a name at a time, each opened in the
  // one above as the system takes a level of the path (a link followed),
  // from the deepest judged directory leading there, else from where the
  // path starts: a look per level, never the whole path again.
  const KnownPlaces::Judged* from =
      route.Plain() ? known.DeepestJudged(text) : nullptr;
  *have = from ? route.NamesIn(from->text) : 0;
  dir = from ? from->dir : HeldDirectory::Open(route.Joined(0));
  while (dir && *have < deepest) {
    std::shared_ptr<HeldDirectory> next =
        HeldDirectory::OpenFollowing(dir->Descriptor(), route.Level(*have));
    if (!next) {
      if (FailedStanding(errno)) {
        *failed = route.Joined(*have + 1);
        return nullptr;
      }
      // The nearest, held again as it is when it is judged.
      const KnownPlaces::Judged* judged =
          known.JudgedNamed(route.Joined(*have));
      return judged ? judged->dir : dir;
    }
    dir = std::move(next);
    ++*have;
  }
  if (!dir) *failed = route.Joined(*have);
  return dir;
}

std::shared_ptr<HeldDirectory> PathGuard::HeldAsJudged(
    const StrBuf& text) const {
  // A judged directory is held again as it is, to be known as judged.
  const KnownPlaces::Judged* judged = known.JudgedNamed(text);
  return judged ? judged->dir : HeldDirectory::Open(text);
}

PathGuard::Verdict PathGuard::JudgeLevel(
    const std::shared_ptr<HeldDirectory>& at, const StrBuf& path,
    const char* name) const {
  PlaceFacts own(path);
  return Judge(HeldDirectory::ChainOf(at->Descriptor()), &own, name,
               NamePlace::At(at->Descriptor(), name));
}

PathGuard::Verdict PathGuard::Judge(const std::vector<PlaceId>& chain,
                                    PlaceFacts* own, const char* name,
                                    const NamePlace& at) const {
  // The held bound first: it is the cheapest refusal.
  if (bounded && !chain.empty() && !HeldInside(chain)) return Verdict::Outside;
  // With its directory held, the name there, what stands at it and the
  // chain are asked too.
  Reach reach;
  if (!chain.empty()) reach = Reach::HeldEntry(at, name, chain);
  for (size_t i = 0; i < known.Paths().size(); ++i) {
    ProtectedFacts other(&known, i);
    if (PlaceReaches(own, &other) || (!chain.empty() && Reaches(i, reach)))
      return settingsPlaces[i] ? Verdict::SettingsName : Verdict::Outside;
  }
  if (bounded && !AnyListHolds(own)) return Verdict::Outside;
  return Verdict::Admitted;
}

bool PathGuard::AnyListHolds(PlaceFacts* own) const {
  for (const StrBuf& list : permittedLists)
    if (PlaceInsidePermittedPaths(own, list)) return true;
  return false;
}

// Keeps the held directory of an admitted file (its chain given) as
// judged, when what was found of it holds for every name in it.
void PathGuard::RememberDirectory(int dirFd, const Route& route,
                                  const std::vector<PlaceId>& chain) const {
  StrBuf resolved;
  if (chain.empty() || route.DotDotIn(route.Levels()) || !MayRemember(chain) ||
      !HeldDirectory::SystemPath(dirFd, &resolved) ||
      !ResolvedPermitted(resolved))
    return;
  bool literal = resolved == route.DirText();
  known.RememberJudgedDirectory(dirFd, route.DirText(), std::move(resolved));
  if (literal) RememberLeadingDirectories(dirFd, route, chain);
}

void PathGuard::RememberLeadingDirectories(
    int dirFd, const Route& route, const std::vector<PlaceId>& chain) const {
  // A text naming as many levels as the chain climbs (the root is the
  // chain's last): each leading directory of the text is the parent the
  // chain found there.
  size_t levels = route.Levels();
  if (levels + 1 != chain.size()) return;
  size_t outermost = OutermostInside(route, chain);
  std::shared_ptr<HeldDirectory> level;
  for (size_t up = 1; up <= outermost; ++up) {
    level = HeldDirectory::OpenIn(level ? level->Descriptor() : dirFd, "..");
    PlaceId place;
    if (!level || !PlaceId::At(level->Descriptor(), ".", false, &place) ||
        !(place == chain[up]))
      return;
    StrBuf leading = route.Joined(levels - up);
    known.RememberJudgedDirectory(level, place, leading, leading);
  }
}

size_t PathGuard::OutermostInside(const Route& route,
                                  const std::vector<PlaceId>& chain) const {
  if (!bounded) return chain.size() - 1;
  // The permitted root farthest up the chain; the directories below it
  // lie inside it, by their text too when the root's text holds them.
  size_t outermost = 0;
  for (const StrBuf& list : permittedLists)
    for (const PlaceId& root : PlaceId::OfList(list))
      for (size_t up = outermost + 1; up < chain.size(); ++up)
        if (chain[up] == root) outermost = up;
  while (outermost > 0 &&
         !ResolvedPermitted(route.Joined(route.Levels() - outermost)))
    --outermost;
  return outermost;
}

const KnownPlaces::Judged* PathGuard::RememberHeld(
    const std::shared_ptr<HeldDirectory>& dir, const Route& route,
    size_t have) const {
  std::vector<PlaceId> chain = HeldDirectory::ChainOf(dir->Descriptor());
  if (chain.empty() || (bounded && !HeldInside(chain)) ||
      route.DotDotIn(have) || !MayRemember(chain))
    return nullptr;
  // Where its text leads now, which may no longer be where it stands.
  StrBuf text = route.Joined(have);
  StrBuf resolved = ResolvedLocation(text);
  if (!ResolvedPermitted(resolved)) return nullptr;
  return known.RememberJudgedDirectory(dir, chain.front(), text,
                                       std::move(resolved));
}

const KnownPlaces::Judged* PathGuard::RememberLongest(
    const Route& route) const {
  size_t have = route.NamesIn(StrPtr(route.DirText().Text(), PATH_MAX - 1));
  if (have == 0) return nullptr;
  StrBuf text = route.Joined(have);
  std::shared_ptr<HeldDirectory> dir = HeldDirectory::Open(text);
  if (!dir) return nullptr;
  const KnownPlaces::Judged* judged = known.JudgedAt(dir->Descriptor(), text);
  return judged ? judged : RememberHeld(dir, route, have);
}

bool PathGuard::MayRemember(const std::vector<PlaceId>& chain) const {
  return !ReachesAny(Reach::Directory(chain));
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
  known.Refresh();
  return MayRemember(chain);
}

std::vector<PlaceId> PathGuard::ProtectedPlaces() const {
  known.Refresh();
  std::vector<PlaceId> existing;
  for (const KnownPlaces::Protected& p : known.Paths())
    if (p.exists) existing.push_back(p.place);
  return existing;
}

bool PathGuard::AdmitsEntry(int dirFd, const char* name,
                            const NamePlace& at) const {
  if (at.kind == NamePlace::Kind::Missing) return true;
  known.Refresh();
  // A walk lists what a directory holds: only the place itself, or where
  // a link leads, is asked.
  if (ReachesAny(Reach::Place(at))) return false;
  if (at.kind != NamePlace::Kind::Link) return true;
  return AdmitsLink(dirFd, name, at.leads ? &at.target : nullptr);
}

bool PathGuard::AdmitsLink(int dirFd, const char* name,
                           const PlaceId* leadsTo) const {
  if (!bounded) return true;
  StrBuf target;
  if (!ReadLinkTarget(dirFd, name, &target)) return false;
  // The whole target is followed as a received link's lead is, its last
  // name (a "..", a link) too, and judged where it ends: a directory
  // that stands, or a name in one; a link where the system gives up
  // leads nowhere.
  LinkLead lead = LinkLead::Follow(dirFd, target);
  const std::vector<StrBuf>& below = lead.Below();
  if (lead.Failed() || below.size() > 1) return false;
  int heldFd = lead.Directory()->Descriptor();
  PlaceId there;
  bool seen = PlaceId::At(heldFd, ".", false, &there);
  if (!below.empty()) {
    struct stat st;
    seen = fstatat(heldFd, below[0].Text(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen && S_ISLNK(st.st_mode)) return false;
    if (seen) there = PlaceId::OfStatus(st);
  }
  if (leadsTo && !(seen && there == *leadsTo)) return false;
  return LinkLeadsInside(lead);
}

bool PathGuard::LinkLeadsClear(const LinkLead& lead) const {
  known.Refresh();
  if (!lead.Directory()) return false;
  int dirFd = lead.Directory()->Descriptor();
  // A climb stopped short of the root would leave the places above
  // unasked.
  bool whole = false;
  std::vector<PlaceId> chain = HeldDirectory::ChainOf(dirFd, &whole);
  const std::vector<StrBuf>& below = lead.Below();
  if (!whole || EndsAtSettingsName(dirFd, below)) return false;
  // Where it leads: the directory held, a file below it, or nothing
  // (where nothing stands, at the name or at the first directory on the
  // way, a directory may come to stand); the first name below it in it.
  NamePlace there = NamePlace::Missing();
  if (below.empty()) {
    there.kind = NamePlace::Kind::File;
    there.at = chain.front();
    there.status = StatExists | StatIsDir;
  } else if (below.size() == 1 && lead.Exists()) {
    there.kind = NamePlace::Kind::File;
    there.at = lead.Place();
    there.status = StatExists;
  }
  StrBuf where;
  bool whereKnown = HeldDirectory::PathOf(dirFd, &where);
  if (whereKnown && !below.empty()) where = ResolvedChild(where, below[0]);
  Reach reach =
      Reach::Lead(there, chain, below.empty() ? nullptr : below[0].Text(),
                  whereKnown ? &where : nullptr);
  const std::vector<KnownPlaces::Protected>& protects = known.Paths();
  for (size_t i = 0; i < protects.size(); ++i) {
    for (const LinkLead::LinkMet& link : lead.LinksMet())
      if (Reaches(i, Reach::Name(link.name.Text(), link.dirPlace)))
        return false;
    // The places the settings files are read from lie in the user's own
    // tree: only a directory holding a secret is refused for it.
    reach.holds = settingsPlaces[i] ? Reach::Holds::NotAsked
                  : below.empty() && protects[i].dirExists
                      ? Reach::Holds::ByChain
                      : Reach::Holds::ByText;
    if (Reaches(i, reach)) return false;
  }
  return true;
}

bool PathGuard::LinkLeadsInside(const LinkLead& lead) const {
  if (!lead.Directory()) return false;
  if (!bounded) return true;
  bool whole = false;
  std::vector<PlaceId> chain =
      HeldDirectory::ChainOf(lead.Directory()->Descriptor(), &whole);
  return whole && HeldInside(chain);
}

PathGuard::NamedWay PathGuard::WayOfNamedFile(const StrPtr& path,
                                              const PlaceId& place,
                                              StrBuf* rest) const {
  if (!bounded) return NamedWay::AvoidsRoots;
  bool entered = false;
  bool unplaced = false;
  LinkLead lead =
      LinkLead::Follow(AT_FDCWD, path, [&](int dirFd, const StrPtr& names) {
        if (entered || unplaced) return;
        bool whole = false;
        std::vector<PlaceId> chain = HeldDirectory::ChainOf(dirFd, &whole);
        if (whole && !HeldInside(chain)) return;
        // Inside a root, or where the climb cannot tell: the way is
        // judged from here, by the path of the directory, or not at all.
        entered = true;
        unplaced = !whole || !HeldDirectory::PathOf(dirFd, rest);
        if (unplaced) return;
        if (!(*rest == "/")) rest->Append("/");
        rest->Append(names);
      });
  if (lead.Failed() || lead.Below().size() != 1 || !lead.Exists() ||
      !(lead.Place() == place) || unplaced)
    return NamedWay::Unfollowed;
  return entered ? NamedWay::EntersRoots : NamedWay::AvoidsRoots;
}

bool PathGuard::EndsAtSettingsName(int dirFd,
                                   const std::vector<StrBuf>& below) const {
  if (settingsParts.empty() || below.empty()) return false;
  if (below.size() == 1) return SettingsNameHeld(dirFd, below[0].Text(), true);
  // Below a directory yet to be made, the last name alone tells.
  return StrPtr::CaseModeCompare(below.back().Text(),
                                 settingsParts.back().Text()) == 0;
}

PathGuard::Reach PathGuard::Reach::Place(const NamePlace& at) {
  Reach r;
  r.at = &at;
  return r;
}

PathGuard::Reach PathGuard::Reach::Name(const char* name,
                                        const PlaceId& dirPlace) {
  Reach r;
  r.name = name;
  r.dirPlace = dirPlace;
  return r;
}

PathGuard::Reach PathGuard::Reach::Directory(
    const std::vector<PlaceId>& chain) {
  Reach r;
  r.chain = &chain;
  return r;
}

PathGuard::Reach PathGuard::Reach::Entry(const NamePlace& at, const char* name,
                                         const PlaceId& dirPlace,
                                         const StrBuf& where) {
  Reach r = Name(name, dirPlace);
  r.at = &at;
  r.holds = Holds::ByText;
  r.where = &where;
  return r;
}

PathGuard::Reach PathGuard::Reach::HeldEntry(
    const NamePlace& at, const char* name, const std::vector<PlaceId>& chain) {
  Reach r = Name(name, chain.front());
  r.at = &at;
  r.chain = &chain;
  r.holds = Holds::ByChain;
  return r;
}

PathGuard::Reach PathGuard::Reach::Lead(const NamePlace& there,
                                        const std::vector<PlaceId>& chain,
                                        const char* first,
                                        const StrBuf* where) {
  Reach r = Directory(chain);
  r.at = &there;
  if (first) {
    r.name = first;
    r.dirPlace = chain.front();
  }
  r.where = where;
  return r;
}

bool PathGuard::ReachesAny(const Reach& r) const {
  for (size_t i = 0; i < known.Paths().size(); ++i)
    if (Reaches(i, r)) return true;
  return false;
}

bool PathGuard::Reaches(size_t i, const Reach& r) const {
  const KnownPlaces::Protected& p = known.Paths()[i];
  NamePlace::Kind kind = r.at ? r.at->kind : NamePlace::Kind::Missing;
  // What stands there, and where it leads (a file: itself), where they
  // exist.
  bool isFile = kind == NamePlace::Kind::File;
  bool isLink = kind == NamePlace::Kind::Link;
  const PlaceId* own = isFile || isLink ? &r.at->at : nullptr;
  const PlaceId* followed = isFile                  ? own
                            : isLink && r.at->leads ? &r.at->target
                                                    : nullptr;
  // It, or a link to it.
  if (p.exists &&
      ((own && *own == p.place) || (followed && *followed == p.place)))
    return true;
  // Below it.
  if (r.chain && p.exists && Contains(*r.chain, p.place)) return true;
  if (r.name && IsNameOf(r.name, r.dirPlace, p)) return true;
  // Only a directory holds anything (links followed), and a missing name
  // may come to hold only what is missing too.
  bool isDir = followed && (r.at->status & StatIsDir);
  bool missing = kind == NamePlace::Kind::Missing;
  switch (r.holds) {
    case Reach::Holds::NotAsked:
      return false;
    case Reach::Holds::ByChain:
      return isDir && ChainOfPathHolds(p.dir, *followed);
    case Reach::Holds::ByText:
      return (isDir || (missing && !p.exists)) &&
             (!r.where || ResolvedHolds(*r.where, known.Resolved(i)));
  }
  return false;
}

}  // namespace q9
