// The deterministic machine over a RegexProgram's states.
//
// A state of the machine is the set of program states that searches from
// earlier starts have reached at a position, before the byte there is
// read, with what the anchors need to know of the position: whether it is
// the subject's start and whether the byte before it is a word byte. Its
// transition on a byte walks every program state through the nodes that
// take no byte (the anchors judged at that position and byte), adds a
// fresh start (at the start only, for an anchored program), and either
// meets END, so a match ends before the byte, or takes the byte with each
// program state that can.
//
// Order does not matter in a set, so the machine cannot tell which match
// a backtracking matcher would prefer; it stops at the first match end.
// By then every start before the last position where its set was empty
// (a search with nothing live) has died without a match, so the leftmost
// match starts there or later.

#include "text/regexdfa.h"

#include <algorithm>
#include <utility>

#include "text/regexnodes.h"
#include "text/regexprogram.h"

namespace q9 {

namespace {

uint32_t Seed(int node, int progress) {
  return static_cast<uint32_t>(node) << 16 | static_cast<uint32_t>(progress);
}
int SeedNode(uint32_t seed) { return static_cast<int>(seed >> 16); }
int SeedProgress(uint32_t seed) { return static_cast<int>(seed & 0xffff); }

}  // namespace

RegexDfa::RegexDfa(const RegexProgram& program, size_t memory)
    : program(program),
      code(program.Program()),
      size(program.ProgramSize()),
      limit(std::min(memory, MaxMemory)),
      marks(static_cast<size_t>(program.ProgramSize()), 0) {
  // Nodes lie one after the other, each header followed by its text, if
  // any; a STAR or PLUS is followed by its operand node.
  for (int node = 1; ValidNode(node);) {
    int op = code[node];
    if (op == RX_WORDA) usesWordStart = true;
    if (op == RX_BOL) usesStart = true;
    node += RegexNodeHeader;
    if (op == RX_ANYOF || op == RX_ANYBUT || op == RX_EXACTLY) {
      while (node < size && code[node] != 0) ++node;
      ++node;
    }
  }
}

bool RegexDfa::ValidNode(int node) const { return RegexValidNode(size, node); }

RegexDfa::Outcome RegexDfa::Scan(const unsigned char* subject, size_t* from) {
  *from = 0;
  if (broken) return GaveUp;
  int state = IdleState(AtStart);
  bool live = false;
  size_t pos = 0;
  size_t lastIdle = 0;
  size_t flushedAt = NotFlushed;
  for (;;) {
    if (!live) {
      // Nothing is live: go straight to where a match may start (at the
      // start only when no "^" makes it special).
      if (pos > 0 || !usesStart) {
        size_t at = pos;
        if (!program.NextStart(subject, &at)) return NoMatch;
        if (at != pos) {
          pos = at;
          bool word = usesWordStart && RegexIsWordByte(subject[pos - 1]);
          state = IdleState(word ? AfterWordByte : 0);
        }
      }
      lastIdle = pos;
    }
    // The hot loop: from state to state while something stays live.
    const int32_t* table = next.data();
    int32_t move;
    while ((move = table[static_cast<size_t>(state) * 256 + subject[pos]]) >=
               0 &&
           !(move & 1)) {
      state = move >> 1;
      ++pos;
    }
    if (move < 0) move = Miss(&state, subject[pos], pos, &flushedAt);
    if (move < 0) {
      if (move == SubjectEnd) return NoMatch;
      firstEnd = pos;
      if (move != Broken) *from = lastIdle;
      return move == MatchHere ? Match : GaveUp;
    }
    state = move >> 1;
    live = !(move & 1);
    ++pos;
  }
}

// Adds an idle state; a full machine is flushed for it, which no state
// the caller holds can miss: nothing is live.
int RegexDfa::AddIdleState(int flags) {
  int state = StateFor(Key{static_cast<uint32_t>(flags)});
  if (state == Full) {
    Flush();
    state = StateFor(Key{static_cast<uint32_t>(flags)});
  }
  idleStates[flags] = state;
  return state;
}

// A transition of *state on c at pos that is not built yet or not a
// state: builds it, flushing the machine when it is full (*state is then
// renumbered), and returns it; Full when the machine gives up (it was
// flushed in this search already, too few bytes ago), Broken when the
// program is damaged.
int32_t RegexDfa::Miss(int* state, unsigned char c, size_t pos,
                       size_t* flushedAt) {
  int32_t move = next[static_cast<size_t>(*state) * 256 + c];
  if (move != Unknown) return move;
  if (broken) return Broken;
  move = Build(*state, c);
  if (move == Broken) broken = true;
  if (move != Full) return move;
  if (*flushedAt != NotFlushed &&
      pos - *flushedAt < FlushProgress * keys.size()) {
    return Full;
  }
  Key current = *keys[static_cast<size_t>(*state)];
  Flush();
  *flushedAt = pos;
  *state = StateFor(std::move(current));
  move = Build(*state, c);
  if (move == Broken) broken = true;
  return move;
}

// The index of the state with `key`, added when new; Full when it would
// not fit (a machine with fewer than three states takes it all the same).
int RegexDfa::StateFor(Key key) {
  auto found = index.find(key);
  if (found != index.end()) return found->second;
  size_t cost = StateCost(key);
  if (keys.size() >= 2 && used + cost > limit) return Full;
  int state = static_cast<int>(keys.size());
  auto inserted = index.emplace(std::move(key), state).first;
  keys.push_back(&inserted->first);
  next.resize(next.size() + 256, Unknown);
  used += cost;
  return state;
}

// What a state costs: its transitions, its key and the bookkeeping.
size_t RegexDfa::StateCost(const Key& key) const {
  return 256 * sizeof(int32_t) + key.size() * sizeof(uint32_t) + 128;
}

void RegexDfa::Flush() {
  index.clear();
  keys.clear();
  next.clear();
  for (int& state : idleStates) state = -1;
  used = 0;
}

// Builds and records the transition of `state` on c; returns it, or Full
// or Broken.
int RegexDfa::Build(int state, unsigned char c) {
  const Key& key = *keys[static_cast<size_t>(state)];
  const uint32_t flags = key.back();
  const bool atStart = (flags & AtStart) != 0;
  const bool afterWord = (flags & AfterWordByte) != 0;
  if (++generation == 0) {
    std::fill(marks.begin(), marks.end(), 0);
    generation = 1;
  }
  threads.clear();
  matched = false;
  bool sound = true;
  for (size_t i = 0; sound && i + 1 < key.size(); ++i) {
    sound = Close(key[i], atStart, afterWord, c);
  }
  if (sound && (atStart || !program.Anchored())) {
    sound = Close(Seed(1, 0), atStart, afterWord, c);
  }
  if (!sound) return Broken;
  int move = MatchHere;
  if (!matched && c == 0) move = SubjectEnd;
  if (!matched && c != 0) {
    seeds.clear();
    for (uint32_t thread : threads) {
      if (!Step(thread, c)) return Broken;
    }
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    bool word = usesWordStart && RegexIsWordByte(c);
    seeds.push_back(word ? AfterWordByte : 0);
    int target = StateFor(seeds);
    if (target == Full) return Full;
    // A key of the flags alone: no program state is live.
    bool idle = keys[static_cast<size_t>(target)]->size() == 1;
    move = target << 1 | (idle ? 1 : 0);
  }
  next[static_cast<size_t>(state) * 256 + c] = move;
  return move;
}

// Adds to `threads` the program states that take bytes reachable from
// `seed` at a position with byte c, and notes whether END is among them;
// false when the program is damaged.
bool RegexDfa::Close(uint32_t seed, bool atStart, bool afterWord,
                     unsigned char c) {
  stack.clear();
  stack.push_back(seed);
  while (!stack.empty()) {
    uint32_t top = stack.back();
    stack.pop_back();
    int node = SeedNode(top);
    int progress = SeedProgress(top);
    if (!ValidNode(node)) return false;
    int key = RegexStateKey(code, node, progress);
    if (key >= size || marks[static_cast<size_t>(key)] == generation) continue;
    marks[static_cast<size_t>(key)] = generation;
    bool go = false;
    switch (code[node]) {
      case RX_END:
        matched = true;
        break;
      case RX_ANY:
      case RX_ANYOF:
      case RX_ANYBUT:
      case RX_EXACTLY:
        threads.push_back(top);
        break;
      case RX_STAR:
        threads.push_back(top);
        go = true;
        break;
      case RX_PLUS:
        threads.push_back(top);
        go = progress != 0;
        break;
      case RX_BOL:
        go = atStart;
        break;
      case RX_EOL:
        go = c == 0;
        break;
      case RX_WORDA:
        go = RegexIsWordByte(c) && (atStart || !afterWord);
        break;
      case RX_WORDZ:
        go = !RegexIsWordByte(c);
        break;
      case RX_BRANCH: {
        int after = RegexNextNode(code, node);
        if (after == 0 || code[after] != RX_BRANCH) {
          stack.push_back(Seed(RegexOperand(node), 0));
          break;
        }
        for (int alt = node; alt && ValidNode(alt) && code[alt] == RX_BRANCH;
             alt = RegexNextNode(code, alt)) {
          stack.push_back(Seed(RegexOperand(alt), 0));
        }
        break;
      }
      default:
        // NOTHING, BACK and the group marks take nothing and match anywhere.
        if (!RegexIsOpcode(code[node])) return false;
        go = true;
        break;
    }
    if (go && !PushNext(node)) return false;
  }
  return true;
}

bool RegexDfa::PushNext(int node) {
  int after = RegexNextNode(code, node);
  if (after == 0) return false;
  stack.push_back(Seed(after, 0));
  return true;
}

// Adds to `seeds` where the program state `thread` goes on taking c;
// false when the program is damaged.
bool RegexDfa::Step(uint32_t thread, unsigned char c) {
  int node = SeedNode(thread);
  int progress = SeedProgress(thread);
  int op = code[node];
  if (op == RX_EXACTLY) {
    const unsigned char* text = code + RegexOperand(node);
    if (c == 0 || c != text[progress]) return true;
    if (text[progress + 1] != 0) {
      seeds.push_back(Seed(node, progress + 1));
      return true;
    }
  } else if (op == RX_STAR || op == RX_PLUS) {
    // Another repetition; a PLUS has then had its first one.
    int operand = RegexOperand(node);
    if (!ValidNode(operand)) return false;
    int taken = RegexOneByteTakes(code, operand, c);
    if (taken > 0) seeds.push_back(Seed(node, op == RX_PLUS ? 1 : 0));
    return taken >= 0;
  } else {
    int taken = RegexOneByteTakes(code, node, c);
    if (taken <= 0) return taken == 0;
  }
  int after = RegexNextNode(code, node);
  if (after == 0) return false;
  seeds.push_back(Seed(after, 0));
  return true;
}

}  // namespace q9
