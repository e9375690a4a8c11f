// Directory operations every FileSys offers: listing, creating missing
// parents, removing a tree and removing emptied parents.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "files/directorywalk.h"
#include "files/fileio.h"
#include "files/filesys.h"
#include "files/helddescent.h"
#include "files/helddirectory.h"
#include "files/pathsys.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/msgsupp.h"
#include "support/strarray.h"

namespace q9 {

namespace {

std::unique_ptr<PathSys> ParentOf(const StrPtr& p, int charSet, bool* dropped) {
  std::unique_ptr<PathSys> parent(PathSys::Make());
  parent->SetNameCharSet(charSet);
  parent->Set(p);
  *dropped = parent->UpOneLevel(nullptr);
  return parent;
}

// Removes the directory `name` in parentFd when it is still the directory
// held by dirFd (place) and is empty, or holds only the Finder's droppings,
// which go first.
bool RemoveIfEmpty(int parentFd, const StrBuf& name, int dirFd,
                   const PlaceId& place) {
  PlaceId now;
  bool isDir = false;
  if (!PlaceId::At(parentFd, name.Text(), false, &now, &isDir) || !isDir ||
      !(now == place))
    return false;
  if (unlinkat(parentFd, name.Text(), AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  std::vector<StrBuf> names;
  if (!DirectoryWalk::Names(dirFd, &names) || names.size() != 1 ||
      !(names.front() == DsStoreName))
    return false;
  unlinkat(dirFd, DsStoreName.Text(), 0);
  return PlaceId::At(parentFd, name.Text(), false, &now) && now == place &&
         unlinkat(parentFd, name.Text(), AT_REMOVEDIR) == 0;
}

// Climbs from the directory at startFd by descriptor, taking each name
// from the path text (which names that directory) and removing it in its
// parent while it is empty, still the directory reached, and none of the
// stops.
void RemoveEmptyChain(int startFd, PathSys* dirText,
                      const std::vector<PlaceId>& stops) {
  int current = openat(startFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<PathSys> up(PathSys::Make());
  while (current >= 0) {
    PlaceId place;
    StrBuf name;
    up->Set(*dirText);
    if (!PlaceId::At(current, ".", false, &place) || Contains(stops, place) ||
        !up->UpOneLevel(&name) || !IsPlainName(name))
      break;
    int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool removed = parent >= 0 && RemoveIfEmpty(parent, name, current, place);
    close(current);
    current = parent;
    if (!removed || up->IsEmpty()) break;
    dirText->Set(*up);
  }
  if (current >= 0) close(current);
}

// The path without slashes at its end ("/" stays): a slash at the end
// of a name would follow a link there.
StrBuf WithoutTrailingSlashes(const StrPtr& p) {
  int n = p.Length();
  while (n > 1 && p[n - 1] == '/') --n;
  return StrBuf(StrPtr(p.Text(), n));
}

bool IsDirectoryAtPath(const StrPtr& p) {
  struct stat st;
  return stat(p.Text(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes levels[i] as name in the directory held, and holds it without
// following a link at the name. Null when that fails (reported unless
// levels[i] is the last level and no link: what stands there is left for
// the file's open to report).
std::shared_ptr<HeldDirectory> MakeAndHold(
    const std::shared_ptr<HeldDirectory>& held, const StrBuf& name,
    const std::vector<StrBuf>& levels, size_t i, Error* e) {
  if (mkdirat(held->Descriptor(), name.Text(), 0777) < 0 && errno != EEXIST) {
    e->SetSystemError("mkdir", levels[i].Text());
    return nullptr;
  }
  std::shared_ptr<HeldDirectory> next =
      HeldDirectory::OpenIn(held->Descriptor(), name.Text());
  if (next) return next;
  int failure = errno;
  struct stat st;
  bool link =
      fstatat(held->Descriptor(), name.Text(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode);
  if (i == 0 && !link) return nullptr;
  errno = failure;
  e->SetSystemError("mkdir", levels[i > 0 ? i - 1 : 0].Text());
  return nullptr;
}

// One directory the removal stands in or came down through: its entries,
// listed as it was entered, and the next of them to remove.
struct RemovalLevel {
  std::vector<StrBuf> names;
  size_t next = 0;
};

// Removes what stands at name in the directory parentFd (shown: its path,
// for reports). A directory is entered by descriptor, never through a
// link at its name, emptied entry by entry by name in it, and removed
// from the one above once climbed back to it; anything else is unlinked
// as itself, links included. At the top, something that is neither a
// link nor a directory is reported as a directory that cannot be listed.
//
// The levels are kept on the heap and two directories held at most (the
// one it stands in and the one above), whatever the depth; a path is made
// only for a report. A directory moved away with the removal in it is not
// climbed from: the climb fails (ESTALE) and nothing more is removed.
class TreeRemoval {
 public:
  TreeRemoval(int parentFd, const StrPtr& name, const StrPtr& shown, Error* e)
      : parentFd(parentFd), name(name), shown(shown), e(e), descent(O_RDONLY) {}

  void Run() {
    struct stat st;
    if (fstatat(parentFd, name.Text(), &st, AT_SYMLINK_NOFOLLOW) < 0) return;
    if (S_ISLNK(st.st_mode)) {
      if (unlinkat(parentFd, name.Text(), 0) < 0) Fail("unlink", nullptr);
      return;
    }
    if (!Entered(descent.Start(parentFd, name.Text()), st, nullptr)) return;
    while (!e->Failed()) {
      RemovalLevel& level = levels.back();
      if (level.next < level.names.size()) {
        RemoveEntry(level.names[level.next++]);
      } else if (levels.size() > 1) {
        Climb();
      } else {
        MakeRemovable();
        if (unlinkat(parentFd, name.Text(), AT_REMOVEDIR) < 0)
          Fail("rmdir", nullptr);
        return;
      }
    }
  }

 private:
  int Here() const { return descent.Here()->Descriptor(); }

  // The path of the level the removal stands in, or of its entry.
  StrBuf Shown(const StrBuf* entry) const {
    StrBuf path(shown);
    std::unique_ptr<PathSys> joined(PathSys::Make());
    auto append = [&](const StrBuf& below) {
      joined->SetFromLocal(path, below);
      path.Set(*joined);
    };
    for (size_t i = 0; i + 1 < levels.size(); ++i)
      append(levels[i].names[levels[i].next - 1]);
    if (entry) append(*entry);
    return path;
  }

  void Fail(const char* operation, const StrBuf* entry) {
    int failure = errno;
    StrBuf path = Shown(entry);
    errno = failure;
    e->SetSystemError(operation, path.Text());
  }

  // Takes the directory just entered as the level to empty, when it was
  // entered (else errno says why) and is the one looked at (st), not one
  // put there since, and can be listed. entry: its name in the level
  // above; null at the top.
  bool Entered(bool entered, const struct stat& st, const StrBuf* entry) {
    if (entered && !(descent.Places().back() == PlaceId::OfStatus(st))) {
      errno = ESTALE;
      entered = false;
    }
    RemovalLevel level;
    if (!entered || !DirectoryWalk::Names(Here(), &level.names)) {
      Fail("opendir", entry);
      return false;
    }
    levels.push_back(std::move(level));
    return true;
  }

  void RemoveEntry(const StrBuf& entry) {
    struct stat st;
    if (fstatat(Here(), entry.Text(), &st, AT_SYMLINK_NOFOLLOW) < 0) return;
    if (S_ISDIR(st.st_mode)) {
      Entered(descent.Down(entry.Text()), st, &entry);
    } else if (unlinkat(Here(), entry.Text(), 0) < 0) {
      Fail("unlink", &entry);
    }
  }

  void MakeRemovable() { fchmod(Here(), 0666 & ~FileIO::CachedUmask()); }

  // Climbs from the emptied level to the one it came down from, proved to
  // be that one, and removes the level there.
  void Climb() {
    MakeRemovable();
    levels.pop_back();
    const RemovalLevel& above = levels.back();
    const StrBuf& entry = above.names[above.next - 1];
    if (!descent.Up() || unlinkat(Here(), entry.Text(), AT_REMOVEDIR) < 0)
      Fail("rmdir", &entry);
  }

  int parentFd;
  const StrPtr& name;
  const StrPtr& shown;
  Error* e;
  HeldDescent descent;
  std::vector<RemovalLevel> levels;  // from the top down to here
};

void RemoveTreeAt(int parentFd, const StrPtr& name, const StrPtr& shown,
                  Error* e) {
  TreeRemoval(parentFd, name, shown, e).Run();
}

}  // namespace

StrArray* FileSys::ListDirectory(Error* e) {
  // Entered at the file's name in the directory it holds, a link there
  // not followed, and listed through the descriptor entered only when it
  // is the place held.
  int fd = AtDirectory() == -1
               ? -1
               : openat(AtDirectory(), AtName(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool replaced =
      fd >= 0 && (fstat(fd, &st) != 0 || !ShowsPlaceHeld(st, false));
  std::vector<StrBuf> listed;
  bool read = fd >= 0 && !replaced && DirectoryWalk::Names(fd, &listed);
  int failure = errno;
  if (fd >= 0) close(fd);
  if (!read) {
    errno = failure;
    if (e && replaced)
      e->Set(MsgSupp::ReplacedSinceChecked) << path;
    else if (e)
      e->SetSystemError("opendir", path.Text());
    return nullptr;
  }
  StrArray* names = new StrArray;
  for (const StrBuf& name : listed) names->Add()->Set(name);
  return names;
}

void FileSys::MakeParentDirs(const StrPtr& target, Error* e) {
  bool dropped;
  std::unique_ptr<PathSys> parent = ParentOf(target, nameCharSet, &dropped);
  if (e->Failed() || !dropped || parent->IsEmpty()) return;
  // The levels to make, nearest the target first, up to the nearest
  // directory that exists (the current one when the path runs out).
  std::vector<StrBuf> levels, names;
  std::unique_ptr<PathSys> up(PathSys::Make());
  up->SetNameCharSet(nameCharSet);
  up->Set(*parent);
  while (!IsDirectoryAtPath(*up)) {
    StrBuf level(*up), name;
    bool climbed = up->UpOneLevel(&name);
    levels.push_back(level);
    names.push_back(WithoutTrailingSlashes(climbed ? name : level));
    if (!climbed || up->IsEmpty()) {
      up->Set(StrPtr("."));
      break;
    }
  }
  if (levels.empty()) return;
  std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(*up);
  if (!held) {
    e->SetSystemError("mkdir", levels.back().Text());
    return;
  }
  for (size_t i = levels.size(); i-- > 0;) {
    held = MakeAndHold(held, names[i], levels, i, e);
    if (!held) return;
  }
}

void FileSys::RemoveTree(const char* dir, Error* e) {
  StrBuf top = WithoutTrailingSlashes(StrPtr(dir));
  std::unique_ptr<PathSys> parent(PathSys::Make());
  parent->SetNameCharSet(nameCharSet);
  parent->Set(top);
  StrBuf name;
  if (!parent->UpOneLevel(&name) || name.IsEmpty()) return;
  if (parent->IsEmpty()) parent->Set(StrPtr("."));
  std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(*parent);
  if (held) RemoveTreeAt(held->Descriptor(), name, StrPtr(dir), e);
}

void FileSys::RemoveTreeAtName(Error* e) {
  int at = AtDirectory();
  if (at == -1) return;
  // A file that never held a directory acts at its whole path, as its
  // other steps do, less the slashes at its end, which would follow a link
  // at its last name.
  StrBuf name =
      at == AT_FDCWD ? WithoutTrailingSlashes(path) : StrBuf(StrPtr(AtName()));
  if (IsPlainName(LastNameOf(name))) RemoveTreeAt(at, name, path, e);
}

void FileSys::RemoveEmptyParents(const StrPtr& target, Error* e) {
  if (e && e->Failed()) return;
  // The walk starts at the directory held for this file when the target
  // is its own path; one that holds none acts on nothing by path.
  bool own = target == path;
  std::shared_ptr<HeldDirectory> opened;
  int start = own ? AtDirectory() : AT_FDCWD;
  if (start == -1) return;
  bool dropped;
  std::unique_ptr<PathSys> dirText = ParentOf(target, nameCharSet, &dropped);
  if (!dropped || dirText->IsEmpty()) return;
  if (start == AT_FDCWD) {
    opened = HeldDirectory::Open(*dirText);
    if (!opened) return;
    start = opened->Descriptor();
  }
  std::vector<PlaceId> stops = PlaceId::OfList(permittedRoots);
  PlaceId place;
  if (keepCwd) {
    if (!PlaceId::Of(".", &place)) {
      if (e) e->SetSystemError("getcwd", strerror(errno));
      return;
    }
    stops.push_back(place);
  }
  if (!stopDir.IsEmpty() && PlaceId::Of(stopDir.Text(), &place))
    stops.push_back(place);
  for (const StrBuf& kept : keptDirectories)
    if (PlaceId::Of(kept.Text(), &place)) stops.push_back(place);
  RemoveEmptyChain(start, dirText.get(), stops);
}

}  // namespace q9
