/*
 * Checks that CodeIndex, built over a sorted CodePair table, gives for Find(key, absent) exactly
 * what LookupCodePair's search of the same pairs gives. This is checked for every generated East
 * Asian table, for each code page's reverse table, and for a small hand-made table with edge keys.
 */
#include "charset/codeindex.h"

#include <gtest/gtest.h>

#include <vector>

#include "charset/codepages.h"
#include "charset/eastasiantables.h"

using namespace q9;

namespace {

struct Table {
  const char* name;
  const CodePair* pairs;
  int count;
};

// Every key, and the first one beyond 16 bits, finds what a search of the
// sorted pairs finds.
void ExpectSameAsSearch(const Table& table) {
  // 0x10000 does not fit in 16 bits, so it cannot be confused with a stored value. The loop also
  // probes that key itself.
  const unsigned kAbsent = 0x10000;
  CodeIndex index(table.pairs, table.count);
  int mismatches = 0;
  for (unsigned key = 0; key <= 0x10000; ++key) {
    const unsigned searched =
        LookupCodePair(key, table.pairs, table.count, kAbsent);
    // Only the first nine mismatches are reported one by one, to keep the output short; the total
    // is checked below.
    if (index.Find(key, kAbsent) != searched && ++mismatches < 10) {
      ADD_FAILURE() << table.name << " key " << std::hex << key;
    }
  }
  EXPECT_EQ(0, mismatches) << table.name;
}

TEST(CodeIndex, FindsWhatTheSearchFindsInEveryGeneratedTable) {
  std::vector<Table> tables = {
      {"ShiftJisToUnicode", kShiftJisToUnicode, kShiftJisToUnicodeCount},
      {"UnicodeToShiftJis", kUnicodeToShiftJis, kUnicodeToShiftJisCount},
      {"EucJpToUnicode", kEucJpToUnicode, kEucJpToUnicodeCount},
      {"UnicodeToEucJp", kUnicodeToEucJp, kUnicodeToEucJpCount},
      {"Cp949ToUnicode", kCp949ToUnicode, kCp949ToUnicodeCount},
      {"UnicodeToCp949", kUnicodeToCp949, kUnicodeToCp949Count},
      {"Cp936ToUnicode", kCp936ToUnicode, kCp936ToUnicodeCount},
      {"UnicodeToCp936", kUnicodeToCp936, kUnicodeToCp936Count},
      {"Cp950ToUnicode", kCp950ToUnicode, kCp950ToUnicodeCount},
      {"UnicodeToCp950", kUnicodeToCp950, kUnicodeToCp950Count},
  };
  for (int i = 0; i < kCodePageCount; ++i) {
    tables.push_back({"code page reverse", kCodePages[i].reverseTable,
                      kCodePages[i].reverseCount});
  }
  for (const Table& table : tables) ExpectSameAsSearch(table);
}

TEST(CodeIndex, EmptyAndEdgeKeys) {
  // A key of 0, a value of 0 and a key of 0xFFFF check that neither end of the range, nor a zero
  // result, is mistaken for absence.
  const CodePair pairs[] = {
      {0x0000, 0x0041}, {0x00FF, 0x0000}, {0xFFFF, 0xFFFE}};
  CodeIndex index(pairs, 3);
  EXPECT_EQ(0x41u, index.Find(0x0000, 7));
  EXPECT_EQ(0x00u, index.Find(0x00FF, 7));
  EXPECT_EQ(0xFFFEu, index.Find(0xFFFF, 7));
  // Keys lying between stored ones, like any key in an empty index, give the caller's default.
  EXPECT_EQ(7u, index.Find(0x0100, 7));
  EXPECT_EQ(7u, index.Find(0xFFFE, 7));
  EXPECT_EQ(7u, CodeIndex(pairs, 0).Find(0x0000, 7));
}

}  // namespace
