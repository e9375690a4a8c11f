// RegexProgram: a regular expression compiled into a node program, and the
// search that runs it over a NUL-terminated subject.
//
// Syntax: branches separated by "|" or a newline; pieces are atoms with an
// optional "*", "+" or "?"; atoms are "^", "$", ".", "[set]", "(group)",
// "\<" and "\>" (word start and end), a backslash before any other
// character (that character), and runs of other characters.
//
// The program is a byte block that starts with a magic byte; each node is
// an opcode byte and a 16-bit big-endian offset to the next node (backward
// for BACK), followed by an operand for some opcodes.
//
// The search skips the positions whose byte cannot begin a match (found
// at compile time through alternations, classes and optional pieces) or
// whose first bytes miss the sets of a pattern's leading one-byte pieces,
// and finds the leftmost match and, among the matches starting there, the
// one a backtracking matcher trying alternatives in order and repetitions
// greedily would find. A deterministic machine (RegexDfa) first finds, at
// a fixed cost per byte, whether there is a match and the stretch where
// it starts; the thread machine, which simulates all the choices in step,
// then runs from there only, so its cost is bounded by that stretch's
// length times the program's size, whatever the pattern. The deterministic
// machine holds at most RegexDfa::MaxMemory (2 MiB) per program.
//
//   RegexProgram program;
//   if (program.Compile("a(b|c)*d", &e) && program.Execute(subject, &e))
//     use(program.MatchBegin(), program.MatchEnd());
#ifndef TEXT_REGEXPROGRAM_H
#define TEXT_REGEXPROGRAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace q9 {

class Error;
class RegexDfa;

class RegexProgram {
 public:
  // Groups 1 to 9; slot 0 is the whole match.
  static const int MaxGroups = 10;
  // The largest program; a bigger one fails with "regexp too big".
  static const int MaxProgramSize = 32766;

  RegexProgram();
  ~RegexProgram();

  RegexProgram(const RegexProgram&) = delete;
  RegexProgram& operator=(const RegexProgram&) = delete;

  // Replaces the program. On failure the program is gone, e holds
  // "Regular expression error: %text%" and false is returned.
  bool Compile(const char* pattern, Error* e);

  // 1 when the subject holds a match, else 0; a failure (no program, a
  // damaged program, a null subject) sets e and gives 0.
  int Execute(const char* subject, Error* e);

  // Byte offsets in the last searched subject; -1 for a group that took
  // no part, and all -1 when the last search found nothing.
  int MatchBegin() const { return starts_[0]; }
  int MatchEnd() const { return ends_[0]; }
  int GroupBegin(int n) const { return ValidGroup(n) ? starts_[n] : -1; }
  int GroupEnd(int n) const { return ValidGroup(n) ? ends_[n] : -1; }

  // The compiled bytes and the search hints, for inspection.
  const unsigned char* Program() const { return program_.get(); }
  int ProgramSize() const { return size_; }
  int FirstChar() const { return firstChar_; }
  bool Anchored() const { return anchored_; }
  const char* MustContain() const;
  // Whether a match can start at a byte c (the NUL: at the subject's end);
  // every byte qualifies at the subject's start.
  bool CanStartWith(unsigned char c) const { return startBytes_[c] != 0; }
  // Moves *pos to the first position at or after it where the lead or
  // the first byte lets a match start; false when there is none. (At the
  // subject's start a "^" lets one start whatever the byte.)
  bool NextStart(const unsigned char* subject, size_t* pos) const;

  // The memory the deterministic machine may hold (RegexDfa::MaxMemory
  // by default and at most); 0 leaves every search to the threads.
  void SetDfaMemory(size_t bytes);

 private:
  class Compiler;
  class Machine;

  static bool ValidGroup(int n) { return n >= 0 && n < MaxGroups; }
  void ForgetMatch();
  void FindHints(int topFlags);
  void FindStartBytes();
  bool AddStartBytes();
  void FindLead();
  int WidthFrom(int node, int width, int* budget) const;
  void AddLeadByte(int position, unsigned char c) {
    leadMasks_[c] = static_cast<uint16_t>(leadMasks_[c] | 1u << position);
  }
  bool AddLeadNode(int position, int node);
  int LeadFrom(int node, int position, int* budget);
  // Whether the bytes at s can begin a match as far as the lead goes.
  bool LeadMatches(const unsigned char* s) const {
    for (int i = 0; i < leadLength_; ++i) {
      if (!(leadMasks_[s[i]] >> i & 1)) return false;
    }
    return true;
  }

  std::unique_ptr<unsigned char[]> program_;
  int size_ = 0;
  int firstChar_ = 0;  // 0: none
  bool anchored_ = false;
  int mustOffset_ = -1;  // offset of the must-contain text in program_
  int mustLength_ = 0;
  unsigned char startBytes_[256] = {};
  int startCount_ = 0;  // bytes set in startBytes_
  // The lead: the first leadLength_ bytes of every match, one byte set
  // each (bit i of leadMasks_[c]: c may be byte i); 0 when fewer than two
  // are known. The NUL is in no set.
  static const int MaxLead = 16;
  static const int MaxLeadSteps = 4096;  // nodes walked to find the lead
  uint16_t leadMasks_[256] = {};
  int leadLength_ = 0;
  // The bytes every match takes when that is one number and the pattern
  // has no groups, else -1: the first match end then tells the leftmost
  // match.
  int fixedWidth_ = -1;
  std::unique_ptr<Machine> machine_;  // kept from search to search
  std::unique_ptr<RegexDfa> dfa_;     // built on the first search
  size_t dfaMemory_;
  int starts_[MaxGroups];
  int ends_[MaxGroups];
};

}  // namespace q9

#endif  // TEXT_REGEXPROGRAM_H
