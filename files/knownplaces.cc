#include "files/knownplaces.h"

#include <fcntl.h>

#include <utility>

#include "files/filesys.h"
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
    seen.exists =
        PlaceId::At(AT_FDCWD, p.path.Text(), true, &seen.place, &seen.isDir);
    // The protected files mostly share one directory: looked at once.
    if (i > 0 && paths[i - 1].dir == p.dir) {
      seen.dirExists = paths[i - 1].dirExists;
      seen.dirPlace = paths[i - 1].dirPlace;
    } else {
      seen.dirExists =
          PlaceId::At(AT_FDCWD, p.dir.Text(), true, &seen.dirPlace);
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

bool KnownPlaces::IsJudgedDirectory(const PlaceId& place,
                                    const StrPtr& text) const {
  return judged.dir && judged.place == place && judged.text == text;
}

}  // namespace q9
