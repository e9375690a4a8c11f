/*
 * Tests the joining of two map patterns and of whole map lists. JoinPatterns builds two
 * MapPatterns and a RecordingJoiner, then calls Join, which calls Insert once for each joined
 * result and records both expansions as one string. The later tests cover list-level joins
 * (Compose, Restrict), the type table MapJoinType, the Overlaps and Intersects queries, and
 * Disambiguate, comparing results as lines from the shared helpers. Several tests set process-wide
 * tunables through Configurables and reset them before the test ends, so later tests see the
 * defaults again.
 */
#include "text/mapjoiner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/msgdb.h"
#include "tests/text/maplisttesting.h"
#include "text/maplist.h"

using namespace q9;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Records each join as "<first expanded>|<second expanded>".
class RecordingJoiner : public Joiner {
 public:
  // The joiner keeps both patterns by pointer and does not own them; in JoinPatterns both are
  // locals that outlive it.
  RecordingJoiner(const MapPattern* a, const MapPattern* b) : a_(a), b_(b) {}
  // buffer, firstCaptures and secondCaptures are not declared here, so they come from Joiner; each
  // pattern is expanded from the same buffer with its own capture set.
  void Insert() override {
    StrBuf x, y;
    a_->Expand(&buffer, &x, &firstCaptures);
    b_->Expand(&buffer, &y, &secondCaptures);
    // The first '|' splits the pair, which JoinedPatternsDescribeCommonPaths relies on to recover
    // the first expansion.
    joins.push_back(std::string(x.Text()) + "|" + y.Text());
  }
  std::vector<std::string> joins;

 private:
  const MapPattern* a_;
  const MapPattern* b_;
};

// overflow is optional and is overwritten on every call; joins come back in the order Insert was
// called.
std::vector<std::string> JoinPatterns(const char* first, const char* second,
                                      int* overflow = nullptr) {
  MapPattern a((StrPtr(first)));
  MapPattern b((StrPtr(second)));
  RecordingJoiner joiner(&a, &b);
  a.Join(&b, &joiner);
  if (overflow) *overflow = joiner.overflow;
  return joiner.joins;
}

TEST(MapJoinerTest, PatternJoins) {
  EXPECT_THAT(JoinPatterns("//d/...", "//d/main/%%1.c"),
              ElementsAre("//d/main/%%1.c|//d/main/%%1.c"));
  // "..." also matches what "*" matches, so the join is the single-directory form, written as
  // "%%1" on both sides.
  EXPECT_THAT(JoinPatterns("*", "..."), ElementsAre("%%1|%%1"));
  EXPECT_THAT(JoinPatterns("...", "..."), ElementsAre("...|..."));
  // Fixed prefixes that differ leave no common path, so Insert is never called.
  EXPECT_THAT(JoinPatterns("//d/a/...", "//d/b/..."), IsEmpty());
  EXPECT_THAT(JoinPatterns("//d/a/b", "//d/a/b"),
              ElementsAre("//d/a/b|//d/a/b"));
  // "*" cannot cross "/", so it cannot reach the two levels of "//d/a/b".
  EXPECT_THAT(JoinPatterns("//d/*", "//d/a/b"), IsEmpty());
  // "..." takes "a/" and "*" takes "x", giving the only common path shape.
  EXPECT_THAT(JoinPatterns("//d/.../x", "//d/a/*"),
              ElementsAre("//d/a/x|//d/a/x"));
  // The second pattern's "..." keeps its own capture when a branch in
  // which it took more characters was abandoned.
  EXPECT_THAT(JoinPatterns("//d/a.../*b", "//d/a.../*/a*"),
              ElementsAre("//d/a.../%%1/a%%2b|//d/a.../%%1/a%%2b"));
  // The first "*" must begin with "a." and the second must end in ".c": either the shared text is
  // exactly "a.c", or a further "%%1" sits between. The order of the two results is not asserted.
  EXPECT_THAT(
      JoinPatterns("//d/*.c", "//d/a.*"),
      UnorderedElementsAre("//d/a.c|//d/a.c", "//d/a.%%1.c|//d/a.%%1.c"));
}

// Beyond exact text, this checks meaning: a sample path that both inputs match must be matched by
// at least one joined pattern.
TEST(MapJoinerTest, JoinedPatternsDescribeCommonPaths) {
  // Each joined pattern must be matched by both inputs for a sample path.
  struct Case {
    const char* a;
    const char* b;
    const char* sample;
  } cases[] = {
      {"//d/.../*.c", "//d/x/...", "//d/x/y/f.c"},
      {"//d/%%1/...", "//d/*/b/...", "//d/q/b/z"},
  };
  for (const Case& c : cases) {
    MapPattern a((StrPtr(c.a)));
    MapPattern b((StrPtr(c.b)));
    StrPtr sample(c.sample);
    ASSERT_TRUE(a.MatchesPath(&sample));
    ASSERT_TRUE(b.MatchesPath(&sample));
    std::vector<std::string> joins = JoinPatterns(c.a, c.b);
    ASSERT_FALSE(joins.empty()) << c.a;
    bool covered = false;
    for (const std::string& j : joins) {
      std::string first = j.substr(0, j.find('|'));
      StrPtr text(first.c_str());
      // Because of |=, a single matching join is enough for the case to pass.
      covered |= MapTextMatches(&text, &sample) != 0;
    }
    EXPECT_TRUE(covered) << c.a << " x " << c.b;
  }
}

// Each side has three wildcards. With map.maxwild=2 the join overflows; after Reset the same join
// succeeds.
TEST(MapJoinerTest, TooManyCombinedWildcardsOverflow) {
  Configurables::SetList("map.maxwild=2");
  int overflow = 0;
  JoinPatterns("//d/*/*/*", "//d/*/*/*", &overflow);
  EXPECT_EQ(overflow, 1);
  Configurables::Reset("map.maxwild");
  JoinPatterns("//d/*/*/*", "//d/*/*/*", &overflow);
  EXPECT_EQ(overflow, 0);
  // Unvalidated patterns beyond the capture table are refused.
  JoinPatterns("//d/*a*a*a*a*a*a*a*a*a*a*a*", "//d/...", &overflow);
  EXPECT_EQ(overflow, 1);
}

// One sample from each row of the table of result types: MapAt wins over MapMulti and MapInclude,
// MapExclude over MapOverlay, and MapDollar over MapOverlay.
TEST(MapJoinerTest, JoinTypeTable) {
  EXPECT_EQ(MapJoinType(MapInclude, MapMulti), MapMulti);
  EXPECT_EQ(MapJoinType(MapMulti, MapAt), MapAt);
  EXPECT_EQ(MapJoinType(MapDollar, MapOverlay), MapDollar);
  EXPECT_EQ(MapJoinType(MapOverlay, MapExclude), MapExclude);
  EXPECT_EQ(MapJoinType(MapAt, MapInclude), MapAt);
}

TEST(MapJoinerTest, ComposeOnMatchingSides) {
  MapList first, second;
  FillMapList(&first, {{"//d/...", "//c/...", MapInclude}});
  FillMapList(&second, {{"//c/...", "//w/x/...", MapInclude}});
  // Side 1 of first ("//c/...") is joined with side 0 of second ("//c/..."), so the outer sides
  // "//d/..." and "//w/x/..." make the composed line.
  std::unique_ptr<MapList> joined = first.Compose(1, &second, 0, nullptr);
  EXPECT_THAT(MapListLines(*joined), ElementsAre(" //d/... //w/x/..."));
  EXPECT_EQ(joined->JoinError(), 0);

  // The same with the second list's tree built first.
  second.BuildTree(0);
  std::unique_ptr<MapList> viaTree = first.Compose(1, &second, 0, nullptr);
  EXPECT_THAT(MapListLines(*viaTree), ElementsAre(" //d/... //w/x/..."));
}

// The same compose must come out identical with and without BuildTree on the second list. The
// unmatched "//e/..." line drops out, the "&" and "-" types carry into the results, and the
// exclusion narrows to "//d/y/z/...".
TEST(MapJoinerTest, TreeAssistedJoinMatchesPlainJoin) {
  MapList first, second;
  FillMapList(&first, {{"//d/...", "//c/...", MapInclude},
                       {"//d/x/*.c", "//c/x/*.c", MapInclude},
                       {"//d/y/...", "//c/y/...", MapExclude}});
  FillMapList(&second, {{"//c/a/...", "//w/a/...", MapInclude},
                        {"//c/x/...", "//w/x/...", MapInclude},
                        {"//c/x/f.h", "//w/x/f.h", MapMulti},
                        {"//c/y/z/...", "//w/yz/...", MapInclude},
                        {"//e/...", "//w/e/...", MapInclude}});
  std::unique_ptr<MapList> plain = first.Compose(1, &second, 0, nullptr);
  second.BuildTree(0);
  std::unique_ptr<MapList> viaTree = first.Compose(1, &second, 0, nullptr);
  // This comparison is checked before the exact lines, so a failure points at the tree path and
  // not at the join itself.
  EXPECT_EQ(MapListLines(*plain), MapListLines(*viaTree));
  EXPECT_THAT(MapListLines(*plain),
              ElementsAre(" //d/a/... //w/a/...", " //d/x/... //w/x/...",
                          "&//d/x/f.h //w/x/f.h", " //d/x/%%1.c //w/x/%%1.c",
                          "-//d/y/z/... //w/yz/..."));
}

TEST(MapJoinerTest, RestrictByExclusionGivesExclusions) {
  MapList view, filter;
  FillMapList(&view, {{"//d/...", "//w/...", MapInclude}});
  FillMapList(&filter, {{"//d/x/...", "", MapExclude}});
  // The filter's only line is an exclusion, so the result holds an exclusion of the view's lines
  // and no mapping.
  std::unique_ptr<MapList> r = MapList::Restrict(&view, 0, &filter, 0, nullptr);
  EXPECT_THAT(MapListLines(*r), ElementsAre("-//d/x/... //w/x/..."));
  EXPECT_EQ(r->HasMapping(), 0);
}

// A restriction that leaves nothing records the reason passed in. A list that was already empty
// with its own reason passes that reason on instead of the one supplied.
TEST(MapJoinerTest, EmptyReasons) {
  MapList view, filter;
  FillMapList(&view, {{"//d/...", "//w/...", MapInclude}});
  FillMapList(&filter, {{"//e/...", "", MapInclude}});
  std::unique_ptr<MapList> r =
      MapList::Restrict(&view, 0, &filter, 0, &MsgDb::SyntaxError);
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->EmptyReason(), &MsgDb::SyntaxError);

  MapList empty;
  empty.SetEmptyReason(&MsgDb::MissingField);
  std::unique_ptr<MapList> passed =
      MapList::Restrict(&empty, 0, &view, 0, &MsgDb::SyntaxError);
  EXPECT_EQ(passed->EmptyReason(), &MsgDb::MissingField);
}

// Thirty lines each join with "//d/..." to give thirty results. With map.joinmax2=10 that exceeds
// the cap, so the result is emptied with ExcessiveDotsJoin; after Reset all thirty are kept.
TEST(MapJoinerTest, ResultCapEmptiesTheList) {
  MapList a, b;
  for (int i = 0; i < 30; ++i) {
    StrBuf text;
    text << "//d/" << i << "/...";
    a.Insert(&text, &text, MapInclude);
  }
  FillMapList(&b, {{"//d/...", "//w/...", MapInclude}});
  Configurables::SetList("map.joinmax2=10");
  std::unique_ptr<MapList> r = MapList::Restrict(&a, 0, &b, 0, nullptr);
  // Reset comes before the expectations, so a failing check cannot leave the cap set for later
  // tests.
  Configurables::Reset("map.joinmax2");
  EXPECT_EQ(r->Count(), 0);
  EXPECT_EQ(r->EmptyReason(), &MsgDb::ExcessiveDotsJoin);
  std::unique_ptr<MapList> ok = MapList::Restrict(&a, 0, &b, 0, nullptr);
  EXPECT_EQ(ok->Count(), 30);
}

// A wildcard overflow at list level sets JoinError and reports the same empty reason as the result
// cap.
TEST(MapJoinerTest, WildcardOverflowSetsJoinError) {
  MapList a, b;
  FillMapList(&a, {{"//d/*/*/*", "//w/*/*/*", MapInclude}});
  FillMapList(&b, {{"//d/*/*/*", "//w/*/*/*", MapInclude}});
  Configurables::SetList("map.maxwild=2");
  std::unique_ptr<MapList> r = MapList::Restrict(&a, 0, &b, 0, nullptr);
  Configurables::Reset("map.maxwild");
  EXPECT_EQ(r->JoinError(), 1);
  EXPECT_EQ(r->EmptyReason(), &MsgDb::ExcessiveDotsJoin);
}

TEST(MapJoinerTest, OverlapsAndIntersects) {
  MapList view;
  FillMapList(&view, {{"//d/...", "//w/...", MapInclude},
                      {"//d/x/...", "//w/x/...", MapExclude}});
  StrPtr inside("//d/a/*"), excluded("//d/x/f"), outside("//e/...");
  EXPECT_EQ(view.Overlaps(0, &inside), 1);
  EXPECT_EQ(view.Overlaps(0, &outside), 0);
  // The newer exclusion takes the path away from the include line.
  EXPECT_EQ(view.Overlaps(0, &excluded), 0);
  MapList onlyExclusion;
  FillMapList(&onlyExclusion, {{"//d/x/...", "//w/x/...", MapExclude}});
  // An exclusion alone never makes an overlap.
  EXPECT_EQ(onlyExclusion.Overlaps(0, &excluded), 0);

  MapList other;
  FillMapList(&other, {{"//q/...", "//w/a/...", MapInclude}});
  // The right sides "//w/..." and "//w/a/..." share paths, but the left sides "//d/..." and
  // "//q/..." do not.
  EXPECT_EQ(view.Intersects(1, &other, 1), 1);
  EXPECT_EQ(view.Intersects(0, &other, 0), 0);
}

TEST(MapJoinerTest, Disambiguate) {
  MapList list;
  FillMapList(&list, {{"//d/...", "//c/...", MapInclude},
                      {"//d/x/...", "//c/x/...", MapExclude}});
  // An older include with a newer exclusion under it is already unambiguous, so the lines and the
  // slots 0 and 1 stay unchanged.
  list.Disambiguate(8);
  EXPECT_THAT(MapListLines(list),
              ElementsAre(" //d/... //c/...", "-//d/x/... //c/x/..."));
  EXPECT_THAT(MapListSlots(list), ElementsAre(0, 1));
}

// Only the type of the newer line changes. An overlay leaves the list as it is. A newer include
// hides "//d/x/..." from the older line, so an exclusion of that part is placed between them.
TEST(MapJoinerTest, DisambiguateHidingByType) {
  struct Case {
    int newerType;
    std::vector<std::string> expected;
  } cases[] = {
      {MapOverlay, {" //d/... //c/...", "+//d/x/... //e/x/..."}},
      {MapInclude,
       {" //d/... //c/...", "-//d/x/... //c/x/...", " //d/x/... //e/x/..."}},
      // An "&" line hides only through its right side: the lower line
      // keeps its left side, which here maps to a different right side.
      {MapMulti, {" //d/... //c/...", "&//d/x/... //e/x/..."}},
  };
  for (const Case& c : cases) {
    MapList list;
    FillMapList(&list, {{"//d/...", "//c/...", MapInclude},
                        {"//d/x/...", "//e/x/...", c.newerType}});
    list.Disambiguate(8);
    EXPECT_EQ(MapListLines(list), c.expected) << c.newerType;
  }

  // The "&" line has a different left side but a right side inside the older line's right side, so
  // the older line loses "//d/x/... //c/x/..." through an added exclusion.
  MapList sameRight;
  FillMapList(&sameRight, {{"//d/...", "//c/...", MapInclude},
                           {"//e/...", "//c/x/...", MapMulti}});
  sameRight.Disambiguate(8);
  EXPECT_THAT(MapListLines(sameRight),
              ElementsAre(" //d/... //c/...", "-//d/x/... //c/x/...",
                          "&//e/... //c/x/..."));
}

}  // namespace
