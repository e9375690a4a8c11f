// What a name stands for on disk: its device and inode, the identity the
// path guard and the file objects compare.
//
//   PlaceId here;
//   if (PlaceId::At(dirFd, "name", false, &here) && here == judged) ...
#ifndef FILES_PLACEID_H
#define FILES_PLACEID_H

#include <cstdint>
#include <vector>

#include "support/strbuf.h"

struct stat;

namespace q9 {

struct PlaceId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const PlaceId& other) const {
    return device == other.device && inode == other.inode;
  }
  // The place a status read by stat, lstat or fstat shows.
  static PlaceId OfStatus(const struct stat& st);
  // The place the path names now, links followed; false when none.
  static bool Of(const char* path, PlaceId* out);
  // The place of name in the directory dirFd; follow: links followed.
  static bool At(int dirFd, const char* name, bool follow, PlaceId* out,
                 bool* isDir = nullptr);
  // The places of the directories of a ";"-separated list (one beginning
  // with "." taken from the current directory); those missing are left
  // out.
  static std::vector<PlaceId> OfList(const StrPtr& list);
};

bool Contains(const std::vector<PlaceId>& places, const PlaceId& place);

}  // namespace q9

#endif  // FILES_PLACEID_H
