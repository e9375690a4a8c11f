// One side of a view line: a path text in which "*", "..." and %%n are
// wildcards.
//
// A MapPattern cuts its text into classified elements, validates the
// wildcard rules, orders itself against another pattern, matches a path
// (capturing what each wildcard took) and expands itself back into a path
// from such captures. Set performs no validation; a pattern whose wildcard
// parameters fall outside the 30-entry capture table or repeat is
// "unmatchable": Match, Covers and Join refuse it instead of running on it.
#ifndef TEXT_MAPPATTERN_H
#define TEXT_MAPPATTERN_H

#include <memory>

#include "support/strbuf.h"

namespace q9 {

class Error;
class Joiner;

enum MapPatternCharKind {
  MapCharEnd = 0,
  MapCharPlain = 1,
  MapCharSlash = 2,
  MapCharPositional = 3,  // %%n
  MapCharStar = 4,
  MapCharDots = 5
};

struct MapPatternChar {
  char character;         // for a wildcard the first character of its token
  signed char parameter;  // wildcards only
  signed char kind;       // MapPatternCharKind
  signed char caseMode;

  bool IsWildcard() const { return kind >= MapCharPositional; }
  bool IsFixed() const { return kind == MapCharPlain || kind == MapCharSlash; }
};

// Byte ranges [start, end) of the text each wildcard parameter took.
struct MapCaptures {
  enum { Count = 30 };
  struct Range {
    int start;
    int end;
  };
  Range params[Count] = {};
};

class MapPattern {
 public:
  MapPattern() { Set(StrPtr()); }
  explicit MapPattern(const StrPtr& text) { Set(text); }
  MapPattern(const MapPattern&) = delete;
  MapPattern& operator=(const MapPattern&) = delete;

  void Set(const StrPtr& text);
  void SetCaseMode(int mode);

  // Wildcard rules; flags[p] is set for every parameter p met.
  int Validate(int flags[MapCaptures::Count], Error* e) const;
  int ValidatePair(const MapPattern* other, Error* e) const;
  int CheckWildcardCount(Error* e) const;

  int Compare(const MapPattern* other, int fullOrder) const;
  int MatchPrefix(const StrPtr* path, int* position) const;
  int Match(const StrPtr* path, MapCaptures* captures) const;
  int MatchesPath(const StrPtr* path) const;
  // 1 when the pattern matches some path that begins with text (text and
  // what may follow it), the text taken as it stands.
  int MatchesAnExtension(const StrPtr* text) const;
  void Expand(const StrPtr* source, StrBuf* out,
              const MapCaptures* captures) const;
  int Covers(const MapPattern* other) const;
  int CommonPrefixLength(const MapPattern* other) const;
  int ComparePrefixes(const MapPattern* other) const;
  int TailsConflict(const MapPattern* other) const;
  int GoesDeeper(int position) const;
  int EndsWithDots() const;
  void NumberWildcards();

  // Enumerates the joins of this (first) pattern with the second, calling
  // joiner->Insert for each (defined with the joiners).
  void Join(const MapPattern* second, Joiner* joiner) const;

  const StrBuf& Text() const { return text_; }
  const MapPatternChar& Char(int i) const { return chars_[i]; }
  int ElementCount() const { return end_ + 1; }  // the end element included
  int TailStart() const { return tailStart_; }
  int End() const { return end_; }
  int PrefixLength() const { return prefixLength_; }
  int HasWildcards() const { return hasWildcards_; }
  int WildcardCount() const { return wildcardCount_; }
  int CaseMode() const { return caseMode_; }
  // Every wildcard parameter lies in 0..29 and none repeats.
  bool IsMatchable() const { return matchable_; }
  // Ordinal (0, 1, ...) of the wildcard element i among the wildcards.
  int WildcardOrdinal(int i) const { return ordinals_[i]; }

 private:
  void BuildElements();
  void FindFixedParts();
  int MatchFixedTail(const StrPtr* path) const;
  int FindsRunBetweenDots(const StrPtr* path) const;
  int RunAnchor(int run, int length) const;

  StrBuf text_;
  std::unique_ptr<MapPatternChar[]> chars_;
  std::unique_ptr<int[]> ordinals_;
  int capacity_ = 0;  // the elements the two arrays hold
  int tailStart_ = 0;
  int end_ = 0;
  int prefixLength_ = 0;
  int hasWildcards_ = 0;
  int wildcardCount_ = 0;
  int caseMode_ = -1;
  bool matchable_ = true;
};

// Character comparisons of pattern elements under a case mode: 0 exact,
// 1 ASCII folded, anything else the process-wide mode.
int MapCharOrder(int mode, char a, char b);
bool MapCharEqual(int mode, char a, char b);
// Equality of a pattern byte with a text byte as matching tests it: equal,
// or differing only in bit 0x20 and equal under the mode.
bool MapBytesMatch(int mode, char a, char b);

// 1 when the text holds "%%" followed by a digit.
int HasPositionalWildcard(const StrPtr& text);
// Stream-path test: a wildcard (two when strict) before a plain character
// that is followed by more path structure.
int HasEmbeddedWildcard(const StrPtr& text, int strict);
// The text, parsed on the spot, matches the path.
int MapTextMatches(const StrPtr* patternText, const StrPtr* path);
// The text has exactly one wildcard and ends with "/...".
int IsDirectoryWildcard(const StrPtr* text);

// Current value of the tunable map.maxwild.
int MapMaxWildcards();

}  // namespace q9

#endif  // TEXT_MAPPATTERN_H
