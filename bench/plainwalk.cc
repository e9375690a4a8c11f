// q9plainwalk: the baseline of the moved-tree benchmark, finding the links
// below a directory the way a plain C walk would: each directory opened
// below the one above (never through a link), its listing read with
// getdents64, each entry's kind taken from the listing (fstatat only where
// it says unknown), each link's target read with readlinkat, recursing
// into directories with a descriptor held a level.
//
//   q9plainwalk DIR
//
// Prints the count of links found; exit status 0 when every directory and
// link could be read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long links = 0;

bool Walk(int fd) {
  char listing[32 * 1024];
  for (;;) {
    ssize_t got = getdents64(fd, listing, sizeof listing);
    if (got <= 0) return got == 0 && close(fd) == 0;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry =
          reinterpret_cast<const struct dirent64*>(listing + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
      unsigned char kind = entry->d_type;
      struct stat st;
      if (kind == DT_UNKNOWN) {
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        kind = IFTODT(st.st_mode);
      }
      if (kind == DT_LNK) {
        char target[4096];
        if (readlinkat(fd, name, target, sizeof target) <= 0) return false;
        ++links;
      } else if (kind == DT_DIR) {
        int below =
            openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0 || !Walk(below)) return false;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !Walk(fd)) {
    perror(argv[1]);
    return 1;
  }
  std::printf("%ld\n", links);
  return 0;
}
