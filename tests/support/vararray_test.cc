#include "support/vararray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/strarray.h"
#include "support/strbuf.h"

using namespace q9;

// Array allocations fail while this is set, to reach the out-of-memory
// paths without exhausting memory.
bool fail_array_allocations = false;

void* operator new[](std::size_t size) {
  void* p = fail_array_allocations ? nullptr : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

void* Tag(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t Untag(void* p) { return reinterpret_cast<intptr_t>(p); }

TEST(VarArrayTest, GrowsByHalfAndSeventyFive) {
  VarArray a;
  EXPECT_EQ(a.Capacity(), 0);
  a.Put(Tag(1));
  EXPECT_EQ(a.Capacity(), 75);
  for (int i = 2; i <= 75; ++i) a.Put(Tag(i));
  EXPECT_EQ(a.Capacity(), 75);
  a.Put(Tag(76));
  EXPECT_EQ(a.Capacity(), 187);
  for (int i = 0; i < 76; ++i) ASSERT_EQ(Untag(a.Get(i)), i + 1);

  EXPECT_EQ(VarArray::NextCapacity(187), 355);
  // Computed in 64 bits: no wrap near the int limit.
  EXPECT_EQ(VarArray::NextCapacity(INT32_MAX), (3LL * INT32_MAX + 150) / 2);
}

TEST(VarArrayTest, CapacityBeyondTheLimitFailsWithoutAllocating) {
  EXPECT_THROW(VarArray(VarArray::kMaxCapacity + 1), std::bad_array_new_length);
  EXPECT_THROW(VarArray(-1), std::bad_array_new_length);
  VarArray sized(10);
  EXPECT_EQ(sized.Capacity(), 10);
  EXPECT_EQ(sized.Count(), 0);
}

TEST(VarArrayTest, ForcedSlotOnlyGrows) {
  VarArray a(3);
  a.Put(Tag(7));
  EXPECT_EQ(a.AddSlot(true), nullptr);
  EXPECT_EQ(a.Capacity(), (3 * 3 + 150) / 2);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_TRUE(a.TryGrow());
  EXPECT_EQ(a.Capacity(), VarArray::NextCapacity((3 * 3 + 150) / 2));
  EXPECT_EQ(Untag(a.Get(0)), 7);
  *a.AddSlot() = Tag(8);
  EXPECT_EQ(Untag(a.Get(1)), 8);
}

TEST(VarArrayTest, TryGrowReportsAFailedAllocation) {
  VarArray a;
  a.Put(Tag(5));
  fail_array_allocations = true;
  bool grown = a.TryGrow();
  fail_array_allocations = false;
  EXPECT_FALSE(grown);
  EXPECT_EQ(a.Capacity(), 75);
  EXPECT_EQ(Untag(a.Get(0)), 5);
  EXPECT_TRUE(a.TryGrow());
  EXPECT_EQ(a.Capacity(), 187);
}

TEST(VarArrayTest, GrowthForReportsOnlyNeededGrowth) {
  VarArray a(100);
  for (int i = 0; i < 60; ++i) a.Put(Tag(i));
  struct Case {
    int n;
    int64_t expected;
  };
  const Case cases[] = {
      {40, 0},                     // 60 + 40 fits in 100
      {41, (100 * 3 + 150) / 2},   // one more does not
      {500, (500 * 3 + 150) / 2},  // more than the capacity: sized for n
  };
  for (const Case& c : cases) EXPECT_EQ(a.GrowthFor(c.n), c.expected) << c.n;
}

TEST(VarArrayTest, IndexesOutsideTheCountAreIgnored) {
  VarArray a;
  for (int i = 0; i < 4; ++i) a.Put(Tag(10 + i));
  for (int i : {-1, 4, 75}) {
    EXPECT_EQ(a.Get(i), nullptr) << i;
    EXPECT_EQ(a.Replace(i, Tag(99)), nullptr) << i;
    a.Remove(i);
    EXPECT_EQ(a.Count(), 4) << i;
  }
  EXPECT_EQ(Untag(a.Replace(1, Tag(21))), 11);
  a.Remove(3);  // the last
  a.Remove(0);
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(Untag(a.Get(0)), 21);
  EXPECT_EQ(Untag(a.Get(1)), 12);
}

// Collects the calling thread's debug lines while alive.
class DebugCapture {
 public:
  explicit DebugCapture(const char* levels) {
    config_.SetCallback(&DebugCapture::Collect, this);
    Q9DebugConfig::SetCurrent(&config_);
    DebugSwitches::SetThreadLevels(levels);
  }
  ~DebugCapture() {
    DebugSwitches::SetThreadLevels("records=0");
    Q9DebugConfig::SetCurrent(nullptr);
  }
  const std::string& text() const { return text_; }

 private:
  static void Collect(void* context, StrBuf* line) {
    static_cast<DebugCapture*>(context)->text_.append(line->Text(),
                                                      line->Length());
  }
  Q9DebugConfig config_;
  std::string text_;
};

TEST(VarArrayTest, RecordsLevelTracesGrowthAndDestruction) {
  struct Case {
    const char* levels;
    std::function<void()> grow;
    const char* expected;
  };
  auto grow_var_array = [] {
    VarArray a;
    a.Put(Tag(1));
  };
  auto grow_view_array = [] {
    StrPtrArray a;
    a.Add(StrPtr("x"));
  };
  const Case cases[] = {
      {"records=5", grow_var_array, "VarArray extend 75\n~VarArray 1/75\n"},
      {"records=4", grow_var_array, "~VarArray 1/75\n"},
      {"records=3", grow_var_array, ""},
      {"records=5", grow_view_array, "StrPtrArray extend 75\n"},
      {"records=4", grow_view_array, ""},
  };
  for (const Case& c : cases) {
    DebugCapture capture(c.levels);
    c.grow();
    EXPECT_EQ(capture.text(), c.expected) << c.levels;
  }
}

// ---- Sorting ----

// Integers stored in the pointers themselves, with a comparison counter and
// the lowest stack address any comparison ran at.
class IntArray : public VVarArray {
 public:
  explicit IntArray(const std::vector<int>& values) {
    for (int v : values) Put(Tag(v));
  }
  int CompareItems(const void* a, const void* b) const override {
    ++compares;
    char probe;
    lowest_stack = std::min(lowest_stack, reinterpret_cast<uintptr_t>(&probe));
    intptr_t x = Untag(const_cast<void*>(a));
    intptr_t y = Untag(const_cast<void*>(b));
    return x < y ? -1 : x > y;
  }
  void FreeItem(void*) override { ++freed; }

  std::vector<int> Values() const {
    std::vector<int> out;
    for (int i = 0; i < Count(); ++i) out.push_back(Untag(Get(i)));
    return out;
  }

  mutable int64_t compares = 0;
  mutable uintptr_t lowest_stack = UINTPTR_MAX;
  int freed = 0;
};

std::vector<int> Pattern(const std::string& kind, int n) {
  std::vector<int> v(n);
  std::mt19937 rng(n);
  for (int i = 0; i < n; ++i) {
    if (kind == "random") v[i] = static_cast<int>(rng() % 1000003);
    if (kind == "few values") v[i] = static_cast<int>(rng() % 4);
    if (kind == "sorted") v[i] = i;
    if (kind == "reversed") v[i] = n - i;
    if (kind == "equal") v[i] = 42;
    if (kind == "organ pipe") v[i] = std::min(i, n - 1 - i);
    if (kind == "sawtooth") v[i] = i % 17;
  }
  return v;
}

TEST(VVarArraySortTest, AgreesWithStdSort) {
  for (const char* kind : {"random", "few values", "sorted", "reversed",
                           "equal", "organ pipe", "sawtooth"}) {
    for (int n : {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000, 5000}) {
      std::vector<int> values = Pattern(kind, n);
      IntArray a(values);
      a.Sort(0, n);
      std::sort(values.begin(), values.end());
      ASSERT_EQ(a.Values(), values) << kind << " n=" << n;
    }
  }
}

TEST(VVarArraySortTest, SortsOnlyTheGivenRange) {
  IntArray a({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  a.Sort(2, 5);
  EXPECT_EQ(a.Values(), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
  // Ranges reaching outside the elements are left alone.
  for (auto range :
       {std::make_pair(-1, 3), std::make_pair(8, 3), std::make_pair(0, 11)}) {
    a.Sort(range.first, range.second);
    EXPECT_EQ(a.Values(), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
  }
}

// Sorted input ends in the insertion pass and equal elements in one
// partition pass: both take a linear number of comparisons where a full
// quicksort of 1,000 elements takes about ten thousand.
TEST(VVarArraySortTest, EasyInputsFinishInOnePass) {
  for (const char* kind : {"sorted", "equal"}) {
    IntArray a(Pattern(kind, 1000));
    a.Sort(0, 1000);
    EXPECT_LT(a.compares, 2100) << kind;
  }
}

// An adversary that decides comparisons lazily, freezing values so as to
// make every pivot an extreme (after "A Killer Adversary for Quicksort").
// With `high` the frozen values count down from the top, so each pivot is
// the largest of its range; otherwise they count up from the bottom.
class Adversary : public VVarArray {
 public:
  Adversary(int n, bool high)
      : values_(n, kGas), high_(high), next_solid_(high ? n - 1 : 0) {
    for (int i = 0; i < n; ++i) Put(Tag(i));
  }
  int CompareItems(const void* a, const void* b) const override {
    int x = static_cast<int>(Untag(const_cast<void*>(a)));
    int y = static_cast<int>(Untag(const_cast<void*>(b)));
    if (values_[x] == kGas && values_[y] == kGas)
      Freeze(x == candidate_ ? x : y);
    if (values_[x] == kGas)
      candidate_ = x;
    else if (values_[y] == kGas)
      candidate_ = y;
    return Value(x) < Value(y) ? -1 : Value(x) > Value(y);
  }
  void FreeItem(void*) override {}

  // The input the adversary chose, with the unfrozen rest made solid.
  std::vector<int> ChosenInput() {
    for (size_t i = 0; i < values_.size(); ++i)
      if (values_[i] == kGas) Freeze(static_cast<int>(i));
    return values_;
  }

 private:
  static constexpr int kGas = -1;
  void Freeze(int i) const {
    values_[i] = high_ ? next_solid_-- : next_solid_++;
  }
  // Gas orders after every solid value when the solids count up and before
  // them when they count down.
  int64_t Value(int i) const {
    if (values_[i] != kGas) return values_[i];
    return high_ ? -1 : INT32_MAX;
  }

  mutable std::vector<int> values_;
  bool high_;
  mutable int next_solid_;
  mutable int candidate_ = 0;
};

TEST(VVarArraySortTest, StackStaysShallowOnAdversarialInput) {
  const int n = 4000;
  for (bool high : {false, true}) {
    Adversary adversary(n, high);
    adversary.Sort(0, n);
    std::vector<int> input = adversary.ChosenInput();

    IntArray a(input);
    char base;
    a.Sort(0, n);
    std::sort(input.begin(), input.end());
    ASSERT_EQ(a.Values(), input);
    // The input is quadratic for the partitioning...
    EXPECT_GT(a.compares, int64_t{n} * n / 20) << high;
    // ...but the recursion depth is logarithmic: a few kilobytes of stack
    // where recursing into the longer part would take hundreds.
    uintptr_t depth = reinterpret_cast<uintptr_t>(&base) - a.lowest_stack;
    EXPECT_LT(depth, 32u * 1024u) << "high=" << high;
  }
}

// ---- De-duplication and merging ----

TEST(VVarArrayTest, DropDuplicatesKeepsRunsOnceAndFreesNothing) {
  IntArray a({1, 1, 2, 1, 3, 3, 3});
  a.DropDuplicates();
  EXPECT_EQ(a.Values(), (std::vector<int>{1, 2, 1, 3}));
  EXPECT_EQ(a.freed, 0);
  IntArray empty({});
  empty.DropDuplicates();
  EXPECT_EQ(empty.Count(), 0);
}

// Elements are keyed records, so the test can tell which side's element of
// an equal pair survived.
struct Keyed {
  int key;
  char side;
};

class KeyedArray : public VVarArray {
 public:
  KeyedArray(char side, const std::vector<int>& keys) {
    for (int k : keys) {
      owned_.push_back(std::make_unique<Keyed>(Keyed{k, side}));
      Put(owned_.back().get());
    }
  }
  int CompareItems(const void* a, const void* b) const override {
    return static_cast<const Keyed*>(a)->key -
           static_cast<const Keyed*>(b)->key;
  }
  void FreeItem(void* item) override {
    const Keyed* k = static_cast<const Keyed*>(item);
    freed += std::to_string(k->key) + k->side + " ";
  }
  std::string Contents() const {
    std::string out;
    for (int i = 0; i < Count(); ++i) {
      const Keyed* k = static_cast<const Keyed*>(Get(i));
      out += std::to_string(k->key) + k->side + " ";
    }
    return out;
  }
  std::string freed;

 private:
  std::vector<std::unique_ptr<Keyed>> owned_;
};

TEST(VVarArrayTest, MergeSortedAppliesEachModesActions) {
  struct Case {
    int mode;
    const char* left;
    const char* right;
    const char* freed_left;
    const char* freed_right;
  };
  const Case cases[] = {
      {0, "1L 5L ", "4R 8R ", "3L 7L ", "3R 7R "},
      {1, "3L 7L ", "4R 8R ", "1L 5L ", "3R 7R "},
      {2, "1L 3R 4R 5L 7R 8R ", "", "3L 7L ", ""},
      {3, "1L 3L 5L 7L ", "3R 4R 7R 8R ", "", ""},  // no such mode
  };
  for (const Case& c : cases) {
    KeyedArray left('L', {1, 3, 5, 7});
    KeyedArray right('R', {3, 4, 7, 8});
    left.MergeSorted(c.mode, &right);
    EXPECT_EQ(left.Contents(), c.left) << c.mode;
    EXPECT_EQ(right.Contents(), c.right) << c.mode;
    EXPECT_EQ(left.freed, c.freed_left) << c.mode;
    EXPECT_EQ(right.freed, c.freed_right) << c.mode;
  }
}

TEST(VVarArrayTest, MergeSortedUnionTakesRoomForBoth) {
  KeyedArray left('L', {});
  KeyedArray right('R', {2, 4, 6});
  left.MergeSorted(2, &right);
  EXPECT_EQ(left.Contents(), "2R 4R 6R ");
  EXPECT_EQ(left.Capacity(), 3);
  EXPECT_EQ(right.Count(), 0);
  left.Put(left.Get(0));  // the taken-over block still grows
  EXPECT_EQ(left.Capacity(), (3 * 3 + 150) / 2);
}

}  // namespace
