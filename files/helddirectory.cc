#include "files/helddirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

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

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name the directory child has in the directory parentFd: found by
// the inode each entry is listed with, else (a mount point, or a
// directory bound there, listed with the inode below it) by a look at
// each directory entry, never following a link. False when none is.
bool NameInParent(int parentFd, const struct stat& child, std::string* name) {
  int listFd = openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
          pass == 0 ? entry->d_ino == child.st_ino
                    : entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
      struct stat st;
      if (candidate &&
          fstatat(parentFd, entryName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode) && SameInode(st, child)) {
        name->assign(entryName);
        found = true;
        break;
      }
    }
  }
  closedir(listing);
  return found;
}

// The names from the root down to the directory dirFd holds, climbed by
// ".." from it; false when a parent cannot be opened or listed, or the
// directory holds no name in it.
bool ClimbedNames(int dirFd, std::vector<std::string>* names) {
  struct stat here;
  if (fstat(dirFd, &here) != 0) return false;
  int at = dirFd;  // owned once it is no longer dirFd
  bool reached = false;
  for (int i = 0; i < kDeepestChain; ++i) {
    int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat parent;
    std::string name;
    bool named = up >= 0 && fstat(up, &parent) == 0 &&
                 (SameInode(parent, here) || NameInParent(up, here, &name));
    if (at != dirFd) close(at);
    at = up;
    if (!named) break;
    if (name.empty()) {  // the root is its own parent
      reached = true;
      break;
    }
    names->push_back(std::move(name));
    here = parent;
  }
  if (at >= 0 && at != dirFd) close(at);
  return reached;
}

// The path found by climbing, proved to lead to the directory dirFd
// holds; false where none is.
bool ClimbedPath(int dirFd, StrBuf* path) {
  std::vector<std::string> names;
  if (!ClimbedNames(dirFd, &names)) return false;
  StrBuf climbed;
  for (auto name = names.rbegin(); name != names.rend(); ++name)
    climbed << "/" << name->c_str();
  if (climbed.IsEmpty()) climbed.Set("/");
  struct stat there, held;
  if (climbed.Length() >= PATH_MAX || stat(climbed.Text(), &there) != 0 ||
      fstat(dirFd, &held) != 0 || !SameInode(there, held))
    return false;
  *path = std::move(climbed);
  return true;
}

}  // namespace

bool HeldDirectory::PathOf(int dirFd, StrBuf* path) {
  return SystemPath(dirFd, path) || ClimbedPath(dirFd, path);
}

std::vector<PlaceId> HeldDirectory::ChainOf(int dirFd) {
  std::vector<PlaceId> chain;
  struct stat st;
  if (dirFd < 0 || fstat(dirFd, &st) < 0) return chain;
  chain.push_back(PlaceId::OfStatus(st));
  // Each parent is reached by "..", "../.." and so on from an anchor held
  // by descriptor, one call a level; the anchor moves up every
  // kLevelsPerAnchor levels, so the text stays short.
  int anchor = dirFd;  // owned once it is no longer dirFd
  std::string up;
  for (int i = 0; i < kDeepestChain; ++i) {
    if (i > 0 && i % kLevelsPerAnchor == 0) {
      int next = openat(anchor, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (anchor != dirFd) close(anchor);
      anchor = next;
      up.clear();
      if (anchor < 0) break;
    }
    up += up.empty() ? ".." : "/..";
    if (fstatat(anchor, up.c_str(), &st, 0) < 0) break;
    PlaceId id = PlaceId::OfStatus(st);
    if (id == chain.back()) break;  // the root is its own parent
    chain.push_back(id);
  }
  if (anchor >= 0 && anchor != dirFd) close(anchor);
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
