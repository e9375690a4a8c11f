// A walk's way down and back up by descriptor: two directories held at any
// depth, the way back proved by device and inode where it climbs by "..".
#include "files/helddescent.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class HeldDescentTest : public FileTest {
 protected:
  static int OpenDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int count = 0;
    while (struct dirent* d = readdir(fds)) count += d->d_name[0] != '.';
    closedir(fds);
    return count - 1;  // the listing's own
  }
  static PlaceId PlaceOf(const HeldDirectory& dir) {
    struct stat st;
    fstat(dir.Descriptor(), &st);
    return PlaceId::OfStatus(st);
  }
};

TEST_F(HeldDescentTest, ADeepChainIsWalkedDownAndBackInTwoDescriptors) {
  const int levels = 300;
  std::string path = dir;
  for (int i = 0; i < levels; ++i) {
    path += "/d";
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  }
  int before = OpenDescriptors();
  ASSERT_GE(before, 0);
  HeldDescent descent(O_PATH);
  ASSERT_TRUE(descent.Start(AT_FDCWD, dir.c_str()));
  PlaceId top = PlaceOf(*descent.Here());
  int most = 0;
  for (int i = 0; i < levels; ++i) {
    ASSERT_TRUE(descent.Down("d")) << "level " << i;
    most = std::max(most, OpenDescriptors() - before);
  }
  EXPECT_EQ(static_cast<size_t>(levels), descent.Depth());
  EXPECT_FALSE(descent.Down("d"));  // nothing below the last
  EXPECT_EQ(ENOENT, errno);
  for (int i = 0; i < levels; ++i) {
    ASSERT_TRUE(descent.Up()) << "level " << i << ": " << strerror(errno);
    most = std::max(most, OpenDescriptors() - before);
  }
  EXPECT_LE(most, 2);
  EXPECT_TRUE(PlaceOf(*descent.Here()) == top);
  EXPECT_FALSE(descent.Up());  // above the top is no part of the walk
}

TEST_F(HeldDescentTest, ALinkIsNeverEnteredAndTheWalkStaysWhereItWas) {
  mkdir(Path("a").c_str(), 0755);
  ASSERT_EQ(0, symlink(".", Path("a/self").c_str()));
  Put(Path("a/file"), "x");
  HeldDescent descent(O_RDONLY);
  ASSERT_TRUE(descent.Start(AT_FDCWD, dir.c_str()));
  ASSERT_TRUE(descent.Down("a"));
  PlaceId a = PlaceOf(*descent.Here());
  EXPECT_FALSE(descent.Down("self"));
  EXPECT_FALSE(descent.Down("file"));
  EXPECT_TRUE(PlaceOf(*descent.Here()) == a);
  EXPECT_EQ(1u, descent.Depth());
}

// The walk climbs by ".." out of a directory it came back up to: moved
// elsewhere meanwhile, that leads elsewhere, and the walk does not go on.
TEST_F(HeldDescentTest, AClimbOutOfADirectoryMovedAwayFails) {
  ASSERT_EQ(
      0, system(("mkdir -p '" + dir + "/top/a/b' '" + dir + "/away'").c_str()));
  HeldDescent descent(O_PATH);
  ASSERT_TRUE(descent.Start(AT_FDCWD, Path("top").c_str()));
  ASSERT_TRUE(descent.Down("a"));
  ASSERT_TRUE(descent.Down("b"));
  ASSERT_TRUE(descent.Up());
  ASSERT_EQ(0, rename(Path("top/a").c_str(), Path("away/a").c_str()));
  EXPECT_FALSE(descent.Up());
  EXPECT_EQ(ESTALE, errno);
}

}  // namespace
