// DiffMatcher: the common runs of two Sequences.
//
// The search is the linear-space difference algorithm that looks for a
// middle snake from both ends at once, bounded by a cost limit: a search
// step that would need more differences than the limit splits the range
// at its midpoint instead, trading a longer difference for time.
//
// The search compares the units' hashes. Once a search step has run about
// as long as a pass over both sides would take, it counts which units
// have a hash that occurs somewhere on the other side: from then on a
// range where either side has none holds no common unit and is left as
// one difference at once, and a range whose lower bound of differences
// exceeds what the cost limit lets a search step find goes straight to
// the midpoint split the step would end in.
//
// The result is the MatchRun list, read from Head() by following next:
// runs in increasing order on both sides, the first starting at (0, 0)
// and the last ending at (count A, count B), each gap between two runs
// being one difference (deleted, added or changed units).
#ifndef TEXT_DIFFMATCHER_H
#define TEXT_DIFFMATCHER_H

#include <cstdint>
#include <memory>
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

  void Search(int a0, int a1, int b0, int b1);
  Snake MiddleSnake(int a0, int a1, int b0, int b1);
  struct SequenceHashes;
  struct FlatHashes;
  template <typename Equal>
  bool ForwardStep(int d, int a0, int a1, int b0, int b1, Equal equal,
                   Snake* found);
  template <typename Equal>
  bool BackwardStep(int d, int a0, int a1, int b0, int b1, Equal equal,
                    Snake* found);
  Snake MidpointSnake(int a0, int a1, int b0, int b1);
  void Record(int x, int y, int xEnd);
  void Append(int x, int y, int length);
  void AddSentinels();
  void ExtendRuns();
  void CountPairable();
  bool HashEqual(int x, int y) const;
  // Units of [from, to) whose hash occurs on the other side.
  static int Paired(const std::vector<int>& counts, int from, int to) {
    return counts[to] - counts[from];
  }
  bool CannotMatch(int a0, int a1, int b0, int b1) const;
  bool BeyondLimit(int a0, int a1, int b0, int b1) const;

  int limit;
  Sequence* a;  // not owned
  Sequence* b;  // not owned
  MatchRun* head = nullptr;
  MatchRun* tail = nullptr;
  Vector forward;
  Vector backward;
  int countAt = 1;  // the search step at which pairable units are counted
  // Prefix counts, empty until counted: entry i counts the units before i
  // whose hash occurs on the other side.
  std::vector<int> pairedA;
  std::vector<int> pairedB;
  std::vector<uint32_t> hashA;  // flat copies, taken with the counts
  std::vector<uint32_t> hashB;
};

}  // namespace q9

#endif  // TEXT_DIFFMATCHER_H
