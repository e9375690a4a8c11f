#include "charset/charstep.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

int Count(CharSetId set, const char* text) {
  std::unique_ptr<CharStep> step = CharStep::Make(text, set);
  return step->CountUntil(text + std::strlen(text));
}

TEST(CharStep, CharacterLengthsBySet) {
  struct {
    CharSetId set;
    const char* text;
    int characters;
  } const cases[] = {
      {1, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
      {1, "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80", 2},
      {1, "\xFE\xFF\x80", 3},
      {4, "\x95\x5C\x5C", 2},  // the first 5C is a trail byte
      {4, "\xB1\xE0\x40", 2},  // A0-DF are single bytes
      {5, "\x8E\xB1\x8F\xB0\xA1\xA4\xA2" "a", 4},
      {27, "\xB0\xA1\xC9\xA1", 3},
      {28, "\xB0\xA1" "a", 2},
      {29, "\xA4\x40\xFE\x40", 2},
      {2, "\xB0\xA1", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.characters, Count(c.set, c.text)) << c.set << " " << c.text;
  }
}

TEST(CharStep, NeverStepsPastTheTerminatorOrLimit) {
  const char lone[] = "\x81";
  std::unique_ptr<CharStep> cn = CharStep::Make(lone, 28);
  EXPECT_EQ(lone + 1, cn->Advance());
  EXPECT_EQ(0, *cn->Cursor());

  const char utf8[] = "\xF0\x9F";
  CharStepUTF8 cut(utf8);
  EXPECT_EQ(utf8 + 2, cut.Advance());

  // A limit bounds a step over bytes that are not terminated.
  const char bytes[] = {'\xE2', '\x82', '\xAC'};
  CharStepUTF8 bounded(bytes, bytes + 2);
  EXPECT_EQ(bytes + 2, bounded.Advance());
  EXPECT_EQ(bytes + 2, bounded.Advance());

  const char three[] = "a\xC3\xA9z";
  CharStepUTF8 walk(three);
  EXPECT_EQ(three + 4, walk.AdvanceBy(10));
  CharStepUTF8 two(three);
  EXPECT_EQ(three + 3, two.AdvanceBy(2));
  CharStepUTF8 none(three);
  EXPECT_EQ(0, none.CountUntil(three));
}

}  // namespace
