// Helpers shared by the map pattern, list, tree and join tests.
#ifndef TESTS_TEXT_MAPLISTTESTING_H
#define TESTS_TEXT_MAPLISTTESTING_H

#include <string>
#include <vector>

#include "text/maplist.h"

using namespace q9;

// Sets the process-wide case mode for one scope and restores it after.
class CaseModeScope {
 public:
  explicit CaseModeScope(int mode) : saved_(StrPtr::CaseMode) {
    StrPtr::CaseMode = mode;
  }
  ~CaseModeScope() { StrPtr::CaseMode = saved_; }

 private:
  int saved_;
};

struct MapTestLine {
  const char* left;
  const char* right;
  int type;
};

// Inserts the lines oldest first.
inline void FillMapList(MapList* list, const std::vector<MapTestLine>& lines) {
  for (const MapTestLine& l : lines) {
    StrPtr left(l.left);
    StrPtr right(l.right);
    list->Insert(&left, &right, l.type);
  }
}

// The lines as "<type char><left> <right>", oldest first.
inline std::vector<std::string> MapListLines(const MapList& list) {
  std::vector<std::string> out;
  for (MapLine* line = list.Head(); line; line = line->next.get()) {
    out.insert(out.begin(), std::string(1, MapTypeChar(line->Type())) +
                                line->Pattern(0).Text().Text() + " " +
                                line->Pattern(1).Text().Text());
  }
  return out;
}

// The slots, oldest first (expected 0, 1, ...).
inline std::vector<int> MapListSlots(const MapList& list) {
  std::vector<int> out;
  for (MapLine* line = list.Head(); line; line = line->next.get()) {
    out.insert(out.begin(), line->Slot());
  }
  return out;
}

#endif  // TESTS_TEXT_MAPLISTTESTING_H
