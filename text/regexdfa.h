// RegexDfa finds whether a RegexProgram matches a subject at a cost per
// byte that does not depend on how many ways of matching are live: each
// set of program states the search meets becomes a state of a
// deterministic machine, built the first time it is needed and kept, with
// its transitions, from search to search.
//
// It answers only whether there is a match and from where RegexProgram's
// thread machine, which keeps the order of preference and the groups, has
// to run to find the same match: the last position before the first match
// end at which no earlier start was still live.
//
// Memory: the states and their transitions take at most the limit given
// (RegexDfa::MaxMemory, 2 MiB, at most; two states, about 2.5 KiB, at
// least), besides scratch of 16 bytes per program byte (under 0.5 MiB for
// the largest program). When a new state would not fit, all are dropped
// and the search goes on from the state it is in; when that happens again
// in the same search after fewer than FlushProgress bytes per state, the
// machine gives up and leaves the rest of the search to the threads.
#ifndef TEXT_REGEXDFA_H
#define TEXT_REGEXDFA_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace q9 {

class RegexProgram;

class RegexDfa {
 public:
  // The most the states and transitions of one program may hold: 2 MiB.
  static constexpr size_t MaxMemory = size_t{2} << 20;
  static constexpr size_t FlushProgress = 10;

  enum Outcome {
    NoMatch,  // the subject holds no match
    Match,    // a match starts at or after *from
    GaveUp,   // the threads must search from *from
  };

  // The program must stay unchanged while the machine exists. `memory`
  // above MaxMemory counts as MaxMemory.
  RegexDfa(const RegexProgram& program, size_t memory);

  RegexDfa(const RegexDfa&) = delete;
  RegexDfa& operator=(const RegexDfa&) = delete;

  // Scans the NUL-terminated subject. On Match, the thread machine
  // started at *from finds the leftmost match; on GaveUp it searches from
  // *from as if from the start.
  Outcome Scan(const unsigned char* subject, size_t* from);
  // Where the first match found by the last Scan ends: no match of the
  // subject ends before it.
  size_t FirstMatchEnd() const { return firstEnd; }

  // Bytes the states and transitions hold now.
  size_t MemoryUsed() const { return used; }

 private:
  // A state's key: its program states, each node << 16 | progress, in
  // ascending order, then its flags.
  using Key = std::vector<uint32_t>;
  enum Flags { AtStart = 1, AfterWordByte = 2 };
  // A transition is the target state << 1 | whether nothing is live
  // there, or one of these.
  static constexpr int Unknown = -1;     // not built yet
  static constexpr int MatchHere = -2;   // a match ends before the byte
  static constexpr int SubjectEnd = -3;  // at the NUL, without a match
  static constexpr int Full = -4;        // no room for the target state
  static constexpr int Broken = -5;      // the program is damaged
  static constexpr size_t NotFlushed = ~size_t{0};

  int StateFor(Key key);
  // The state with nothing live and the given flags.
  int IdleState(int flags) {
    return idleStates[flags] >= 0 ? idleStates[flags] : AddIdleState(flags);
  }
  int AddIdleState(int flags);
  int32_t Miss(int* state, unsigned char c, size_t pos, size_t* flushedAt);
  int Build(int state, unsigned char c);
  bool Close(uint32_t seed, bool atStart, bool afterWord, unsigned char c);
  bool Step(uint32_t thread, unsigned char c);
  bool PushNext(int node);
  bool ValidNode(int node) const;
  void Flush();
  size_t StateCost(const Key& key) const;

  const RegexProgram& program;
  const unsigned char* code;
  int size;
  size_t limit;
  bool usesWordStart = false;  // the previous byte matters
  bool usesStart = false;      // the subject's start matters
  bool broken = false;

  std::map<Key, int> index;
  std::vector<const Key*> keys;          // by state, pointing into index
  std::vector<int32_t> next;             // 256 transitions per state
  int idleStates[4] = {-1, -1, -1, -1};  // by flags
  size_t used = 0;
  size_t firstEnd = 0;

  // Scratch of Build.
  std::vector<uint32_t> stack;
  std::vector<uint32_t> threads;
  std::vector<uint32_t> seeds;
  std::vector<uint32_t> marks;  // by state key: generation last visited
  uint32_t generation = 0;
  bool matched = false;
};

}  // namespace q9

#endif  // TEXT_REGEXDFA_H
