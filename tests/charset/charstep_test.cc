#include "charset/charstep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "charset/charsetcvt.h"

using namespace q9;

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
      {4, "\x95\x5C\x5C", 2},              // the first 5C is a trail byte
      {4, "\xB1\xE0\x40", 2},              // A0-DF are single bytes
      {4, "\xFA\x5C\xF0\x40\xFC\xFC", 3},  // leads reach FC
      {5,
       "\x8E\xB1\x8F\xB0\xA1\xA4\xA2"
       "a",
       4},
      {27, "\xB0\xA1\xC9\xA1", 3},
      {28,
       "\xB0\xA1"
       "a",
       2},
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

// The converter's error for the whole text; a text it converts only in
// part counts as cut.
int ConvertError(CharSetCvt& cvt, const std::string& text) {
  char out[16];
  const char* source = text.data();
  char* target = out;
  cvt.ClearError();
  cvt.Convert(source, text.data() + text.size(), target, out + sizeof out);
  if (cvt.GetError() == CharSetCvt::kNoError &&
      source != text.data() + text.size())
    return CharSetCvt::kPartial;
  return cvt.GetError();
}

// Bytes the converter to UTF-8 reads as one character starting with
// `lead`: 1, 2 or 3, or 0 when no character starts with it.
int ConverterLength(CharSetCvt& cvt, char lead) {
  int error = ConvertError(cvt, std::string(1, lead));
  if (error != CharSetCvt::kPartial) return error == CharSetCvt::kNoError;
  bool cut = false;
  for (int second = 0; second < 256; ++second) {
    error = ConvertError(cvt, {lead, static_cast<char>(second)});
    if (error == CharSetCvt::kNoError) return 2;
    cut = cut || error == CharSetCvt::kPartial;
  }
  for (int second = 0; cut && second < 256; ++second) {
    for (int third = 0; third < 256; ++third) {
      std::string text = {lead, static_cast<char>(second),
                          static_cast<char>(third)};
      if (ConvertError(cvt, text) == CharSetCvt::kNoError) return 3;
    }
  }
  return 0;
}

// For every set with a stepper and a converter of its own, the stepper
// moves over exactly the bytes of each character the converter reads: a
// lead byte is never taken for a character by itself, so a trail byte
// (a 5C, say) is never taken for a separator. Bytes that start no
// character in the converter are invalid text either way.
TEST(CharStep, CharacterLengthsAgreeWithTheConverters) {
  // The probe itself, on characters of known length.
  const struct {
    CharSetId set;
    char lead;
    int length;
  } known[] = {{4, '\x41', 1},
               {4, '\x81', 2},
               {5, '\x8E', 2},
               {5, '\x8F', 3},
               {29, '\x81', 0}};
  for (const auto& k : known) {
    EXPECT_EQ(ConverterLength(
                  *CharSetCvt::MakeConverter(k.set, CharSetApi::kUtf8), k.lead),
              k.length)
        << k.set << " " << (k.lead & 0xFF);
  }

  const CharSetId sets[] = {4, 5, 27, 28, 29};
  for (CharSetId set : sets) {
    std::unique_ptr<CharSetCvt> cvt =
        CharSetCvt::MakeConverter(set, CharSetApi::kUtf8);
    ASSERT_TRUE(cvt) << set;
    std::string disagree;
    for (int b = 0; b < 256; ++b) {
      int want = ConverterLength(*cvt, static_cast<char>(b));
      if (want == 0) continue;
      const char text[] = {static_cast<char>(b), '\x41', '\x41', '\x41'};
      int got = static_cast<int>(
          CharStep::Make(text, set, text + sizeof text)->Advance() - text);
      if (got != want) {
        char note[32];
        std::snprintf(note, sizeof note, " %02X:%d/%d", b, got, want);
        disagree += note;
      }
    }
    EXPECT_EQ(disagree, "") << "set " << set << " (byte:stepper/converter)";
  }
}

}  // namespace
