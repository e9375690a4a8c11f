/*
 * Moves descriptors the library opens off 0, 1 and 2, refilling those numbers with /dev/null so
 * the standard streams never write into a library file.
 */
#include "files/stddescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace q9 {

int KeepAboveStdDescriptors(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Kept so the caller sees why the move failed, not errno left by open, dup2 or close.
  int saved = errno;
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, fd);
    close(null);
  } else {
    close(fd);
  }
  errno = saved;
  return high;
}

void RepairStdDescriptors(int fd) {
  if (fd > 2) {
    for (int i = 0; i <= 2; ++i) RepairStdDescriptors(i);
    return;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) == 0) return;
  int null = open("/dev/null", O_RDWR);
  // When open itself returned fd, that number is already refilled and stays open.
  if (null >= 0 && null != fd) {
    dup2(null, fd);
    close(null);
  }
}

}  // namespace q9
