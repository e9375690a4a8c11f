#include "text/mappattern.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdb.h"

namespace q9 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPositionalAt(const char* p) {
  return p[0] == '%' && p[1] == '%' && IsDigit(p[2]);
}

bool IsDotsAt(const char* p) {
  return p[0] == '.' && p[1] == '.' && p[2] == '.';
}

int SignedDiff(char a, char b) {
  return static_cast<signed char>(a) - static_cast<signed char>(b);
}

// One wildcard's choice in a greedy walk: where it started and where its
// current (longest first, then shrinking) take ends.
struct MatchChoice {
  int element;
  int start;
  int end;
};

// The choice points of a greedy, backtracking walk of a pattern over a
// text (a path, or another pattern's elements). It also remembers which
// (wildcard, resume position) states were entered: nothing after a
// wildcard depends on what the wildcard took, so a state entered a second
// time is known to fail, which keeps every walk polynomial.
class GreedyChoices {
 public:
  GreedyChoices(const int* ordinals, int wildcards, int positions)
      : ordinals_(ordinals),
        positions_(positions),
        seen_(static_cast<size_t>(wildcards) * positions, false) {}

  // The wildcard at `element` takes [start, end); the walk resumes after
  // it. False when that resume state failed before.
  bool Take(int element, int start, int end, int* resumeElement,
            int* resumePosition) {
    choices_.push_back({element, start, end});
    *resumeElement = element + 1;
    *resumePosition = end;
    return Enter(element, end);
  }

  // Gives back one unit of the newest take that has one; false when no
  // choice is left.
  bool Retreat(int* resumeElement, int* resumePosition) {
    while (!choices_.empty()) {
      MatchChoice& top = choices_.back();
      if (top.end == top.start) {
        choices_.pop_back();
        continue;
      }
      --top.end;
      if (!Enter(top.element, top.end)) continue;
      *resumeElement = top.element + 1;
      *resumePosition = top.end;
      return true;
    }
    return false;
  }

  const std::vector<MatchChoice>& Choices() const { return choices_; }

 private:
  bool Enter(int element, int position) {
    size_t i = static_cast<size_t>(ordinals_[element]) * positions_ + position;
    if (seen_[i]) return false;
    seen_[i] = true;
    return true;
  }

  const int* ordinals_;
  int positions_;
  std::vector<bool> seen_;
  std::vector<MatchChoice> choices_;
};

}  // namespace

namespace {

// A case mode as elements store it: 0, 1, or -1 for the process-wide mode
// (which every other value means).
signed char ElementCaseMode(int mode) {
  return static_cast<signed char>(mode == 0 || mode == 1 ? mode : -1);
}

}  // namespace

int MapCharOrder(int mode, char a, char b) {
  if (mode == 0) return SignedDiff(a, b);
  if (mode == 1) return SignedDiff(StrPtr::FoldByte(a), StrPtr::FoldByte(b));
  return StrPtr::CaseModeCharCompare(a, b);
}

bool MapCharEqual(int mode, char a, char b) {
  if (mode == 0) return a == b;
  if (mode == 1) return StrPtr::FoldByte(a) == StrPtr::FoldByte(b);
  return StrPtr::CaseModeCharEqual(a, b);
}

bool MapBytesMatch(int mode, char a, char b) {
  if (a == b) return true;
  return (a ^ b) == 0x20 && MapCharEqual(mode, a, b);
}

int MapMaxWildcards() { return Configurables::Get("map.maxwild"); }

void MapPattern::Set(const StrPtr& text) {
  const char* own = text_.Text();
  bool inside = text.Text() >= own && text.Text() <= own + text_.Length();
  if (!inside) {
    text_.Set(text);
  } else if (text.Text() != own || text.Length() != text_.Length()) {
    StrBuf part(text);  // a piece of the pattern's own text
    text_ = part;
  }
  BuildElements();
}

void MapPattern::BuildElements() {
  int length = text_.Length();
  // A pattern set again and again (a scratch one) keeps its arrays.
  if (length + 1 > capacity_) {
    chars_.reset(new MapPatternChar[length + 1]);
    ordinals_.reset(new int[length + 1]);
    capacity_ = length + 1;
  }
  const char* p = text_.Text();
  const char* stop = p + length;
  int n = 0;
  int stars = 0;
  int dots = 0;
  bool used[MapCaptures::Count] = {};
  matchable_ = true;
  wildcardCount_ = 0;
  while (p < stop) {
    MapPatternChar& c = chars_[n];
    c.character = *p;
    c.caseMode = ElementCaseMode(caseMode_);
    c.parameter = 0;
    ordinals_[n] = -1;
    int width = 1;
    int parameter = -1;
    if (stop - p >= 3 && IsPositionalAt(p)) {
      c.kind = MapCharPositional;
      parameter = p[2] - '0';
      width = 3;
    } else if (*p == '*') {
      c.kind = MapCharStar;
      parameter = 10 + stars++;
    } else if (stop - p >= 3 && IsDotsAt(p)) {
      c.kind = MapCharDots;
      parameter = 20 + dots++;
      width = 3;
    } else {
      c.kind = *p == '/' ? MapCharSlash : MapCharPlain;
    }
    if (parameter >= 0) {
      c.parameter = static_cast<signed char>(parameter);
      ordinals_[n] = wildcardCount_++;
      if (parameter >= MapCaptures::Count || used[parameter]) {
        matchable_ = false;
      } else {
        used[parameter] = true;
      }
    }
    p += width;
    ++n;
  }
  MapPatternChar& last = chars_[n];
  last = MapPatternChar{0, 0, MapCharEnd, ElementCaseMode(caseMode_)};
  ordinals_[n] = -1;
  end_ = n;
  FindFixedParts();
}

void MapPattern::FindFixedParts() {
  tailStart_ = end_;
  while (tailStart_ > 0 && chars_[tailStart_ - 1].IsFixed()) --tailStart_;
  prefixLength_ = 0;
  while (prefixLength_ < end_ && chars_[prefixLength_].IsFixed()) {
    ++prefixLength_;
  }
  hasWildcards_ = wildcardCount_ > 0 ? 1 : 0;
}

void MapPattern::SetCaseMode(int mode) {
  caseMode_ = mode;
  for (int i = 0; i <= end_; ++i) chars_[i].caseMode = ElementCaseMode(mode);
}

int MapPattern::Validate(int flags[MapCaptures::Count], Error* e) const {
  int count = 0;
  for (int i = 0; i < end_; ++i) {
    const MapPatternChar& c = chars_[i];
    if (!c.IsWildcard()) continue;
    ++count;
    if (c.kind == MapCharStar && c.parameter > 19) {
      e->Set(MsgDb::TooManyStars) << text_;
      return 1;
    }
    if (c.kind == MapCharDots && c.parameter > 22) {
      e->Set(MsgDb::TooManyDots) << text_;
      return 1;
    }
    if (c.kind == MapCharPositional && flags[c.parameter]) {
      e->Set(MsgDb::DuplicateWildcards) << text_;
      return 1;
    }
    flags[c.parameter] = 1;
    if (i > 0 && chars_[i - 1].IsWildcard()) {
      e->Set(MsgDb::Juxtaposed) << text_;
      return 1;
    }
  }
  if (count > MapMaxWildcards()) {
    e->Set(MsgDb::ExcessiveWildcardsJoin);
    return 1;
  }
  return 0;
}

int MapPattern::ValidatePair(const MapPattern* other, Error* e) const {
  int mine[MapCaptures::Count] = {};
  int theirs[MapCaptures::Count] = {};
  int failed = Validate(mine, e);
  if (failed || !other) return failed;
  if (other->Validate(theirs, e)) return 1;
  for (int p = 0; p < MapCaptures::Count; ++p) {
    if (mine[p] != theirs[p]) {
      e->Set(MsgDb::IncompatibleWildcards) << text_ << other->text_;
      return 1;
    }
  }
  return 0;
}

int MapPattern::CheckWildcardCount(Error* e) const {
  if (wildcardCount_ <= MapMaxWildcards()) return 0;
  e->Set(MsgDb::ExcessiveWildcardsJoin);
  return 1;
}

namespace {

enum CompareCell { kLess = -1, kSame = 0, kMore = 1, kChar, kNext, kParam };

// Rows: this element's kind; columns: the other's (end, plain, "/", %%n,
// "*", "...").
const signed char kFullOrder[6][6] = {
    {kSame, kLess, kLess, kLess, kLess, kLess},
    {kMore, kChar, kChar, kMore, kMore, kMore},
    {kMore, kChar, kNext, kMore, kMore, kMore},
    {kMore, kLess, kLess, kParam, kParam, kMore},
    {kMore, kLess, kLess, kParam, kParam, kMore},
    {kMore, kLess, kLess, kLess, kLess, kNext},
};

const signed char kPrefixOrder[6][6] = {
    {kSame, kLess, kLess, kSame, kSame, kSame},
    {kMore, kChar, kChar, kMore, kMore, kMore},
    {kMore, kChar, kNext, kMore, kMore, kMore},
    {kSame, kLess, kLess, kSame, kSame, kSame},
    {kSame, kLess, kLess, kSame, kSame, kSame},
    {kSame, kLess, kLess, kSame, kSame, kSame},
};

int WildcardKey(const MapPatternChar& c, int counter) {
  return c.kind == MapCharPositional ? c.parameter : counter;
}

}  // namespace

int MapPattern::Compare(const MapPattern* other, int fullOrder) const {
  const signed char(*table)[6] = fullOrder ? kFullOrder : kPrefixOrder;
  int pairs = 0;
  for (int i = 0;; ++i) {
    const MapPatternChar& a = chars_[i];
    const MapPatternChar& b = other->chars_[i];
    int cell = table[a.kind][b.kind];
    if (cell == kChar) {
      int d = MapCharOrder(a.caseMode, a.character, b.character);
      if (d) return d;
    } else if (cell == kParam) {
      ++pairs;
      int d = WildcardKey(a, pairs) - WildcardKey(b, pairs);
      if (d) return d;
    } else if (cell != kNext) {
      return cell;
    }
    // Both elements continue, so neither was the end element.
  }
}

int MapPattern::MatchPrefix(const StrPtr* path, int* position) const {
  // Bytes equal to the pattern's match under every mode: the common case
  // takes one comparison of the whole prefix.
  if (*position < prefixLength_ && path->Length() >= prefixLength_ &&
      std::memcmp(path->Text() + *position, text_.Text() + *position,
                  prefixLength_ - *position) == 0) {
    *position = prefixLength_;
    return 0;
  }
  while (*position < prefixLength_ && *position < path->Length()) {
    const MapPatternChar& c = chars_[*position];
    int d = MapCharOrder(c.caseMode, (*path)[*position], c.character);
    if (d) return d;
    ++*position;
  }
  return path->Length() < prefixLength_ ? -1 : 0;
}

int MapPattern::MatchFixedTail(const StrPtr* path) const {
  int i = end_;
  int b = path->Length();
  while (i > tailStart_ && b > 0) {
    const MapPatternChar& c = chars_[--i];
    char byte = (*path)[--b];
    bool differ = c.caseMode == 0 || c.caseMode == 1
                      ? !MapCharEqual(c.caseMode, c.character, byte)
                      : StrPtr::CaseModeCharCompare(c.character, byte) != 0;
    if (differ) return 0;
  }
  return 1;
}

int MapPattern::Match(const StrPtr* path, MapCaptures* captures) const {
  if (!matchable_ || path->Length() < prefixLength_) return 0;
  if (hasWildcards_ && !MatchFixedTail(path)) return 0;
  bool debug = DebugSwitches::Level(DebugMap) > 5;
  int n = path->Length();
  // Under the process-wide mode 2 the prefix was found in folded order
  // but matches exactly, so it is matched again; a pattern of its own
  // mode matched it already.
  bool processMode = caseMode_ != 0 && caseMode_ != 1;
  int e = processMode && StrPtr::CaseMode == 2 ? 0 : prefixLength_;
  int b = e;
  GreedyChoices walk(ordinals_.get(), wildcardCount_, n + 1);
  for (;;) {
    bool failed = false;
    const MapPatternChar& c = chars_[e];
    if (debug) {
      DebugSwitches::Print("matching %c vs %s\n", c.character,
                           path->Text() + b);
    }
    if (c.kind == MapCharEnd) {
      if (b == n) break;
      failed = true;
    } else if (c.IsFixed()) {
      for (; chars_[e].IsFixed(); ++e, ++b) {
        if (b >= n || !MapBytesMatch(chars_[e].caseMode, chars_[e].character,
                                     (*path)[b])) {
          failed = true;
          break;
        }
      }
    } else {
      int end = b;
      if (c.kind == MapCharDots) {
        end = n;
      } else {
        while (end < n && (*path)[end] != '/') ++end;
      }
      failed = !walk.Take(e, b, end, &e, &b);
    }
    if (failed && !walk.Retreat(&e, &b)) return 0;
  }
  for (const MatchChoice& choice : walk.Choices()) {
    int p = chars_[choice.element].parameter;
    captures->params[p] = {choice.start, choice.end};
  }
  return 1;
}

int MapPattern::MatchesPath(const StrPtr* path) const {
  // The fixed tail is the cheaper test; Match asks it too.
  if (matchable_ && hasWildcards_ && !MatchFixedTail(path)) return 0;
  int position = 0;
  if (MatchPrefix(path, &position) != 0) return 0;
  int found = FindsRunBetweenDots(path);
  if (found >= 0) return found;
  MapCaptures captures;
  return Match(path, &captures);
}

int MapPattern::MatchesAnExtension(const StrPtr* text) const {
  if (!matchable_) return 0;
  int n = text->Length();
  // The states (element, byte) reached, each tried once: a state at the
  // text's end can be finished by what may follow the text.
  std::vector<bool> seen(static_cast<size_t>(end_ + 1) * (n + 1), false);
  std::vector<std::pair<int, int>> pending = {{0, 0}};
  while (!pending.empty()) {
    auto [e, b] = pending.back();
    pending.pop_back();
    size_t state = static_cast<size_t>(e) * (n + 1) + b;
    if (seen[state]) continue;
    seen[state] = true;
    if (b == n) return 1;
    const MapPatternChar& c = chars_[e];
    if (c.kind == MapCharEnd) continue;
    if (c.IsFixed()) {
      if (MapBytesMatch(c.caseMode, c.character, (*text)[b])) {
        pending.push_back({e + 1, b + 1});
      }
      continue;
    }
    if (c.kind == MapCharDots) return 1;  // it takes the rest of the text
    int stop = b;
    while (stop < n && (*text)[stop] != '/') ++stop;
    if (stop == n) return 1;
    for (int end = b; end <= stop; ++end) pending.push_back({e + 1, end});
  }
  return 0;
}

// For a pattern "prefix...run..." whose prefix the path has: whether the
// fixed run lies anywhere after the prefix, as Match would find it but in
// one pass. -1 for a pattern of another form, or when Match would match
// the prefix again.
int MapPattern::FindsRunBetweenDots(const StrPtr* path) const {
  bool processMode = caseMode_ != 0 && caseMode_ != 1;
  if (!matchable_ || (processMode && StrPtr::CaseMode == 2)) return -1;
  int run = prefixLength_ + 1;
  if (chars_[prefixLength_].kind != MapCharDots) return -1;
  int after = run;
  while (chars_[after].IsFixed()) ++after;
  if (after == run || chars_[after].kind != MapCharDots ||
      chars_[after + 1].kind != MapCharEnd) {
    return -1;
  }
  int length = after - run;
  int anchor = RunAnchor(run, length);
  const char* text = path->Text();
  int end = path->Length();
  for (int at = prefixLength_; at + length <= end; ++at) {
    if (anchor >= 0) {
      // Only a place holding the anchor byte at its offset can match.
      int from = at + anchor;
      const void* next =
          std::memchr(text + from, chars_[run + anchor].character, end - from);
      if (!next) return 0;
      at = static_cast<int>(static_cast<const char*>(next) - text) - anchor;
      if (at + length > end) return 0;
    }
    int k = 0;
    while (k < length &&
           MapBytesMatch(chars_[run + k].caseMode, chars_[run + k].character,
                         (*path)[at + k])) {
      ++k;
    }
    if (k == length) return 1;
  }
  return 0;
}

// The offset in the fixed run of length bytes at run of a byte that is no
// letter, which matches only itself under every mode, so it can be looked
// for as it stands: a "/" only where the run has no other, since a path
// is full of them. -1 when every byte is a letter.
int MapPattern::RunAnchor(int run, int length) const {
  int anchor = -1;
  for (int k = 0; k < length; ++k) {
    char c = chars_[run + k].character;
    bool letter = StrPtr::FoldByte(c) != c || (c >= 'a' && c <= 'z');
    if (letter) continue;
    if (anchor < 0 || (chars_[run + anchor].character == '/' && c != '/'))
      anchor = k;
  }
  return anchor;
}

void MapPattern::Expand(const StrPtr* source, StrBuf* out,
                        const MapCaptures* captures) const {
  bool debug = DebugSwitches::Level(DebugMap) > 5;
  if (debug) DebugSwitches::Print("Expand %s\n", text_.Text());
  out->Clear();
  for (int i = 0; i < end_; ++i) {
    const MapPatternChar& c = chars_[i];
    if (c.IsFixed()) {
      out->Extend(c.character);
      continue;
    }
    if (c.parameter < 0 || c.parameter >= MapCaptures::Count) continue;
    const MapCaptures::Range& r = captures->params[c.parameter];
    int start = r.start < 0 ? 0 : r.start;
    int end = r.end > source->Length() ? source->Length() : r.end;
    if (end <= start) continue;
    if (debug) {
      DebugSwitches::Print("... %d %p to '%.*s'\n", c.parameter,
                           static_cast<const void*>(&r), end - start,
                           source->Text() + start);
    }
    out->Append(source->Text() + start, end - start);
  }
  out->Terminate();
  if (debug) DebugSwitches::Print("Expanded to %s\n", out->Text());
}

int MapPattern::Covers(const MapPattern* other) const {
  if (!matchable_) return 0;
  const MapPatternChar* q = other->chars_.get();
  int qEnd = other->end_;
  int e = 0;
  int j = 0;
  GreedyChoices walk(ordinals_.get(), wildcardCount_, qEnd + 1);
  for (;;) {
    bool failed = false;
    const MapPatternChar& c = chars_[e];
    if (c.kind == MapCharEnd) {
      if (j == qEnd) return 1;
      failed = true;
    } else if (c.IsFixed()) {
      for (; chars_[e].IsFixed(); ++e, ++j) {
        if (q[j].kind != chars_[e].kind ||
            q[j].character != chars_[e].character) {
          failed = true;
          break;
        }
      }
    } else {
      int end = j;
      if (c.kind == MapCharDots) {
        end = qEnd;
      } else {
        while (q[end].kind != MapCharEnd && q[end].kind != MapCharSlash &&
               q[end].kind != MapCharDots) {
          ++end;
        }
      }
      failed = !walk.Take(e, j, end, &e, &j);
    }
    if (failed && !walk.Retreat(&e, &j)) return 0;
  }
}

int MapPattern::CommonPrefixLength(const MapPattern* other) const {
  int i = 0;
  while (i < prefixLength_ && other->chars_[i].IsFixed() &&
         MapCharOrder(chars_[i].caseMode, chars_[i].character,
                      other->chars_[i].character) == 0) {
    ++i;
  }
  return i;
}

int MapPattern::ComparePrefixes(const MapPattern* other) const {
  int n = prefixLength_ < other->prefixLength_ ? prefixLength_
                                               : other->prefixLength_;
  for (int i = 0; i < n; ++i) {
    int d = MapCharOrder(chars_[i].caseMode, other->chars_[i].character,
                         chars_[i].character);
    if (d) return d;
  }
  return 0;
}

int MapPattern::TailsConflict(const MapPattern* other) const {
  int i = end_;
  int j = other->end_;
  while (i > tailStart_ && j > other->tailStart_) {
    const MapPatternChar& c = chars_[--i];
    if (MapCharOrder(c.caseMode, c.character, other->chars_[--j].character)) {
      return 1;
    }
  }
  return 0;
}

int MapPattern::GoesDeeper(int position) const {
  for (int i = position < 0 ? 0 : position; i < end_; ++i) {
    if (chars_[i].kind == MapCharDots || chars_[i].kind == MapCharSlash) {
      return 1;
    }
  }
  return 0;
}

int MapPattern::EndsWithDots() const {
  if (!hasWildcards_ || end_ < 2) return 0;
  const MapPatternChar& last = chars_[end_ - 1];
  const MapPatternChar& before = chars_[end_ - 2];
  return last.kind == MapCharDots &&
         (before.kind == MapCharSlash ||
          (before.kind == MapCharPlain && before.character == '\\'));
}

void MapPattern::NumberWildcards() {
  if (!hasWildcards_) return;
  StrBuf numbered;
  int ordinal = 0;
  for (int i = 0; i < end_; ++i) {
    const MapPatternChar& c = chars_[i];
    if (c.kind == MapCharStar || c.kind == MapCharPositional) {
      numbered << "%%" << ++ordinal;
    } else if (c.kind == MapCharDots) {
      numbered << "...";
    } else {
      numbered.Extend(c.character);
    }
  }
  text_ = numbered;
  BuildElements();
}

int HasPositionalWildcard(const StrPtr& text) {
  for (int i = 0; i + 2 < text.Length(); ++i) {
    if (IsPositionalAt(text.Text() + i)) return 1;
  }
  return 0;
}

namespace {

// Whether the text from `from` on holds a "/", a "*" or a "...".
bool HasStructureAfter(const StrPtr& text, int from) {
  for (int i = from; i < text.Length(); ++i) {
    char c = text[i];
    if (c == '/' || c == '*') return true;
    if (i + 2 < text.Length() && IsDotsAt(text.Text() + i)) return true;
  }
  return false;
}

}  // namespace

int HasEmbeddedWildcard(const StrPtr& text, int strict) {
  int wildcards = 0;
  int n = text.Length();
  for (int i = 0; i < n;) {
    const char* p = text.Text() + i;
    if (i + 2 < n && IsPositionalAt(p)) {
      ++wildcards;
      i += 3;
    } else if (*p == '*') {
      ++wildcards;
      i += 1;
    } else if (i + 2 < n && IsDotsAt(p)) {
      ++wildcards;
      i += 3;
    } else {
      if (!HasStructureAfter(text, i)) {
        if (DebugSwitches::Level(DebugViewgen) > 0) {
          DebugSwitches::Print("Stream Path embedded wild:[%s]\n", text.Text());
        }
        return 0;
      }
      if (wildcards >= (strict ? 2 : 1)) return 1;
      i += 1;
    }
  }
  return 0;
}

int MapTextMatches(const StrPtr* patternText, const StrPtr* path) {
  MapPattern pattern(*patternText);
  return pattern.MatchesPath(path);
}

int IsDirectoryWildcard(const StrPtr* text) {
  MapPattern pattern(*text);
  return pattern.WildcardCount() == 1 && text->Length() >= 4 &&
         text->HasSuffix("/...", 4);
}

}  // namespace q9
