/*
 * Tests CharSetApi's table of character sets: names and ids that map to each other, choosing a set
 * from locale strings and from LANG, the Unicode flag and code-unit width of each set, and turning
 * locale strings into language tags. Each test walks a table of cases and tags any failure with
 * its input.
 */
#include "charset/charsetapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/settinglookup.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

TEST(CharSetApi, NamesAndNumbers) {
  EXPECT_EQ(38, CharSetApi::SetCount());
  for (CharSetId id = 0; id < CharSetApi::SetCount(); ++id) {
    ASSERT_NE(nullptr, CharSetApi::NameOf(id));
    EXPECT_EQ(id, CharSetApi::FromName(CharSetApi::NameOf(id), nullptr));
  }
  EXPECT_STREQ("utf16le-bom", CharSetApi::NameOf(15));
  EXPECT_STREQ("iso8859-2", CharSetApi::NameOf(37));
  EXPECT_EQ(nullptr, CharSetApi::NameOf(38));
  EXPECT_EQ(nullptr, CharSetApi::NameOf(-1));
  EXPECT_EQ(-1, CharSetApi::FromName("UTF8", nullptr));
  EXPECT_EQ(-1, CharSetApi::FromName("", nullptr));
}

// The expected ids show the fallback: a missing or empty codeset, or one that does not match,
// gives 1. Text after '@' is ignored ("ISO8859-15@euro" gives 9).
TEST(CharSetApi, FromLocale) {
  struct {
    const char* lang;
    CharSetId id;
  } const cases[] = {
      {nullptr, 1},
      {"C", 1},
      {"de_DE@euro", 1},
      {"ja_JP.EUC-JP", 5},
      {"ja_JP.eucJP", 1},  // the codeset matches apart from letter case only
      {"ja_JP.euc-jp", 5},
      {"en_US.ISO8859-15@euro", 9},
      {"ru_RU.iso8859-5", 10},
      {".GB18030", 28},
      {"ko_KR.KSC5601.1987-0", 27},
      {"ja_JP.JISX0208.1983-0", 4},
      {"en_US.", 1},
      {"en_US.UTF-8", 1},
      {"pl_PL.ISO8859-2", 37},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id, CharSetApi::FromLocaleName(c.lang))
        << (c.lang ? c.lang : "(unset)");
  }
  setenv("LANG", "ja_JP.EUC-JP", 1);
  EXPECT_EQ(5, CharSetApi::FromName("auto", nullptr));
  // setenv changes the whole process, so LANG is unset again here so that later tests are not
  // affected.
  unsetenv("LANG");
  EXPECT_EQ(1, CharSetApi::FromName("auto", nullptr));
  // The caller's settings (the client's Environment) win over the process
  // environment.
  struct : SettingLookup {
    const char* Get(const char* name) override {
      return std::string(name) == "LANG" ? "en_US.ISO8859-1" : nullptr;
    }
  } env;
  EXPECT_EQ(2, CharSetApi::FromLocale(&env));
  EXPECT_EQ(2, CharSetApi::FromName("auto", &env));
}

TEST(CharSetApi, UnicodeSetsAndUnitWidths) {
  struct {
    CharSetId id;
    bool unicode;
    int width;
  } const cases[] = {
      {0, false, 1}, {1, true, 1},   {2, false, 1},  {3, true, 2},
      {4, false, 1}, {12, false, 1}, {13, true, 2},  {17, true, 2},
      {18, true, 1}, {19, true, 4},  {24, true, 4},  {25, true, 1},
      {26, true, 1}, {27, false, 1}, {37, false, 1}, {38, false, 0},
  };
  // Id 38 is past the last set, so it reports non-Unicode and width 0.
  for (const auto& c : cases) {
    EXPECT_EQ(c.unicode, CharSetApi::IsUnicodeSet(c.id)) << c.id;
    EXPECT_EQ(c.width, CharSetApi::CodeUnitWidth(c.id)) << c.id;
  }
}

TEST(CharSetApi, NormalizeLanguageTag) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"jp", "ja-JP"},    {"en_us.UTF-8", "en-US"},       {"de", "de"},
      {"zh_tw", "zh-TW"}, {"fr_ca_x", "fr-CA_x"},         {".UTF-8", ""},
      {"", ""},           {"pt_br.ISO8859-1@x", "pt-BR"},
  };
  // The first underscore becomes a hyphen and the region is uppercased. Everything from '.' or '@'
  // is dropped, so ".UTF-8" becomes empty. A bare "jp" becomes "ja-JP".
  for (const auto& c : cases) {
    StrBuf tag(c.in);
    CharSetApi::NormalizeLanguageTag(tag);
    EXPECT_STREQ(c.out, tag.Text()) << c.in;
    // The stored length must match the new text, not only the characters.
    EXPECT_EQ(static_cast<int>(strlen(c.out)), tag.Length()) << c.in;
  }
}

}  // namespace
