/*
 * Keeps converters in two arrays, allocated on first store: conversions from UTF-8 indexed by
 * target set and conversions to UTF-8 indexed by source set. Slot maps a pair to its entry, and
 * Find, Store and Get all go through it.
 */
#include "charset/convertercache.h"

namespace q9 {

namespace {

bool Known(CharSetId id) { return id >= 0 && id < CharSetApi::SetCount(); }

}  // namespace

std::unique_ptr<CharSetCvt>* ConverterCache::Slot(CharSetId from, CharSetId to,
                                                  bool make) {
  if (!Known(from) || !Known(to)) return nullptr;
  std::unique_ptr<Table>* table = nullptr;
  CharSetId index = 0;
  // A UTF-8 to UTF-8 pair takes this branch and uses slot kUtf8 of fromUtf8_.
  if (from == CharSetApi::kUtf8) {
    table = &fromUtf8_;
    index = to;
  } else if (to == CharSetApi::kUtf8) {
    table = &toUtf8_;
    index = from;
  } else {
    return nullptr;
  }
  if (!*table) {
    // Find passes false, so a lookup never allocates a table.
    if (!make) return nullptr;
    *table = std::make_unique<Table>();
  }
  return &(**table)[index];
}

CharSetCvt* ConverterCache::Find(CharSetId from, CharSetId to) {
  std::unique_ptr<CharSetCvt>* slot = Slot(from, to, false);
  if (slot == nullptr || !*slot) return nullptr;
  (*slot)->ClearError();
  return slot->get();
}

void ConverterCache::Store(CharSetId from, CharSetId to,
                           std::unique_ptr<CharSetCvt> cvt) {
  if (std::unique_ptr<CharSetCvt>* slot = Slot(from, to, true)) {
    *slot = std::move(cvt);
  }
}

CharSetCvt* ConverterCache::Get(CharSetId from, CharSetId to) {
  if (CharSetCvt* found = Find(from, to)) return found;
  std::unique_ptr<CharSetCvt> made = CharSetCvt::MakeConverter(from, to);
  if (!made) return nullptr;
  // The pointer is taken before the move, which leaves `made` empty.
  CharSetCvt* cvt = made.get();
  Store(from, to, std::move(made));
  return cvt;
}

void ConverterCache::Release() {
  fromUtf8_.reset();
  toUtf8_.reset();
}

}  // namespace q9
