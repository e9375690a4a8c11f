#include "files/helddirectory.h"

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
