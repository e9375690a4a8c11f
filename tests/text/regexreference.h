// The search as it ran before it learnt to skip impossible start
// positions and to keep its storage: a fresh machine per search that
// starts a thread at every position the old hints allowed. The tests
// compare the search with it.
#ifndef TESTS_TEXT_REGEXREFERENCE_H
#define TESTS_TEXT_REGEXREFERENCE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text/regexnodes.h"
#include "text/regexprogram.h"

using namespace q9;

namespace regexreference {

const int CaptureSlots = 2 * RegexProgram::MaxGroups;

// One way of being part-way through a match. `progress` counts the bytes
// of an EXACTLY text matched so far, or is 1 for a PLUS that has taken its
// first repetition.
struct RegexThread {
  int node;
  int progress;
  int captures[CaptureSlots];  // starts of groups 0-9, then their ends
};

// A step of the closure walk: visit a state, or put back a group offset
// that a visited OPEN or CLOSE changed for the states below it.
struct ClosureStep {
  bool restore;
  int node;
  int progress;
  int slot;
  int value;
};

class ReferenceMachine {
 public:
  ReferenceMachine(const RegexProgram& program, const char* subject)
      : program_(program.Program()),
        size_(program.ProgramSize()),
        subject_(reinterpret_cast<const unsigned char*>(subject)),
        seen_(static_cast<size_t>(program.ProgramSize()), 0) {}

  // Searches for a match starting at positions allowed by the hints.
  bool Search(bool anchored, int firstChar);
  const char* Failure() const { return failure_; }
  const int* Captures() const { return best_; }

 private:
  bool StartAllowed(size_t pos, bool anchored, int firstChar) const;
  void AddState(std::vector<RegexThread>* list, int node, int progress,
                const int* captures, size_t pos);
  void Expand(std::vector<RegexThread>* list, const ClosureStep& step,
              size_t pos);
  void PushNext(int node);
  void PushAlternatives(int branch);
  bool Advance(const std::vector<RegexThread>& now,
               std::vector<RegexThread>* next, size_t pos);
  bool TakesByte(int node, unsigned char c);
  bool ValidNode(int node) const {
    return node > 0 && node + RegexNodeHeader <= size_;
  }
  int StateKey(int node, int progress) const;
  void Fail(const char* text) {
    if (!failure_) failure_ = text;
  }

  const unsigned char* program_;
  int size_;
  const unsigned char* subject_;
  std::vector<size_t> seen_;  // position + 1 at which a state was reached
  std::vector<ClosureStep> stack_;
  int current_[CaptureSlots];
  int best_[CaptureSlots];
  bool matched_ = false;
  const char* failure_ = nullptr;
};

inline bool ReferenceMachine::Search(bool anchored, int firstChar) {
  std::vector<RegexThread> now;
  std::vector<RegexThread> next;
  for (size_t pos = 0;; ++pos) {
    if (!matched_ && StartAllowed(pos, anchored, firstChar)) {
      int fresh[CaptureSlots];
      for (int& slot : fresh) slot = -1;
      fresh[0] = static_cast<int>(pos);
      AddState(&now, 1, 0, fresh, pos);
    }
    if (failure_) return false;
    if (now.empty()) {
      if (matched_ || (anchored && pos > 0) || subject_[pos] == 0) break;
      if (firstChar) {
        const char* at = std::strchr(
            reinterpret_cast<const char*>(subject_ + pos + 1), firstChar);
        if (!at) break;
        pos = static_cast<size_t>(reinterpret_cast<const unsigned char*>(at) -
                                  subject_) -
              1;
      }
      continue;
    }
    next.clear();
    if (!Advance(now, &next, pos)) return false;
    now.swap(next);
    if (subject_[pos] == 0) break;
  }
  return matched_;
}

inline bool ReferenceMachine::StartAllowed(size_t pos, bool anchored,
                                           int firstChar) const {
  if (anchored) return pos == 0;
  if (firstChar) return subject_[pos] == firstChar;
  return true;
}

// Moves each thread over the byte at pos, in order; a thread that reached
// END records its match and drops the threads it is preferred to.
inline bool ReferenceMachine::Advance(const std::vector<RegexThread>& now,
                                      std::vector<RegexThread>* next,
                                      size_t pos) {
  unsigned char c = subject_[pos];
  for (const RegexThread& thread : now) {
    int node = thread.node;
    int op = program_[node];
    if (op == RX_END) {
      std::memcpy(best_, thread.captures, sizeof best_);
      best_[RegexProgram::MaxGroups] = static_cast<int>(pos);
      matched_ = true;
      break;
    }
    if (op == RX_EXACTLY) {
      const unsigned char* text = program_ + RegexOperand(node);
      if (c == 0 || c != text[thread.progress]) continue;
      if (text[thread.progress + 1] != 0) {
        AddState(next, node, thread.progress + 1, thread.captures, pos + 1);
      } else {
        AddState(next, RegexNextNode(program_, node), 0, thread.captures,
                 pos + 1);
      }
    } else if (op == RX_STAR || op == RX_PLUS) {
      // Another repetition; a PLUS has then had its first one.
      if (TakesByte(RegexOperand(node), c)) {
        AddState(next, node, op == RX_PLUS, thread.captures, pos + 1);
      }
    } else if (TakesByte(node, c)) {
      AddState(next, RegexNextNode(program_, node), 0, thread.captures,
               pos + 1);
    }
    if (failure_) return false;
  }
  return true;
}

// Whether the one-byte node at `node` takes c (never the NUL).
inline bool ReferenceMachine::TakesByte(int node, unsigned char c) {
  if (!ValidNode(node)) {
    Fail("corrupted pointers");
    return false;
  }
  int taken = RegexOneByteTakes(program_, node, c);
  if (taken < 0) Fail("internal foulup");
  return taken > 0;
}

// Adds to `list` every consuming state reachable from {node, progress}
// without taking a byte, in the order of preference.
inline void ReferenceMachine::AddState(std::vector<RegexThread>* list, int node,
                                       int progress, const int* captures,
                                       size_t pos) {
  std::memcpy(current_, captures, sizeof current_);
  stack_.clear();
  stack_.push_back(ClosureStep{false, node, progress, 0, 0});
  while (!stack_.empty() && !failure_) {
    ClosureStep step = stack_.back();
    stack_.pop_back();
    if (step.restore) {
      current_[step.slot] = step.value;
    } else {
      Expand(list, step, pos);
    }
  }
}

inline int ReferenceMachine::StateKey(int node, int progress) const {
  // Distinct bytes of the node stand for its distinct states: the header
  // for a repeating PLUS, the operand text for a part-matched EXACTLY.
  if (progress == 0) return node;
  return program_[node] == RX_PLUS ? node + 1 : node + 2 + progress;
}

inline void ReferenceMachine::Expand(std::vector<RegexThread>* list,
                                     const ClosureStep& step, size_t pos) {
  int node = step.node;
  if (!ValidNode(node)) {
    Fail("corrupted pointers");
    return;
  }
  int key = StateKey(node, step.progress);
  if (key >= size_ || seen_[key] == pos + 1) return;
  seen_[key] = pos + 1;
  int op = program_[node];
  unsigned char c = subject_[pos];
  bool keep = false;
  switch (op) {
    case RX_END:
    case RX_ANY:
    case RX_ANYOF:
    case RX_ANYBUT:
    case RX_EXACTLY:
      keep = true;
      break;
    case RX_STAR:
      keep = true;
      PushNext(node);
      break;
    case RX_PLUS:
      keep = true;
      if (step.progress) PushNext(node);
      break;
    case RX_BOL:
      if (pos == 0) PushNext(node);
      break;
    case RX_EOL:
      if (c == 0) PushNext(node);
      break;
    case RX_WORDA:
      if (RegexIsWordByte(c) &&
          (pos == 0 || !RegexIsWordByte(subject_[pos - 1]))) {
        PushNext(node);
      }
      break;
    case RX_WORDZ:
      if (!RegexIsWordByte(c)) PushNext(node);
      break;
    case RX_NOTHING:
    case RX_BACK:
      PushNext(node);
      break;
    case RX_BRANCH:
      PushAlternatives(node);
      break;
    default:
      if (!RegexIsOpen(op) && !RegexIsClose(op)) {
        Fail("memory corruption");
        return;
      }
      {
        int slot = RegexIsOpen(op) ? op - RX_OPEN
                                   : RegexProgram::MaxGroups + op - RX_CLOSE;
        stack_.push_back(ClosureStep{true, 0, 0, slot, current_[slot]});
        current_[slot] = static_cast<int>(pos);
        PushNext(node);
      }
      break;
  }
  // A STAR or PLUS state goes into the list before the continuation pushed
  // above is expanded: another repetition is preferred to going on.
  if (keep) {
    list->push_back(RegexThread{node, step.progress, {}});
    std::memcpy(list->back().captures, current_, sizeof current_);
  }
}

inline void ReferenceMachine::PushNext(int node) {
  int next = RegexNextNode(program_, node);
  if (next == 0) {
    Fail("corrupted pointers");
    return;
  }
  stack_.push_back(ClosureStep{false, next, 0, 0, 0});
}

// A BRANCH followed by BRANCH nodes is an alternation: each one's operand
// is an alternative, tried in order. A lone BRANCH just goes on into its
// operand.
inline void ReferenceMachine::PushAlternatives(int branch) {
  int next = RegexNextNode(program_, branch);
  if (next == 0 || program_[next] != RX_BRANCH) {
    stack_.push_back(ClosureStep{false, RegexOperand(branch), 0, 0, 0});
    return;
  }
  size_t first = stack_.size();
  for (int node = branch;
       node && ValidNode(node) && program_[node] == RX_BRANCH;
       node = RegexNextNode(program_, node)) {
    stack_.push_back(ClosureStep{false, RegexOperand(node), 0, 0, 0});
  }
  // The stack pops last first: reverse so the first alternative runs first.
  std::reverse(stack_.begin() + static_cast<long>(first), stack_.end());
}

// The spans of groups 0-9 as "b,e ..." like RegexProgram reports them, or
// "-" for no match, or "!" and the failure text.
inline std::string ReferenceSpans(const RegexProgram& program,
                                  const char* subject) {
  const char* must = program.MustContain();
  if (must && !std::strstr(subject, must)) return "-";
  ReferenceMachine machine(program, subject);
  bool found = machine.Search(program.Anchored(), program.FirstChar());
  if (machine.Failure()) return std::string("!") + machine.Failure();
  if (!found) return "-";
  const int* c = machine.Captures();
  std::string out;
  for (int i = 0; i < RegexProgram::MaxGroups; ++i) {
    if (i) out += ' ';
    out += std::to_string(c[i]) + "," +
           std::to_string(c[RegexProgram::MaxGroups + i]);
  }
  return out;
}

}  // namespace regexreference

#endif  // TESTS_TEXT_REGEXREFERENCE_H
