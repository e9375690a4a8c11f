#include "files/carriedlinks.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "files/helddescent.h"
#include "files/linktarget.h"

namespace q9 {

namespace {

// A directory is held to be listed through its descriptor.
constexpr int kEnterFlags = O_RDONLY;
// What one read of a listing takes.
constexpr size_t kListingBytes = 32 * 1024;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A directory the walk stands in or came down through.
struct Level {
  size_t pathLength = 0;  // of the walk's path while it stands here
  std::string below;      // directories listed here, each name NUL-ended
  size_t next = 0;        // the first of them not yet entered
};

// The walk: one directory held, its listing read straight from the
// system (the kind each entry has comes with it), only directories
// opened and only links read.
class TreeWalk {
 public:
  TreeWalk(const CarriedLinks::Visit& visit, CarriedLinks::Failure* failure)
      : visit(visit),
        failure(failure),
        listing(new char[kListingBytes]),
        descent(kEnterFlags) {}

  bool Run(int dirFd, const char* name) {
    if (!descent.Start(dirFd, name)) {
      // A link or anything but a directory carries nothing.
      return errno == ELOOP || errno == ENOTDIR || Fail("open", nullptr);
    }
    if (!Enter()) return false;
    while (!stopped) {
      const Level& level = levels.back();
      if (level.next < level.below.size()) {
        if (!Down()) return false;
      } else if (levels.size() == 1) {
        break;
      } else if (!Up()) {
        return false;
      }
    }
    return true;
  }

 private:
  int Here() const { return descent.Here()->Descriptor(); }

  // False, with errno kept, after noting where the walk failed.
  bool Fail(const char* call, const char* name) {
    int error = errno;
    if (failure) {
      failure->call = call;
      failure->path = Joined(name).c_str();
    }
    errno = error;
    return false;
  }

  std::string Joined(const char* name) const {
    std::string joined(path);
    if (name && !joined.empty()) joined += '/';
    if (name) joined += name;
    return joined;
  }

  // Notes the directory just entered, where the path now stands, and
  // lists it.
  bool Enter() {
    Level level;
    level.pathLength = path.size();
    levels.push_back(std::move(level));
    return List();
  }

  // Enters the next directory listed where the walk stands.
  bool Down() {
    Level& level = levels.back();
    const char* name = level.below.c_str() + level.next;
    level.next += std::strlen(name) + 1;
    if (!descent.Down(name)) {
      if (errno == ENOENT) return true;  // removed since it was listed
      // Put in its place since it was listed: a link or some other file.
      if (errno == ELOOP || errno == ENOTDIR) errno = ESTALE;
      return Fail("open", name);
    }
    if (!path.empty()) path += '/';
    path += name;
    return Enter();
  }

  // Climbs back to the directory the walk came down from, proved to be
  // that one: one moved away, or moved elsewhere with the walk in it, is
  // not walked on.
  bool Up() {
    if (!descent.Up()) return Fail("open", "..");
    levels.pop_back();
    path.resize(levels.back().pathLength);
    return true;
  }

  // Reads the listing of the directory the walk stands in: each link is
  // read and visited, each directory noted to be entered.
  bool List() {
    for (;;) {
      ssize_t got = getdents64(Here(), listing.get(), kListingBytes);
      if (got < 0) return Fail("readdir", nullptr);
      if (got == 0) return true;
      for (ssize_t at = 0; at < got && !stopped;) {
        const struct dirent64* entry =
            reinterpret_cast<const struct dirent64*>(listing.get() + at);
        at += entry->d_reclen;
        if (!Take(*entry)) return false;
      }
      if (stopped) return true;
    }
  }

  bool Take(const struct dirent64& entry) {
    const char* name = entry.d_name;
    if (IsDotOrDotDot(name)) return true;
    unsigned char kind = entry.d_type;
    if (kind == DT_UNKNOWN) {
      // The listing does not say on every file system.
      struct stat st;
      if (fstatat(Here(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || Fail("stat", name);
      kind = IFTODT(st.st_mode);
    }
    if (kind == DT_LNK) return Link(name);
    if (kind == DT_DIR) levels.back().below.append(name, std::strlen(name) + 1);
    return true;
  }

  bool Link(const char* name) {
    CarriedLink link;
    if (!ReadLinkTarget(Here(), name, &link.target)) {
      int error = errno;
      struct stat st;
      if (fstatat(Here(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT)
        return true;  // removed since it was listed
      // No longer a link: put in its place since it was listed.
      errno = error == EINVAL ? ESTALE : error;
      return Fail("readlink", name);
    }
    link.path = Joined(name).c_str();
    link.depth = static_cast<int>(levels.size()) - 1;
    link.levels = &descent.Places();
    stopped = !visit(link, Here());
    return true;
  }

  const CarriedLinks::Visit& visit;
  CarriedLinks::Failure* failure;  // not owned; may be null
  std::unique_ptr<char[]> listing;
  HeldDescent descent;        // holds the directory the walk stands in
  std::vector<Level> levels;  // from the walked one down to here
  std::string path;           // of here, below the walked one
  bool stopped = false;
};

}  // namespace

bool CarriedLinks::Each(int dirFd, const char* name, const Visit& visit,
                        Failure* failure) {
  return TreeWalk(visit, failure).Run(dirFd, name);
}

bool CarriedLinks::Below(int dirFd, const char* name,
                         std::vector<CarriedLink>* out, Failure* failure) {
  return Each(
      dirFd, name,
      [out](const CarriedLink& link, int) {
        out->push_back(link);
        out->back().levels = nullptr;  // the walk's own
        return true;
      },
      failure);
}

}  // namespace q9
