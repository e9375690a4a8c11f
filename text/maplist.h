// A mapping table: an ordered list of view lines, each a pair of
// MapPatterns (left and right side) with a line type. Later lines take
// precedence over earlier ones.
//
// Lines are linked newest first and numbered by slot (0 for the oldest).
// Each side has a search tree, built on first use and dropped on every
// change (maptree.cc); joins and disambiguation live in mapjoiner.cc.
#ifndef TEXT_MAPLIST_H
#define TEXT_MAPLIST_H

#include <memory>
#include <vector>

#include "support/strbuf.h"
#include "text/mappattern.h"

namespace q9 {

class Error;
class Joiner;
class MapResults;
class MapStrings;
struct MessageId;

enum MapLineType {
  MapInclude = 0,
  MapExclude = 1,
  MapOverlay = 2,
  MapDollar = 3,  // "$"
  MapAt = 4,      // "@"
  MapMulti = 5    // "&"
};

// The character that prints a line type (" -+$@&").
char MapTypeChar(int type);

// One side of a line: its pattern and its node of that side's search tree.
struct MapLineSide {
  MapPattern pattern;
  class MapLine* lower = nullptr;
  class MapLine* equal = nullptr;
  class MapLine* higher = nullptr;
  int maxSlot = 0;
  int commonLength = 0;
  int hasAmpBelow = 0;
  int maxSlotNoAmp = -1;
};

class MapLine {
 public:
  MapLine(const StrPtr& left, const StrPtr& right, int type, int slot);

  const MapPattern& Pattern(int side) const { return sides[side].pattern; }
  int Type() const { return type; }
  int Slot() const { return slot; }
  bool IsExclude() const { return type == MapExclude; }
  bool IsMulti() const { return type == MapMulti; }

  // This line alone: 0 for an exclusion or no match, else 1 with the
  // path translated from `side` into out.
  int Translate(int side, const StrPtr* path, StrBuf* out) const;

  std::unique_ptr<MapLine> next;  // the next older line
  int type;
  int slot;
  MapLineSide sides[2];
};

class MapList {
 public:
  MapList();
  ~MapList();
  MapList(const MapList&) = delete;
  MapList& operator=(const MapList&) = delete;

  void Clear();
  void SetCaseMode(int mode);

  void Insert(const StrPtr* left, const StrPtr* right, int type);
  void InsertNoDup(const StrPtr* left, const StrPtr* right, int type);
  void InsertAt(const StrPtr* left, const StrPtr* right, int position,
                int type);
  void InsertGeneralized(const StrPtr* left, const StrPtr* right, int type);
  void RemoveAt(int i);
  void ReverseOrder();
  void Append(const MapList* from, int forward, int swapped);
  void Assign(const MapList* from);

  MapLine* Nth(int n) const;
  int IndexOf(const MapLine* line) const { return count - line->slot - 1; }
  int Equal(const MapList* other) const;
  int CountType(int type) const;
  std::unique_ptr<MapList> FilterType(int key, int replacement) const;
  std::unique_ptr<MapList> DropType(int key) const {
    return FilterType(key, -1);
  }
  std::unique_ptr<MapList> Swapped() const;
  int HasWildcards() const;
  int IsSingleFixed() const;
  static int ValidateTexts(const StrPtr* left, const StrPtr* right, Error* e);
  int ValidateSide(int side, Error* e) const;
  int Checksum() const;
  void Dump(const char* title, int oldestFirst) const;

  // Search trees and translation (maptree.cc).
  std::vector<MapLine*> SortSide(int side, int streamOrder);
  void BuildTree(int side);
  void EnsureTree(int side);
  MapLine* FindLine(int side, const StrPtr* path);
  MapLine* Translate(int side, const StrPtr* from, StrBuf* to);
  std::unique_ptr<MapResults> TranslateAll(int side, const StrPtr* from);
  std::unique_ptr<q9::MapStrings> MapStrings(int side);
  int ShallowerThan(MapList* other, int side);
  void DumpTree(int side, const char* title) const;
  MapLine* TreeRoot(int side) const { return sides[side].root; }
  int TreeDepth(int side) const { return sides[side].depth; }

  // Joins and disambiguation (mapjoiner.cc).
  static void Join(MapList* result, MapList* first, int firstSide,
                   MapList* second, int secondSide, Joiner* joiner,
                   const MessageId* reason);
  static std::unique_ptr<MapList> Restrict(MapList* first, int firstSide,
                                           MapList* second, int secondSide,
                                           const MessageId* reason);
  std::unique_ptr<MapList> Compose(int firstSide, MapList* second,
                                   int secondSide, const MessageId* reason);
  int Overlaps(int side, const StrPtr* pattern);
  int Intersects(int side, MapList* other, int otherSide);
  void Disambiguate(int lookback);

  int Count() const { return count; }
  MapLine* Head() const { return head.get(); }
  const MessageId* EmptyReason() const { return emptyReason; }
  int JoinError() const { return joinError; }
  int HasMapping() const { return hasMapping; }
  int HasOverlay() const { return hasOverlay; }
  int HasDollar() const { return hasDollar; }
  int HasMulti() const { return hasMulti; }
  int CaseMode() const { return caseMode; }

  void SetEmptyReason(const MessageId* reason) { emptyReason = reason; }
  void SetJoinError(int error) { joinError = error; }
  void SetLegacyOverlay(int legacy) { legacyOverlay = legacy; }
  int LegacyOverlay() const { return legacyOverlay; }
  void SetDedupeLookback(int lookback) { dedupeLookback = lookback; }

 private:
  struct SideCache {
    std::vector<MapLine*> sorted;
    bool sortedValid = false;
    MapLine* root = nullptr;
    int depth = 0;
  };

  void DropCaches();
  void TakeLines(MapList* from);
  void UpdateFlags(int type);
  bool IsCovered(const MapPattern& left, const MapPattern& right, int type,
                 const StrPtr* leftText, const StrPtr* rightText);

  int count = 0;
  std::unique_ptr<MapLine> head;
  SideCache sides[2];
  const MessageId* emptyReason = nullptr;
  int joinError = 0;
  int hasMapping = 0;
  int hasOverlay = 0;
  int hasDollar = 0;
  int hasMulti = 0;
  int caseMode = -1;
  int legacyOverlay = 0;
  int dedupeLookback = 8;
};

}  // namespace q9

#endif  // TEXT_MAPLIST_H
