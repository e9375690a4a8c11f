/*
 * Counts every global allocation, then checks the balanced tree and the string trees built on it
 * against standard containers. IntTree stores heap ints and tracks its live clones; CheckNode and
 * BalanceProblems recompute each node's parent link, height and balance and add the tree's own
 * order check. Random runs compare inserts and removes with a set or multimap after every step.
 * Other tests cover insert modes, cursors, popping and dumping. The last tests read the allocation
 * counter around repeated Clear and Store rounds to show that a warm tree reuses its storage.
 */
#include "support/vvartree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "tests/support/dicttesting.h"

using namespace q9;

// Every allocation through the plain global operator new is counted, so a
// test can see how much a stretch of code allocates.
namespace {
// Tests read this before and after a stretch of code and compare; it is atomic so that allocations
// from any thread add without a data race.
std::atomic<long> allocations{0};

// Counts the call even if it then fails, and asks malloc for at least one byte so that a zero-size
// request still gets a usable non-null block.
void* CountedAllocation(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
// The nothrow forms are counted too, but return null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
// Every delete form frees with free, matching the malloc in the new forms; the size and nothrow
// arguments are ignored.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace {

// A tree of heap ints that counts the values it clones and frees.
class IntTree : public VVarTree {
 public:
  // Clearing here, inside IntTree's own destructor, means any virtual calls Clear makes still
  // reach IntTree's overrides; from the base destructor they would not.
  ~IntTree() override { Clear(); }
  // Two comparisons give -1, 0 or 1 without subtracting, so extreme ints cannot overflow.
  int CompareValues(const void* a, const void* b) const override {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y;
  }
  // Each stored value is this heap copy; live counts the copies not yet freed, so tests can
  // compare it with Count.
  void* CloneValue(const void* v) override {
    ++live;
    return new int(*static_cast<const int*>(v));
  }
  void FreeValue(void* v) override {
    --live;
    delete static_cast<int*>(v);
  }
  void FormatValue(const void* v, StrBuf& out) const override {
    out.Set(StrDecimal(*static_cast<const int*>(v)));
  }
  int live = 0;
};

// Checks parent links, stored heights and balances, and the AVL bound at
// every node; returns the subtree height.
int CheckNode(const VVarTreeNode* node, const VVarTreeNode* parent,
              int* problems) {
  // An empty subtree has height 0, so a leaf must store height 1 and balance 0.
  if (!node) return 0;
  if (node->parent != parent) ++*problems;
  int l = CheckNode(node->left, node, problems);
  int r = CheckNode(node->right, node, problems);
  // For example, a node whose only child is a leaf must store height 2 and balance 1 if the child
  // is on the left, -1 if on the right.
  if (node->height != 1 + std::max(l, r)) ++*problems;
  if (node->balance != l - r) ++*problems;
  if (node->balance < -1 || node->balance > 1) ++*problems;
  return 1 + std::max(l, r);
}

// Adds SelfCheck's count of order problems, so zero means structure, heights and order all hold.
int BalanceProblems(const VVarTree& tree) {
  int problems = 0;
  CheckNode(tree.Root(), nullptr, &problems);
  return problems + tree.SelfCheck();
}

std::vector<int> InOrder(const VVarTree& tree) {
  std::vector<int> out;
  for (auto* n = tree.FirstNode(); n; n = VVarTree::NextNode(n)) {
    out.push_back(*static_cast<int*>(n->value));
  }
  return out;
}

// Values come from only 300, so duplicate inserts and removals of absent values are frequent; one
// step in three removes.
TEST(VVarTree, RandomInsertsAndRemovesStayBalanced) {
  std::mt19937 rng(7);
  IntTree tree;
  std::set<int> model;
  for (int step = 0; step < 4000; ++step) {
    int v = static_cast<int>(rng() % 300);
    if (rng() % 3 == 0) {
      EXPECT_EQ(model.erase(v) == 1, tree.Remove(&v));
    } else {
      bool fresh = model.insert(v).second;
      // With kInsertOnly, Insert returns the stored copy only for a new value and null for one
      // already present, which must agree with the set's answer.
      void* stored = tree.Insert(&v, nullptr, VVarTree::kInsertOnly);
      EXPECT_EQ(fresh, stored != nullptr);
    }
    ASSERT_EQ(0, BalanceProblems(tree)) << "step " << step;
    ASSERT_EQ(static_cast<int>(model.size()), tree.Count());
    // Equal counts show that each stored value holds exactly one clone and that removed values
    // were freed.
    ASSERT_EQ(tree.Count(), tree.live);
  }
  EXPECT_EQ(std::vector<int>(model.begin(), model.end()), InOrder(tree));
  // Walking backwards gives the reverse order.
  std::vector<int> back;
  for (auto* n = tree.LastNode(); n; n = VVarTree::PreviousNode(n)) {
    back.push_back(*static_cast<int*>(n->value));
  }
  EXPECT_EQ(std::vector<int>(model.rbegin(), model.rend()), back);
}

TEST(VVarTree, AscendingInsertsThenRemovalsStayBalanced) {
  IntTree tree;
  // Ascending keys would make an unbalanced tree a list, so the balance check shows the rotations
  // kept it bounded.
  for (int i = 1; i <= 1000; ++i) tree.Insert(&i, nullptr, 0);
  EXPECT_EQ(0, BalanceProblems(tree));
  // Removing every node with two children exercises the successor path.
  for (int i = 1; i <= 1000; i += 2) {
    ASSERT_TRUE(tree.Remove(&i));
    ASSERT_EQ(0, BalanceProblems(tree)) << "after removing " << i;
  }
  EXPECT_EQ(500, tree.Count());
}

TEST(VVarTree, InsertModes) {
  IntTree tree;
  int five = 5, six = 6;
  ASSERT_NE(nullptr, tree.Insert(&five, nullptr, VVarTree::kInsertOnly));
  // A second insert-only call for a present value stores nothing and returns null.
  EXPECT_EQ(nullptr, tree.Insert(&five, nullptr, VVarTree::kInsertOnly));
  // Replace-only for an absent value returns null and adds no node.
  EXPECT_EQ(nullptr, tree.Insert(&six, nullptr, VVarTree::kReplaceOnly));
  EXPECT_EQ(1, tree.Count());
  // Replace-only for a present value returns the stored copy, the same pointer Find returns.
  void* replaced = tree.Insert(&five, nullptr, VVarTree::kReplaceOnly);
  ASSERT_NE(nullptr, replaced);
  EXPECT_EQ(replaced, tree.Find(&five));
  // Inserting the stored value itself leaves it in place.
  EXPECT_EQ(replaced, tree.Insert(replaced, nullptr, 2));
  // After the replace and the self-insert, exactly one clone is alive.
  EXPECT_EQ(1, tree.live);
  EXPECT_NE(nullptr, tree.Insert(&six, nullptr, VVarTree::kInsertOrReplace));
  // The assignment runs before the address is taken, so Remove looks for 99, which was never
  // stored.
  EXPECT_FALSE(tree.Remove(&(six = 99)));
}

class RefusingTree : public IntTree {
  // Refusing here makes Insert fail whatever the mode; the error argument is not used.
  bool AllowInsert(Error*) override { return false; }
};

TEST(VVarTree, AllowInsertCanRefuse) {
  RefusingTree tree;
  int v = 1;
  EXPECT_EQ(nullptr, tree.Insert(&v, nullptr, 2));
  EXPECT_EQ(0, tree.Count());
}

TEST(VVarTree, CursorAndNearest) {
  IntTree tree;
  for (int v : {10, 20, 30}) tree.Insert(&v, nullptr, 0);
  int key = 15;
  // A key missing from the tree starts the cursor at the next larger value: 15 gives 20, then 30,
  // then null.
  tree.SetCursor(&key);
  EXPECT_EQ(20, *static_cast<int*>(tree.NextFromCursor()));
  EXPECT_EQ(30, *static_cast<int*>(tree.NextFromCursor()));
  EXPECT_EQ(nullptr, tree.NextFromCursor());
  key = 31;
  // A key past the largest value leaves nothing to return.
  tree.SetCursor(&key);
  EXPECT_EQ(nullptr, tree.NextFromCursor());
  // A null key starts the cursor at the smallest value.
  tree.SetCursor(nullptr);
  EXPECT_EQ(10, *static_cast<int*>(tree.NextFromCursor()));

  key = 21;
  // 21 lies between 20 and 30, and either neighbour is accepted as nearest, while FindNode below
  // needs an exact match.
  VVarTreeNode* near = tree.FindNearest(&key);
  ASSERT_NE(nullptr, near);
  int v = *static_cast<int*>(near->value);
  EXPECT_TRUE(v == 20 || v == 30);
  EXPECT_EQ(nullptr, tree.FindNode(&key));
  IntTree empty;
  EXPECT_EQ(nullptr, empty.FindNearest(&key));
}

// PopFirst takes values smallest first whatever the insert order, and hands ownership to the
// caller: live reaches zero only because the loop frees each one.
TEST(VVarTree, PopFirstHandsBackALiveCopy) {
  IntTree tree;
  for (int v : {3, 1, 2}) tree.Insert(&v, nullptr, 0);
  std::vector<int> popped;
  while (void* v = tree.PopFirst()) {
    popped.push_back(*static_cast<int*>(v));  // read after the node is gone
    tree.FreeValue(v);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3}), popped);
  EXPECT_EQ(0, tree.live);
  EXPECT_EQ(nullptr, tree.Root());
}

TEST(VVarTree, DumpAndSelfCheckReportProblems) {
  IntTree tree;
  for (int v : {2, 1, 3}) tree.Insert(&v, nullptr, 0);
  {
    dicttesting::DebugCapture capture;
    tree.Dump();
    // The right subtree prints first and each level is indented two spaces, so the text reads as
    // the tree turned on its side.
    EXPECT_EQ("  3\n2\n  1\n", capture.text);
  }
  // Corrupt the order behind the tree's back.
  *static_cast<int*>(tree.FirstNode()->value) = 5;
  dicttesting::DebugCapture capture;
  // The smallest value, 1, became 5, which now sits before 2: one pair is out of order, and the
  // message is followed by that pair.
  EXPECT_EQ(1, tree.SelfCheck());
  EXPECT_EQ("Nodes are out of order!\n5\n2\n", capture.text);
}

// StrBufTree and StrBufTreeIdx against a multimap of the stored pairs.
using namespace dicttesting;

TEST(StrBufTree, RandomStoresAndErasesFollowMultimap) {
  std::mt19937 rng(11);
  StrBufTree tree;
  std::multimap<std::string, std::string> model;
  for (int step = 0; step < 3000; ++step) {
    std::string name = "k" + std::to_string(rng() % 40);
    StrPtr key(name.c_str());
    // One step in four erases; Erase drops every value under the name, just as multimap::erase by
    // key does.
    if (rng() % 4 == 0) {
      tree.Erase(key);
      model.erase(name);
    } else {
      std::string value = std::to_string(step);
      tree.Store(key, StrPtr(value.c_str()));
      model.emplace(name, value);  // equal keys keep insertion order
    }
    // Lookup must give the first value stored under the name, the first in the model's equal
    // range; an absent name is expected to print as "<null>".
    auto first = model.find(name);
    ASSERT_EQ(first == model.end() ? "<null>" : first->second,
              S(tree.Lookup(key)));
    ASSERT_EQ(0, BalanceProblems(tree.Tree())) << "step " << step;
  }
  // Iteration lists every pair, ordered by name and then by storing order.
  EXPECT_EQ(Pairs(model.begin(), model.end()), Iterate(tree));
  std::set<std::string> names;
  for (auto& p : model) names.insert(p.first);
  // Count counts distinct names, not stored pairs.
  EXPECT_EQ(static_cast<int>(names.size()), tree.Count());
}

TEST(StrBufTreeIdx, RandomStoresAndErasesKeepStoringOrder) {
  std::mt19937 rng(5);
  StrBufTreeIdx tree;
  Pairs model;  // every stored pair, oldest first
  for (int step = 0; step < 2000; ++step) {
    std::string name = "k" + std::to_string(rng() % 25);
    if (rng() % 5 == 0) {
      tree.Erase(StrPtr(name.c_str()));
      // Erase removes every pair under the name and keeps the rest in their storing order.
      model.erase(std::remove_if(model.begin(), model.end(),
                                 [&](auto& p) { return p.first == name; }),
                  model.end());
    } else {
      std::string value = std::to_string(step);
      tree.Store(StrPtr(name.c_str()), StrPtr(value.c_str()));
      model.emplace_back(name, value);
    }
    // Unlike StrBufTree, this tree counts every stored pair.
    ASSERT_EQ(static_cast<int>(model.size()), tree.Count());
  }
  EXPECT_EQ(model, Walk(tree));
  EXPECT_EQ(model, Iterate(tree));
  EXPECT_EQ(0, BalanceProblems(tree.Tree()));
}

TEST(StrBufTree, MultipleValuesPerName) {
  StrBufTree t;
  for (auto [n, v] : Pairs{{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", "4"}}) {
    t.Store(StrPtr(n.c_str()), StrPtr(v.c_str()));
  }
  // Four pairs under three names give a count of 3; GetValue returns the first value stored under
  // "a".
  EXPECT_EQ(3, t.Count());
  EXPECT_EQ("2", S(t.GetValue("a")));
  EXPECT_EQ((Pairs{{"a", "2"}, {"a", "4"}, {"b", "1"}, {"c", "3"}}),
            Iterate(t));
  // Walk visits each name once, with its first value, while Iterate lists every value.
  EXPECT_EQ((Pairs{{"a", "2"}, {"b", "1"}, {"c", "3"}}), Walk(t));

  // The copy is independent: clearing the original leaves all four pairs in the copy.
  StrBufTree copy(t);
  t.Clear();
  EXPECT_EQ(0, t.Count());
  EXPECT_EQ(4u, Iterate(copy).size());
}

TEST(StrBufTreeIdx, PairsFollowStoringOrder) {
  StrBufTreeIdx t;
  for (auto [n, v] : Pairs{{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", "4"}}) {
    t.Store(StrPtr(n.c_str()), StrPtr(v.c_str()));
  }
  Pairs expected{{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", "4"}};
  EXPECT_EQ(4, t.Count());
  EXPECT_EQ(expected, Walk(t));
  EXPECT_EQ(expected, Iterate(t));
  EXPECT_EQ("2", S(t.GetValue("a")));

  StrBufTreeIdx copy(t);
  EXPECT_EQ(expected, Walk(copy));

  // RemoveValue drops both pairs under "a"; removing an absent name changes nothing.
  t.RemoveValue("a");
  EXPECT_EQ((Pairs{{"b", "1"}, {"c", "3"}}), Walk(t));
  t.RemoveValue("zz");
  EXPECT_EQ(2, t.Count());
  t.Clear();
  EXPECT_EQ(0, t.Count());
}

TEST(StrBufTreeIdx, EraseKeepsNamesDifferingOnlyInCase) {
  // CaseMode is global, so it is saved and put back before the check.
  int saved = StrPtr::CaseMode;
  StrPtr::CaseMode = 1;
  StrBufTreeIdx t;
  t.SetValue("Name", "upper");
  t.SetValue("name", "lower");
  // In this mode, removing "name" must not also remove "Name".
  t.RemoveValue("name");
  StrPtr::CaseMode = saved;
  EXPECT_EQ((Pairs{{"Name", "upper"}}), Walk(t));
}

// A reused tree, as the client keeps one for every record it receives:
// once warm, a Clear then Store of the same shape of record must reuse the
// nodes, keys and buffers of the last one, and read back the new texts.
TEST(StrBufTreeIdx, WarmClearAndStoreReuseStorage) {
  constexpr int kRounds = 30;
  // 20 pairs under 17 names (three names carry two values), with names
  // and values of several lengths; each round has its own values.
  std::vector<Pairs> rounds(kRounds + 1);
  for (int round = 0; round <= kRounds; ++round) {
    for (int i = 0; i < 20; ++i) {
      // i from 17 to 19 reuses names 0 to 2, giving 17 names; for i = 9 the name is "name" + "xx"
      // + "9", and in round 2 with i = 3 the value is "2" + five dashes + "3", so value lengths
      // change every round.
      int n = i % 17;
      rounds[round].emplace_back(
          "name" + std::string(n % 7, 'x') + std::to_string(n),
          std::to_string(round) + std::string((i + round) % 9, '-') +
              std::to_string(i));
    }
  }
  StrBufTreeIdx tree;
  auto fill = [&tree](const Pairs& pairs) {
    tree.Clear();
    for (const auto& [name, value] : pairs)
      tree.Store(StrPtr(name.c_str()), StrPtr(value.c_str()));
  };

  long before = allocations;
  fill(rounds[0]);
  // Filling an empty tree must allocate at least once per pair; if not, the counting operator new
  // is not in effect and the zero check below proves nothing.
  EXPECT_GE(allocations - before, 20) << "the counter sees no allocations";
  // The rounds between warm the tree so its buffers reach the sizes later rounds need.
  for (int round = 1; round < kRounds; ++round) fill(rounds[round]);

  before = allocations;
  fill(rounds[kRounds]);
  EXPECT_EQ(0, allocations - before);
  EXPECT_EQ(rounds[kRounds], Walk(tree));
  EXPECT_EQ(rounds[kRounds][0].second, S(tree.GetValue("name0")));
  EXPECT_EQ(0, BalanceProblems(tree.Tree()));

  // Keys that held a large value or many values come back clean too.
  std::string large(5000, 'L');
  // Six large values under one name before the next fill; round 1 must still read back exactly,
  // and the inner tree must hold just one node per name.
  for (int i = 0; i < 6; ++i)
    tree.Store(StrPtr("name0"), StrPtr(large.c_str()));
  fill(rounds[1]);
  EXPECT_EQ(rounds[1], Walk(tree));
  EXPECT_EQ(17, tree.Tree().Count());
}

// A cleared tree may keep its names for the next record, but no record
// ever sees the names or values of an earlier one, whatever its shape.
TEST(StrBufTreeIdx, ClearedTreeShowsNothingOfEarlierRecords) {
  StrBufTreeIdx tree;
  auto fill = [&tree](const Pairs& pairs) {
    tree.Clear();
    for (const auto& [name, value] : pairs)
      tree.Store(StrPtr(name.c_str()), StrPtr(value.c_str()));
  };
  fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // The second record drops "c" and adds "d", so "c" must read as absent rather than showing the
  // earlier "3".
  fill({{"b", "4"}, {"a", "5"}, {"a", "6"}, {"d", "7"}});
  EXPECT_EQ((Pairs{{"b", "4"}, {"a", "5"}, {"a", "6"}, {"d", "7"}}),
            Walk(tree));
  EXPECT_EQ((Pairs{{"b", "4"}, {"a", "5"}, {"a", "6"}, {"d", "7"}}),
            Iterate(tree));
  EXPECT_EQ("<null>", S(tree.GetValue("c")));
  EXPECT_EQ("5", S(tree.GetValue("a")));
  // Removing "c", absent from this record, changes nothing; removing "b" leaves three pairs.
  tree.RemoveValue("c");
  tree.RemoveValue("b");
  EXPECT_EQ(3, tree.Count());
  fill({{"b", "8"}, {"c", "9"}});
  EXPECT_EQ((Pairs{{"b", "8"}, {"c", "9"}}), Walk(tree));

  // Records whose names always differ do not make the tree grow without
  // bound.
  for (int round = 0; round < 200; ++round) {
    // Every round brings two names never seen before.
    std::string name = "n" + std::to_string(round);
    fill({{name, "x"}, {name + "y", "y"}});
    ASSERT_EQ((Pairs{{name, "x"}, {name + "y", "y"}}), Walk(tree));
  }
  // After 400 distinct names, the inner tree stays at 66 nodes or fewer, so names kept from
  // cleared records do not pile up.
  EXPECT_LE(tree.Tree().Count(), 66);
  EXPECT_EQ(0, BalanceProblems(tree.Tree()));
}

}  // namespace
