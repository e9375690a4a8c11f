// Holding directories: entering several levels in one call follows no link
// and leaves no directory, as a level at a time does not.
#include "files/helddirectory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "files/placeid.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class HeldDirectoryTest : public FileTest {};

TEST_F(HeldDirectoryTest, OpenBelowEntersPlainLevelsOnly) {
  for (const char* sub : {"top", "top/a", "top/a/b", "top/a/b/c", "out"})
    ASSERT_EQ(0, mkdir(Path(sub).c_str(), 0700));
  ASSERT_EQ(0, symlink("a/b", Path("top/rel").c_str()));
  ASSERT_EQ(0, symlink("c", Path("top/a/b/last").c_str()));
  ASSERT_EQ(0, symlink(Path("top/a").c_str(), Path("top/abs").c_str()));
  std::shared_ptr<HeldDirectory> held =
      HeldDirectory::Open(StrBuf(StrPtr(Path("top").c_str())));
  ASSERT_TRUE(held);

  std::shared_ptr<HeldDirectory> c =
      HeldDirectory::OpenBelow(held->Descriptor(), "a/b/c");
  if (!c && (errno == ENOSYS || errno == EPERM))
    GTEST_SKIP() << "this system cannot enter levels in one call";
  ASSERT_TRUE(c);
  PlaceId reached, expected;
  ASSERT_TRUE(PlaceId::At(c->Descriptor(), ".", false, &reached));
  ASSERT_TRUE(PlaceId::Of(Path("top/a/b/c").c_str(), &expected));
  EXPECT_TRUE(reached == expected);

  const struct {
    const char* relative;
    int error;
  } refused[] = {
      {"rel/c", ELOOP},        // a link on the way
      {"a/b/last", ELOOP},     // a link as the last level
      {"abs/b", ELOOP},        // a link out, by absolute target
      {"a/../../out", EXDEV},  // climbing out by ".."
      {"a/missing/c", ENOENT},
  };
  for (const auto& row : refused) {
    errno = 0;
    EXPECT_FALSE(HeldDirectory::OpenBelow(held->Descriptor(), row.relative))
        << row.relative;
    EXPECT_EQ(row.error, errno) << row.relative;
  }
}

}  // namespace
