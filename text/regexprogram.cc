// Compiling a regular expression into its node program.
//
// The pattern is read twice: once to size the program (nothing is
// written) and once to emit it into a block of exactly that size. Every
// parse function returns the position of the first node it made, or -1
// after a failure, whose text stays in the compiler.

#include "text/regexprogram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "support/error.h"
#include "support/msgsupp.h"
#include "text/regexdfa.h"
#include "text/regexnodes.h"

namespace q9 {

namespace {

// What a parsed piece can match, as the quantifiers and the hints need it.
enum PieceFlags {
  PF_WORST = 0,     // may be empty, not simple
  PF_HASWIDTH = 1,  // never matches the empty string
  PF_SIMPLE = 2,    // exactly one character wide: STAR and PLUS can take it
  PF_SPSTART = 4,   // starts with "*" or "?": a match may begin anywhere
};

const char RunStoppers[] = "^$.[()|?+*\\\n";

bool IsQuantifier(char c) { return c == '*' || c == '+' || c == '?'; }
bool EndsBranch(char c) { return c == 0 || c == '|' || c == '\n' || c == ')'; }

}  // namespace

class RegexProgram::Compiler {
 public:
  // With a null `out` the compiler only measures the program.
  Compiler(const char* pattern, unsigned char* out)
      : parse_(pattern), out_(out) {}

  // Parses the whole pattern; false on failure.
  bool Run(int* flags) {
    if (out_) out_[0] = RegexMagic;
    size_ = 1;
    return ParseExpression(false, flags) >= 0;
  }
  int64_t Size() const { return size_; }
  const char* Failure() const { return failure_; }

 private:
  int ParseExpression(bool paren, int* flags);
  int ParseBranch(int* flags);
  int ParsePiece(int* flags);
  int ParseAtom(int* flags);
  int ParseEscape(int* flags);
  int ParseSet(int* flags);
  int ParseRun(int* flags);
  void Repeat(char op, int atom, int atomFlags);

  int EmitNode(int op);
  void EmitByte(int c);
  void InsertNode(int op, int at);
  void SetTail(int chain, int target);
  void SetOperandTail(int branch, int target);
  int Fail(const char* text) {
    if (!failure_) failure_ = text;
    return -1;
  }

  const char* parse_;
  unsigned char* out_;  // null while measuring
  int64_t size_ = 1;
  int groups_ = 1;
  const char* failure_ = nullptr;
};

// expression: branch { ("|" | newline) branch }, in a group when `paren`.
int RegexProgram::Compiler::ParseExpression(bool paren, int* flags) {
  *flags = PF_HASWIDTH;
  int group = 0;
  int start = -1;
  if (paren) {
    if (groups_ >= MaxGroups) return Fail("too many ()");
    group = groups_++;
    start = EmitNode(RX_OPEN + group);
    if (start < 0) return -1;
  }
  for (bool first = true; first || *parse_ == '|' || *parse_ == '\n';
       first = false) {
    if (!first) ++parse_;
    int branchFlags;
    int branch = ParseBranch(&branchFlags);
    if (branch < 0) return -1;
    if (start < 0)
      start = branch;
    else
      SetTail(start, branch);
    if (!(branchFlags & PF_HASWIDTH)) *flags &= ~PF_HASWIDTH;
    *flags |= branchFlags & PF_SPSTART;
  }
  int ender = EmitNode(paren ? RX_CLOSE + group : RX_END);
  if (ender < 0) return -1;
  SetTail(start, ender);
  // Each alternative continues at the ender.
  for (int node = start; out_ && node; node = RegexNextNode(out_, node)) {
    SetOperandTail(node, ender);
  }
  if (paren) {
    if (*parse_ != ')') return Fail("unmatched ()");
    ++parse_;
  } else if (*parse_ != 0) {
    return Fail(*parse_ == ')' ? "unmatched ()" : "junk on end");
  }
  return start;
}

// branch: a BRANCH node followed by a chain of pieces (NOTHING if none).
int RegexProgram::Compiler::ParseBranch(int* flags) {
  *flags = PF_WORST;
  int start = EmitNode(RX_BRANCH);
  if (start < 0) return -1;
  int chain = -1;
  while (!EndsBranch(*parse_)) {
    int pieceFlags;
    int piece = ParsePiece(&pieceFlags);
    if (piece < 0) return -1;
    *flags |= pieceFlags & PF_HASWIDTH;
    if (chain < 0)
      *flags |= pieceFlags & PF_SPSTART;
    else
      SetTail(chain, piece);
    chain = piece;
  }
  if (chain < 0 && EmitNode(RX_NOTHING) < 0) return -1;
  return start;
}

// piece: atom followed by at most one of "*", "+", "?".
int RegexProgram::Compiler::ParsePiece(int* flags) {
  int atomFlags;
  int atom = ParseAtom(&atomFlags);
  if (atom < 0) return -1;
  char op = *parse_;
  if (!IsQuantifier(op)) {
    *flags = atomFlags;
    return atom;
  }
  if (!(atomFlags & PF_HASWIDTH) && op != '?') {
    return Fail("*+ operand could be empty");
  }
  *flags = op == '+' ? PF_WORST | PF_HASWIDTH : PF_WORST | PF_SPSTART;
  Repeat(op, atom, atomFlags);
  if (failure_) return -1;
  ++parse_;
  if (IsQuantifier(*parse_)) return Fail("nested *?+");
  return atom;
}

// Wraps the atom at `atom` (the last thing emitted) in its repetition.
void RegexProgram::Compiler::Repeat(char op, int atom, int atomFlags) {
  bool simple = (atomFlags & PF_SIMPLE) != 0;
  if (op == '*' && simple) {
    InsertNode(RX_STAR, atom);
  } else if (op == '+' && simple) {
    InsertNode(RX_PLUS, atom);
  } else if (op == '*') {
    // x* is BRANCH(x BACK-to-BRANCH) BRANCH(NOTHING).
    InsertNode(RX_BRANCH, atom);
    SetOperandTail(atom, EmitNode(RX_BACK));
    SetOperandTail(atom, atom);
    SetTail(atom, EmitNode(RX_BRANCH));
    SetTail(atom, EmitNode(RX_NOTHING));
  } else if (op == '+') {
    // x+ is x BRANCH(BACK-to-x) BRANCH(NOTHING).
    int loop = EmitNode(RX_BRANCH);
    SetTail(atom, loop);
    SetTail(EmitNode(RX_BACK), atom);
    SetTail(loop, EmitNode(RX_BRANCH));
    SetTail(atom, EmitNode(RX_NOTHING));
  } else {
    // x? is BRANCH(x) BRANCH(NOTHING).
    InsertNode(RX_BRANCH, atom);
    SetTail(atom, EmitNode(RX_BRANCH));
    int nothing = EmitNode(RX_NOTHING);
    SetTail(atom, nothing);
    SetOperandTail(atom, nothing);
  }
}

int RegexProgram::Compiler::ParseAtom(int* flags) {
  *flags = PF_WORST;
  char c = *parse_++;
  switch (c) {
    case '^':
      return EmitNode(RX_BOL);
    case '$':
      return EmitNode(RX_EOL);
    case '.':
      *flags |= PF_HASWIDTH | PF_SIMPLE;
      return EmitNode(RX_ANY);
    case '[':
      return ParseSet(flags);
    case '(': {
      int groupFlags;
      int group = ParseExpression(true, &groupFlags);
      if (group < 0) return -1;
      *flags |= groupFlags & (PF_HASWIDTH | PF_SPSTART);
      return group;
    }
    case 0:
    case '|':
    case '\n':
    case ')':
      return Fail("internal urp");
    case '?':
    case '+':
    case '*':
      return Fail("?+* follows nothing");
    case '\\':
      return ParseEscape(flags);
    default:
      --parse_;
      return ParseRun(flags);
  }
}

// After a backslash: a word mark or one literal character.
int RegexProgram::Compiler::ParseEscape(int* flags) {
  char c = *parse_++;
  if (c == 0) return Fail("trailing \\");
  if (c == '<') return EmitNode(RX_WORDA);
  if (c == '>') return EmitNode(RX_WORDZ);
  int node = EmitNode(RX_EXACTLY);
  EmitByte(c);
  EmitByte(0);
  *flags |= PF_HASWIDTH | PF_SIMPLE;
  return node;
}

// After "[": the members up to "]", ranges expanded byte by byte.
int RegexProgram::Compiler::ParseSet(int* flags) {
  bool negated = *parse_ == '^';
  if (negated) ++parse_;
  int node = EmitNode(negated ? RX_ANYBUT : RX_ANYOF);
  if (node < 0) return -1;
  if (*parse_ == ']' || *parse_ == '-') EmitByte(*parse_++);
  while (*parse_ != 0 && *parse_ != ']') {
    if (*parse_ != '-') {
      EmitByte(*parse_++);
      continue;
    }
    ++parse_;
    if (*parse_ == ']' || *parse_ == 0) {
      EmitByte('-');
      continue;
    }
    // The range's first byte, just before the '-', is already a member.
    unsigned from = static_cast<unsigned char>(parse_[-2]) + 1;
    unsigned to = static_cast<unsigned char>(*parse_++);
    if (from > to + 1) return Fail("invalid [] range");
    for (; from <= to; ++from) EmitByte(static_cast<int>(from));
  }
  EmitByte(0);
  if (*parse_ != ']') return Fail("unmatched []");
  ++parse_;
  *flags |= PF_HASWIDTH | PF_SIMPLE;
  return node;
}

// A run of ordinary characters; a quantifier after it takes only its last.
int RegexProgram::Compiler::ParseRun(int* flags) {
  size_t length = std::strcspn(parse_, RunStoppers);
  if (length > 1 && IsQuantifier(parse_[length])) --length;
  *flags |= PF_HASWIDTH;
  if (length == 1) *flags |= PF_SIMPLE;
  int node = EmitNode(RX_EXACTLY);
  if (node < 0) return -1;
  for (; length > 0; --length) EmitByte(*parse_++);
  EmitByte(0);
  return node;
}

int RegexProgram::Compiler::EmitNode(int op) {
  if (size_ > MaxProgramSize) return Fail("regexp too big");
  int node = static_cast<int>(size_);
  if (out_) {
    out_[node] = static_cast<unsigned char>(op);
    out_[node + 1] = 0;
    out_[node + 2] = 0;
  }
  size_ += RegexNodeHeader;
  return node;
}

void RegexProgram::Compiler::EmitByte(int c) {
  if (out_) out_[size_] = static_cast<unsigned char>(c);
  ++size_;
}

// Moves everything from `at` up by one node header and puts a node there.
void RegexProgram::Compiler::InsertNode(int op, int at) {
  if (out_) {
    std::memmove(out_ + at + RegexNodeHeader, out_ + at,
                 static_cast<size_t>(size_ - at));
    out_[at] = static_cast<unsigned char>(op);
    out_[at + 1] = 0;
    out_[at + 2] = 0;
  }
  size_ += RegexNodeHeader;
}

// Points the last node of the chain starting at `chain` at `target`.
void RegexProgram::Compiler::SetTail(int chain, int target) {
  if (!out_ || chain < 0 || target < 0) return;
  int last = chain;
  for (int next; (next = RegexNextNode(out_, last)) != 0;) last = next;
  int offset = out_[last] == RX_BACK ? last - target : target - last;
  out_[last + 1] = static_cast<unsigned char>((offset >> 8) & 0xff);
  out_[last + 2] = static_cast<unsigned char>(offset & 0xff);
}

// SetTail on the operand of a BRANCH node; nothing for other nodes.
void RegexProgram::Compiler::SetOperandTail(int branch, int target) {
  if (!out_ || branch < 0 || out_[branch] != RX_BRANCH) return;
  SetTail(RegexOperand(branch), target);
}

// --- RegexProgram ------------------------------------------------------------

void RegexProgram::ForgetMatch() {
  for (int i = 0; i < MaxGroups; ++i) starts_[i] = ends_[i] = -1;
}

const char* RegexProgram::MustContain() const {
  if (mustOffset_ < 0) return nullptr;
  return reinterpret_cast<const char*>(program_.get() + mustOffset_);
}

bool RegexProgram::Compile(const char* pattern, Error* e) {
  dfa_.reset();
  program_.reset();
  size_ = 0;
  firstChar_ = 0;
  anchored_ = false;
  mustOffset_ = -1;
  mustLength_ = 0;
  std::memset(startBytes_, 0, sizeof startBytes_);
  startCount_ = 0;
  std::memset(leadMasks_, 0, sizeof leadMasks_);
  leadLength_ = 0;
  fixedWidth_ = -1;
  ForgetMatch();
  if (!pattern) {
    e->Set(MsgSupp::RegexError) << "NULL argument";
    return false;
  }
  int flags;
  Compiler measure(pattern, nullptr);
  if (!measure.Run(&flags)) {
    e->Set(MsgSupp::RegexError) << measure.Failure();
    return false;
  }
  if (measure.Size() > MaxProgramSize) {
    e->Set(MsgSupp::RegexError) << "regexp too big";
    return false;
  }
  int size = static_cast<int>(measure.Size());
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[size]);
  if (!block) {
    e->Set(MsgSupp::RegexError) << "out of space";
    return false;
  }
  Compiler emit(pattern, block.get());
  emit.Run(&flags);
  program_ = std::move(block);
  size_ = size;
  FindHints(flags);
  FindStartBytes();
  FindLead();
  int budget = MaxLeadSteps;
  fixedWidth_ = WidthFrom(1, 0, &budget);
  return true;
}

// With a single top-level branch: its leading character or "^", and when
// a match may start anywhere, the longest text every match must contain.
void RegexProgram::FindHints(int topFlags) {
  const unsigned char* p = program_.get();
  const int first = 1;
  int after = RegexNextNode(p, first);
  if (after == 0 || p[after] != RX_END) return;
  int scan = RegexOperand(first);
  if (p[scan] == RX_EXACTLY)
    firstChar_ = p[RegexOperand(scan)];
  else if (p[scan] == RX_BOL)
    anchored_ = true;
  if (!(topFlags & PF_SPSTART)) return;
  for (; scan; scan = RegexNextNode(p, scan)) {
    if (p[scan] != RX_EXACTLY) continue;
    int operand = RegexOperand(scan);
    int length = static_cast<int>(
        std::strlen(reinterpret_cast<const char*>(p + operand)));
    if (length >= mustLength_) {
      mustOffset_ = operand;
      mustLength_ = length;
    }
  }
}

// The bytes that the first consuming node on any path from the start can
// take; every byte when a path reaches the end without taking one, or
// when the program is not understood. Paths through "^" are left out: the
// subject's start is always tried.
void RegexProgram::FindStartBytes() {
  if (!AddStartBytes()) std::memset(startBytes_, 1, sizeof startBytes_);
  startCount_ = 0;
  for (unsigned char b : startBytes_) startCount_ += b;
}

// Walks every path from the start up to its first consuming node; false
// when any byte can start a match.
bool RegexProgram::AddStartBytes() {
  const unsigned char* p = program_.get();
  auto valid = [this](int node) { return RegexValidNode(size_, node); };
  std::vector<bool> visited(static_cast<size_t>(size_), false);
  std::vector<int> pending{1};
  while (!pending.empty()) {
    int node = pending.back();
    pending.pop_back();
    for (bool walking = true; walking;) {
      if (!valid(node)) return false;
      if (visited[static_cast<size_t>(node)]) break;
      visited[static_cast<size_t>(node)] = true;
      const unsigned char* operand = p + RegexOperand(node);
      walking = false;
      switch (p[node]) {
        case RX_END:
          return false;
        case RX_BOL:
          break;
        case RX_EOL:
          startBytes_[0] = 1;
          break;
        case RX_ANY:
          std::memset(startBytes_ + 1, 1, sizeof startBytes_ - 1);
          break;
        case RX_ANYOF:
          for (; *operand; ++operand) startBytes_[*operand] = 1;
          break;
        case RX_ANYBUT: {
          unsigned char member[256] = {};
          for (; *operand; ++operand) member[*operand] = 1;
          for (int c = 1; c < 256; ++c) startBytes_[c] |= !member[c];
          break;
        }
        case RX_EXACTLY:
          if (*operand) startBytes_[*operand] = 1;
          break;
        case RX_PLUS:
          node = RegexOperand(node);
          walking = true;
          break;
        case RX_STAR:
          pending.push_back(RegexOperand(node));
          node = RegexNextNode(p, node);
          walking = true;
          break;
        case RX_BRANCH: {
          // A chain of BRANCH nodes is an alternation; a lone one goes on
          // into its operand.
          int next = RegexNextNode(p, node);
          if (next == 0 || p[next] != RX_BRANCH) {
            node = RegexOperand(node);
            walking = true;
            break;
          }
          for (int alt = node; valid(alt) && p[alt] == RX_BRANCH;
               alt = RegexNextNode(p, alt)) {
            pending.push_back(RegexOperand(alt));
          }
          break;
        }
        default:
          // NOTHING, BACK, word marks and group marks take no byte.
          if (!RegexIsOpcode(p[node])) return false;
          node = RegexNextNode(p, node);
          walking = true;
          break;
      }
    }
  }
  return true;
}

// The lead: along every path from the start (through alternatives and
// groups), the byte sets of the pieces that take exactly one byte each, as
// far as every path has them (a "+" piece ends a path's lead with its
// first byte), so that a search need not start a thread where they do not
// match. None when fewer than two bytes are known, or when the paths are
// too many to walk.
void RegexProgram::FindLead() {
  if (anchored_) return;
  int budget = MaxLeadSteps;
  int length = LeadFrom(1, 0, &budget);
  if (length < 2 || budget < 0) {
    std::memset(leadMasks_, 0, sizeof leadMasks_);
    length = 0;
  }
  leadLength_ = length;
}

// Adds the lead bytes of the paths from `node`, the next of them at
// `position`; returns how far the shortest of those paths goes.
int RegexProgram::LeadFrom(int node, int position, int* budget) {
  const unsigned char* p = program_.get();
  while (position < MaxLead) {
    if (--*budget < 0 || node <= 0 || node + RegexNodeHeader > size_) {
      return 0;
    }
    const int op = p[node];
    if (op == RX_EXACTLY) {
      const unsigned char* c = p + RegexOperand(node);
      if (!*c) return position;
      for (; *c && position < MaxLead; ++c) AddLeadByte(position++, *c);
    } else if (op == RX_PLUS) {
      return AddLeadNode(position, RegexOperand(node)) ? position + 1
                                                       : position;
    } else if (op == RX_BRANCH) {
      const int next = RegexNextNode(p, node);
      if (next != 0 && p[next] == RX_BRANCH) {
        // An alternation: each alternative goes on to what follows it.
        int least = MaxLead;
        for (int alt = node;
             alt > 0 && alt + RegexNodeHeader <= size_ && p[alt] == RX_BRANCH;
             alt = RegexNextNode(p, alt)) {
          least =
              std::min(least, LeadFrom(RegexOperand(alt), position, budget));
        }
        return least;
      }
      node = RegexOperand(node);
      continue;
    } else if (op == RX_ANY || op == RX_ANYOF || op == RX_ANYBUT) {
      AddLeadNode(position++, node);
    } else if (!RegexIsOpen(op) && !RegexIsClose(op) && op != RX_NOTHING &&
               op != RX_BACK) {
      return position;  // END, anchors, word marks, STAR
    }
    node = RegexNextNode(p, node);
  }
  return position;
}

// Adds the bytes that the one-byte node takes as byte `position` of the
// lead; false for any other node.
bool RegexProgram::AddLeadNode(int position, int node) {
  if (node + RegexNodeHeader > size_) return false;
  const unsigned char* operand = program_.get() + RegexOperand(node);
  unsigned char member[256] = {};
  switch (program_[node]) {
    case RX_ANY:
      for (int c = 1; c < 256; ++c) AddLeadByte(position, c);
      return true;
    case RX_ANYOF:
      for (; *operand; ++operand) AddLeadByte(position, *operand);
      return true;
    case RX_ANYBUT:
      for (; *operand; ++operand) member[*operand] = 1;
      for (int c = 1; c < 256; ++c) {
        if (!member[c]) AddLeadByte(position, c);
      }
      return true;
    case RX_EXACTLY:
      if (!*operand) return false;
      AddLeadByte(position, *operand);
      return true;
    default:
      return false;
  }
}

// The width of every path from `node` to END, `width` bytes taken before
// it; -1 when paths differ, repeat, pass a group, or are too many to walk.
int RegexProgram::WidthFrom(int node, int width, int* budget) const {
  const unsigned char* p = program_.get();
  for (;;) {
    if (--*budget < 0 || node <= 0 || node + RegexNodeHeader > size_) {
      return -1;
    }
    const int op = p[node];
    if (op == RX_END) return width;
    if (op == RX_EXACTLY) {
      width += static_cast<int>(
          std::strlen(reinterpret_cast<const char*>(p + RegexOperand(node))));
    } else if (op == RX_ANY || op == RX_ANYOF || op == RX_ANYBUT) {
      ++width;
    } else if (op == RX_BRANCH) {
      const int next = RegexNextNode(p, node);
      if (next != 0 && p[next] == RX_BRANCH) {
        // An alternation: each alternative goes on to what follows it.
        int common = -2;
        for (int alt = node;
             alt > 0 && alt + RegexNodeHeader <= size_ && p[alt] == RX_BRANCH;
             alt = RegexNextNode(p, alt)) {
          int one = WidthFrom(RegexOperand(alt), width, budget);
          if (one < 0 || (common != -2 && one != common)) return -1;
          common = one;
        }
        return common < 0 ? -1 : common;
      }
      node = RegexOperand(node);
      continue;
    } else if (op != RX_BOL && op != RX_EOL && op != RX_WORDA &&
               op != RX_WORDZ && op != RX_NOTHING) {
      return -1;  // STAR, PLUS, BACK, groups
    }
    node = RegexNextNode(p, node);
  }
}

}  // namespace q9
