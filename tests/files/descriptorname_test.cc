// The name /proc/self/fd gives a descriptor, written without a formatting
// library.
#include "files/descriptorname.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// Each number must come out as its plain decimal digits after the prefix, exactly as
// std::to_string writes them; -1 and INT_MIN check the sign, and INT_MAX and INT_MIN check the
// widest values.
TEST(DescriptorNameTest, NamesEveryNumber) {
  for (int fd : {0, 7, 10, 99, 100, 4096, INT_MAX, -1, INT_MIN})
    EXPECT_EQ("/proc/self/fd/" + std::to_string(fd), DescriptorName(fd).Text());
}

class DescriptorNameFileTest : public FileTest {};

// The name is read back with readlink and compared with realpath of the file, not with the path as
// built, so a test directory reached through a link still matches the resolved path the kernel
// reports.
TEST_F(DescriptorNameFileTest, LeadsToWhatTheDescriptorHolds) {
  std::string path = Path("held");
  Put(path, "x");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char target[PATH_MAX];
  ssize_t n = readlink(DescriptorName(fd).Text(), target, sizeof target);
  close(fd);
  ASSERT_GT(n, 0);
  char resolved[PATH_MAX];
  ASSERT_NE(nullptr, realpath(path.c_str(), resolved));
  EXPECT_EQ(resolved, std::string(target, n));
}

}  // namespace
