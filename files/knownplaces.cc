#include "files/knownplaces.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "files/filesys.h"
#include "files/pathsys.h"

namespace q9 {

namespace {

// The place at path, links followed; false when none.
bool StatPlace(const char* path, PlaceId* place, bool* isDir) {
  struct stat st;
  if (stat(path, &st) < 0) return false;
  place->device = st.st_dev;
  place->inode = st.st_ino;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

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

}  // namespace

void KnownPlaces::Refresh(const std::vector<StrBuf>& now) {
  bool changed = now.size() != paths.size();
  for (size_t i = 0; !changed && i < now.size(); ++i)
    changed = !(paths[i].path == now[i]);
  if (changed) {
    paths.clear();
    for (const StrBuf& path : now) paths.push_back(Named(path));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    Protected& p = paths[i];
    Protected seen;
    seen.exists = StatPlace(p.path.Text(), &seen.place, &seen.isDir);
    // The protected files mostly share one directory: looked at once.
    if (i > 0 && paths[i - 1].dir == p.dir) {
      seen.dirExists = paths[i - 1].dirExists;
      seen.dirPlace = paths[i - 1].dirPlace;
    } else {
      seen.dirExists = StatPlace(p.dir.Text(), &seen.dirPlace, nullptr);
    }
    if (seen.exists != p.exists || seen.isDir != p.isDir ||
        !(seen.place == p.place) || seen.dirExists != p.dirExists ||
        !(seen.dirPlace == p.dirPlace))
      changed = true;
    p.exists = seen.exists;
    p.isDir = seen.isDir;
    p.place = seen.place;
    p.dirExists = seen.dirExists;
    p.dirPlace = seen.dirPlace;
  }
  if (!changed) return;
  resolved.assign(paths.size(), StrBuf());
  judged = Judged();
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
  struct stat st;
  if (fstat(fd, &st) < 0) {
    judged = Judged();
    return;
  }
  judged.place.device = st.st_dev;
  judged.place.inode = st.st_ino;
  judged.text.Set(text);
  judged.resolved = std::move(resolvedDir);
}

bool KnownPlaces::IsJudgedDirectory(const PlaceId& place,
                                    const StrPtr& text) const {
  return judged.dir && judged.place == place && judged.text == text;
}

}  // namespace q9
