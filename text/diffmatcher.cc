#include "text/diffmatcher.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "support/configurables.h"
#include "text/diffsequence.h"

namespace q9 {

namespace {

constexpr int kMinimumLimit = 42;
// Markers of a diagonal that no path reaches.
constexpr int kNoForward = INT_MIN / 2;
constexpr int kNoBackward = INT_MAX / 2;

bool Inside(int k, int low, int high) { return k >= low && k <= high; }

}  // namespace

int DiffMatcher::CostLimit(int countA, int countB, int fastMode) {
  int64_t average = (static_cast<int64_t>(countA) + countB) / 2;
  int64_t budget = Configurables::Get("diff.slimit1");
  if (average < Configurables::Get("diff.sthresh") && !fastMode)
    budget = Configurables::Get("diff.slimit2");
  if (average > 0) budget /= average;
  return static_cast<int>(
      std::max<int64_t>(std::min(average, budget), kMinimumLimit));
}

DiffMatcher::DiffMatcher(Sequence* a, Sequence* b, int fastMode)
    : limit(CostLimit(a->Lines(), b->Lines(), fastMode)), a(a), b(b) {
  // A search step that reaches this many differences has cost about as
  // much as counting the pairable units (a pass over both sides, twice).
  countAt = static_cast<int>(std::sqrt(
                2.0 * (static_cast<double>(a->Lines()) + b->Lines()))) +
            1;
  if (a->Lines() > 0 && b->Lines() > 0) {
    forward.size = backward.size = limit;
    forward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoForward);
    backward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoBackward);
    Search(0, a->Lines(), 0, b->Lines());
    forward = Vector();
    backward = Vector();
    pairedA = pairedB = std::vector<int>();
    hashA = hashB = std::vector<uint32_t>();
  }
  AddSentinels();
  ExtendRuns();
}

DiffMatcher::~DiffMatcher() {
  while (head) {
    MatchRun* next = head->next;
    delete head;
    head = next;
  }
}

// Hash equality of unit x of A and unit y of B, read from the sequences
// or from flat copies of their hashes.
struct DiffMatcher::SequenceHashes {
  Sequence* a;
  Sequence* b;
  bool operator()(int x, int y) const { return a->Hash(x) == b->Hash(y); }
};

struct DiffMatcher::FlatHashes {
  const uint32_t* a;
  const uint32_t* b;
  bool operator()(int x, int y) const { return a[x] == b[y]; }
};

bool DiffMatcher::HashEqual(int x, int y) const {
  return a->Hash(x) == b->Hash(y);
}

namespace {

// The distinct hashes of one side, for membership tests: open addressing
// in a power-of-two table.
class HashSet {
 public:
  explicit HashSet(Sequence& side) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(side.Lines())) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, 0);
    used_.assign(size, 0);
    for (int i = 0; i < side.Lines(); ++i) {
      size_t at = Find(side.Hash(i));
      slots_[at] = side.Hash(i);
      used_[at] = 1;
    }
  }
  bool Contains(uint32_t h) const { return used_[Find(h)] != 0; }

 private:
  size_t Find(uint32_t h) const {
    size_t i = (h * size_t{0x9E3779B1u}) & mask_;
    while (used_[i] && slots_[i] != h) i = (i + 1) & mask_;
    return i;
  }

  size_t mask_ = 0;
  std::vector<uint32_t> slots_;
  std::vector<unsigned char> used_;
};

void CountPaired(Sequence& side, const HashSet& other,
                 std::vector<int>* counts) {
  counts->assign(static_cast<size_t>(side.Lines()) + 1, 0);
  for (int i = 0; i < side.Lines(); ++i) {
    (*counts)[i + 1] = (*counts)[i] + (other.Contains(side.Hash(i)) ? 1 : 0);
  }
}

}  // namespace

// Counts the pairable units once the search has shown itself costly, and
// takes flat copies of the hashes for the steps to come.
void DiffMatcher::CountPairable() {
  if (!pairedA.empty()) return;
  CountPaired(*a, HashSet(*b), &pairedA);
  CountPaired(*b, HashSet(*a), &pairedB);
  hashA.resize(static_cast<size_t>(a->Lines()));
  for (int i = 0; i < a->Lines(); ++i) hashA[i] = a->Hash(i);
  hashB.resize(static_cast<size_t>(b->Lines()));
  for (int j = 0; j < b->Lines(); ++j) hashB[j] = b->Hash(j);
}

// No unit of one range has a hash equal to one of the other's.
bool DiffMatcher::CannotMatch(int a0, int a1, int b0, int b1) const {
  if (pairedA.empty()) return false;
  return Paired(pairedA, a0, a1) == 0 || Paired(pairedB, b0, b1) == 0;
}

// A search step with d differences finds the middle snake only when the
// range's differences number at most 2d; there are at least n + m less
// twice the units that can pair, so when that exceeds twice the limit
// every step up to the limit fails.
bool DiffMatcher::BeyondLimit(int a0, int a1, int b0, int b1) const {
  if (pairedA.empty()) return false;
  int64_t pairable = std::min(Paired(pairedA, a0, a1), Paired(pairedB, b0, b1));
  int64_t leastDifferences = int64_t{a1 - a0} + (b1 - b0) - 2 * pairable;
  return leastDifferences > 2 * int64_t{limit};
}

// Works along the range: a common prefix is recorded, then the middle
// snake splits what is left; the part before it is searched in a nested
// call, the part after it by the next round of the loop.
void DiffMatcher::Search(int a0, int a1, int b0, int b1) {
  for (;;) {
    // Nothing to record: the whole range stays one difference.
    if (CannotMatch(a0, a1, b0, b1)) return;
    int x = a0, y = b0;
    while (x < a1 && y < b1 && HashEqual(x, y)) ++x, ++y;
    if (x > a0) Record(a0, b0, x);
    a0 = x;
    b0 = y;
    if (a0 == a1 || b0 == b1) return;

    int xe = a1, ye = b1;
    while (xe > a0 && ye > b0 && HashEqual(xe - 1, ye - 1)) --xe, --ye;
    Snake snake = xe < a1 ? Snake{xe, ye, a1, b1} : MiddleSnake(a0, a1, b0, b1);
    if (snake.xs < 0) return;
    // A split that leaves the whole range on one side cannot make
    // progress: what is left stays one difference.
    bool beforeSmaller = snake.xs < a1 || snake.ys < b1;
    bool afterSmaller = snake.xe > a0 || snake.ye > b0;
    if (!beforeSmaller || !afterSmaller) return;

    if (snake.xs > a0 && snake.ys > b0) Search(a0, snake.xs, b0, snake.ys);
    Record(snake.xs, snake.ys, snake.xe);
    a0 = snake.xe;
    b0 = snake.ye;
  }
}

// The middle snake of the range, or the midpoint split when the cost
// limit is reached first; a snake starting at -1 when the range holds no
// common unit at all.
DiffMatcher::Snake DiffMatcher::MiddleSnake(int a0, int a1, int b0, int b1) {
  const Snake nothing{-1, -1, -1, -1};
  if (CannotMatch(a0, a1, b0, b1)) return nothing;
  if (BeyondLimit(a0, a1, b0, b1)) return MidpointSnake(a0, a1, b0, b1);
  int n = a1 - a0, m = b1 - b0;
  int x = 0;
  while (x < n && x < m && HashEqual(a0 + x, b0 + x)) ++x;
  forward[0] = x;
  x = n;
  int y = m;
  while (x > 0 && y > 0 && HashEqual(a0 + x - 1, b0 + y - 1)) --x, --y;
  backward[0] = x;

  Snake found;
  int d = 1;
  if (pairedA.empty()) {
    // Until the steps prove costly, straight from the sequences.
    SequenceHashes equal{a, b};
    for (; d <= limit && d < countAt; ++d) {
      if (ForwardStep(d, a0, a1, b0, b1, equal, &found)) return found;
      if (BackwardStep(d, a0, a1, b0, b1, equal, &found)) return found;
    }
    if (d > limit) return MidpointSnake(a0, a1, b0, b1);
    CountPairable();
    if (CannotMatch(a0, a1, b0, b1)) return nothing;
    if (BeyondLimit(a0, a1, b0, b1)) return MidpointSnake(a0, a1, b0, b1);
  }
  FlatHashes equal{hashA.data(), hashB.data()};
  for (; d <= limit; ++d) {
    if (ForwardStep(d, a0, a1, b0, b1, equal, &found)) return found;
    if (BackwardStep(d, a0, a1, b0, b1, equal, &found)) return found;
  }
  return MidpointSnake(a0, a1, b0, b1);
}

// Extends the forward paths by one difference. Diagonal k holds the
// furthest x (relative to a0) of a path with d differences; y = x - k.
template <typename Equal>
bool DiffMatcher::ForwardStep(int d, int a0, int a1, int b0, int b1,
                              Equal equal, Snake* found) {
  int n = a1 - a0, m = b1 - b0, delta = n - m;
  int low = std::max(-d, -m), high = std::min(d, n);
  int prevLow = std::max(-(d - 1), -m), prevHigh = std::min(d - 1, n);
  if ((low + d) % 2 != 0) ++low;
  int* fwd = &forward[0];
  const int* bwd = &backward[0];
  for (int k = low; k <= high; k += 2) {
    int x = kNoForward;
    if (Inside(k + 1, prevLow, prevHigh) && fwd[k + 1] != kNoForward &&
        fwd[k + 1] - k <= m)
      x = fwd[k + 1];
    if (Inside(k - 1, prevLow, prevHigh) && fwd[k - 1] != kNoForward &&
        fwd[k - 1] + 1 <= n)
      x = std::max(x, fwd[k - 1] + 1);
    fwd[k] = x;
    if (x == kNoForward) continue;
    int xs = x;
    while (x < n && x - k < m && equal(a0 + x, b0 + x - k)) ++x;
    fwd[k] = x;
    int kb = k - delta;
    if (delta % 2 != 0 && Inside(kb, -(d - 1), d - 1) &&
        bwd[kb] != kNoBackward && x >= bwd[kb]) {
      *found = {a0 + xs, b0 + xs - k, a0 + x, b0 + x - k};
      return true;
    }
  }
  return false;
}

// Extends the backward paths by one difference. Entry kb holds the
// smallest x of a path from (n, m) on diagonal k = kb + delta.
template <typename Equal>
bool DiffMatcher::BackwardStep(int d, int a0, int a1, int b0, int b1,
                               Equal equal, Snake* found) {
  int n = a1 - a0, m = b1 - b0, delta = n - m;
  int low = std::max(-d, -m - delta), high = std::min(d, n - delta);
  int prevLow = std::max(-(d - 1), -m - delta);
  int prevHigh = std::min(d - 1, n - delta);
  if ((low + d) % 2 != 0) ++low;
  const int* fwd = &forward[0];
  int* bwd = &backward[0];
  for (int kb = low; kb <= high; kb += 2) {
    int k = kb + delta;
    int x = kNoBackward;
    if (Inside(kb - 1, prevLow, prevHigh) && bwd[kb - 1] != kNoBackward &&
        bwd[kb - 1] - k >= 0)
      x = bwd[kb - 1];
    if (Inside(kb + 1, prevLow, prevHigh) && bwd[kb + 1] != kNoBackward &&
        bwd[kb + 1] - 1 >= 0)
      x = std::min(x, bwd[kb + 1] - 1);
    bwd[kb] = x;
    if (x == kNoBackward) continue;
    int xs = x;
    while (x > 0 && x - k > 0 && equal(a0 + x - 1, b0 + x - k - 1)) --x;
    bwd[kb] = x;
    if (delta % 2 == 0 && Inside(k, std::max(-d, -m), std::min(d, n)) &&
        fwd[k] != kNoForward && x <= fwd[k]) {
      *found = {a0 + x, b0 + x - k, a0 + xs, b0 + xs - k};
      return true;
    }
  }
  return false;
}

// The cost limit was reached: split at the middle of the range, taking
// the equal units on that diagonal as the snake.
DiffMatcher::Snake DiffMatcher::MidpointSnake(int a0, int a1, int b0, int b1) {
  int x = a0 + (a1 - a0) / 2, y = b0 + (b1 - b0) / 2;
  int xs = x, ys = y;
  while (xs > a0 && ys > b0 && HashEqual(xs - 1, ys - 1)) --xs, --ys;
  while (x < a1 && y < b1 && HashEqual(x, y)) ++x, ++y;
  return {xs, ys, x, y};
}

// Confirms the stretch pair by pair; each confirmed stretch is a run.
void DiffMatcher::Record(int x, int y, int xEnd) {
  int start = x;
  for (; x < xEnd; ++x, ++y) {
    if (a->Equal(x, b, y)) continue;
    if (x > start) Append(start, y - (x - start), x - start);
    start = x + 1;
  }
  if (x > start) Append(start, y - (x - start), x - start);
}

void DiffMatcher::Append(int x, int y, int length) {
  MatchRun* run = new MatchRun{nullptr, x, x + length, y, y + length};
  if (tail)
    tail->next = run;
  else
    head = run;
  tail = run;
}

void DiffMatcher::AddSentinels() {
  if (!head || head->startA != 0 || head->startB != 0) {
    head = new MatchRun{head, 0, 0, 0, 0};
    if (!tail) tail = head;
  }
  int countA = a->Lines(), countB = b->Lines();
  if (tail->endA < countA || tail->endB < countB) Append(countA, countB, 0);
}

// Moves every difference as far down as equal units allow; runs that
// meet merge.
void DiffMatcher::ExtendRuns() {
  int countA = a->Lines(), countB = b->Lines();
  for (MatchRun* r = head; r && r->next; r = r->next) {
    while (r->endA < countA && r->endB < countB &&
           a->Equal(r->endA, b, r->endB)) {
      ++r->endA;
      ++r->endB;
      MatchRun* s = r->next;
      if (!s) break;
      if (s->startA < r->endA || s->startB < r->endB) {
        ++s->startA;
        ++s->startB;
      }
      if (s->startA >= s->endA && s != tail) {
        r->next = s->next;
        delete s;
      }
    }
  }
}

}  // namespace q9
