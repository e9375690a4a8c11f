// Running a compiled RegexProgram over a subject.
//
// The search keeps every way the program can be part-way through a match
// as a thread {node, progress, group offsets}, in the order a backtracking
// matcher would try them, and advances all of them one subject byte at a
// time. A state reached a second time at the same position is dropped, as
// the earlier (preferred) thread covers everything it could do; so each
// position costs at most one visit per program byte, and the search never
// recurses and never reads past the subject's NUL. No thread starts where
// the byte cannot begin a match, nor where the bytes there miss the lead
// (the byte sets of a pattern's first one-byte pieces), and a search with
// no thread left jumps to the next position that can. The machine's storage
// stays with its program from search to search.
//
// Execute first asks the deterministic machine (RegexDfa) whether the
// subject holds a match at all and after which position it starts; the
// threads run from there only.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/error.h"
#include "support/msgsupp.h"
#include "text/regexdfa.h"
#include "text/regexnodes.h"
#include "text/regexprogram.h"

namespace q9 {

namespace {

const int CaptureSlots = 2 * RegexProgram::MaxGroups;

// Nodes that take a byte (or, for END, finish), where a closure walk stops.
bool TakesBytes(int op) {
  return op == RX_END || op == RX_ANY || op == RX_ANYOF || op == RX_ANYBUT ||
         op == RX_EXACTLY;
}

// One way of being part-way through a match. `progress` counts the bytes
// of an EXACTLY text matched so far, or is 1 for a PLUS that has taken its
// first repetition.
struct RegexThread {
  RegexThread(int node, int progress, const int* from)
      : node(node), progress(progress) {
    std::memcpy(captures, from, sizeof captures);
  }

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

}  // namespace

class RegexProgram::Machine {
 public:
  // Searches the subject for the program's leftmost match, starting at
  // `from`: no match may start before it.
  bool Search(const RegexProgram& program, const char* subject, size_t from);
  const char* Failure() const { return failure_; }
  const int* Captures() const { return best_; }

 private:
  bool StartAllowed(size_t pos) const;
  bool SkipToStart(size_t* pos) const;
  void AddState(std::vector<RegexThread>* list, int node, int progress,
                const int* captures, size_t pos);
  void Expand(std::vector<RegexThread>* list, const ClosureStep& step,
              size_t pos);
  void PushNext(int node);
  void PushAlternatives(int branch);
  bool Advance(size_t pos);
  bool TakesByte(int node, unsigned char c);
  bool ValidNode(int node) const { return RegexValidNode(size_, node); }
  int StateKey(int node, int progress) const {
    return RegexStateKey(program_, node, progress);
  }
  size_t Stamp(size_t pos) const { return base_ + pos + 1; }
  void Fail(const char* text) {
    if (!failure_) failure_ = text;
  }

  const RegexProgram* owner_ = nullptr;
  const unsigned char* program_ = nullptr;
  int size_ = 0;
  const unsigned char* subject_ = nullptr;
  // The stamp (base_ + position + 1) at which a state was last reached;
  // every stamp of earlier searches is at most base_, so the storage
  // serves search after search without clearing.
  std::vector<size_t> seen_;
  size_t base_ = 0;
  std::vector<RegexThread> now_;
  std::vector<RegexThread> next_;
  std::vector<ClosureStep> stack_;
  int current_[CaptureSlots];
  int best_[CaptureSlots];
  bool matched_ = false;
  const char* failure_ = nullptr;
};

bool RegexProgram::Machine::Search(const RegexProgram& program,
                                   const char* subject, size_t from) {
  owner_ = &program;
  program_ = program.program_.get();
  size_ = program.size_;
  subject_ = reinterpret_cast<const unsigned char*>(subject);
  if (seen_.size() < static_cast<size_t>(size_)) {
    seen_.resize(static_cast<size_t>(size_), 0);
  }
  matched_ = false;
  failure_ = nullptr;
  now_.clear();
  size_t pos = from;
  for (;; ++pos) {
    if (!matched_ && StartAllowed(pos)) {
      int fresh[CaptureSlots];
      for (int& slot : fresh) slot = -1;
      fresh[0] = static_cast<int>(pos);
      AddState(&now_, 1, 0, fresh, pos);
    }
    if (failure_) break;
    if (now_.empty()) {
      if (matched_ || subject_[pos] == 0 || !SkipToStart(&pos)) break;
      continue;
    }
    next_.clear();
    if (!Advance(pos)) break;
    now_.swap(next_);
    if (subject_[pos] == 0) break;
  }
  base_ += pos + 2;
  return matched_ && !failure_;
}

bool RegexProgram::Machine::StartAllowed(size_t pos) const {
  if (owner_->anchored_) return pos == 0;
  if (owner_->leadLength_) return owner_->LeadMatches(subject_ + pos);
  return pos == 0 || owner_->startBytes_[subject_[pos]];
}

// With no thread left at `pos` (not the subject's end): moves pos to just
// before the next position where a match may start; false when there is
// none.
bool RegexProgram::Machine::SkipToStart(size_t* pos) const {
  size_t at = *pos + 1;
  if (!owner_->NextStart(subject_, &at)) return false;
  *pos = at - 1;
  return true;
}

// Moves each thread over the byte at pos, in order; a thread that reached
// END records its match and drops the threads it is preferred to.
bool RegexProgram::Machine::Advance(size_t pos) {
  std::vector<RegexThread>* next = &next_;
  unsigned char c = subject_[pos];
  for (const RegexThread& thread : now_) {
    int node = thread.node;
    int op = program_[node];
    if (op == RX_END) {
      std::memcpy(best_, thread.captures, sizeof best_);
      best_[MaxGroups] = static_cast<int>(pos);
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
bool RegexProgram::Machine::TakesByte(int node, unsigned char c) {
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
void RegexProgram::Machine::AddState(std::vector<RegexThread>* list, int node,
                                     int progress, const int* captures,
                                     size_t pos) {
  if (ValidNode(node) && TakesBytes(program_[node])) {
    // A consuming state is its own closure: no walk needed.
    int key = StateKey(node, progress);
    if (key >= size_ || seen_[key] == Stamp(pos)) return;
    seen_[key] = Stamp(pos);
    list->emplace_back(node, progress, captures);
    return;
  }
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

void RegexProgram::Machine::Expand(std::vector<RegexThread>* list,
                                   const ClosureStep& step, size_t pos) {
  int node = step.node;
  if (!ValidNode(node)) {
    Fail("corrupted pointers");
    return;
  }
  int key = StateKey(node, step.progress);
  if (key >= size_ || seen_[key] == Stamp(pos)) return;
  seen_[key] = Stamp(pos);
  int op = program_[node];
  unsigned char c = subject_[pos];
  bool keep = false;
  if (TakesBytes(op)) keep = true;
  switch (op) {
    case RX_END:
    case RX_ANY:
    case RX_ANYOF:
    case RX_ANYBUT:
    case RX_EXACTLY:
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
        int slot = RegexIsOpen(op) ? op - RX_OPEN : MaxGroups + op - RX_CLOSE;
        stack_.push_back(ClosureStep{true, 0, 0, slot, current_[slot]});
        current_[slot] = static_cast<int>(pos);
        PushNext(node);
      }
      break;
  }
  // A STAR or PLUS state goes into the list before the continuation pushed
  // above is expanded: another repetition is preferred to going on.
  if (keep) {
    list->emplace_back(node, step.progress, current_);
  }
}

void RegexProgram::Machine::PushNext(int node) {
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
void RegexProgram::Machine::PushAlternatives(int branch) {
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

// --- RegexProgram::Execute ---------------------------------------------------

RegexProgram::RegexProgram() : dfaMemory_(RegexDfa::MaxMemory) {
  ForgetMatch();
}

RegexProgram::~RegexProgram() = default;

int RegexProgram::Execute(const char* subject, Error* e) {
  ForgetMatch();
  if (!subject || !program_) {
    e->Set(MsgSupp::RegexError) << "Null parameter";
    return 0;
  }
  if (program_[0] != RegexMagic) {
    e->Set(MsgSupp::RegexError) << "corrupted program";
    return 0;
  }
  if (mustOffset_ >= 0 && !std::strstr(subject, MustContain())) return 0;
  // The deterministic machine tells whether there is a match and where it
  // can start; the threads find which one and its groups there.
  size_t from = 0;
  if (dfaMemory_ > 0) {
    if (!dfa_) dfa_ = std::make_unique<RegexDfa>(*this, dfaMemory_);
    const auto* bytes = reinterpret_cast<const unsigned char*>(subject);
    RegexDfa::Outcome outcome = dfa_->Scan(bytes, &from);
    if (outcome == RegexDfa::NoMatch) return 0;
    if (outcome == RegexDfa::Match && fixedWidth_ >= 0) {
      // The leftmost match is the first to end: all are equally long.
      ends_[0] = static_cast<int>(dfa_->FirstMatchEnd());
      starts_[0] = ends_[0] - fixedWidth_;
      return 1;
    }
  }
  if (!machine_) machine_ = std::make_unique<Machine>();
  bool found = machine_->Search(*this, subject, from);
  if (machine_->Failure()) {
    e->Set(MsgSupp::RegexError) << machine_->Failure();
    return 0;
  }
  if (!found) return 0;
  const int* captures = machine_->Captures();
  for (int i = 0; i < MaxGroups; ++i) {
    starts_[i] = captures[i];
    ends_[i] = captures[MaxGroups + i];
  }
  return 1;
}

void RegexProgram::SetDfaMemory(size_t bytes) {
  dfaMemory_ = bytes;  // the machine bounds it
  dfa_.reset();
}

bool RegexProgram::NextStart(const unsigned char* subject, size_t* pos) const {
  if (anchored_) return false;
  const unsigned char* at = subject + *pos;
  if (leadLength_ && !(firstChar_ && startCount_ == 1)) {
    // Every position is tested against the whole lead, which costs a
    // byte or two where it fails; a match needs at least its bytes.
    while (*at && !LeadMatches(at)) ++at;
    if (!*at) return false;
  } else if (firstChar_ && startCount_ == 1) {
    at = reinterpret_cast<const unsigned char*>(
        std::strchr(reinterpret_cast<const char*>(at), firstChar_));
    if (!at) return false;
  } else {
    while (*at && !startBytes_[*at]) ++at;
    if (!*at && !startBytes_[0]) return false;
  }
  *pos = static_cast<size_t>(at - subject);
  return true;
}

}  // namespace q9
