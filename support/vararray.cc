#include "support/vararray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/configurables.h"

namespace q9 {

namespace {

// Longest run of places the insertion-sort finish may move elements before
// it gives up and lets the quicksort go on.
constexpr int kInsertionMoveLimit = 1024;

// Ranges shorter than this are insertion-sorted directly.
constexpr int kSmallRange = 7;

}  // namespace

// ---- VarArray ----

VarArray::VarArray(int max) {
  if (max < 0 || max > kMaxCapacity) throw std::bad_array_new_length();
  if (max > 0) elems.reset(new void*[max]);
  this->max = max;
}

VarArray::~VarArray() {
  if (DebugSwitches::Level(DebugRecords) >= 4)
    DebugSwitches::Print("~VarArray %d/%d\n", count, max);
}

void VarArray::Grow() {
  int64_t capacity = NextCapacity(max);
  if (capacity > kMaxCapacity) throw std::bad_array_new_length();
  std::unique_ptr<void*[]> block(new void*[capacity]);
  if (max > 0) std::memcpy(block.get(), elems.get(), max * sizeof(void*));
  elems = std::move(block);
  max = static_cast<int>(capacity);
  if (DebugSwitches::Level(DebugRecords) >= 5)
    DebugSwitches::Print("VarArray extend %d\n", max);
}

void** VarArray::AddSlot(bool force) {
  if (force || count >= max) Grow();
  if (force) return nullptr;
  return &elems[count++];
}

void* VarArray::Put(void* element) {
  *AddSlot() = element;
  return element;
}

void VarArray::Remove(int i) {
  if (i < 0 || i >= count) return;
  std::memmove(elems.get() + i, elems.get() + i + 1,
               (count - i - 1) * sizeof(void*));
  --count;
}

void* VarArray::Replace(int i, void* element) {
  if (i < 0 || i >= count) return nullptr;
  void* old = elems[i];
  elems[i] = element;
  return old;
}

bool VarArray::TryGrow() {
  try {
    Grow();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int64_t VarArray::GrowthFor(int n) const {
  if (max >= n && max >= int64_t{n} + count) return 0;
  return NextCapacity(std::max(n, max));
}

void VarArray::TakeBlock(VarArray* other) {
  elems = std::move(other->elems);
  max = other->max;
  count = other->count;
  other->max = 0;
  other->count = 0;
}

// ---- VVarArray: sorting ----

void VVarArray::Swap(int i, int j) { std::swap(Slot(i), Slot(j)); }

void VVarArray::SwapRuns(int a, int b, int n) {
  for (int k = 0; k < n; ++k) Swap(a + k, b + k);
}

int VVarArray::MedianOfThree(int a, int b, int c) {
  if (Compare(a, b) < 0) {
    if (Compare(b, c) < 0) return b;
    return Compare(a, c) < 0 ? c : a;
  }
  if (Compare(b, c) > 0) return b;
  return Compare(a, c) < 0 ? a : c;
}

// The middle element for short ranges, the median of the first, middle and
// last for longer ones, and the median of three such medians (spaced n / 8
// apart) for ranges above 40.
int VVarArray::ChoosePivot(int first, int n) {
  int m = first + n / 2;
  if (n > kSmallRange) {
    int lo = first;
    int hi = first + n - 1;
    if (n > 40) {
      int d = n / 8;
      lo = MedianOfThree(lo, lo + d, lo + 2 * d);
      m = MedianOfThree(m - d, m, m + d);
      hi = MedianOfThree(hi - 2 * d, hi - d, hi);
    }
    m = MedianOfThree(lo, m, hi);
  }
  return m;
}

// Insertion sort of the range that gives up once it has moved elements
// more than `move_limit` places in all (a negative limit never gives up).
// Returns true when the range is sorted. Elements move only past greater
// ones, so a range that was partitioned around a pivot stays partitioned
// when the sort gives up.
bool VVarArray::TryInsertionSort(int first, int n, int move_limit) {
  int moves = 0;
  for (int i = first + 1; i < first + n; ++i) {
    for (int j = i; j > first && Compare(j - 1, j) > 0; --j) {
      Swap(j - 1, j);
      if (move_limit >= 0 && ++moves > move_limit) return false;
    }
  }
  return true;
}

void VVarArray::Sort(int first, int n) {
  if (first < 0 || n < 2 || int64_t{first} + n > Count()) return;
  while (n >= kSmallRange) {
    Swap(first, ChoosePivot(first, n));

    // Partition first + 1 .. last: elements equal to the pivot collect at
    // both ends (before pa and after pd), smaller ones before pb, larger
    // ones after pc.
    const int last = first + n - 1;
    int pa = first + 1, pb = first + 1;
    int pc = last, pd = last;
    bool swapped = false;
    for (;;) {
      int r;
      while (pb <= pc && (r = Compare(pb, first)) <= 0) {
        if (r == 0) {
          swapped = true;
          Swap(pa++, pb);
        }
        ++pb;
      }
      while (pb <= pc && (r = Compare(pc, first)) >= 0) {
        if (r == 0) {
          swapped = true;
          Swap(pc, pd--);
        }
        --pc;
      }
      if (pb > pc) break;
      Swap(pb++, pc--);
      swapped = true;
    }

    // Move the runs equal to the pivot to the middle.
    int r = std::min(pa - first, pb - pa);
    SwapRuns(first, pb - r, r);
    r = std::min(pd - pc, last - pd);
    SwapRuns(pb, last - r + 1, r);

    // A pass without a swap suggests nearly sorted input.
    if (!swapped && TryInsertionSort(first, n, kInsertionMoveLimit)) return;

    // Recurse into the shorter part and loop on the longer one, so the
    // stack stays logarithmic whatever the input.
    const int smaller = pb - pa;
    const int larger = pd - pc;
    const int larger_first = first + n - larger;
    if (smaller <= larger) {
      Sort(first, smaller);
      first = larger_first;
      n = larger;
    } else {
      Sort(larger_first, larger);
      n = smaller;
    }
    if (n < 2) return;
  }
  TryInsertionSort(first, n, -1);
}

// ---- VVarArray: de-duplication and merging ----

void VVarArray::DropDuplicates() {
  if (Count() < 2) return;
  int kept = 1;
  for (int i = 1; i < Count(); ++i) {
    if (CompareItems(Slot(kept - 1), Slot(i)) != 0) Slot(kept++) = Slot(i);
  }
  SetCount(kept);
}

namespace {

enum class MergeAction { Stay, Free, Keep, Move };

struct MergeStep {
  MergeAction left;
  MergeAction right;
};

// Actions per mode for: left smaller, left greater, equal.
constexpr MergeStep kMergeTable[3][3] = {
    {{MergeAction::Keep, MergeAction::Stay},
     {MergeAction::Stay, MergeAction::Keep},
     {MergeAction::Free, MergeAction::Free}},
    {{MergeAction::Free, MergeAction::Stay},
     {MergeAction::Stay, MergeAction::Keep},
     {MergeAction::Keep, MergeAction::Free}},
    {{MergeAction::Move, MergeAction::Stay},
     {MergeAction::Stay, MergeAction::Move},
     {MergeAction::Free, MergeAction::Move}},
};

// A read cursor and a compacting write cursor over one side of a merge.
struct MergeSide {
  VVarArray* array;
  int next = 0;
  int kept = 0;

  bool Exhausted() const { return next >= array->Count(); }
  void* Current() const { return array->Get(next); }
};

}  // namespace

void VVarArray::MergeSorted(int mode, VVarArray* other) {
  if (mode < 0 || mode > 2 || other == nullptr || other == this) return;
  MergeSide sides[2] = {{this}, {other}};
  VVarArray* owners[2] = {this, other};
  VarArray result(mode == 2 ? Count() + other->Count() : 0);

  while (!sides[0].Exhausted() || !sides[1].Exhausted()) {
    int which;
    if (sides[1].Exhausted())
      which = 0;
    else if (sides[0].Exhausted())
      which = 1;
    else {
      int c = CompareItems(sides[0].Current(), sides[1].Current());
      which = c < 0 ? 0 : c > 0 ? 1 : 2;
    }
    const MergeStep& step = kMergeTable[mode][which];
    const MergeAction actions[2] = {step.left, step.right};
    for (int s = 0; s < 2; ++s) {
      MergeSide& side = sides[s];
      if (actions[s] == MergeAction::Stay) continue;
      void* element = side.Current();
      if (actions[s] == MergeAction::Free) owners[s]->FreeItem(element);
      if (actions[s] == MergeAction::Keep)
        owners[s]->Slot(side.kept++) = element;
      if (actions[s] == MergeAction::Move) result.Put(element);
      ++side.next;
    }
  }

  SetCount(sides[0].kept);
  other->SetCount(sides[1].kept);
  if (mode == 2) TakeBlock(&result);
}

}  // namespace q9
