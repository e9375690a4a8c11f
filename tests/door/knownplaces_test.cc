// What the path guard remembers of a command's directories: entries that
// stay where they are.
#include "door/knownplaces.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class KnownPlacesTest : public FileTest {
 protected:
  // Makes the directory and remembers it as judged, named by its path.
  const KnownPlaces::Judged* Remember(const std::string& dir) {
    mkdir(dir.c_str(), 0700);
    std::shared_ptr<HeldDirectory> held =
        HeldDirectory::Open(StrPtr(dir.c_str()));
    PlaceId place;
    PlaceId::At(held->Descriptor(), ".", false, &place);
    return known.RememberJudgedDirectory(held, place, StrPtr(dir.c_str()),
                                         StrBuf(dir.c_str()));
  }
  const KnownPlaces::Judged* Deepest(const std::string& text) {
    return known.DeepestJudged(StrPtr(text.c_str()));
  }

  KnownPlaces known;
};

// An entry handed back stays the same entry, at the same address, while
// more directories are remembered beside it and it is used again.
TEST_F(KnownPlacesTest, RememberedEntryStaysWhereItIs) {
  known.Refresh();
  std::vector<std::string> dirs;
  for (int i = 0; i < 8; ++i) dirs.push_back(Path("d" + std::to_string(i)));
  const KnownPlaces::Judged* first = Remember(dirs[0]);
  ASSERT_NE(nullptr, first);
  for (size_t i = 1; i < dirs.size(); ++i) {
    Remember(dirs[i]);
    // Used again, so that it stays among the lately used.
    ASSERT_EQ(first, known.JudgedNamed(StrPtr(dirs[0].c_str()))) << i;
  }
  EXPECT_EQ(dirs[0], first->text.Text());
}

// The deepest judged directory of a text looked up again follows what was
// remembered or forgotten since, and every directory leading there counts
// as used at each lookup, so the least lately used is another.
TEST_F(KnownPlacesTest, DeepestFollowsRememberedAndKeepsLeadingUsed) {
  known.Refresh();
  std::string top = Path("top"), mid = top + "/mid";
  std::string text = mid + "/low";
  const KnownPlaces::Judged* topEntry = Remember(top);
  EXPECT_EQ(topEntry, Deepest(text));
  EXPECT_EQ(topEntry, Deepest(text));
  const KnownPlaces::Judged* midEntry = Remember(mid);
  EXPECT_EQ(midEntry, Deepest(text));
  EXPECT_EQ(midEntry, Deepest(mid));
  EXPECT_EQ(topEntry, Deepest(mid + "dle/low"));

  // Full (32 kept), the others used after the first lookup: the second
  // lookup of the same text makes both leading directories the latest
  // used again, so the next remembered takes another's place.
  std::vector<std::string> others;
  for (int i = 0; i < 30; ++i) {
    others.push_back(Path("other" + std::to_string(i)));
    Remember(others.back());
  }
  EXPECT_EQ(midEntry, Deepest(text));
  for (const std::string& other : others)
    ASSERT_NE(nullptr, known.JudgedNamed(StrPtr(other.c_str())));
  EXPECT_EQ(midEntry, Deepest(text));
  Remember(Path("newest"));
  EXPECT_EQ(nullptr, known.JudgedNamed(StrPtr(others[0].c_str())));
  EXPECT_EQ(topEntry, known.JudgedNamed(StrPtr(top.c_str())));
  EXPECT_EQ(midEntry, Deepest(text));

  // The deeper one moved away: the one above it is taken.
  ASSERT_EQ(0, rename(mid.c_str(), (top + "/moved").c_str()));
  EXPECT_EQ(topEntry, Deepest(text));

  // Other protected paths forget every directory judged.
  known.Watch({StrBuf(Path("ticket").c_str())});
  EXPECT_EQ(nullptr, Deepest(text));
}

}  // namespace
