/*
 * Maps character-set numbers to and from their names, picks a set from the codeset part of LANG,
 * and sorts sets by Unicode family and code-unit width. The name table is indexed by set number,
 * so its order is the numbering itself, and a static_assert ties its length to SetCount. FromName
 * sends "auto" to FromLocale. FromLocale reads LANG and hands it to FromLocaleName, which takes
 * the codeset between the dot and any '@' and looks it up in a short table. Anything that is not
 * found falls back to UTF-8.
 */
#include "charset/charsetapi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/settinglookup.h"
#include "support/strbuf.h"

namespace q9 {

std::atomic<int> DefaultFileCharSet{0};

namespace {

// A name's position is its CharSetId: kSetNames[13] is "utf16le", matching kUtf16Le = 13.
// Inserting or moving a name renumbers every later set.
const char* const kSetNames[] = {
    "none",        "utf8",          "iso8859-1",
    "utf16-nobom", "shiftjis",      "eucjp",
    "winansi",     "winoem",        "macosroman",
    "iso8859-15",  "iso8859-5",     "koi8-r",
    "cp1251",      "utf16le",       "utf16be",
    "utf16le-bom", "utf16be-bom",   "utf16",
    "utf8-bom",    "utf32-nobom",   "utf32le",
    "utf32be",     "utf32le-bom",   "utf32be-bom",
    "utf32",       "utf8unchecked", "utf8unchecked-bom",
    "cp949",       "cp936",         "cp950",
    "cp850",       "cp858",         "cp1253",
    "cp737",       "iso8859-7",     "cp1250",
    "cp852",       "iso8859-2",
};
static_assert(sizeof(kSetNames) / sizeof(kSetNames[0]) ==
                  CharSetApi::SetCount(),
              "one name per character set");

// One codeset spelling and the set it selects. Several spellings may share a set: GB2312.1980-0
// and GB18030 both give 28.
struct CodesetRow {
  const char* codeset;
  CharSetId id;
};

// Locale codesets with a set of their own; every other codeset is UTF-8.
const CodesetRow kCodesets[] = {
    {"ISO8859-1", 2},       {"ISO8859-2", 37}, {"ISO8859-5", 10},
    {"ISO8859-7", 34},      {"ISO8859-15", 9}, {"JISX0201.1976-0", 4},
    {"JISX0208.1983-0", 4}, {"EUC-JP", 5},     {"UTF-8", 1},
    {"GB2312.1980-0", 28},  {"GB18030", 28},   {"KSC5601.1987-0", 27},
};

}  // namespace

const char* CharSetApi::NameOf(CharSetId id) {
  // Ids outside [0, SetCount()) give null instead of indexing past the table.
  if (id < 0 || id >= SetCount()) return nullptr;
  return kSetNames[id];
}

CharSetId CharSetApi::FromName(const char* name, SettingLookup* env) {
  if (std::strcmp(name, "auto") == 0) return FromLocale(env);
  for (CharSetId id = 0; id < SetCount(); ++id) {
    if (std::strcmp(name, kSetNames[id]) == 0) return id;
  }
  return -1;
}

CharSetId CharSetApi::FromLocaleName(const char* lang) {
  // An unset LANG and the "C" locale both give UTF-8, as does a name with no codeset part.
  if (lang == nullptr || std::strcmp(lang, "C") == 0) return kUtf8;
  const char* dot = std::strchr(lang, '.');
  if (dot == nullptr) return kUtf8;
  StrBuf codeset;
  const char* at = std::strchr(dot + 1, '@');
  // The codeset runs from after the dot up to '@' or the end: "en_US.UTF-8@x" gives "UTF-8",
  // length at - dot - 1 = 5, which matches the row for set 1.
  codeset.Set(dot + 1, at ? static_cast<int>(at - dot - 1)
                          : static_cast<int>(std::strlen(dot + 1)));
  for (const CodesetRow& row : kCodesets) {
    if (StrPtr::FoldCompare(codeset.Text(), row.codeset) == 0) return row.id;
  }
  return kUtf8;
}

bool CharSetApi::IsUnicodeSet(CharSetId id) {
  // The Unicode sets are 1, 3 and the block 13 to 26 (UTF-16 and UTF-32 forms, utf8-bom and both
  // unchecked UTF-8 sets).
  return id == kUtf8 || id == kUtf16NoBom ||
         (id >= kUtf16Le && id <= kUtf8UncheckedBom);
}

int CharSetApi::CodeUnitWidth(CharSetId id) {
  // UTF-16 is set 3 plus 13 to 17; UTF-32 is 19 to 24. Each other known id, Unicode or not, counts
  // one byte per unit.
  if (id == kUtf16NoBom || (id >= kUtf16Le && id <= kUtf16)) return 2;
  if (id >= kUtf32NoBom && id <= kUtf32) return 4;
  if (id >= 0 && id < SetCount()) return 1;
  return 0;
}

void CharSetApi::NormalizeLanguageTag(StrBuf& tag) {
  if (tag == "jp") {
    tag.Set("ja-JP");
    return;
  }
  char* text = tag.Value();
  // Only the first underscore is replaced.
  if (char* underscore = std::strchr(text, '_')) *underscore = '-';
  if (const char* dot = std::strchr(text, '.')) {
    // Everything from the dot on (the codeset) is cut off.
    tag.SetLength(static_cast<int>(dot - text));
    tag.Terminate();
  }
  // Positions 3 and 4 are taken as a two-letter region after a two-letter language: "en-us"
  // becomes "en-US". Tags of four characters or fewer are left unchanged.
  if (tag.Length() > 4) {
    for (int i = 3; i <= 4; ++i) {
      text[i] =
          static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
}

CharSetId CharSetApi::FromLocale(SettingLookup* env) {
  // A given env is used instead of the process environment, even if LANG is unset there.
  return FromLocaleName(env ? env->Get("LANG") : std::getenv("LANG"));
}

}  // namespace q9
