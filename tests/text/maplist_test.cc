/*
 * Tests MapList as an ordered list of MapLine entries whose Head is the newest line, with next
 * leading to older ones. Slots are numbered from the oldest line at 0 and are renumbered after
 * every insert, remove, reverse or append. Nth, IndexOf and RemoveAt count from Head, while
 * InsertAt takes a slot position. The remaining tests cover type flags, deduplicating inserts with
 * their lookback window, copying, side swapping, type filters, comparison, validation, checksums
 * and the building of a generalized line from two paths.
 */
#include "text/maplist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error.h"
#include "support/msgdb.h"
#include "tests/text/maplisttesting.h"

using namespace q9;

namespace {

using ::testing::ElementsAre;

TEST(MapListTest, InsertOrderSlotsAndRemove) {
  MapList list;
  FillMapList(
      &list,
      {{"a", "a", MapInclude}, {"b", "b", MapInclude}, {"c", "c", MapInclude}});
  EXPECT_EQ(list.Count(), 3);
  // "c" was inserted last, so it is the Head, while "a" is the oldest line, has slot 0 and is
  // reached as Nth(2). Nth past the end gives null.
  EXPECT_STREQ(list.Head()->Pattern(0).Text().Text(), "c");
  EXPECT_THAT(MapListSlots(list), ElementsAre(0, 1, 2));
  EXPECT_STREQ(list.Nth(2)->Pattern(0).Text().Text(), "a");
  EXPECT_EQ(list.Nth(3), nullptr);
  EXPECT_EQ(list.IndexOf(list.Nth(1)), 1);

  // RemoveAt counts from Head like Nth, so index 0 drops "c".
  list.RemoveAt(0);
  EXPECT_THAT(MapListLines(list), ElementsAre(" a a", " b b"));
  EXPECT_THAT(MapListSlots(list), ElementsAre(0, 1));
  // Indices out of range on either side leave the list unchanged.
  list.RemoveAt(5);
  list.RemoveAt(-1);
  EXPECT_EQ(list.Count(), 2);
  list.RemoveAt(1);
  EXPECT_THAT(MapListLines(list), ElementsAre(" b b"));
  EXPECT_THAT(MapListSlots(list), ElementsAre(0));
}

TEST(MapListTest, InsertAtMovesTheNewLineDown) {
  MapList list;
  FillMapList(&list, {{"a", "a", 0}, {"b", "b", 0}, {"c", "c", 0}});
  StrPtr x("x");
  // Position 1 is a slot, so "x" lands just above "a", and "b" and "c" move up one slot each.
  list.InsertAt(&x, &x, 1, MapExclude);
  EXPECT_THAT(MapListLines(list), ElementsAre(" a a", "-x x", " b b", " c c"));
  EXPECT_THAT(MapListSlots(list), ElementsAre(0, 1, 2, 3));
  StrPtr y("y");
  // A negative position puts the line at slot 0, and one past the end (99) makes it the Head with
  // the next slot, 5.
  list.InsertAt(&y, &y, -4, MapInclude);
  EXPECT_THAT(MapListLines(list),
              ElementsAre(" y y", " a a", "-x x", " b b", " c c"));
  EXPECT_THAT(MapListSlots(list), ElementsAre(0, 1, 2, 3, 4));
  StrPtr z("z");
  list.InsertAt(&z, &z, 99, MapInclude);
  EXPECT_STREQ(list.Head()->Pattern(0).Text().Text(), "z");
  EXPECT_EQ(list.Head()->Slot(), 5);
}

TEST(MapListTest, TypeFlags) {
  MapList list;
  FillMapList(&list, {{"a", "a", MapExclude}});
  // Only an exclusion line has been added so far, so there is no mapping.
  EXPECT_EQ(list.HasMapping(), 0);
  FillMapList(&list, {{"b", "b", MapDollar}, {"c", "c", MapMulti}});
  EXPECT_EQ(list.HasMapping(), 1);
  // HasOverlay reports 1 here although neither of the two new lines has type MapOverlay.
  EXPECT_EQ(list.HasOverlay(), 1);
  EXPECT_EQ(list.HasDollar(), 1);
  EXPECT_EQ(list.HasMulti(), 1);
  EXPECT_EQ(list.CountType(MapExclude), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.HasMapping() + list.HasOverlay() + list.HasMulti(), 0);
}

// A line is skipped when an existing line covers it. In the opposite order the newer, broader line
// is kept, because the older line does not cover it.
TEST(MapListTest, InsertNoDupCoveringAndOverlay) {
  StrPtr dl("//d/..."), dr("//w/...");
  StrPtr xl("//d/x/..."), xr("//w/x/...");
  MapList covered;
  covered.InsertNoDup(&dl, &dr, MapInclude);
  covered.InsertNoDup(&xl, &xr, MapInclude);
  EXPECT_EQ(covered.Count(), 1);

  MapList opposite;
  opposite.InsertNoDup(&xl, &xr, MapInclude);
  opposite.InsertNoDup(&dl, &dr, MapInclude);
  EXPECT_EQ(opposite.Count(), 2);

  // Overlay lines are suppressed only by identical text.
  MapList overlay;
  overlay.InsertNoDup(&dl, &dr, MapInclude);
  overlay.InsertNoDup(&xl, &xr, MapOverlay);
  EXPECT_EQ(overlay.Count(), 2);
  overlay.InsertNoDup(&xl, &xr, MapOverlay);
  EXPECT_EQ(overlay.Count(), 2);
}

// The covering line is nine lines back, beyond the default window, so the narrower line is still
// inserted.
TEST(MapListTest, InsertNoDupLooksBackEightLines) {
  StrPtr dl("//d/..."), dr("//w/...");
  StrPtr xl("//d/x/..."), xr("//w/x/...");
  MapList list;
  list.Insert(&dl, &dr, MapInclude);
  for (int i = 0; i < 8; ++i) {
    StrBuf other;
    other << "//o/" << i;
    list.Insert(&other, &other, MapInclude);
  }
  list.InsertNoDup(&xl, &xr, MapInclude);  // the covering line is ninth
  EXPECT_EQ(list.Count(), 10);
  list.SetDedupeLookback(20);
  list.InsertNoDup(&xl, &xr, MapInclude);
  EXPECT_EQ(list.Count(), 10);  // covered by the line just inserted
}

// With legacy overlay set, the include matches the existing "&" line's text, so no line is added,
// and that line becomes MapInclude.
TEST(MapListTest, LegacyOverlayTurnsCoveringMultiIntoInclude) {
  StrPtr dl("//d/..."), dr("//w/...");
  MapList list;
  list.SetLegacyOverlay(1);
  list.Insert(&dl, &dr, MapMulti);
  list.InsertNoDup(&dl, &dr, MapInclude);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Head()->Type(), MapInclude);
}

TEST(MapListTest, ClearKeepsCaseMode) {
  MapList list;
  list.SetCaseMode(1);
  FillMapList(&list, {{"a", "a", 0}});
  list.Clear();
  // Patterns inserted after Clear still take the list's case mode 1.
  FillMapList(&list, {{"//d/A/...", "//w/...", 0}});
  EXPECT_EQ(list.Head()->Pattern(0).CaseMode(), 1);
  list.SetCaseMode(7);  // ignored
  EXPECT_EQ(list.CaseMode(), 1);
}

TEST(MapListTest, ReverseAppendAssignAndSwap) {
  MapList list;
  // Type 5 prints as "&", as the expected lines show.
  FillMapList(&list, {{"a", "1", 0}, {"b", "2", MapExclude}, {"c", "3", 5}});
  MapList copy;
  copy.Assign(&list);
  EXPECT_THAT(MapListLines(copy), ElementsAre(" a 1", "-b 2", "&c 3"));
  EXPECT_THAT(MapListSlots(copy), ElementsAre(0, 1, 2));
  EXPECT_EQ(copy.Equal(&list), 1);
  // Assigning a list to itself keeps its three lines.
  copy.Assign(&copy);
  EXPECT_EQ(copy.Count(), 3);

  // The order is flipped, yet slots are renumbered to stay 0, 1, 2 from the oldest line.
  copy.ReverseOrder();
  EXPECT_THAT(MapListLines(copy), ElementsAre("&c 3", "-b 2", " a 1"));
  EXPECT_THAT(MapListSlots(copy), ElementsAre(0, 1, 2));

  // Swapped exchanges the two sides of each line and keeps each type.
  std::unique_ptr<MapList> swapped = list.Swapped();
  EXPECT_THAT(MapListLines(*swapped), ElementsAre(" 1 a", "-2 b", "&3 c"));

  MapList both;
  // The appended lines get fresh slots continuing after the existing ones.
  both.Append(&list, 1, 1);
  EXPECT_EQ(both.Count(), 6);
  EXPECT_THAT(MapListSlots(both), ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(MapListTest, FilterAndDropTypes) {
  MapList list;
  FillMapList(&list, {{"a", "1", 0}, {"b", "2", MapExclude}, {"c", "3", 5}});
  std::unique_ptr<MapList> dropped = list.DropType(MapExclude);
  EXPECT_THAT(MapListLines(*dropped), ElementsAre(" a 1", "&c 3"));
  // FilterType replaces the "&" type with include and leaves the other types alone.
  std::unique_ptr<MapList> replaced = list.FilterType(MapMulti, MapInclude);
  EXPECT_THAT(MapListLines(*replaced), ElementsAre(" a 1", "-b 2", " c 3"));
}

// Equal ignores line types and treats "*" like "%%1", but not like "%%2", which matches the full
// order in CompareOrders.
TEST(MapListTest, EqualUsesFullOrderNotTypes) {
  MapList a, b, c;
  FillMapList(&a, {{"//d/*", "//w/*", 0}});
  FillMapList(&b, {{"//d/%%1", "//w/%%1", MapExclude}});
  FillMapList(&c, {{"//d/%%2", "//w/%%2", 0}});
  EXPECT_EQ(a.Equal(&b), 1);
  EXPECT_EQ(a.Equal(&c), 0);
}

TEST(MapListTest, WildcardQueries) {
  MapList fixed;
  FillMapList(&fixed, {{"//d/a", "//w/a", 0}});
  EXPECT_EQ(fixed.HasWildcards(), 0);
  EXPECT_EQ(fixed.IsSingleFixed(), 1);
  FillMapList(&fixed, {{"//d/b", "//w/*", 0}});
  EXPECT_EQ(fixed.HasWildcards(), 1);
  EXPECT_EQ(fixed.IsSingleFixed(), 0);
}

TEST(MapListTest, Validation) {
  StrPtr left("//d/%%1/..."), right("//w/.../%%1");
  Error ok;
  EXPECT_EQ(MapList::ValidateTexts(&left, &right, &ok), 0);
  StrPtr star("//w/*");
  Error bad;
  EXPECT_EQ(MapList::ValidateTexts(&left, &star, &bad), 1);
  EXPECT_TRUE(bad.HasId(MsgDb::IncompatibleWildcards));

  MapList list;
  FillMapList(&list, {{"//d/...", "//w/......", 0}});
  Error leftSide;
  EXPECT_EQ(list.ValidateSide(0, &leftSide), 0);
  Error rightSide;
  // ValidateSide checks only the chosen side; "......" sits on the right side only.
  EXPECT_EQ(list.ValidateSide(1, &rightSide), 1);
  EXPECT_TRUE(rightSide.HasId(MsgDb::Juxtaposed));
}

TEST(MapListTest, Checksum) {
  MapList list;
  // An empty list sums to 0.
  EXPECT_EQ(list.Checksum(), 0);
  FillMapList(&list, {{"a", "b", 1}});
  // ('a' * 293 + 'b') * 293 + 1, computed by hand.
  EXPECT_EQ(list.Checksum(), (97 * 293 + 98) * 293 + 1);
  FillMapList(&list, {{"ab", "", 0}});
  unsigned h = (97u * 293 + 98) * 293 + 0;  // the newest line first
  for (unsigned char c : std::string("a")) h = h * 293 + c;
  for (unsigned char c : std::string("b")) h = h * 293 + c;
  h = h * 293 + 1;
  EXPECT_EQ(list.Checksum(), static_cast<int>(h));
}

// From two concrete paths, the shared ending is cut and replaced by a wildcard on each side. For
// example, "//d/main/foo.c" and "//w/dev/bar.c" share ".c" inside the file name, which becomes
// "*". "/b/c.txt" spans a directory, so it becomes "/...". "//d/a/b" and "//w/c/d" share nothing
// and stay literal.
TEST(MapListTest, InsertGeneralized) {
  struct Case {
    const char* left;
    const char* right;
    const char* expected;
  } cases[] = {
      {"//d/a/b/c.txt", "//w/x/b/c.txt", " //d/a/... //w/x/..."},
      {"//d/main/foo.c", "//w/dev/bar.c", " //d/main/foo* //w/dev/bar*"},
      {"//d/a/x/y.c", "//w/b/x/y.c", " //d/a/... //w/b/..."},
      {"//d/a/b", "//w/c/d", " //d/a/b //w/c/d"},
      {"//d/x.c", "//w/x.c", " //d/* //w/*"},
      {"//d/a", "//w/a", " //d/a //w/a"},
      // The "/" that starts a common ending stays with the prefixes, so
      // the line still maps both paths.
      {"//d/a/abc", "//w/b/abc", " //d/a/* //w/b/*"},
  };
  for (const Case& c : cases) {
    MapList list;
    StrPtr left(c.left), right(c.right);
    list.InsertGeneralized(&left, &right, MapInclude);
    EXPECT_THAT(MapListLines(list), ElementsAre(c.expected)) << c.left;
  }
}

// A long list is freed one line at a time.
TEST(MapListTest, LongListClears) {
  MapList list;
  StrPtr a("a");
  for (int i = 0; i < 200000; ++i) list.Insert(&a, &a, MapInclude);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
