#include "files/carriedlinks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "files/directorywalk.h"
#include "files/helddirectory.h"
#include "files/linktarget.h"

namespace q9 {

namespace {

StrBuf Joined(const StrPtr& prefix, const StrPtr& name) {
  StrBuf path(prefix);
  if (!path.IsEmpty()) path.Append("/");
  path.Append(name);
  return path;
}

// Walks the directory held by dir, whose path below the walk's start is
// prefix, a level at a time: one descriptor open per level.
bool Walk(const HeldDirectory& dir, const StrPtr& prefix, int depth,
          std::vector<CarriedLink>* out) {
  std::vector<StrBuf> names;
  if (!DirectoryWalk::Names(dir.Descriptor(), &names)) return false;
  for (const StrBuf& name : names) {
    struct stat st;
    if (fstatat(dir.Descriptor(), name.Text(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      CarriedLink link;
      link.path = Joined(prefix, name);
      link.depth = depth;
      if (!ReadLinkTarget(dir.Descriptor(), name.Text(), &link.target))
        return false;
      out->push_back(std::move(link));
    } else if (S_ISDIR(st.st_mode)) {
      std::shared_ptr<HeldDirectory> below =
          DirectoryWalk::Enter(dir.Descriptor(), name.Text());
      if (!below) {
        if (errno == ENOENT || errno == ENOTDIR) continue;  // replaced since
        return false;
      }
      if (!Walk(*below, Joined(prefix, name), depth + 1, out)) return false;
    }
  }
  return true;
}

}  // namespace

bool CarriedLinks::Below(int dirFd, const char* name,
                         std::vector<CarriedLink>* out) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  std::shared_ptr<HeldDirectory> dir = DirectoryWalk::Enter(dirFd, name);
  if (!dir) return false;
  return Walk(*dir, StrPtr(), 0, out);
}

}  // namespace q9
