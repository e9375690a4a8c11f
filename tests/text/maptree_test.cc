#include "text/maptree.h"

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

std::string Translate(MapList* list, int side, const char* path) {
  StrPtr from(path);
  StrBuf to;
  if (!list->Translate(side, &from, &to)) return "<none>";
  return to.Text();
}

// Keeps the order MapResults holds; in MultiLinesMapInAddition the multi line, added last, comes
// first.
std::vector<std::string> TranslateAll(MapList* list, int side,
                                      const char* path) {
  StrPtr from(path);
  std::unique_ptr<MapResults> results = list->TranslateAll(side, &from);
  std::vector<std::string> out;
  for (int i = 0; i < results->Count(); ++i)
    out.push_back(results->Text(i).Text());
  return out;
}

// Every line checked by itself, newest first, as the tree must agree.
std::string TranslateByScan(MapList* list, int side, const char* path) {
  StrPtr from(path);
  for (MapLine* line = list->Head(); line; line = line->next.get()) {
    // Multi lines are passed over, so this scan serves as a reference only for lists without them,
    // as in TreeAgreesWithLinearScan.
    if (line->IsMulti()) continue;
    if (!line->Pattern(side).MatchesPath(&from)) continue;
    StrBuf out;
    return line->Translate(side, &from, &out) ? out.Text() : "<none>";
  }
  return "<none>";
}

// The exclusion, added after the broad include, hides //d/x on side 0, while other paths under //d
// still map both ways and paths outside //d get none.
TEST(MapTreeTest, ExclusionHidesPart) {
  MapList list;
  FillMapList(&list, {{"//d/...", "//w/...", MapInclude},
                      {"//d/x/...", "//d/x/...", MapExclude}});
  EXPECT_EQ(Translate(&list, 0, "//d/x/a"), "<none>");
  EXPECT_EQ(Translate(&list, 0, "//d/y"), "//w/y");
  EXPECT_EQ(Translate(&list, 1, "//w/y/z"), "//d/y/z");
  EXPECT_EQ(Translate(&list, 0, "//e/y"), "<none>");
}

// Translate gives only the include's answer, while TranslateAll also lists the multi line's answer
// ahead of it.
TEST(MapTreeTest, MultiLinesMapInAddition) {
  MapList list;
  FillMapList(&list, {{"//d/a/...", "//w/a/...", MapInclude},
                      {"//d/a/...", "//w/b/...", MapMulti}});
  EXPECT_EQ(Translate(&list, 0, "//d/a/f"), "//w/a/f");
  EXPECT_THAT(TranslateAll(&list, 0, "//d/a/f"),
              ElementsAre("//w/b/f", "//w/a/f"));
}

// A multi line newer than an exclusion on the same prefix still maps, and with no newer line
// covering //d/x/f it becomes Translate's single answer.
TEST(MapTreeTest, MultiAboveWinningExclusion) {
  MapList list;
  FillMapList(&list, {{"//d/...", "//w/...", MapInclude},
                      {"//d/x/...", "//w/x/...", MapExclude},
                      {"//d/x/...", "//w/m/...", MapMulti}});
  EXPECT_EQ(Translate(&list, 0, "//d/x/f"), "//w/m/f");
  EXPECT_THAT(TranslateAll(&list, 0, "//d/x/f"), ElementsAre("//w/m/f"));
}

// TranslateAll stops at the newest matching exclusion, so //d/x/f gets nothing even from the older
// multi line, while //d/y/f collects the include and then the multi line beneath it.
TEST(MapTreeTest, TranslateAllStopsAtExclusion) {
  MapList list;
  FillMapList(&list, {{"//d/...", "//w/low/...", MapMulti},
                      {"//d/...", "//w/...", MapInclude},
                      {"//d/x/...", "//w/x/...", MapExclude}});
  EXPECT_THAT(TranslateAll(&list, 0, "//d/x/f"), IsEmpty());
  EXPECT_THAT(TranslateAll(&list, 0, "//d/y/f"),
              ElementsAre("//w/y/f", "//w/low/y/f"));
}

TEST(MapTreeTest, EmptyList) {
  MapList list;
  EXPECT_EQ(Translate(&list, 0, "//d/a"), "<none>");
  EXPECT_THAT(TranslateAll(&list, 0, "//d/a"), IsEmpty());
  StrPtr path("//d/a");
  // An empty list yields no translation from either call, and FindLine returns null.
  EXPECT_EQ(list.FindLine(0, &path), nullptr);
}

// Three lines share //d/a/ and chain through sides[0].equal from the root down to the multi line.
// Each node above it must have hasAmpBelow set to 1, and the multi line's maxSlotNoAmp is -1; the
// chain length and TreeDepth are both 3.
TEST(MapTreeTest, ChainMarksMultiBelow) {
  MapList list;
  FillMapList(&list, {{"//d/a/...", "//w/1/...", MapMulti},
                      {"//d/a/*", "//w/2/*", MapInclude},
                      {"//d/a/%%1.c", "//w/3/%%1.c", MapInclude}});
  list.BuildTree(0);
  MapLine* root = list.TreeRoot(0);
  ASSERT_NE(root, nullptr);
  int chain = 0;
  for (MapLine* node = root; node; node = node->sides[0].equal) {
    ++chain;
    if (node->IsMulti()) {
      EXPECT_EQ(node->sides[0].maxSlotNoAmp, -1);
      break;
    }
    EXPECT_EQ(node->sides[0].hasAmpBelow, 1) << node->Pattern(0).Text().Text();
  }
  EXPECT_EQ(chain, 3);
  EXPECT_EQ(list.TreeDepth(0), 3);
  EXPECT_EQ(Translate(&list, 0, "//d/a/f.c"), "//w/3/f.c");
  EXPECT_THAT(TranslateAll(&list, 0, "//d/a/f.c"),
              ElementsAre("//w/3/f.c", "//w/1/f.c"));
}

// A list with many prefixes splits; the tree must agree with a plain scan
// of the lines for every path, from both sides.
TEST(MapTreeTest, TreeAgreesWithLinearScan) {
  MapList list;
  FillMapList(&list, {{"//d/...", "//w/...", MapInclude},
                      {"//d/a/...", "//w/A/...", MapInclude},
                      {"//d/a/b/...", "//w/AB/...", MapExclude},
                      {"//d/c/*.c", "//w/C/*.c", MapInclude},
                      {"//d/c/x/...", "//w/CX/...", MapInclude},
                      {"//d/e/%%1/%%2", "//w/E/%%2/%%1", MapInclude},
                      {"//d/b...", "//w/B...", MapOverlay},
                      {"//d/f", "//w/f", MapInclude},
                      {"//d/a/b/c/...", "//w/ABC/...", MapInclude},
                      {"//e/...", "//w/e/...", MapInclude}});
  // Near misses are included: //d/fg against //d/f, an extra level in //d/e/1/2/3 against the
  // two-wildcard line, and the bare //d and empty path, which none of the lines should catch.
  const char* paths[] = {"//d/a/b/c/d", "//d/a/b/x", "//d/a/z",   "//d/c/m.c",
                         "//d/c/m.h",   "//d/c/x/y", "//d/e/1/2", "//d/e/1/2/3",
                         "//d/bz/q",    "//d/f",     "//d/fg",    "//e/q",
                         "//d",         "",          "//d/zz"};
  for (const char* path : paths) {
    EXPECT_EQ(Translate(&list, 0, path), TranslateByScan(&list, 0, path))
        << path;
  }
  const char* back[] = {"//w/ABC/q", "//w/AB/q", "//w/C/a.c",
                        "//w/E/2/1", "//w/e/x",  "//w/x"};
  for (const char* path : back) {
    EXPECT_EQ(Translate(&list, 1, path), TranslateByScan(&list, 1, path))
        << path;
  }
  // %%1 and %%2 swap places between the sides: 1 and 2 in //d/e/1/2 become //w/E/2/1, and
  // translating back restores them.
  EXPECT_EQ(Translate(&list, 0, "//d/e/1/2"), "//w/E/2/1");
  EXPECT_EQ(Translate(&list, 1, "//w/E/2/1"), "//d/e/1/2");
}

TEST(MapTreeTest, CaseInsensitiveLists) {
  MapList list;
  // The case mode is set before the lines are filled. Mode 1 lets //D/MAIN/x match //d/Main/...,
  // while mode 0 rejects the same path.
  list.SetCaseMode(1);
  FillMapList(&list, {{"//d/Main/...", "//w/...", MapInclude}});
  EXPECT_EQ(Translate(&list, 0, "//D/MAIN/x"), "//w/x");
  MapList exact;
  exact.SetCaseMode(0);
  FillMapList(&exact, {{"//d/Main/...", "//w/...", MapInclude}});
  EXPECT_EQ(Translate(&exact, 0, "//D/MAIN/x"), "<none>");
}

TEST(MapTreeTest, SingleLineTranslate) {
  MapList list;
  FillMapList(&list, {{"//d/%%1/...", "//w/.../%%1", MapInclude},
                      {"//d/x/...", "//w/x/...", MapExclude}});
  StrPtr path("//d/p/q/r");
  StrBuf out;
  // Nth(1) is the %%1 include here. //d/p/q/r binds %%1 to p and ... to q/r, which the right side
  // places as //w/q/r/p. Nth(0) does not translate that path, and the include rejects //e/p/q,
  // which lies outside //d.
  EXPECT_EQ(list.Nth(1)->Translate(0, &path, &out), 1);
  EXPECT_STREQ(out.Text(), "//w/q/r/p");
  EXPECT_EQ(list.Nth(0)->Translate(0, &path, &out), 0);
  StrPtr other("//e/p/q");
  EXPECT_EQ(list.Nth(1)->Translate(0, &other, &out), 0);
}

TEST(MapTreeTest, MapStringsGroupsPrefixes) {
  MapList list;
  FillMapList(&list, {{"//d/a/...", "x", MapInclude},
                      {"//d/a/b/*", "x", MapInclude},
                      {"//d/c/*", "x", MapInclude},
                      {"//d/z/...", "x", MapExclude},
                      {"//d/c/f", "x", MapInclude}});
  std::unique_ptr<MapStrings> strings = list.MapStrings(0);
  // //d/a/ and //d/c/ each form one group, with the excluded //d/z/ line giving none, and Subdirs
  // reads 1 for the first and 0 for the second.
  ASSERT_EQ(strings->Count(), 2);
  // Prefix text is taken up to its Length, not up to a NUL.
  EXPECT_EQ(std::string(strings->Prefix(0).Text(), strings->Prefix(0).Length()),
            "//d/a/");
  EXPECT_EQ(strings->Subdirs(0), 1);
  EXPECT_EQ(std::string(strings->Prefix(1).Text(), strings->Prefix(1).Length()),
            "//d/c/");
  EXPECT_EQ(strings->Subdirs(1), 0);
}

TEST(MapTreeTest, StreamOrder) {
  MapList list;
  FillMapList(&list, {{"//s/a/b", "r1", 0},
                      {"//s/...", "r2", 0},
                      {"//s/a*", "r3", 0},
                      {"%%1/a", "r4", 0}});
  std::vector<MapLine*> sorted = list.SortSide(0, 1);
  std::vector<std::string> texts;
  for (MapLine* line : sorted) texts.push_back(line->Pattern(0).Text().Text());
  // "%%1/a" sorts by its remainder "/a", which comes first.
  EXPECT_THAT(texts, ElementsAre("%%1/a", "//s/...", "//s/a*", "//s/a/b"));
}

TEST(MapTreeTest, ShallowerThan) {
  MapList small, big;
  FillMapList(&small, {{"//d/...", "x", 0}});
  FillMapList(
      &big,
      {{"//d/...", "x", 0}, {"//d/a/...", "x", 0}, {"//d/a/b/...", "x", 0}});
  // One line is shallower than three nested ones, but not the reverse; once small has an empty
  // reason set, it no longer counts as shallower.
  EXPECT_EQ(small.ShallowerThan(&big, 0), 1);
  EXPECT_EQ(big.ShallowerThan(&small, 0), 0);
  small.SetEmptyReason(&MsgDb::ExcessiveDotsJoin);
  EXPECT_EQ(small.ShallowerThan(&big, 0), 0);
}

TEST(MapTreeTest, CollectAllVisitsTheWholeTree) {
  MapList list;
  FillMapList(&list, {{"//d/...", "x", 0},
                      {"//e/...", "x", 0},
                      {"//d/a/...", "x", 0},
                      {"//f", "x", 0}});
  list.BuildTree(0);
  MapResults all;
  // CollectAll counts all four lines, and the first one in the results has Slot 3.
  EXPECT_EQ(MapTree::CollectAll(list.TreeRoot(0), 0, &all), 4);
  EXPECT_EQ(all.Line(0)->Slot(), 3);
}

// Nested prefixes many levels deep build and search without recursion.
TEST(MapTreeTest, DeeplyNestedPrefixes) {
  MapList list;
  std::string prefix = "//d";
  for (int i = 0; i < 1000; ++i) {
    prefix += "/a";
    std::string pattern = prefix + "/...";
    StrPtr text(pattern.c_str());
    // Each line has the same text on both sides, so any line that matches maps a path onto itself,
    // and the result must equal the input whichever of the many nested lines wins.
    list.Insert(&text, &text, MapInclude);
  }
  std::string path = "//d/a/a/f";
  EXPECT_EQ(Translate(&list, 0, path.c_str()), path);
}

}  // namespace
