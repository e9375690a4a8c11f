// Search trees over one side of a MapList, translation results and the
// list of fixed prefixes.
//
// A side's tree is built over the lines sorted by that side's patterns
// (prefix order); its links live in the lines' side records. Find walks
// one path of the tree, resuming prefix comparison at the length a node
// shares with its parent, and stops once no deeper node can beat the best
// line found.
#ifndef TEXT_MAPTREE_H
#define TEXT_MAPTREE_H

#include <vector>

#include "support/strbuf.h"

namespace q9 {

class MapLine;
class MapPattern;

// Translation candidates or results, in descending slot order.
class MapResults {
 public:
  struct Entry {
    MapLine* line;
    StrBuf text;
  };

  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& At(int i) const { return entries_[i]; }
  MapLine* Line(int i) const { return entries_[i].line; }
  const StrBuf& Text(int i) const { return entries_[i].text; }

  // Adds the line at its place in descending slot order.
  void AddSorted(MapLine* line);
  void Add(MapLine* line, const StrPtr& text);
  void Dump(const char* title) const;

 private:
  std::vector<Entry> entries_;
};

// One entry per group of lines with a common fixed prefix.
class MapStrings {
 public:
  struct Entry {
    int subdirs;
    const MapPattern* pattern;  // borrowed from the list
  };

  int Count() const { return static_cast<int>(entries_.size()); }
  // Entry i's fixed prefix (prefixLength bytes of the pattern text).
  StrPtr Prefix(int i) const;
  int Subdirs(int i) const { return entries_[i].subdirs; }
  void Add(int subdirs, const MapPattern* pattern) {
    entries_.push_back({subdirs, pattern});
  }
  void Dump() const;

 private:
  std::vector<Entry> entries_;
};

class MapTree {
 public:
  // The winning line for the path on `side`, or null; with collect every
  // matching candidate is added to it.
  static MapLine* Find(MapLine* root, int side, const StrPtr* path,
                       MapResults* collect);
  // Adds every line of the subtree; returns their number.
  static int CollectAll(MapLine* node, int side, MapResults* out);
  // Builds the tree over sorted lines; returns its depth.
  static int Build(const std::vector<MapLine*>& sorted, int side,
                   MapLine** root);
};

}  // namespace q9

#endif  // TEXT_MAPTREE_H
