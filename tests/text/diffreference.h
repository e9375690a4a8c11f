// The line matcher as it searched before it knew which units can pair:
// every search step runs up to the cost limit on the units' hashes. The
// tests compare the matcher with it.
#ifndef TESTS_TEXT_DIFFREFERENCE_H
#define TESTS_TEXT_DIFFREFERENCE_H

#include <algorithm>
#include <climits>
#include <vector>

#include "text/diffmatcher.h"
#include "text/diffsequence.h"

using namespace q9;

namespace diffreference {

constexpr int kNoForward = INT_MIN / 2;
constexpr int kNoBackward = INT_MAX / 2;

inline bool Inside(int k, int low, int high) { return k >= low && k <= high; }

class ReferenceMatcher {
 public:
  ReferenceMatcher(Sequence* a, Sequence* b, int fastMode);
  ~ReferenceMatcher();
  ReferenceMatcher(const ReferenceMatcher&) = delete;
  ReferenceMatcher& operator=(const ReferenceMatcher&) = delete;

  MatchRun* Head() const { return head; }
  int Limit() const { return limit; }

 private:
  // Furthest-reaching positions per diagonal, diagonals -size..size.
  struct Vector {
    int size = 0;
    std::vector<int> entries;
    int& operator[](int diagonal) { return entries[diagonal + size]; }
  };
  struct Snake {
    int xs, ys, xe, ye;
  };

  void Search(int a0, int a1, int b0, int b1);
  Snake MiddleSnake(int a0, int a1, int b0, int b1);
  bool ForwardStep(int d, int a0, int a1, int b0, int b1, Snake* found);
  bool BackwardStep(int d, int a0, int a1, int b0, int b1, Snake* found);
  Snake MidpointSnake(int a0, int a1, int b0, int b1);
  void Record(int x, int y, int xEnd);
  void Append(int x, int y, int length);
  void AddSentinels();
  void ExtendRuns();
  bool HashEqual(int x, int y);

  int limit;
  Sequence* a;  // not owned
  Sequence* b;  // not owned
  MatchRun* head = nullptr;
  MatchRun* tail = nullptr;
  Vector forward;
  Vector backward;
};

inline ReferenceMatcher::ReferenceMatcher(Sequence* a, Sequence* b,
                                          int fastMode)
    : limit(DiffMatcher::CostLimit(a->Lines(), b->Lines(), fastMode)),
      a(a),
      b(b) {
  if (a->Lines() > 0 && b->Lines() > 0) {
    forward.size = backward.size = limit;
    forward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoForward);
    backward.entries.assign(2 * static_cast<size_t>(limit) + 1, kNoBackward);
    Search(0, a->Lines(), 0, b->Lines());
    forward = Vector();
    backward = Vector();
  }
  AddSentinels();
  ExtendRuns();
}

inline ReferenceMatcher::~ReferenceMatcher() {
  while (head) {
    MatchRun* next = head->next;
    delete head;
    head = next;
  }
}

inline bool ReferenceMatcher::HashEqual(int x, int y) {
  return a->HashEqual(x, b, y);
}

// Works along the range: a common prefix is recorded, then the middle
// snake splits what is left; the part before it is searched in a nested
// call, the part after it by the next round of the loop.
inline void ReferenceMatcher::Search(int a0, int a1, int b0, int b1) {
  for (;;) {
    int x = a0, y = b0;
    while (x < a1 && y < b1 && HashEqual(x, y)) ++x, ++y;
    if (x > a0) Record(a0, b0, x);
    a0 = x;
    b0 = y;
    if (a0 == a1 || b0 == b1) return;

    int xe = a1, ye = b1;
    while (xe > a0 && ye > b0 && HashEqual(xe - 1, ye - 1)) --xe, --ye;
    Snake snake = xe < a1 ? Snake{xe, ye, a1, b1} : MiddleSnake(a0, a1, b0, b1);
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

inline ReferenceMatcher::Snake ReferenceMatcher::MiddleSnake(int a0, int a1,
                                                             int b0, int b1) {
  int n = a1 - a0, m = b1 - b0;
  int x = 0;
  while (x < n && x < m && HashEqual(a0 + x, b0 + x)) ++x;
  forward[0] = x;
  x = n;
  int y = m;
  while (x > 0 && y > 0 && HashEqual(a0 + x - 1, b0 + y - 1)) --x, --y;
  backward[0] = x;

  Snake found;
  for (int d = 1; d <= limit; ++d) {
    if (ForwardStep(d, a0, a1, b0, b1, &found)) return found;
    if (BackwardStep(d, a0, a1, b0, b1, &found)) return found;
  }
  return MidpointSnake(a0, a1, b0, b1);
}

// Extends the forward paths by one difference. Diagonal k holds the
// furthest x (relative to a0) of a path with d differences; y = x - k.
inline bool ReferenceMatcher::ForwardStep(int d, int a0, int a1, int b0, int b1,
                                          Snake* found) {
  int n = a1 - a0, m = b1 - b0, delta = n - m;
  int low = std::max(-d, -m), high = std::min(d, n);
  int prevLow = std::max(-(d - 1), -m), prevHigh = std::min(d - 1, n);
  if ((low + d) % 2 != 0) ++low;
  for (int k = low; k <= high; k += 2) {
    int x = kNoForward;
    if (Inside(k + 1, prevLow, prevHigh) && forward[k + 1] != kNoForward &&
        forward[k + 1] - k <= m)
      x = forward[k + 1];
    if (Inside(k - 1, prevLow, prevHigh) && forward[k - 1] != kNoForward &&
        forward[k - 1] + 1 <= n)
      x = std::max(x, forward[k - 1] + 1);
    forward[k] = x;
    if (x == kNoForward) continue;
    int xs = x;
    while (x < n && x - k < m && HashEqual(a0 + x, b0 + x - k)) ++x;
    forward[k] = x;
    int kb = k - delta;
    if (delta % 2 != 0 && Inside(kb, -(d - 1), d - 1) &&
        backward[kb] != kNoBackward && x >= backward[kb]) {
      *found = {a0 + xs, b0 + xs - k, a0 + x, b0 + x - k};
      return true;
    }
  }
  return false;
}

// Extends the backward paths by one difference. Entry kb holds the
// smallest x of a path from (n, m) on diagonal k = kb + delta.
inline bool ReferenceMatcher::BackwardStep(int d, int a0, int a1, int b0,
                                           int b1, Snake* found) {
  int n = a1 - a0, m = b1 - b0, delta = n - m;
  int low = std::max(-d, -m - delta), high = std::min(d, n - delta);
  int prevLow = std::max(-(d - 1), -m - delta);
  int prevHigh = std::min(d - 1, n - delta);
  if ((low + d) % 2 != 0) ++low;
  for (int kb = low; kb <= high; kb += 2) {
    int k = kb + delta;
    int x = kNoBackward;
    if (Inside(kb - 1, prevLow, prevHigh) && backward[kb - 1] != kNoBackward &&
        backward[kb - 1] - k >= 0)
      x = backward[kb - 1];
    if (Inside(kb + 1, prevLow, prevHigh) && backward[kb + 1] != kNoBackward &&
        backward[kb + 1] - 1 >= 0)
      x = std::min(x, backward[kb + 1] - 1);
    backward[kb] = x;
    if (x == kNoBackward) continue;
    int xs = x;
    while (x > 0 && x - k > 0 && HashEqual(a0 + x - 1, b0 + x - k - 1)) --x;
    backward[kb] = x;
    if (delta % 2 == 0 && Inside(k, std::max(-d, -m), std::min(d, n)) &&
        forward[k] != kNoForward && x <= forward[k]) {
      *found = {a0 + x, b0 + x - k, a0 + xs, b0 + xs - k};
      return true;
    }
  }
  return false;
}

// The cost limit was reached: split at the middle of the range, taking
// the equal units on that diagonal as the snake.
inline ReferenceMatcher::Snake ReferenceMatcher::MidpointSnake(int a0, int a1,
                                                               int b0, int b1) {
  int x = a0 + (a1 - a0) / 2, y = b0 + (b1 - b0) / 2;
  int xs = x, ys = y;
  while (xs > a0 && ys > b0 && HashEqual(xs - 1, ys - 1)) --xs, --ys;
  while (x < a1 && y < b1 && HashEqual(x, y)) ++x, ++y;
  return {xs, ys, x, y};
}

// Confirms the stretch pair by pair; each confirmed stretch is a run.
inline void ReferenceMatcher::Record(int x, int y, int xEnd) {
  int start = x;
  for (; x < xEnd; ++x, ++y) {
    if (a->Equal(x, b, y)) continue;
    if (x > start) Append(start, y - (x - start), x - start);
    start = x + 1;
  }
  if (x > start) Append(start, y - (x - start), x - start);
}

inline void ReferenceMatcher::Append(int x, int y, int length) {
  MatchRun* run = new MatchRun{nullptr, x, x + length, y, y + length};
  if (tail)
    tail->next = run;
  else
    head = run;
  tail = run;
}

inline void ReferenceMatcher::AddSentinels() {
  if (!head || head->startA != 0 || head->startB != 0) {
    head = new MatchRun{head, 0, 0, 0, 0};
    if (!tail) tail = head;
  }
  int countA = a->Lines(), countB = b->Lines();
  if (tail->endA < countA || tail->endB < countB) Append(countA, countB, 0);
}

// Moves every difference as far down as equal units allow; runs that
// meet merge.
inline void ReferenceMatcher::ExtendRuns() {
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

}  // namespace diffreference

#endif  // TESTS_TEXT_DIFFREFERENCE_H
