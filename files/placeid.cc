/*
 * Reads the device and inode that identify a file in one of three ways: by path with links
 * followed, by name under a directory descriptor with or without following a final link, or for
 * each directory of a permitted-root list.
 */
#include "files/placeid.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "files/pathsys.h"

namespace q9 {

PlaceId PlaceId::OfStatus(const struct stat& st) {
  PlaceId id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

bool PlaceId::Of(const char* path, PlaceId* out) {
  struct stat st;
  if (stat(path, &st) < 0) return false;
  *out = OfStatus(st);
  return true;
}

bool PlaceId::At(int dirFd, const char* name, bool follow, PlaceId* out,
                 bool* isDir) {
  struct stat st;
  // Without follow, a link at name yields the link's own identity, not its target's.
  if (fstatat(dirFd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) < 0)
    return false;
  *out = OfStatus(st);
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

std::vector<PlaceId> PlaceId::OfList(const StrPtr& list) {
  std::vector<PlaceId> places;
  for (const StrBuf& dir : PermittedRootPaths(list)) {
    PlaceId id;
    if (Of(dir.Text(), &id)) places.push_back(id);
  }
  return places;
}

bool Contains(const std::vector<PlaceId>& places, const PlaceId& place) {
  for (const PlaceId& p : places)
    if (p == place) return true;
  return false;
}

}  // namespace q9
