#include "files/knownplaces.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "files/filesys.h"
#include "files/linktarget.h"
#include "files/pathsys.h"

namespace q9 {

namespace {

// The protected path with the directory it names its last name in.
KnownPlaces::Protected Named(const StrBuf& path) {
  KnownPlaces::Protected p;
  p.path = path;
  std::unique_ptr<PathSys> walk(PathSys::Make());
  walk->Set(path);
  if (!walk->UpOneLevel(&p.name)) p.name.Clear();
  p.dir.Set(walk->IsEmpty() ? StrPtr(".") : StrPtr(*walk));
  p.hasDotDot = HasDotDotComponent(path);
  return p;
}

// A change time this near the moment of looking may be shared by a change
// made just after (file times come from a clock that ticks coarsely).
constexpr long kSettleNanoseconds = 100 * 1000 * 1000;

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What the protected path's directory is now; false when it is missing.
bool LookAtDirectory(const StrBuf& dir, PlaceId* place,
                     struct timespec* changed) {
  struct stat st;
  if (stat(dir.Text(), &st) < 0) return false;
  place->device = st.st_dev;
  place->inode = st.st_ino;
  *changed = st.st_ctim;
  return true;
}

// What stands at the protected path now: its place, links followed, and
// the target of a link at its last name.
void LookAtPath(KnownPlaces::Sight* seen, const StrBuf& path) {
  struct stat st;
  if (lstat(path.Text(), &st) < 0) return;
  if (!S_ISLNK(st.st_mode)) {
    seen->exists = true;
    seen->isDir = S_ISDIR(st.st_mode);
    seen->place.device = st.st_dev;
    seen->place.inode = st.st_ino;
    return;
  }
  seen->isLink = true;
  ReadLinkTarget(AT_FDCWD, path.Text(), &seen->linkTarget);
  seen->exists =
      PlaceId::At(AT_FDCWD, path.Text(), true, &seen->place, &seen->isDir);
}

}  // namespace

bool KnownPlaces::Sight::operator==(const Sight& b) const {
  // A link whose target could not be read whole is never the same.
  if (isLink && (linkTarget.IsEmpty() || b.linkTarget.IsEmpty())) return false;
  return exists == b.exists && isDir == b.isDir && place == b.place &&
         isLink == b.isLink && linkTarget == b.linkTarget &&
         dirExists == b.dirExists && dirPlace == b.dirPlace;
}

void KnownPlaces::Refresh(const std::vector<StrBuf>& now) {
  bool renamed = now.size() != paths.size();
  for (size_t i = 0; !renamed && i < now.size(); ++i)
    renamed = !(paths[i].path == now[i]);
  if (renamed) {
    paths.clear();
    for (const StrBuf& path : now) {
      paths.push_back(Named(path));
      Protected& p = paths.back();
      p.first = paths.size() - 1;
      for (size_t j = 0; j + 1 < paths.size(); ++j)
        if (paths[j].dir == p.dir) {
          p.first = j;
          break;
        }
    }
    resolved.assign(paths.size(), StrBuf());
    judged = Judged();
  }
  struct timespec settledBefore;
  clock_gettime(CLOCK_REALTIME, &settledBefore);
  settledBefore.tv_nsec -= kSettleNanoseconds;
  if (settledBefore.tv_nsec < 0) {
    settledBefore.tv_nsec += 1000 * 1000 * 1000;
    --settledBefore.tv_sec;
  }
  bool changed = false;
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i].first == i)
      changed = LookAtDirectoryOf(i, settledBefore) || changed;
  if (!changed) return;
  resolved.assign(paths.size(), StrBuf());
  judged = Judged();
}

bool KnownPlaces::LookAtDirectoryOf(size_t first,
                                    const struct timespec& settledBefore) {
  Protected& head = paths[first];
  PlaceId dirPlace;
  struct timespec dirChanged = {0, 0};
  bool dirExists = LookAtDirectory(head.dir, &dirPlace, &dirChanged);
  if (head.settled && dirExists && dirPlace == head.dirPlace &&
      SameTime(dirChanged, head.dirChanged))
    return false;
  bool changed = false;
  bool settled = dirExists && Before(dirChanged, settledBefore);
  for (size_t i = first; i < paths.size(); ++i) {
    Protected& p = paths[i];
    if (p.first != first) continue;
    Sight seen;
    seen.dirExists = dirExists;
    seen.dirPlace = dirPlace;
    seen.dirChanged = dirChanged;
    // Nothing stands in a directory that is missing.
    if (dirExists) LookAtPath(&seen, p.path);
    changed = changed || !(seen == p);
    settled = settled && !seen.isLink;
    static_cast<Sight&>(p) = std::move(seen);
  }
  head.settled = settled;
  return changed;
}

const StrBuf& KnownPlaces::Resolved(size_t i) {
  if (resolved[i].IsEmpty()) resolved[i] = ResolvedLocation(paths[i].path);
  return resolved[i];
}

void KnownPlaces::JudgedDirectory(int dirFd, const StrPtr& text,
                                  StrBuf resolvedDir) {
  judged = Judged();
  int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  judged.dir = std::make_shared<HeldDirectory>(fd);
  if (!PlaceId::At(fd, ".", false, &judged.place)) {
    judged = Judged();
    return;
  }
  judged.text.Set(text);
  judged.resolved = std::move(resolvedDir);
}

std::shared_ptr<HeldDirectory> KnownPlaces::JudgedDirectoryNamed(
    const StrPtr& text) const {
  PlaceId now;
  if (!judged.dir || !(judged.text == text) ||
      !PlaceId::Of(text.Text(), &now) || !(now == judged.place))
    return nullptr;
  return judged.dir;
}

}  // namespace q9
