// Holding directories: entering several levels in one call follows no link
// and leaves no directory, as a level at a time does not; a directory held
// is named without /proc as with it.
#include "files/helddirectory.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "files/placeid.h"
#include "tests/charset/peer.h"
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

// Without /proc a directory held is named as getcwd names one, climbing
// from its descriptor: across a file system mounted on the way and a
// directory bound elsewhere (each listed in its parent with the inode
// below it), to the path Python resolves. The proofs that ask the system's
// own path still get none.
TEST_F(HeldDirectoryTest, WithoutProcADirectoryIsNamedByClimbing) {
  for (const char* sub :
       {"top", "top/a", "top/a/b", "top/a/b/d", "top/m", "top/bound"})
    ASSERT_EQ(0, mkdir(Path(sub).c_str(), 0700));
  const std::string top =
      peer::Run(std::string(Q9_PYTHON) +
                " -c 'import os, sys; print(os.path.realpath(sys.argv[1]), "
                "end=\"\")' '" +
                Path("top") + "'");
  ASSERT_FALSE(top.empty());
  int rc = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
      return 77;
    if (mount("tmpfs", (top + "/m").c_str(), "tmpfs", 0, nullptr) != 0 ||
        mkdir((top + "/m/c").c_str(), 0700) != 0 ||
        mount((top + "/a/b").c_str(), (top + "/bound").c_str(), nullptr,
              MS_BIND, nullptr) != 0)
      return 77;
    int row = 0;
    for (const char* sub : {"", "/a/b", "/m", "/m/c", "/bound", "/bound/d"}) {
      ++row;
      std::string path = top + sub;
      std::shared_ptr<HeldDirectory> held =
          HeldDirectory::Open(StrBuf(StrPtr(path.c_str())));
      StrBuf named;
      if (!held || !HeldDirectory::PathOf(held->Descriptor(), &named) ||
          !(named == StrPtr(path.c_str())))
        return row;
      if (HeldDirectory::SystemPath(held->Descriptor(), &named) ||
          HeldDirectory::SystemPathIs(held->Descriptor(), StrPtr(path.c_str())))
        return 10 + row;
    }
    std::shared_ptr<HeldDirectory> root = HeldDirectory::Open(StrPtr("/"));
    StrBuf named;
    if (!root || !HeldDirectory::PathOf(root->Descriptor(), &named) ||
        !(named == "/"))
      return 20;
    return 0;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no mount namespace to hide /proc in and mount below";
  }
  EXPECT_EQ(0, rc) << "1-6: a directory misnamed; 11-16: a proof answered; "
                      "20: the root misnamed";
}

// Without /proc a directory reached through a bind mount is named as
// getcwd names it, by the mount and not by its source, though the source
// stands beside it with the same device and inode; and a directory bound
// just below itself (its parent the same place) has its whole chain of
// parents up to the root.
TEST_F(HeldDirectoryTest, WithoutProcABoundDirectoryIsNamedAsGetcwdNamesIt) {
  for (const char* sub : {"top", "top/a", "top/a/b", "top/bound", "top/self"})
    ASSERT_EQ(0, mkdir(Path(sub).c_str(), 0700));
  char* real = realpath(Path("top").c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string top = real;
  free(real);
  int rc = InChild([&] {
    if (!HideProc() ||
        mount((top + "/a").c_str(), (top + "/bound").c_str(), nullptr, MS_BIND,
              nullptr) != 0 ||
        mount(top.c_str(), (top + "/self").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
      return 77;
    int row = 0;
    for (const char* sub :
         {"/bound", "/bound/b", "/a/b", "/self", "/self/a/b", "/self/self"}) {
      ++row;
      std::string path = top + sub;
      char cwd[PATH_MAX];
      if (chdir(path.c_str()) != 0 || !getcwd(cwd, sizeof cwd)) return 30;
      std::shared_ptr<HeldDirectory> held = HeldDirectory::Open(StrPtr("."));
      StrBuf named;
      if (!held || !HeldDirectory::PathOf(held->Descriptor(), &named) ||
          !(named == StrPtr(cwd)))
        return row;
    }
    std::shared_ptr<HeldDirectory> self =
        HeldDirectory::Open(StrBuf(StrPtr((top + "/self").c_str())));
    PlaceId place, above, root;
    if (!self || !PlaceId::Of(top.c_str(), &place) ||
        !PlaceId::Of((top + "/..").c_str(), &above) || !PlaceId::Of("/", &root))
      return 30;
    std::vector<PlaceId> chain = HeldDirectory::ChainOf(self->Descriptor());
    if (chain.size() < 3 || !(chain[0] == place) || !(chain[1] == place) ||
        !(chain[2] == above) || !(chain.back() == root))
      return 20;
    return 0;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no mount namespace to hide /proc in and bind below";
  }
  EXPECT_EQ(0, rc) << "1-6: a directory named otherwise than getcwd names "
                      "it; 20: a chain cut short";
}

}  // namespace
