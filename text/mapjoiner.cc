#include "text/mapjoiner.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/msgdb.h"
#include "text/maplist.h"

namespace q9 {

namespace {

const int kJoinTypes[6][6] = {
    {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, {2, 1, 2, 3, 4, 5},
    {3, 1, 3, 3, 3, 5}, {4, 1, 4, 3, 4, 5}, {5, 1, 5, 5, 4, 5},
};

}  // namespace

int MapJoinType(int firstType, int secondType) {
  if (firstType < 0 || firstType > 5 || secondType < 0 || secondType > 5) {
    return MapExclude;
  }
  return kJoinTypes[firstType][secondType];
}

namespace {

enum JoinAction {
  kOk,
  kMiss,
  kMatch,
  kLhsWild,
  kRhsWild,
  kLhsNext,
  kRhsNext,
  kBothStar,
  kLhsStar,
  kRhsStar,
  kStar  // kLhsStar in state 1, kRhsStar in state 2
};

const char* const kActionNames[] = {
    "OK",       "MISS",     "MATCH",     "LHS-WILD", "RHS-WILD",
    "LHS-NEXT", "RHS-NEXT", "BOTH-STAR", "LHS-STAR", "RHS-STAR"};

// Rows: kind at the first pattern; columns: kind at the second (end,
// plain, "/", %%n, "*", "...").
const signed char kStateZero[6][6] = {
    {kOk, kMiss, kMiss, kRhsWild, kRhsWild, kRhsWild},
    {kMiss, kMatch, kMiss, kRhsWild, kRhsWild, kRhsWild},
    {kMiss, kMiss, kMatch, kRhsWild, kRhsWild, kRhsWild},
    {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
    {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
    {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
};

const signed char kResuming[6][6] = {
    {kOk, kMiss, kMiss, kMiss, kMiss, kMiss},
    {kMiss, kMatch, kMiss, kRhsNext, kRhsNext, kRhsNext},
    {kMiss, kMiss, kMatch, kMiss, kMiss, kRhsNext},
    {kMiss, kLhsNext, kMiss, kStar, kStar, kStar},
    {kMiss, kLhsNext, kMiss, kStar, kStar, kStar},
    {kMiss, kLhsNext, kLhsNext, kStar, kStar, kStar},
};

// A join of patterns can branch at every wildcard; no sensible pair of
// view patterns comes near this many steps, hostile ones are cut off here
// and reported like too many wildcard combinations.
const int64_t kJoinStepLimit = int64_t{1} << 20;
const int kChoiceArea = 32;

// The enumeration of the joins of two patterns (first A, second B).
class PatternJoin {
 public:
  PatternJoin(const MapPattern* a, const MapPattern* b, Joiner* joiner)
      : a_(a), b_(b), joiner_(joiner) {}

  void Run();

 private:
  struct Choice {
    int aPos;
    int bPos;
    bool ofFirst;  // the capture belongs to A's wildcard (else B's)
    int parameter;
    int start;
    int end;
    int resume;
    int counter;
    size_t trailMark;  // capture changes made before this choice
  };
  // A capture's value before a change, to undo on backtracking.
  struct TrailEntry {
    bool ofFirst;
    int parameter;
    MapCaptures::Range range;
  };

  int ActionAt(int state, int a, int b) const;
  bool PrefixesAgree() const;
  Choice NewChoice(int aPos, int bPos, bool ofFirst, int resume) const;
  void StoreCapture(const Choice& c);
  bool Push(Choice c);
  void UndoCaptures(size_t mark);
  bool Backtrack();
  void AppendToken(int kindA, int kindB);
  bool Step(int action);
  void Trace(int action) const;

  const MapPattern* a_;
  const MapPattern* b_;
  Joiner* joiner_;
  int a = 0;
  int b = 0;
  int state = 0;
  int counter = 0;
  Choice current{};
  std::vector<Choice> stack_;
  std::vector<TrailEntry> trail_;
};

int PatternJoin::ActionAt(int s, int i, int j) const {
  int action =
      (s == 0 ? kStateZero : kResuming)[a_->Char(i).kind][b_->Char(j).kind];
  if (action == kStar) action = s == 1 ? kLhsStar : kRhsStar;
  return action;
}

bool PatternJoin::PrefixesAgree() const {
  int n = std::min(a_->PrefixLength(), b_->PrefixLength());
  for (int i = 0; i < n; ++i) {
    const MapPatternChar& c = a_->Char(i);
    if (!MapBytesMatch(c.caseMode, c.character, b_->Char(i).character)) {
      return false;
    }
  }
  return true;
}

PatternJoin::Choice PatternJoin::NewChoice(int aPos, int bPos, bool ofFirst,
                                           int resume) const {
  int length = joiner_->buffer.Length();
  const MapPatternChar& c = ofFirst ? a_->Char(a) : b_->Char(b);
  return Choice{aPos,   bPos,    ofFirst, c.parameter, length, length,
                resume, counter, 0};
}

// Sets the capture of the choice's wildcard, remembering the old value:
// a branch abandoned later must not leave its captures behind for the
// wildcards an older choice has already passed.
void PatternJoin::StoreCapture(const Choice& c) {
  MapCaptures& captures =
      c.ofFirst ? joiner_->firstCaptures : joiner_->secondCaptures;
  trail_.push_back({c.ofFirst, c.parameter, captures.params[c.parameter]});
  captures.params[c.parameter] = {c.start, c.end};
}

bool PatternJoin::Push(Choice c) {
  if (static_cast<int>(stack_.size()) >= kChoiceArea) {
    joiner_->overflow = 1;
    return false;
  }
  c.trailMark = trail_.size();
  stack_.push_back(c);
  return true;
}

void PatternJoin::UndoCaptures(size_t mark) {
  while (trail_.size() > mark) {
    const TrailEntry& t = trail_.back();
    MapCaptures& captures =
        t.ofFirst ? joiner_->firstCaptures : joiner_->secondCaptures;
    captures.params[t.parameter] = t.range;
    trail_.pop_back();
  }
}

// Resumes from the newest choice; false when none is left.
bool PatternJoin::Backtrack() {
  if (stack_.empty()) return false;
  current = stack_.back();
  stack_.pop_back();
  a = current.aPos;
  b = current.bPos;
  state = current.resume;
  counter = current.counter;
  joiner_->buffer.SetLength(current.end);
  joiner_->buffer.Terminate();
  UndoCaptures(current.trailMark);
  StoreCapture(current);
  return true;
}

void PatternJoin::AppendToken(int kindA, int kindB) {
  if (kindA == MapCharDots && kindB == MapCharDots) {
    joiner_->buffer << "...";
  } else {
    joiner_->buffer << "%%" << ++counter;
  }
}

// Performs one action; false when the enumeration is over.
bool PatternJoin::Step(int action) {
  StrBuf& buffer = joiner_->buffer;
  const MapPatternChar& ca = a_->Char(a);
  const MapPatternChar& cb = b_->Char(b);
  switch (action) {
    case kMatch:
      if (!MapBytesMatch(ca.caseMode, ca.character, cb.character)) {
        return Backtrack();
      }
      ++a, ++b;
      state = 0;
      return true;
    case kLhsWild:
    case kRhsWild: {
      bool left = action == kLhsWild;
      Choice c = NewChoice(a, b, left, left ? 1 : 2);
      StoreCapture(c);
      if (!Push(c)) return false;
      left ? ++a : ++b;
      state = 0;
      return true;
    }
    case kLhsNext:
    case kRhsNext: {
      bool left = action == kLhsNext;
      buffer.Extend(left ? cb.character : ca.character);
      current.end = buffer.Length();
      StoreCapture(current);
      if (left) {
        current.bPos = ++b;
      } else {
        current.aPos = ++a;
      }
      state = current.resume;
      if (ActionAt(state, a, b) == (left ? kLhsStar : kRhsStar)) return true;
      if (!Push(current)) return false;
      left ? ++a : ++b;
      state = 0;
      return true;
    }
    case kBothStar: {
      Choice first = NewChoice(a, b + 1, true, 1);
      Choice second = NewChoice(a + 1, b, false, 2);
      AppendToken(ca.kind, cb.kind);
      first.end = second.end = buffer.Length();
      first.counter = second.counter = counter;
      StoreCapture(first);
      StoreCapture(second);
      if (!Push(first) || !Push(second)) return false;
      ++a, ++b;
      state = 0;
      return true;
    }
    case kLhsStar:
    case kRhsStar: {
      bool left = action == kLhsStar;
      Choice other = NewChoice(a, b, !left, left ? 2 : 1);
      AppendToken(ca.kind, cb.kind);
      current.end = other.end = buffer.Length();
      current.counter = other.counter = counter;
      current.aPos = left ? a : a + 1;
      current.bPos = left ? b + 1 : b;
      other.aPos = left ? a + 1 : a;
      other.bPos = left ? b : b + 1;
      StoreCapture(current);
      StoreCapture(other);
      if (!Push(current) || !Push(other)) return false;
      ++a, ++b;
      state = 0;
      return true;
    }
    case kOk:
      if (counter > joiner_->maxWildcards) {
        joiner_->overflow = 1;
        return false;
      }
      joiner_->Insert();
      if (joiner_->resultLimit > 0 &&
          joiner_->result->Count() >= joiner_->resultLimit) {
        return false;
      }
      return Backtrack();
    default:
      return Backtrack();
  }
}

void PatternJoin::Trace(int action) const {
  StrBuf line("(");
  for (int i = 0; i < a_->End(); ++i) {
    if (i == a) line.Extend(state == 1 ? '=' : '-');
    line.Extend(a_->Char(i).character);
  }
  line << ") (";
  for (int j = 0; j < b_->End(); ++j) {
    if (j == b) line.Extend(state == 2 ? '=' : '-');
    line.Extend(b_->Char(j).character);
  }
  DebugSwitches::Print("%s) %d-> %s\n", line.Text(),
                       static_cast<int>(stack_.size()), kActionNames[action]);
  const StrBuf& buffer = joiner_->buffer;
  for (const Choice& c : stack_) {
    int start = std::min(c.start, buffer.Length());
    int end = std::max(start, std::min(c.end, buffer.Length()));
    DebugSwitches::Print("\t\t\t\t%p %*s\"%.*s\"\n",
                         static_cast<const void*>(&c), start, "", end - start,
                         buffer.Text() + start);
  }
  StrBuf stars;
  stars.FillWith('*', buffer.Length());
  DebugSwitches::Print("\t\t\t\t%p  %s\n", static_cast<const void*>(&buffer),
                       stars.Text());
}

void PatternJoin::Run() {
  joiner_->buffer.Clear();
  bool debug = DebugSwitches::Level(DebugMap) > 3;
  if (debug) {
    DebugSwitches::Print("--- '%s','%s' ----\n", a_->Text().Text(),
                         b_->Text().Text());
  }
  if (!a_->IsMatchable() || !b_->IsMatchable() ||
      a_->WildcardCount() + b_->WildcardCount() > kChoiceArea) {
    joiner_->overflow = 1;
    return;
  }
  if (!PrefixesAgree()) return;
  a = b = std::min(a_->PrefixLength(), b_->PrefixLength());
  for (int64_t steps = 0;; ++steps) {
    if (steps >= kJoinStepLimit) {
      joiner_->overflow = 1;
      return;
    }
    int action = ActionAt(state, a, b);
    if (debug) Trace(action);
    if (!Step(action)) return;
  }
}

}  // namespace

void MapPattern::Join(const MapPattern* second, Joiner* joiner) const {
  PatternJoin join(this, second, joiner);
  join.Run();
}

void MapJoiner::Insert() {
  const MapPattern& left = firstLine->Pattern(0);
  const MapPattern& right = firstLine->Pattern(1);
  left.Expand(&buffer, &firstText, &firstCaptures);
  right.Expand(&buffer, &secondText, &firstCaptures);
  result->InsertNoDup(&firstText, &secondText,
                      MapJoinType(firstLine->Type(), secondLine->Type()));
}

void MapJoiner2::Insert() {
  firstLine->Pattern(1 - firstSide).Expand(&buffer, &firstText, &firstCaptures);
  secondLine->Pattern(1 - secondSide)
      .Expand(&buffer, &secondText, &secondCaptures);
  result->InsertNoDup(&firstText, &secondText,
                      MapJoinType(firstLine->Type(), secondLine->Type()));
}

void MapDisambiguate::Insert() {
  firstLine->Pattern(0).Expand(&buffer, &firstText, &secondCaptures);
  firstLine->Pattern(1).Expand(&buffer, &secondText, &secondCaptures);
  result->InsertNoDup(&firstText, &secondText, MapExclude);
}

void MapPairArray::DeleteAll() {
  for (int i = 0; i < Count(); ++i) delete static_cast<MapPair*>(Get(i));
  SetCount(0);
}

int MapPairArray::CompareItems(const void* a, const void* b) const {
  const MapPair* x = static_cast<const MapPair*>(a);
  const MapPair* y = static_cast<const MapPair*>(b);
  if (x->first->Slot() != y->first->Slot()) {
    return y->first->Slot() - x->first->Slot();
  }
  return y->second->Slot() - x->second->Slot();
}

namespace {

const char* SideTitle(int side) { return side ? "rhs" : "lhs"; }

// Pairs of `line` with the lines of the tree whose fixed prefixes agree
// with its own and whose fixed tails do not conflict.
void CollectCandidates(MapLine* root, int side, MapLine* line, int lineSide,
                       MapPairArray* pairs) {
  const MapPattern& pattern = line->Pattern(lineSide);
  bool debug = DebugSwitches::Level(DebugMap) > 2;
  std::vector<MapLine*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    MapLine* node = pending.back();
    pending.pop_back();
    for (; node; node = node->sides[side].equal) {
      const MapLineSide& s = node->sides[side];
      int d = s.pattern.ComparePrefixes(&pattern);
      if (debug) {
        DebugSwitches::Print("cmp %d %s %s\n", d, s.pattern.Text().Text(),
                             pattern.Text().Text());
      }
      if (d > 0) {
        if (s.higher) pending.push_back(s.higher);
        break;
      }
      if (d < 0) {
        if (s.lower) pending.push_back(s.lower);
        break;
      }
      if (!s.pattern.TailsConflict(&pattern)) {
        pairs->Add({line, node, &pattern, &s.pattern});
      }
      if (s.higher) pending.push_back(s.higher);
      if (s.lower) pending.push_back(s.lower);
    }
  }
}

// Joins two patterns for the given lines; false when the joiner
// overflowed.
bool JoinLines(Joiner* joiner, MapLine* first, const MapPattern* firstPattern,
               MapLine* second, const MapPattern* secondPattern) {
  joiner->firstLine = first;
  joiner->secondLine = second;
  firstPattern->Join(secondPattern, joiner);
  return !joiner->overflow;
}

// Every line of the first list against the candidate lines of the second;
// false when a join overflowed.
bool JoinAll(MapList* result, MapList* first, int firstSide, MapList* second,
             int secondSide, Joiner* joiner, int64_t cap) {
  MapLine* root = second->TreeRoot(secondSide);
  for (MapLine* l1 = first->Head(); l1 && result->Count() < cap;
       l1 = l1->next.get()) {
    const MapPattern* p1 = &l1->Pattern(firstSide);
    if (root) {
      MapPairArray pairs;
      CollectCandidates(root, secondSide, l1, firstSide, &pairs);
      pairs.SortPairs();
      for (int i = 0; i < pairs.Count() && result->Count() < cap; ++i) {
        const MapPair* pair = pairs.At(i);
        if (!JoinLines(joiner, pair->first, pair->firstPattern, pair->second,
                       pair->secondPattern)) {
          return false;
        }
      }
      continue;
    }
    for (MapLine* l2 = second->Head(); l2 && result->Count() < cap;
         l2 = l2->next.get()) {
      if (!JoinLines(joiner, l1, p1, l2, &l2->Pattern(secondSide))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void MapList::Join(MapList* result, MapList* first, int firstSide,
                   MapList* second, int secondSide, Joiner* joiner,
                   const MessageId* reason) {
  bool debug = DebugSwitches::Level(DebugMap) > 2;
  if (debug) {
    first->Dump(SideTitle(firstSide), 0);
    second->Dump(SideTitle(secondSide), 0);
  }
  if (first->caseMode == 0 || first->caseMode == 1) {
    result->SetCaseMode(first->caseMode);
  }
  int64_t cap = std::min<int64_t>(int64_t{Configurables::Get("map.joinmax1")} +
                                      second->count + first->count,
                                  Configurables::Get("map.joinmax2"));
  joiner->result = result;
  joiner->overflow = 0;
  // A result that reaches the cap is emptied below, so joining stops there.
  joiner->resultLimit = cap;
  if (!JoinAll(result, first, firstSide, second, secondSide, joiner, cap)) {
    result->joinError = 1;
    result->emptyReason = &MsgDb::ExcessiveDotsJoin;
    return;
  }
  result->ReverseOrder();
  if (result->count >= cap) {
    result->emptyReason = &MsgDb::ExcessiveDotsJoin;
    result->Clear();
  } else if (!first->hasMapping && first->emptyReason) {
    result->emptyReason = first->emptyReason;
  } else if (!second->hasMapping && second->emptyReason) {
    result->emptyReason = second->emptyReason;
  } else if (!result->hasMapping && reason) {
    result->emptyReason = reason;
  }
  if (debug) result->Dump("map joined", 0);
}

std::unique_ptr<MapList> MapList::Restrict(MapList* first, int firstSide,
                                           MapList* second, int secondSide,
                                           const MessageId* reason) {
  auto result = std::make_unique<MapList>();
  MapJoiner joiner;
  Join(result.get(), first, firstSide, second, secondSide, &joiner, reason);
  return result;
}

std::unique_ptr<MapList> MapList::Compose(int firstSide, MapList* second,
                                          int secondSide,
                                          const MessageId* reason) {
  auto result = std::make_unique<MapList>();
  result->legacyOverlay = legacyOverlay;
  MapJoiner2 joiner(firstSide, secondSide);
  Join(result.get(), this, firstSide, second, secondSide, &joiner, reason);
  return result;
}

int MapList::Overlaps(int side, const StrPtr* pattern) {
  MapList probe;
  StrPtr empty;
  probe.Insert(pattern, &empty, MapInclude);
  return Restrict(&probe, 0, this, side, nullptr)->hasMapping;
}

int MapList::Intersects(int side, MapList* other, int otherSide) {
  return Restrict(other, otherSide, this, side, nullptr)->hasMapping;
}

namespace {

// Whether a newer line of this type hides lower lines on the given side.
bool HidesSide(int type, int side) {
  if (type == MapInclude || type == MapExclude || type == MapAt) return true;
  // An "&" line maps in addition to lower lines from its left side, so
  // only its right side hides them.
  return type == MapMulti && side == 1;
}

// The lines of one side ordered by their fixed prefixes. Two patterns
// whose fixed prefixes disagree within their common length have no join,
// so a line needs joining only with the lines whose prefix is a prefix of
// its own or extends it. Keys clear bit 0x20 of every byte: bytes that
// match under any case mode share a key, and the join itself still makes
// the exact comparison.
class PrefixIndex {
 public:
  PrefixIndex(const std::vector<MapLine*>& lines, int side);

  // Appends the positions (in the lines given) of the lines whose
  // prefixes agree with the prefix of the line at `position`, itself
  // included, taking only positions below `limit`.
  void Agreeing(int position, int limit, std::vector<int>* out) const;

 private:
  bool Extends(int longer, int shorter) const;
  void AddRange(int begin, int end, int limit, std::vector<int>* out) const;

  std::vector<std::string> keys_;  // by position
  std::vector<int> order_;         // positions sorted by key
  std::vector<int> rank_;          // index in order_ of each position
  // By index in order_, meaningful at the first index of a run of equal
  // keys: the run's end, the end of the keys extending it, and the first
  // index of the nearest run whose key is a proper prefix of it (-1).
  std::vector<int> runEnd_;
  std::vector<int> extensionEnd_;
  std::vector<int> parent_;
};

PrefixIndex::PrefixIndex(const std::vector<MapLine*>& lines, int side) {
  int n = static_cast<int>(lines.size());
  keys_.resize(n);
  for (int i = 0; i < n; ++i) {
    const MapPattern& pattern = lines[i]->Pattern(side);
    std::string& key = keys_[i];
    key.resize(pattern.PrefixLength());
    for (int c = 0; c < pattern.PrefixLength(); ++c) {
      key[c] = static_cast<char>(pattern.Char(c).character & ~0x20);
    }
  }
  order_.resize(n);
  for (int i = 0; i < n; ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(),
                   [this](int x, int y) { return keys_[x] < keys_[y]; });
  rank_.resize(n);
  runEnd_.assign(n, n);
  extensionEnd_.assign(n, n);
  parent_.assign(n, -1);
  std::vector<int> open;  // runs whose keys prefix the current key
  for (int r = 0; r < n;) {
    int end = r;
    while (end < n && keys_[order_[end]] == keys_[order_[r]]) {
      rank_[order_[end]] = r;
      ++end;
    }
    runEnd_[r] = end;
    while (!open.empty() && !Extends(order_[r], order_[open.back()])) {
      extensionEnd_[open.back()] = r;
      open.pop_back();
    }
    parent_[r] = open.empty() ? -1 : open.back();
    open.push_back(r);
    r = end;
  }
}

bool PrefixIndex::Extends(int longer, int shorter) const {
  const std::string& l = keys_[longer];
  const std::string& s = keys_[shorter];
  return l.size() >= s.size() && l.compare(0, s.size(), s) == 0;
}

void PrefixIndex::AddRange(int begin, int end, int limit,
                           std::vector<int>* out) const {
  for (int r = begin; r < end; ++r) {
    if (order_[r] < limit) out->push_back(order_[r]);
  }
}

void PrefixIndex::Agreeing(int position, int limit,
                           std::vector<int>* out) const {
  int run = rank_[position];
  AddRange(run, extensionEnd_[run], limit, out);
  for (int up = parent_[run]; up >= 0; up = parent_[up]) {
    AddRange(up, runEnd_[up], limit, out);
  }
}

}  // namespace

void MapList::Disambiguate(int lookback) {
  auto rewritten = std::make_unique<MapList>();
  rewritten->dedupeLookback = lookback;
  std::vector<MapLine*> lines;  // newest first
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    lines.push_back(line);
  }
  const PrefixIndex indexes[2] = {PrefixIndex(lines, 0), PrefixIndex(lines, 1)};
  MapDisambiguate joiner;
  joiner.result = rewritten.get();
  std::vector<int> newer;
  for (size_t i = 0; i < lines.size(); ++i) {
    MapLine* lower = lines[i];
    if (lower->IsExclude()) continue;
    // Every newer line in order, skipping those that cannot join on
    // either side.
    newer.clear();
    for (const PrefixIndex& index : indexes) {
      index.Agreeing(static_cast<int>(i), static_cast<int>(i), &newer);
    }
    std::sort(newer.begin(), newer.end());
    newer.erase(std::unique(newer.begin(), newer.end()), newer.end());
    for (int j : newer) {
      for (int side = 0; side < 2; ++side) {
        if (!HidesSide(lines[j]->type, side)) continue;
        joiner.overflow = 0;
        JoinLines(&joiner, lower, &lines[j]->Pattern(side), lines[j],
                  &lower->Pattern(side));
      }
    }
    rewritten->Insert(&lower->Pattern(0).Text(), &lower->Pattern(1).Text(),
                      lower->type);
  }
  rewritten->ReverseOrder();
  TakeLines(rewritten.get());
}

}  // namespace q9
