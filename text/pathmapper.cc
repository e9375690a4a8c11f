/*
 * Puts a MapList behind public line types, converting them both ways through StoredType and
 * PublicType, where unknown types become includes. Insert marks the list dirty, and every reader
 * (Count, the texts, Type, Translate, TranslateAll and Join) first calls Normalize, which
 * disambiguates the list once per batch of inserts. Public index i counts back from the list's
 * last line. Direction 1 translates right to left.
 */
#include "text/pathmapper.h"

#include "support/strarray.h"
#include "text/maplist.h"
#include "text/maptree.h"

namespace q9 {

namespace {

int StoredType(int publicType) {
  switch (publicType) {
    case PathMapper::Exclude:
      return MapExclude;
    case PathMapper::Overlay:
      return MapOverlay;
    case PathMapper::Multi:
      return MapMulti;
    default:
      return MapInclude;
  }
}

int PublicType(int stored) {
  switch (stored) {
    case MapExclude:
      return PathMapper::Exclude;
    case MapOverlay:
      return PathMapper::Overlay;
    case MapMulti:
      return PathMapper::Multi;
    default:
      return PathMapper::Include;
  }
}

// The look-back of duplicate suppression while normalising.
const int kNormalizeLookback = 8;

}  // namespace

PathMapper::PathMapper() : list_(std::make_unique<MapList>()) {}

PathMapper::PathMapper(std::unique_ptr<MapList> list)
    : list_(std::move(list)) {}

PathMapper::~PathMapper() = default;

void PathMapper::Insert(const StrPtr* left, const StrPtr* right,
                        int publicType) {
  list_->Insert(left, right, StoredType(publicType));
  // Only insertion can leave lines needing explicit exclusions, so only it sets the flag.
  dirty_ = 1;
}

void PathMapper::Clear() {
  list_->Clear();
  // An emptied list has nothing to disambiguate, so the flag is cleared with it.
  dirty_ = 0;
}

void PathMapper::SetCaseMode(int mode) { list_->SetCaseMode(mode); }

void PathMapper::Normalize() {
  if (!dirty_) return;
  // Duplicate suppression looks back over kNormalizeLookback (8) lines.
  list_->Disambiguate(kNormalizeLookback);
  dirty_ = 0;
}

int PathMapper::Count() {
  Normalize();
  return list_->Count();
}

const StrPtr& PathMapper::SideText(int i, int side) {
  Normalize();
  // Public indexes run backward: with 3 lines, i = 0 reads Nth(2) and i = 2 reads Nth(0). A
  // negative i or a missing line gives the empty text.
  MapLine* line = list_->Nth(list_->Count() - 1 - i);
  if (i < 0 || !line) return EmptyStrPtr;
  return line->Pattern(side).Text();
}

const StrPtr& PathMapper::LeftText(int i) { return SideText(i, 0); }

const StrPtr& PathMapper::RightText(int i) { return SideText(i, 1); }

int PathMapper::Type(int i) {
  Normalize();
  MapLine* line = list_->Nth(list_->Count() - 1 - i);
  return i < 0 || !line ? Include : PublicType(line->Type());
}

int PathMapper::Translate(const StrPtr* from, StrBuf* to, int direction) {
  Normalize();
  return list_->Translate(direction == 1, from, to) ? 1 : 0;
}

int PathMapper::TranslateAll(const StrPtr* from, StrArray* out, int direction) {
  Normalize();
  // The array is emptied first, so on no match it stays empty.
  out->Clear();
  std::unique_ptr<MapResults> results =
      list_->TranslateAll(direction == 1, from);
  for (int i = 0; i < results->Count(); ++i) {
    out->Add()->Set(results->Text(i));
  }
  return results->Count() > 0 ? 1 : 0;
}

std::unique_ptr<PathMapper> PathMapper::Join(int direction1, PathMapper* other,
                                             int direction2) {
  Normalize();
  other->Normalize();
  // The first mapper's direction flag is passed negated and the other's as it is. Both lists are
  // normalised before composing.
  std::unique_ptr<MapList> joined = list_->Compose(
      direction1 != 1, other->list_.get(), direction2 == 1, nullptr);
  return std::make_unique<PathMapper>(std::move(joined));
}

}  // namespace q9
