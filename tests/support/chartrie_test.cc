/*
 * Tests CharTrie, a byte-keyed trie from names to pointers whose nodes hold slots only for the
 * byte range that starts at Base and spans SlotCount entries. Insert and Find work on the growing
 * trie. Compact shrinks the nodes, and FindCompact searches the compacted form. The tests check
 * that Find and FindCompact agree, that Insert still works after Compact, and that a name and its
 * prefixes keep separate values.
 */
#include "support/chartrie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace q9;

namespace {

// The four ints only supply distinct addresses to store as values.
int kA, kB, kC, kD;

TEST(CharTrie, CompactedNodesSpanOnlyUsedBytes) {
  CharTrie trie;
  trie.Insert("flush1", &kA);
  trie.Insert("flush2", &kB);
  trie.Compact();

  const CharTrie* node = &trie;
  for (char c : std::string("flush")) {
    // Every node on the shared path "flush" has a single slot, based at the next byte of the name.
    ASSERT_EQ(1, node->SlotCount());
    ASSERT_EQ(c, node->Base());
    node = node->Child(static_cast<unsigned char>(c));
    ASSERT_NE(nullptr, node);
  }
  EXPECT_EQ('1', node->Base());
  EXPECT_EQ(2, node->SlotCount());

  struct {
    const char* name;
    void* value;
  } cases[] = {{"flush1", &kA},    {"flush2", &kB},      {"flush3", nullptr},
               {"flush", nullptr}, {"flush12", nullptr}, {"", nullptr},
               {"\xff", nullptr},  {"a", nullptr},       {"flusg1", nullptr}};
  for (auto& c : cases) {
    EXPECT_EQ(c.value, trie.FindCompact(c.name)) << c.name;
    EXPECT_EQ(c.value, trie.Find(c.name)) << c.name;
  }
}

TEST(CharTrie, PrefixNamesKeepTheirOwnValues) {
  CharTrie trie;
  trie.Insert("release2", &kB);
  trie.Insert("release", &kA);
  trie.Insert("", &kC);
  trie.Insert("release", &kD);  // replaces
  EXPECT_EQ(&kD, trie.Find("release"));
  trie.Compact();
  EXPECT_EQ(&kD, trie.FindCompact("release"));
  EXPECT_EQ(&kB, trie.FindCompact("release2"));
  EXPECT_EQ(&kC, trie.FindCompact(""));
}

TEST(CharTrie, EmptyNameOnlyCompactsToNoChildren) {
  CharTrie trie;
  trie.Insert("", &kA);
  trie.Compact();
  EXPECT_EQ(0, trie.SlotCount());
  EXPECT_EQ(0, trie.Base());
  EXPECT_EQ(&kA, trie.FindCompact(""));
  EXPECT_EQ(nullptr, trie.FindCompact("x"));
}

TEST(CharTrie, InsertAfterCompactionStaysInBounds) {
  CharTrie trie;
  trie.Insert("mm", &kA);
  trie.Compact();
  // 'a' lies below the root's base 'm' after compaction, so Insert must widen the node downward;
  // "mz" widens the child upward.
  trie.Insert("a", &kB);   // below the root's span
  trie.Insert("mz", &kC);  // beyond the child's span
  EXPECT_EQ(&kA, trie.FindCompact("mm"));
  EXPECT_EQ(&kB, trie.FindCompact("a"));
  EXPECT_EQ(&kC, trie.FindCompact("mz"));
}

// A node holds slots only for the span of bytes stored under it, even
// before compaction: a connection builds one trie of every function name.
TEST(CharTrie, InsertSlotsOnlyTheBytesStored) {
  CharTrie trie;
  trie.Insert("ab", &kA);
  trie.Insert("az", &kB);
  EXPECT_EQ(1, trie.SlotCount());
  EXPECT_EQ('a', trie.Base());
  const CharTrie* a = trie.Child('a');
  ASSERT_NE(nullptr, a);
  EXPECT_EQ('b', a->Base());
  // The span 'b'..'z' gives 25 slots even though only two are used.
  EXPECT_EQ('z' - 'b' + 1, a->SlotCount());
  EXPECT_EQ(0, a->Child('b')->SlotCount());
  EXPECT_EQ(&kB, trie.Find("az"));
}

TEST(CharTrie, ManyNamesAllFound) {
  CharTrie trie;
  std::vector<std::string> names;
  // Multiplying by 7919 spreads the digits so that the names share prefixes of varied lengths.
  for (int i = 0; i < 300; ++i)
    names.push_back("client-" + std::to_string(i * 7919));
  std::vector<int> values(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    trie.Insert(names[i].c_str(), &values[i]);
  trie.Compact();
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(&values[i], trie.FindCompact(names[i].c_str())) << names[i];
  }
  // "client-" is a prefix of every name but was never given a value.
  EXPECT_EQ(nullptr, trie.FindCompact("client-"));
}

}  // namespace
