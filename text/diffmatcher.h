// DiffMatcher: the common runs of two Sequences.
//
// The search is the linear-space difference algorithm that looks for a
// middle snake from both ends at once, bounded by a cost limit: a search
// step that would need more differences than the limit splits the range
// at its midpoint instead, trading a longer difference for time.
//
// The search compares the units' hashes. Once a search step has run about
// as long as a pass over its range would take, the range is searched
// again without the units that cannot pair: those equal to no unit of the
// other side of the range. They are differences whatever the search does,
// so setting them aside loses no common unit, and what is left needs
// fewer differences by as many units, often far fewer than the cost limit
// allows where the whole range would not. That search compares classes of
// equal units, so it finds a longest common subsequence of the range, or
// is dropped when a step of it reaches the cost limit; the range then
// goes on as before. The runs it finds are mapped back to the units'
// places.
//
// The result is the MatchRun list, read from Head() by following next:
// runs in increasing order on both sides, the first starting at (0, 0)
// and the last ending at (count A, count B), each gap between two runs
// being one difference (deleted, added or changed units).
#ifndef TEXT_DIFFMATCHER_H
#define TEXT_DIFFMATCHER_H

#include <vector>

namespace q9 {

class Sequence;

struct MatchRun {
  MatchRun* next;
  int startA;
  int endA;
  int startB;
  int endB;

  int Length() const { return endA - startA; }
};

class DiffMatcher {
 public:
  // Computes the whole result; fastMode keeps the smaller cost budget
  // for small inputs.
  DiffMatcher(Sequence* a, Sequence* b, int fastMode);
  ~DiffMatcher();
  DiffMatcher(const DiffMatcher&) = delete;
  DiffMatcher& operator=(const DiffMatcher&) = delete;

  MatchRun* Head() const { return head; }
  int Limit() const { return limit; }

  // The cost limit for inputs of these sizes.
  static int CostLimit(int countA, int countB, int fastMode);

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
  // The units a search works on: every unit of both sequences, or the
  // units of a range that can pair.
  class WholeUnits;
  class PairableUnits;

  // How a search step ended.
  enum class Step { kSnake, kLimit, kGaveUp };
  // How a search of the pairable units of a range ended: done, or given
  // up at the cost limit, which the whole range is then beyond too, or
  // given up without knowing that.
  enum class Pairable { kSearched, kBeyondLimit, kUnsure };

  template <typename Units>
  bool Search(Units units, int a0, int a1, int b0, int b1);
  template <typename Units>
  Step MiddleSnake(Units units, int a0, int a1, int b0, int b1, int giveUpAt,
                   Snake* snake);
  template <typename Units>
  bool ForwardStep(Units units, int d, int a0, int a1, int b0, int b1,
                   Snake* found);
  template <typename Units>
  bool BackwardStep(Units units, int d, int a0, int a1, int b0, int b1,
                    Snake* found);
  template <typename Units>
  Snake MidpointSnake(Units units, int a0, int a1, int b0, int b1);
  template <typename Units>
  void Record(Units units, int x, int y, int xEnd);
  Pairable SearchPairable(int a0, int a1, int b0, int b1);
  void Append(int x, int y, int length);
  void DropAfter(MatchRun* last);
  void AddSentinels();
  void ExtendRuns();

  int limit;
  Sequence* a;  // not owned
  Sequence* b;  // not owned
  MatchRun* head = nullptr;
  MatchRun* tail = nullptr;
  Vector forward;
  Vector backward;
};

}  // namespace q9

#endif  // TEXT_DIFFMATCHER_H
