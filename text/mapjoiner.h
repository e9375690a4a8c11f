// Joins of map patterns and the callbacks that turn them into lines.
//
// MapPattern::Join enumerates every pattern that describes paths matched
// by two patterns, recording in a buffer what each wildcard of either side
// stands for; for each join found it calls Joiner::Insert. MapJoiner
// restricts one list by another, MapJoiner2 composes two lists and
// MapDisambiguate writes explicit exclusions for what newer lines take
// away from older ones.
#ifndef TEXT_MAPJOINER_H
#define TEXT_MAPJOINER_H

#include <cstdint>

#include "support/strbuf.h"
#include "support/vararray.h"
#include "text/mappattern.h"

namespace q9 {

class MapLine;
class MapList;

// The type of a line joined from a line of each list.
int MapJoinType(int firstType, int secondType);

class Joiner {
 public:
  Joiner() = default;
  virtual ~Joiner() = default;
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;

  // Called once per pattern join found.
  virtual void Insert() = 0;

  StrBuf buffer;  // what the wildcards captured during a join
  int overflow = 0;
  // When positive, a join stops once the result holds this many lines.
  int64_t resultLimit = 0;
  // The tunable map.maxwild, read once for all the joins of this joiner.
  int maxWildcards = MapMaxWildcards();
  MapCaptures firstCaptures;
  MapCaptures secondCaptures;
  MapList* result = nullptr;
  MapLine* firstLine = nullptr;
  MapLine* secondLine = nullptr;
  StrBuf firstText;
  StrBuf secondText;
};

// Restricts the first list's lines to what the second list's lines match.
class MapJoiner : public Joiner {
 public:
  void Insert() override;
};

// Composes two lists joined on the given sides.
class MapJoiner2 : public MapJoiner {
 public:
  MapJoiner2(int firstSide, int secondSide)
      : firstSide(firstSide), secondSide(secondSide) {}
  void Insert() override;

  int firstSide;
  int secondSide;
};

// Writes an exclusion of the lower line (firstLine) for each join with a
// newer line.
class MapDisambiguate : public MapJoiner {
 public:
  void Insert() override;
};

// A candidate pair of a tree-assisted list join.
struct MapPair {
  MapLine* first;
  MapLine* second;
  const MapPattern* firstPattern;
  const MapPattern* secondPattern;
};

// Candidate pairs for one line of the first list; owns its records.
class MapPairArray : public VVarArray {
 public:
  MapPairArray() = default;
  ~MapPairArray() override { DeleteAll(); }

  void Add(const MapPair& pair) { Put(new MapPair(pair)); }
  const MapPair* At(int i) const { return static_cast<MapPair*>(Get(i)); }
  void SortPairs() { Sort(0, Count()); }
  void DeleteAll();

  // By the first line's slot, then the second line's, higher first.
  int CompareItems(const void* a, const void* b) const override;
  void FreeItem(void*) override {}
};

}  // namespace q9

#endif  // TEXT_MAPJOINER_H
