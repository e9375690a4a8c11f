#include "text/diffmatcher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

// Every unit of both sequences, hashes read from their tables; passed by
// value. A search step over them that runs long gives way to a search of
// the pairable units of its range.
class DiffMatcher::WholeUnits {
 public:
  WholeUnits(Sequence* a, Sequence* b) : a(a), b(b) {}
  bool Equal(int x, int y) const { return a->Hash(x) == b->Hash(y); }
  int UnitA(int x) const { return x; }
  int UnitB(int y) const { return y; }
  // The number of differences at which a search step over a range of
  // this many units has cost about as much as setting its unpairable
  // units aside (a pass over the range, twice); 0 for never.
  static int GiveUpAt(int units) {
    return static_cast<int>(std::sqrt(2.0 * units)) + 1;
  }
  // A step that reaches the cost limit splits the range at its midpoint.
  // (Giving up comes first whenever the limit lets a step go that far.)
  static constexpr bool kSplitsAtLimit = true;
  // Units next to each other here are next to each other in the sequences.
  static constexpr bool kInPlace = true;

 private:
  Sequence* a;  // not owned
  Sequence* b;  // not owned
};

namespace {

constexpr uint32_t kNoClass = UINT32_MAX;

// The distinct hashes of a range of units, numbered from 0 in the order
// they first occur: open addressing in a power-of-two table.
class HashNumbers {
 public:
  HashNumbers(const Sequence& side, int from, int to) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(to - from)) size *= 2;
    mask = size - 1;
    slots.assign(size, 0);
    numbers.assign(size, -1);
    for (int i = from; i < to; ++i) {
      size_t at = Find(side.Hash(i));
      if (numbers[at] >= 0) continue;
      slots[at] = side.Hash(i);
      numbers[at] = count++;
    }
  }
  int Count() const { return count; }
  // The number of a hash, or -1 when the range has no unit with it.
  int Number(uint32_t h) const { return numbers[Find(h)]; }

 private:
  size_t Find(uint32_t h) const {
    size_t i = (h * size_t{0x9E3779B1u}) & mask;
    while (numbers[i] >= 0 && slots[i] != h) i = (i + 1) & mask;
    return i;
  }

  size_t mask = 0;
  int count = 0;
  std::vector<uint32_t> slots;
  std::vector<int> numbers;
};

// Units grouped by a number: the units of group g are
// units[start[g], start[g + 1]).
struct Groups {
  std::vector<int> start;
  std::vector<int> units;
};

// Groups the units of [from, to) by hash number (-1: left out).
Groups GroupByNumber(const std::vector<int>& numbers, int groupCount,
                     int from) {
  Groups groups;
  groups.start.assign(static_cast<size_t>(groupCount) + 1, 0);
  for (int number : numbers)
    if (number >= 0) ++groups.start[number + 1];
  for (int g = 0; g < groupCount; ++g) groups.start[g + 1] += groups.start[g];
  groups.units.resize(static_cast<size_t>(groups.start[groupCount]));
  std::vector<int> next(groups.start.begin(), groups.start.end() - 1);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] >= 0)
      groups.units[next[numbers[i]]++] = from + static_cast<int>(i);
  }
  return groups;
}

}  // namespace

// The units of A[a0, a1) equal to some unit of B[b0, b1) and those of
// B[b0, b1) equal to some unit of A[a0, a1), renumbered from 0. Each
// carries the number of its class of equal units, so that the search
// compares classes where it would compare hashes, and its place in its
// sequence.
class DiffMatcher::PairableUnits {
 public:
  PairableUnits(Sequence* a, int a0, int a1, Sequence* b, int b0, int b1);

  // False when too many units share hashes without being equal for the
  // classes to be worth finding; the units are then left empty.
  bool Classified() const { return classified; }
  // True when equal hashes meant equal units throughout: every unit set
  // aside had no unit of the same hash on the other side.
  bool HashesDecide() const { return hashesDecide; }
  int CountA() const { return static_cast<int>(unitA.size()); }
  int CountB() const { return static_cast<int>(unitB.size()); }

  // What the search reads, passed by value; valid while these units are.
  struct View {
    const uint32_t* classA;
    const uint32_t* classB;
    const int* unitA;
    const int* unitB;
    bool Equal(int x, int y) const { return classA[x] == classB[y]; }
    int UnitA(int x) const { return unitA[x]; }
    int UnitB(int y) const { return unitB[y]; }
    // Searches here run to the cost limit, and end there.
    static int GiveUpAt(int) { return 0; }
    static constexpr bool kSplitsAtLimit = false;
    static constexpr bool kInPlace = false;
  };
  View Units() const {
    return {classA.data(), classB.data(), unitA.data(), unitB.data()};
  }

 private:
  // Rounds of comparisons beyond one per hash before giving up.
  static constexpr int kMaxExtraRounds = 64;

  bool Classify(Sequence* a, Sequence* b, std::vector<int> inA,
                std::vector<int> inB, std::vector<uint32_t>* ofA,
                std::vector<uint32_t>* ofB, int a0, int b0);
  static void Keep(const std::vector<uint32_t>& of, int from,
                   std::vector<uint32_t>* kept, std::vector<int>* units);

  bool classified = true;
  bool hashesDecide = true;
  uint32_t classes = 0;
  int extraRounds = 0;
  std::vector<uint32_t> classA, classB;
  std::vector<int> unitA, unitB;
};

DiffMatcher::PairableUnits::PairableUnits(Sequence* a, int a0, int a1,
                                          Sequence* b, int b0, int b1) {
  // Hash numbers of A's units, and of B's units whose hash A has.
  HashNumbers numbers(*a, a0, a1);
  std::vector<int> numberA(static_cast<size_t>(a1 - a0));
  std::vector<int> numberB(static_cast<size_t>(b1 - b0));
  std::vector<unsigned char> inB(static_cast<size_t>(numbers.Count()), 0);
  for (int j = b0; j < b1; ++j) {
    int number = numbers.Number(b->Hash(j));
    numberB[j - b0] = number;
    if (number >= 0) inB[number] = 1;
  }
  for (int i = a0; i < a1; ++i) {
    int number = numbers.Number(a->Hash(i));
    numberA[i - a0] = inB[number] ? number : -1;
  }
  Groups groupsA = GroupByNumber(numberA, numbers.Count(), a0);
  Groups groupsB = GroupByNumber(numberB, numbers.Count(), b0);

  std::vector<uint32_t> ofA(numberA.size(), kNoClass);
  std::vector<uint32_t> ofB(numberB.size(), kNoClass);
  for (int g = 0; g < numbers.Count() && classified; ++g) {
    auto first = [g](const Groups& groups) {
      return groups.units.begin() + groups.start[g];
    };
    auto last = [g](const Groups& groups) {
      return groups.units.begin() + groups.start[g + 1];
    };
    if (first(groupsA) == last(groupsA)) continue;
    classified = Classify(a, b, std::vector<int>(first(groupsA), last(groupsA)),
                          std::vector<int>(first(groupsB), last(groupsB)), &ofA,
                          &ofB, a0, b0);
  }
  if (!classified) return;
  Keep(ofA, a0, &classA, &unitA);
  Keep(ofB, b0, &classB, &unitB);
}

// Splits units of one hash into classes of equal units, comparing across
// the sides only: the first unit of A against every unit of B, then the
// first of those equal to it against every unit of A; the units equal to
// those two form a class, and the rest go round again. A unit of A equal
// to none of B is set aside. False when the rounds exceed their bound.
bool DiffMatcher::PairableUnits::Classify(
    Sequence* a, Sequence* b, std::vector<int> inA, std::vector<int> inB,
    std::vector<uint32_t>* ofA, std::vector<uint32_t>* ofB, int a0, int b0) {
  for (bool firstRound = true; !inA.empty() && !inB.empty();
       firstRound = false) {
    if (!firstRound && ++extraRounds > kMaxExtraRounds) return false;
    int u = inA.front();
    auto equalB = std::stable_partition(
        inB.begin(), inB.end(), [&](int j) { return a->Equal(u, b, j) != 0; });
    if (equalB == inB.begin()) {
      hashesDecide = false;
      inA.erase(inA.begin());
      continue;
    }
    int v = inB.front();
    auto equalA = std::stable_partition(
        inA.begin(), inA.end(), [&](int i) { return a->Equal(i, b, v) != 0; });
    for (auto i = inA.begin(); i != equalA; ++i) (*ofA)[*i - a0] = classes;
    for (auto j = inB.begin(); j != equalB; ++j) (*ofB)[*j - b0] = classes;
    ++classes;
    inA.erase(inA.begin(), equalA);
    inB.erase(inB.begin(), equalB);
  }
  if (!inA.empty() || !inB.empty()) hashesDecide = false;
  return true;
}

// Keeps the units that have a class, with it.
void DiffMatcher::PairableUnits::Keep(const std::vector<uint32_t>& of, int from,
                                      std::vector<uint32_t>* kept,
                                      std::vector<int>* units) {
  for (size_t i = 0; i < of.size(); ++i) {
    if (of[i] == kNoClass) continue;
    kept->push_back(of[i]);
    units->push_back(from + static_cast<int>(i));
  }
}

DiffMatcher::DiffMatcher(Sequence* a, Sequence* b, int fastMode)
    : limit(CostLimit(a->Lines(), b->Lines(), fastMode)), a(a), b(b) {
  if (a->Lines() > 0 && b->Lines() > 0) {
    forward.size = backward.size = limit;
    forward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoForward);
    backward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoBackward);
    Search(WholeUnits(a, b), 0, a->Lines(), 0, b->Lines());
    forward = Vector();
    backward = Vector();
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

// Works along the range: a common prefix is recorded, then the middle
// snake splits what is left; the part before it is searched in a nested
// call, the part after it by the next round of the loop. False when a
// step over pairable units reached the cost limit (see SearchPairable).
template <typename Units>
bool DiffMatcher::Search(Units units, int a0, int a1, int b0, int b1) {
  for (;;) {
    int x = a0, y = b0;
    while (x < a1 && y < b1 && units.Equal(x, y)) ++x, ++y;
    if (x > a0) Record(units, a0, b0, x);
    a0 = x;
    b0 = y;
    if (a0 == a1 || b0 == b1) return true;

    int xe = a1, ye = b1;
    while (xe > a0 && ye > b0 && units.Equal(xe - 1, ye - 1)) --xe, --ye;
    Snake snake{xe, ye, a1, b1};
    if (xe == a1) {
      Step step = MiddleSnake(units, a0, a1, b0, b1,
                              Units::GiveUpAt(a1 - a0 + b1 - b0), &snake);
      if (step == Step::kLimit && !Units::kSplitsAtLimit) return false;
      if (step == Step::kGaveUp) {
        Pairable outcome =
            SearchPairable(units.UnitA(a0), units.UnitA(a1 - 1) + 1,
                           units.UnitB(b0), units.UnitB(b1 - 1) + 1);
        if (outcome == Pairable::kSearched) return true;
        // Even the pairable units need more differences than a step may
        // find, so the whole range does too: split it where the step
        // would end. Unsure of that, take the step.
        if (outcome == Pairable::kBeyondLimit)
          snake = MidpointSnake(units, a0, a1, b0, b1);
        else
          MiddleSnake(units, a0, a1, b0, b1, 0, &snake);
      }
    }
    // A split that leaves the whole range on one side cannot make
    // progress: what is left stays one difference.
    bool beforeSmaller = snake.xs < a1 || snake.ys < b1;
    bool afterSmaller = snake.xe > a0 || snake.ye > b0;
    if (!beforeSmaller || !afterSmaller) return true;

    if (snake.xs > a0 && snake.ys > b0 &&
        !Search(units, a0, snake.xs, b0, snake.ys))
      return false;
    Record(units, snake.xs, snake.ys, snake.xe);
    a0 = snake.xe;
    b0 = snake.ye;
  }
}

// Searches the range of the sequences again over its pairable units; a
// range where either side has none stays one difference. That search is
// exact or nothing: when one of its steps reaches the cost limit, what it
// recorded is dropped.
DiffMatcher::Pairable DiffMatcher::SearchPairable(int a0, int a1, int b0,
                                                  int b1) {
  PairableUnits units(a, a0, a1, b, b0, b1);
  if (!units.Classified()) return Pairable::kUnsure;
  if (units.CountA() == 0 || units.CountB() == 0) return Pairable::kSearched;
  MatchRun* before = tail;
  if (Search(units.Units(), 0, units.CountA(), 0, units.CountB()))
    return Pairable::kSearched;
  DropAfter(before);
  return units.HashesDecide() ? Pairable::kBeyondLimit : Pairable::kUnsure;
}

// Sets the middle snake of the range and says how it was found: within
// the cost limit, as the midpoint split when the limit was reached, or
// not at all when the step gave up at giveUpAt differences (0: never).
template <typename Units>
DiffMatcher::Step DiffMatcher::MiddleSnake(Units units, int a0, int a1, int b0,
                                           int b1, int giveUpAt, Snake* snake) {
  int n = a1 - a0, m = b1 - b0;
  // A step with d differences reaches only the diagonals within 2d of
  // the other end's: no step within the limit can succeed.
  if (std::abs(n - m) > 2 * limit) {
    if (giveUpAt > 0 && giveUpAt <= limit) return Step::kGaveUp;
    *snake = MidpointSnake(units, a0, a1, b0, b1);
    return Step::kLimit;
  }
  int x = 0;
  while (x < n && x < m && units.Equal(a0 + x, b0 + x)) ++x;
  forward[0] = x;
  x = n;
  int y = m;
  while (x > 0 && y > 0 && units.Equal(a0 + x - 1, b0 + y - 1)) --x, --y;
  backward[0] = x;

  for (int d = 1; d <= limit; ++d) {
    if (d == giveUpAt) return Step::kGaveUp;
    if (ForwardStep(units, d, a0, a1, b0, b1, snake)) return Step::kSnake;
    if (BackwardStep(units, d, a0, a1, b0, b1, snake)) return Step::kSnake;
  }
  *snake = MidpointSnake(units, a0, a1, b0, b1);
  return Step::kLimit;
}

// Extends the forward paths by one difference. Diagonal k holds the
// furthest x (relative to a0) of a path with d differences; y = x - k.
template <typename Units>
bool DiffMatcher::ForwardStep(Units units, int d, int a0, int a1, int b0,
                              int b1, Snake* found) {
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
    while (x < n && x - k < m && units.Equal(a0 + x, b0 + x - k)) ++x;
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
template <typename Units>
bool DiffMatcher::BackwardStep(Units units, int d, int a0, int a1, int b0,
                               int b1, Snake* found) {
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
    while (x > 0 && x - k > 0 && units.Equal(a0 + x - 1, b0 + x - k - 1)) --x;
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
template <typename Units>
DiffMatcher::Snake DiffMatcher::MidpointSnake(Units units, int a0, int a1,
                                              int b0, int b1) {
  int x = a0 + (a1 - a0) / 2, y = b0 + (b1 - b0) / 2;
  int xs = x, ys = y;
  while (xs > a0 && ys > b0 && units.Equal(xs - 1, ys - 1)) --xs, --ys;
  while (x < a1 && y < b1 && units.Equal(x, y)) ++x, ++y;
  return {xs, ys, x, y};
}

// Confirms the stretch pair by pair; each stretch of confirmed pairs that
// are neighbours in both sequences is a run.
template <typename Units>
void DiffMatcher::Record(Units units, int x, int y, int xEnd) {
  int runA = 0, runB = 0, length = 0;
  for (; x < xEnd; ++x, ++y) {
    int unitA = units.UnitA(x), unitB = units.UnitB(y);
    if (!a->Equal(unitA, b, unitB)) {
      if (length > 0) Append(runA, runB, length);
      length = 0;
    } else if (length > 0 && (Units::kInPlace || (unitA == runA + length &&
                                                  unitB == runB + length))) {
      ++length;
    } else {
      if (length > 0) Append(runA, runB, length);
      runA = unitA;
      runB = unitB;
      length = 1;
    }
  }
  if (length > 0) Append(runA, runB, length);
}

void DiffMatcher::Append(int x, int y, int length) {
  MatchRun* run = new MatchRun{nullptr, x, x + length, y, y + length};
  if (tail)
    tail->next = run;
  else
    head = run;
  tail = run;
}

// Frees the runs after last (all of them when last is null).
void DiffMatcher::DropAfter(MatchRun* last) {
  MatchRun* run = last ? last->next : head;
  while (run) {
    MatchRun* next = run->next;
    delete run;
    run = next;
  }
  if (last)
    last->next = nullptr;
  else
    head = nullptr;
  tail = last;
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
