// Directories walked by descriptor: entering never follows a link, and a
// listing leaves out every name of a hidden place and every link to one.
#include "files/directorywalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "files/filesys.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class DirectoryWalkTest : public FileTest {
 protected:
  // Holds the test's own directory, the starting point from which each case enters its
  // subdirectories by name.
  std::shared_ptr<HeldDirectory> Top() {
    return HeldDirectory::Open(StrBuf(StrPtr(dir.c_str())));
  }
  // Lists held with the given places left out and returns the names as a set, so the order of the
  // listing does not matter; a failed listing fails the test through the EXPECT_TRUE.
  std::set<std::string> Names(const HeldDirectory& held,
                              const std::vector<PlaceId>& hidden) {
    std::vector<WalkEntry> entries;
    Error e;
    EXPECT_TRUE(DirectoryWalk::List(held, StrPtr("d"), hidden, &entries, &e));
    std::set<std::string> names;
    for (const WalkEntry& entry : entries) names.insert(entry.name.Text());
    return names;
  }
};

// The file secret gets three names: itself, the hard link again and the link pointer. Hiding its
// PlaceId drops all three, while plain and the dangling link stay. CountEntries still counts all
// five entries, hidden or not.
TEST_F(DirectoryWalkTest, HiddenPlacesAreLeftOutUnderEveryName) {
  mkdir(Path("d").c_str(), 0755);
  Put(Path("d/secret"), "s");
  Put(Path("d/plain"), "abc");
  link(Path("d/secret").c_str(), Path("d/again").c_str());
  symlink("secret", Path("d/pointer").c_str());
  symlink("nowhere", Path("d/dangling").c_str());
  PlaceId secret;
  ASSERT_TRUE(PlaceId::Of(Path("d/secret").c_str(), &secret));
  std::shared_ptr<HeldDirectory> top = Top();
  std::shared_ptr<HeldDirectory> d =
      DirectoryWalk::Enter(top->Descriptor(), "d");
  ASSERT_TRUE(d);
  EXPECT_EQ((std::set<std::string>{"again", "dangling", "plain", "pointer",
                                   "secret"}),
            Names(*d, {}));
  EXPECT_EQ((std::set<std::string>{"dangling", "plain"}), Names(*d, {secret}));
  Error e;
  EXPECT_EQ(5, DirectoryWalk::CountEntries(*d, StrPtr("d"), &e));
}

// Only a real directory can be entered: a link to one, a plain file and a missing name all give an
// empty pointer.
TEST_F(DirectoryWalkTest, EnteringNeverFollowsALink) {
  mkdir(Path("real").c_str(), 0755);
  symlink("real", Path("alias").c_str());
  Put(Path("file"), "x");
  std::shared_ptr<HeldDirectory> top = Top();
  EXPECT_TRUE(DirectoryWalk::Enter(top->Descriptor(), "real"));
  EXPECT_FALSE(DirectoryWalk::Enter(top->Descriptor(), "alias"));
  EXPECT_FALSE(DirectoryWalk::Enter(top->Descriptor(), "file"));
  EXPECT_FALSE(DirectoryWalk::Enter(top->Descriptor(), "missing"));
}

}  // namespace
