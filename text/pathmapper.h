// The public mapping object: a MapList behind a small interface with
// public line types. It rewrites its lines with explicit exclusions
// (normalises) before it is read, translated or joined.
#ifndef TEXT_PATHMAPPER_H
#define TEXT_PATHMAPPER_H

#include <memory>

#include "support/strbuf.h"

namespace q9 {

class MapList;
class StrArray;

class PathMapper {
 public:
  // Public line types.
  enum { Include = 0, Exclude = 1, Overlay = 2, Multi = 3 };

  PathMapper();
  // Adopts an existing list.
  explicit PathMapper(std::unique_ptr<MapList> list);
  ~PathMapper();
  PathMapper(const PathMapper&) = delete;
  PathMapper& operator=(const PathMapper&) = delete;

  void Insert(const StrPtr* left, const StrPtr* right, int publicType);
  void Insert(const StrPtr* text, int publicType) {
    Insert(text, text, publicType);
  }
  void Clear();
  void SetCaseMode(int mode);
  void Normalize();

  int Count();
  const StrPtr& LeftText(int i);
  const StrPtr& RightText(int i);
  int Type(int i);

  // Direction 1 translates right to left, any other left to right.
  int Translate(const StrPtr* from, StrBuf* to, int direction);
  int TranslateAll(const StrPtr* from, StrArray* out, int direction);
  std::unique_ptr<PathMapper> Join(int direction1, PathMapper* other,
                                   int direction2);

 private:
  const StrPtr& SideText(int i, int side);

  std::unique_ptr<MapList> list_;
  int dirty_ = 0;
};

}  // namespace q9

#endif  // TEXT_PATHMAPPER_H
