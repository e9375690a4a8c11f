/*
 * Tests StrArray, which owns StrBuf entries and sorts and searches them under a case flag, and
 * StrPtrArray, a growing list of views. Fill and Texts convert between vectors of std::string and
 * arrays, so each test states the expected contents as a vector. The tests cover sort order, lower
 * bounds and lookups, ownership through removal, copying and clearing, and keeping views across
 * growth.
 */
#include "support/strarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strbuf.h"

using namespace q9;

namespace {

void Fill(StrArray* a, const std::vector<std::string>& texts) {
  // Add returns a new entry held by the array, which Set fills with a copy of the text.
  for (const std::string& t : texts) a->Add()->Set(t.c_str());
}

std::vector<std::string> Texts(const StrArray& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.Count(); ++i) out.emplace_back(a.Get(i)->Text());
  return out;
}

TEST(StrArrayTest, SortFollowsTheCaseFlag) {
  StrArray a;
  Fill(&a, {"Beta", "alpha", "Gamma"});
  // Flag 0 orders with case folded. Flag 1 orders by bytes, so the uppercase names come before
  // "alpha".
  a.Sort(0);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  a.Sort(1);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"Beta", "Gamma", "alpha"}));
}

TEST(StrArrayTest, SearchesUseTheSortedCaseFlag) {
  StrArray folded;
  Fill(&folded, {"b", "B", "a", "d", "b"});
  folded.Sort(0);
  StrArray exact;
  Fill(&exact, {"b", "B", "a", "d", "b"});
  exact.Sort(1);  // B a b b d

  // lower_bound is the first index whose entry is not below the key. index is IndexOf's answer, -1
  // when the key is absent.
  struct Case {
    const StrArray* array;
    const char* key;
    int lower_bound;
    int index;
  };
  const Case cases[] = {
      {&folded, "b", 1, 1},  // first of the three equal entries
      {&folded, "B", 1, 1},  {&folded, "c", 4, -1},  // between entries
      {&folded, "0", 0, -1},                         // before every entry
      {&folded, "z", 5, -1},  // after every entry: the count
      {&exact, "b", 2, 2},   {&exact, "B", 0, 0},   {&exact, "C", 1, -1},
  };
  for (const Case& c : cases) {
    StrPtr key(c.key);
    EXPECT_EQ(c.array->LowerBound(key), c.lower_bound) << c.key;
    EXPECT_EQ(c.array->IndexOf(key), c.index) << c.key;
    StrBuf* found = c.array->FindEntry(key);
    // FindEntry must agree with IndexOf, returning that entry or null.
    EXPECT_EQ(found, c.index < 0 ? nullptr : c.array->Get(c.index)) << c.key;
  }
  StrArray empty;
  EXPECT_EQ(empty.LowerBound(StrPtr("x")), 0);
  EXPECT_EQ(empty.FindEntry(StrPtr("x")), nullptr);
}

// The array owns its strings: removing, clearing and destroying delete
// them (the leak checker sees any that are not) exactly once.
TEST(StrArrayTest, OwnsItsStrings) {
  StrArray a(2);
  Fill(&a, {"one", "two", "three", "four"});
  // Remove shifts the later entries down. An index at or past the count, or a negative one,
  // changes nothing.
  a.Remove(1);
  a.Remove(3);  // beyond the count: nothing
  a.Remove(-1);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"one", "three", "four"}));
  EXPECT_EQ(a.Get(3), nullptr);

  StrArray copy;
  // CopyFrom gives the copy strings of its own, so changing a's first entry leaves the copy alone.
  copy.CopyFrom(&a);
  a.Get(0)->Set("changed");
  EXPECT_EQ(Texts(copy), (std::vector<std::string>{"one", "three", "four"}));

  copy.CopyFrom(&copy);  // onto itself: doubled once
  EXPECT_EQ(copy.Count(), 6);
  EXPECT_STREQ(copy.Get(5)->Text(), "four");

  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Get(0), nullptr);
  Fill(&a, {"again"});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"again"}));
}

TEST(StrPtrArrayTest, KeepsViewsAcrossGrowth) {
  const char* texts[] = {"zero", "one", "two"};
  StrPtrArray a;
  EXPECT_EQ(a.Get(0), nullptr);
  // The views point at string literals, which outlive the array.
  for (int i = 0; i < 80; ++i) a.Add(StrPtr(texts[i % 3]));
  EXPECT_EQ(a.Count(), 80);
  EXPECT_EQ(a.Capacity(), 187);
  for (int i = 0; i < 80; ++i) {
    // Pointers are compared, not texts: each stored view still points at its literal after the
    // block has grown.
    ASSERT_EQ(a.Get(i)->Text(), texts[i % 3]) << i;
    ASSERT_EQ(a.Items()[i].Length(),
              static_cast<int>(std::string(texts[i % 3]).size()));
  }
  EXPECT_EQ(a.Get(80), nullptr);
  EXPECT_EQ(a.Get(-1), nullptr);
  const StrPtr* block = a.Items();
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Get(0), nullptr);
  a.Add(StrPtr(texts[1]));
  // Clear keeps the block and its capacity, so the next Add reuses it.
  EXPECT_EQ(a.Items(), block);  // the block is reused
  EXPECT_EQ(a.Capacity(), 187);
}

}  // namespace
