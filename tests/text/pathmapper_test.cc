#include "text/pathmapper.h"

#include <gtest/gtest.h>

#include <string>

#include "support/strarray.h"

using namespace q9;

namespace {

void Add(PathMapper* m, const char* left, const char* right, int type) {
  StrPtr l(left), r(right);
  m->Insert(&l, &r, type);
}

// Direction 0 maps left to right and 1 maps right to left; for direction 2 the test's own note
// says left to right as well, so a right-side path finds nothing.
std::string Translate(PathMapper* m, const char* path, int direction) {
  StrPtr from(path);
  StrBuf to;
  if (!m->Translate(&from, &to, direction)) return "<none>";
  return to.Text();
}

// An exclusion inside the include is kept as a second line, but one apart from every include adds
// nothing, so Count stays 1.
TEST(PathMapperTest, NormalizingCountsGeneratedExclusions) {
  PathMapper inside;
  Add(&inside, "//d/...", "//w/...", PathMapper::Include);
  Add(&inside, "//d/x/...", "//w/x/...", PathMapper::Exclude);
  EXPECT_EQ(inside.Count(), 2);
  EXPECT_EQ(inside.Type(0), PathMapper::Include);
  EXPECT_EQ(inside.Type(1), PathMapper::Exclude);
  EXPECT_STREQ(inside.LeftText(1).Text(), "//d/x/...");
  EXPECT_STREQ(inside.RightText(0).Text(), "//w/...");

  PathMapper apart;
  Add(&apart, "//d/...", "//w/...", PathMapper::Include);
  Add(&apart, "//e/...", "//v/...", PathMapper::Exclude);
  EXPECT_EQ(apart.Count(), 1);
  EXPECT_STREQ(apart.LeftText(5).Text(), "");
}

TEST(PathMapperTest, PublicTypes) {
  PathMapper m;
  Add(&m, "//a/...", "//w/a/...", 3);
  Add(&m, "//b/...", "//w/b/...", 7);
  Add(&m, "//c/...", "//w/c/...", PathMapper::Overlay);
  // Raw types 3 and 7 read back as Multi and Include.
  EXPECT_EQ(m.Type(0), PathMapper::Multi);
  EXPECT_EQ(m.Type(1), PathMapper::Include);
  EXPECT_EQ(m.Type(2), PathMapper::Overlay);
}

TEST(PathMapperTest, TranslateBothDirections) {
  PathMapper m;
  Add(&m, "//d/%%1/...", "//w/.../%%1", PathMapper::Include);
  EXPECT_EQ(Translate(&m, "//d/a/b/c", 0), "//w/b/c/a");
  EXPECT_EQ(Translate(&m, "//w/b/c/a", 1), "//d/a/b/c");
  EXPECT_EQ(Translate(&m, "//w/b/c/a", 2), "<none>");  // left to right
  StrPtr one("//x/...");
  // The one-argument Insert maps a pattern onto itself, so //x/y comes back unchanged.
  m.Insert(&one, PathMapper::Include);
  EXPECT_EQ(Translate(&m, "//x/y", 0), "//x/y");
}

TEST(PathMapperTest, TranslateAll) {
  PathMapper m;
  Add(&m, "//d/a/...", "//w/a/...", PathMapper::Include);
  Add(&m, "//d/a/...", "//w/b/...", PathMapper::Multi);
  StrArray out;
  StrPtr path("//d/a/f");
  // It returns 1 and lists the multi line's result first. For an unmapped path it returns 0 and
  // leaves out empty, though out held two strings before.
  EXPECT_EQ(m.TranslateAll(&path, &out, 0), 1);
  ASSERT_EQ(out.Count(), 2);
  EXPECT_STREQ(out.Get(0)->Text(), "//w/b/f");
  EXPECT_STREQ(out.Get(1)->Text(), "//w/a/f");

  StrPtr unmapped("//e/f");
  EXPECT_EQ(m.TranslateAll(&unmapped, &out, 0), 0);
  EXPECT_EQ(out.Count(), 0);
}

TEST(PathMapperTest, JoinWithItselfMapsBack) {
  PathMapper m;
  Add(&m, "//d/...", "//w/...", PathMapper::Include);
  Add(&m, "//d/x/...", "//w/x/...", PathMapper::Exclude);
  // Joining side 0 with the same mapper's side 1 maps //d paths back onto themselves, and the
  // exclusion still removes //d/x.
  std::unique_ptr<PathMapper> back = m.Join(0, &m, 1);
  EXPECT_EQ(Translate(back.get(), "//d/a/b", 0), "//d/a/b");
  EXPECT_EQ(Translate(back.get(), "//d/x/b", 0), "<none>");
  EXPECT_EQ(Translate(back.get(), "//e/a", 0), "<none>");

  PathMapper other;
  Add(&other, "//w/...", "/home/u/...", PathMapper::Include);
  // Joining with a mapper from //w to /home/u chains the two, and the result translates in both
  // directions.
  std::unique_ptr<PathMapper> through = m.Join(0, &other, 0);
  EXPECT_EQ(Translate(through.get(), "//d/a/f", 0), "/home/u/a/f");
  EXPECT_EQ(Translate(through.get(), "/home/u/a/f", 1), "//d/a/f");
}

TEST(PathMapperTest, ClearAndCaseMode) {
  PathMapper m;
  Add(&m, "//d/...", "//w/...", PathMapper::Include);
  // Clear empties the mapper; the case mode set after it applies to the lines added later.
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  m.SetCaseMode(1);
  Add(&m, "//d/Main/...", "//w/...", PathMapper::Include);
  EXPECT_EQ(Translate(&m, "//D/main/f", 0), "//w/f");
}

}  // namespace
