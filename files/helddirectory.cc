#include "files/helddirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "files/descriptorname.h"
#include "files/pathsys.h"
#include "files/stddescriptors.h"

namespace q9 {

namespace {

// Deeper than any real directory tree: a walk that gets this far stops.
const int kDeepestChain = 4096;
// Levels climbed by text from one held anchor.
const int kLevelsPerAnchor = 64;

}  // namespace

std::shared_ptr<HeldDirectory> HeldDirectory::Open(const StrPtr& dir) {
  // A path-only descriptor: it needs no read permission on the directory
  // and serves every *at call.
  int fd = KeepAboveStdDescriptors(
      open(dir.Text(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_shared<HeldDirectory>(fd);
}

std::shared_ptr<HeldDirectory> HeldDirectory::OpenIn(int dirFd,
                                                     const char* name) {
  int fd = KeepAboveStdDescriptors(
      openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_shared<HeldDirectory>(fd);
}

std::shared_ptr<HeldDirectory> HeldDirectory::OpenFollowing(int dirFd,
                                                            const char* name) {
  int fd = KeepAboveStdDescriptors(
      openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_shared<HeldDirectory>(fd);
}

std::shared_ptr<HeldDirectory> HeldDirectory::OpenBelow(int dirFd,
                                                        const char* relative) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  long fd = syscall(SYS_openat2, dirFd, relative, &how, sizeof how);
#else
  // Built where the system headers know no such call.
  (void)dirFd;
  (void)relative;
  long fd = -1;
  errno = ENOSYS;
#endif
  if (fd < 0) return nullptr;
  int held = KeepAboveStdDescriptors(static_cast<int>(fd));
  if (held < 0) return nullptr;
  return std::make_shared<HeldDirectory>(held);
}

HeldDirectory::~HeldDirectory() { close(fd); }

namespace {

// The path the system gives the directory held by dirFd, read into now;
// its length, or 0 where it gives none whole.
int ReadSystemPath(int dirFd, char (&now)[PATH_MAX]) {
  ssize_t n = readlink(DescriptorName(dirFd).Text(), now, sizeof now);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof now)) return 0;
  return static_cast<int>(n);
}

}  // namespace

bool HeldDirectory::SystemPath(int dirFd, StrBuf* path) {
  char now[PATH_MAX];
  int n = ReadSystemPath(dirFd, now);
  if (n == 0) return false;
  path->Set(StrPtr(now, n));
  return true;
}

bool HeldDirectory::SystemPathIs(int dirFd, const StrPtr& path) {
  char now[PATH_MAX];
  int n = ReadSystemPath(dirFd, now);
  return n > 0 && StrPtr(now, n) == path;
}

namespace {

// A directory as a climb sees it: its place, and the mount it was reached
// through (0 where the system does not say), which tells a directory
// bound elsewhere from its source as getcwd tells them.
struct Seen {
  PlaceId place;
  uint64_t mount = 0;
  bool isDir = false;
  bool operator==(const Seen& other) const {
    return place == other.place && mount == other.mount;
  }
};

// What stands at name in the directory dirFd ("" for that directory),
// never through a link at name; false, errno set, when nothing can be
// seen there.
bool SeeAt(int dirFd, const char* name, Seen* out) {
  int flags = AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH);
  struct statx sx;
  if (statx(dirFd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) ==
      0) {
    out->place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->place.inode = sx.stx_ino;
    out->mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    out->isDir = S_ISDIR(sx.stx_mode);
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat st;
  if (fstatat(dirFd, name, &st, flags) != 0) return false;
  out->place = PlaceId::OfStatus(st);
  out->mount = 0;
  out->isDir = S_ISDIR(st.st_mode);
  return true;
}

// The one climb from a held directory to the root, a level a step, by
// ".." and never by a path's text: each parent is reached as "..",
// "../.." and so on from an anchor held by descriptor, which moves up
// every kLevelsPerAnchor levels so the text stays short. The root is its
// own parent (the same place through the same mount: a directory bound
// below itself is not).
class Climb {
 public:
  enum class Step { Up, AtRoot, Stopped };

  explicit Climb(int dirFd) : start(dirFd), anchor(dirFd) {
    seeing = SeeAt(dirFd, "", &here);
  }
  ~Climb() {
    if (anchor >= 0 && anchor != start) close(anchor);
  }
  Climb(const Climb&) = delete;
  Climb& operator=(const Climb&) = delete;

  // Whether the directory climbed from could be seen.
  bool Seeing() const { return seeing; }
  // The directory the climb stands in.
  const Seen& Here() const { return here; }
  // Climbs to the parent of Here(): Up, the root reached before (AtRoot),
  // or Stopped where a parent cannot be reached or kDeepestChain levels
  // have been climbed.
  Step Up() {
    if (!seeing || levels == kDeepestChain) return Step::Stopped;
    if (levels > 0 && levels % kLevelsPerAnchor == 0) {
      int next = openat(anchor, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (anchor != start) close(anchor);
      anchor = next;
      up.clear();
      if (anchor < 0) return Step::Stopped;
    }
    std::string above = up.empty() ? std::string("..") : up + "/..";
    Seen parent;
    if (!SeeAt(anchor, above.c_str(), &parent)) return Step::Stopped;
    if (parent == here) return Step::AtRoot;
    up = std::move(above);
    here = parent;
    ++levels;
    return Step::Up;
  }
  // Opens the directory the climb stands in, with flags, once it has
  // climbed (a descriptor the caller owns, or -1).
  int Open(int flags) const {
    return openat(anchor, up.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
  }

 private:
  int start;
  int anchor;      // owned once it is no longer start
  std::string up;  // from the anchor to where the climb stands
  Seen here;
  bool seeing = false;
  int levels = 0;
};

// The name the directory child has in the directory the climb stands in:
// found by the inode each entry is listed with, else (a mount point, or a
// directory bound there, listed with the inode below it) by a look at
// each directory entry, never following a link, and reached through the
// mount the child was. False when none is.
bool NameInParent(const Climb& climb, const Seen& child, std::string* name) {
  int listFd = climb.Open(O_RDONLY);
  if (listFd < 0) return false;
  DIR* listing = fdopendir(listFd);
  if (!listing) {
    close(listFd);
    return false;
  }
  bool found = false;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    rewinddir(listing);
    while (struct dirent* entry = readdir(listing)) {
      const char* entryName = entry->d_name;
      if (!strcmp(entryName, ".") || !strcmp(entryName, "..")) continue;
      bool candidate =
          pass == 0 ? entry->d_ino == child.place.inode
                    : entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
      Seen seen;
      if (candidate && SeeAt(listFd, entryName, &seen) && seen.isDir &&
          seen == child) {
        name->assign(entryName);
        found = true;
        break;
      }
    }
  }
  closedir(listing);
  return found;
}

// The names from the root down to the directory dirFd holds, climbed from
// it; false when a parent cannot be reached or listed, or the directory
// holds no name in it.
bool ClimbedNames(int dirFd, std::vector<std::string>* names) {
  Climb climb(dirFd);
  for (;;) {
    Seen child = climb.Here();
    Climb::Step step = climb.Up();
    if (step != Climb::Step::Up) {
      std::reverse(names->begin(), names->end());
      return step == Climb::Step::AtRoot;
    }
    std::string name;
    if (!NameInParent(climb, child, &name)) return false;
    names->push_back(std::move(name));
  }
}

// Whether the names lead from the root to the directory dirFd holds, each
// entered by its name in the one above, never through a link.
bool NamesLeadTo(const std::vector<std::string>& names, int dirFd) {
  std::shared_ptr<HeldDirectory> at = HeldDirectory::Open(StrPtr("/"));
  for (const std::string& name : names) {
    if (!at) return false;
    at = HeldDirectory::OpenIn(at->Descriptor(), name.c_str());
  }
  Seen reached, held;
  return at && SeeAt(at->Descriptor(), "", &reached) &&
         SeeAt(dirFd, "", &held) && reached == held;
}

// The path found by climbing, proved to lead to the directory dirFd
// holds; false where none is (nor one shorter than the system's paths).
bool ClimbedPath(int dirFd, StrBuf* path) {
  std::vector<std::string> names;
  if (!ClimbedNames(dirFd, &names)) return false;
  StrBuf climbed;
  for (const std::string& name : names) climbed << "/" << name.c_str();
  if (climbed.IsEmpty()) climbed.Set("/");
  if (climbed.Length() >= PATH_MAX || !NamesLeadTo(names, dirFd)) return false;
  *path = std::move(climbed);
  return true;
}

}  // namespace

bool HeldDirectory::PathOf(int dirFd, StrBuf* path) {
  return SystemPath(dirFd, path) || ClimbedPath(dirFd, path);
}

std::vector<PlaceId> HeldDirectory::ChainOf(int dirFd, bool* whole) {
  std::vector<PlaceId> chain;
  Climb climb(dirFd);
  if (whole) *whole = false;
  if (!climb.Seeing()) return chain;
  chain.push_back(climb.Here().place);
  Climb::Step step;
  while ((step = climb.Up()) == Climb::Step::Up)
    chain.push_back(climb.Here().place);
  if (whole) *whole = step == Climb::Step::AtRoot;
  return chain;
}

std::shared_ptr<HeldDirectory> MadeDirectories::MakeIn(
    const std::shared_ptr<HeldDirectory>& parent, const StrPtr& name,
    PlaceId* madePlace) {
  bool madeHere = mkdirat(parent->Descriptor(), name.Text(), 0777) == 0;
  if (!madeHere && errno != EEXIST) return nullptr;
  std::shared_ptr<HeldDirectory> dir =
      HeldDirectory::OpenIn(parent->Descriptor(), name.Text());
  PlaceId place;
  if (dir && madeHere && PlaceId::At(dir->Descriptor(), ".", false, &place)) {
    made.push_back({parent, StrBuf(name), place});
    if (madePlace) *madePlace = place;
  }
  return dir;
}

void MadeDirectories::RemoveAll() {
  for (auto m = made.rbegin(); m != made.rend(); ++m) {
    PlaceId now;
    int dirFd = m->parent->Descriptor();
    if (PlaceId::At(dirFd, m->name.Text(), false, &now) && now == m->place)
      unlinkat(dirFd, m->name.Text(), AT_REMOVEDIR);
  }
  made.clear();
}

}  // namespace q9
