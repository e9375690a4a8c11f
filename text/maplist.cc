/*
 * Keeps a mapping table as a singly linked list of owned lines, newest at the head, each numbered
 * by a slot that counts up from 0 for the oldest. Insert always prepends and gives the new line
 * the next slot, so bulk copies (Append, FilterType) insert in head-first order and then call
 * ReverseOrder to restore the source order. Insert, RemoveAt, ReverseOrder, Clear and SetCaseMode
 * drop each side's sorted array and tree, which are rebuilt lazily elsewhere. Per-type flags are
 * raised as lines arrive and only Clear lowers them.
 */
#include "text/maplist.h"

#include <cstdint>

#include "support/configurables.h"
#include "support/error.h"

namespace q9 {

char MapTypeChar(int type) {
  static const char kChars[] = " -+$@&";
  return type >= 0 && type <= MapMulti ? kChars[type] : '?';
}

MapLine::MapLine(const StrPtr& left, const StrPtr& right, int type, int slot)
    : type(type), slot(slot) {
  sides[0].pattern.Set(left);
  sides[1].pattern.Set(right);
}

// The cheap fixed-prefix test rejects most paths before the backtracking Match, whose captures are
// then replayed by the opposite side's Expand.
int MapLine::Translate(int side, const StrPtr* path, StrBuf* out) const {
  if (IsExclude()) return 0;
  const MapPattern& from = sides[side].pattern;
  int position = 0;
  MapCaptures captures;
  if (from.MatchPrefix(path, &position) != 0 || !from.Match(path, &captures)) {
    return 0;
  }
  sides[1 - side].pattern.Expand(path, out, &captures);
  return 1;
}

MapList::MapList() = default;

MapList::~MapList() { Clear(); }

void MapList::Clear() {
  // Unlinks one line at a time, so that a long list never recurses.
  while (head) head = std::move(head->next);
  count = 0;
  hasMapping = hasOverlay = hasDollar = hasMulti = 0;
  DropCaches();
}

void MapList::DropCaches() {
  for (SideCache& side : sides) {
    side.sorted.clear();
    side.sortedValid = false;
    side.root = nullptr;
    side.depth = 0;
  }
}

// Values other than 0 and 1 are ignored, so this cannot return patterns to the process-wide mode;
// caches go because sort order depends on the mode.
void MapList::SetCaseMode(int mode) {
  if (mode != 0 && mode != 1) return;
  caseMode = mode;
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    line->sides[0].pattern.SetCaseMode(mode);
    line->sides[1].pattern.SetCaseMode(mode);
  }
  DropCaches();
}

// Replaces the lines by those of `from` (left empty), in their order and
// under this list's case mode: what Clear and Append(from, 1, 0) give,
// without copying.
void MapList::TakeLines(MapList* from) {
  // Slots come over unchanged from `from`; clearing `from` afterwards resets its count and flags,
  // since its head is already moved out.
  Clear();
  head = std::move(from->head);
  count = from->count;
  from->Clear();
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    if (caseMode == 0 || caseMode == 1) {
      line->sides[0].pattern.SetCaseMode(caseMode);
      line->sides[1].pattern.SetCaseMode(caseMode);
    }
    UpdateFlags(line->type);
  }
}

// Flags only ever rise; removing the last line of a type leaves its flag set.
void MapList::UpdateFlags(int type) {
  if (type != MapExclude) hasMapping = 1;
  if (type == MapOverlay || type == MapDollar) hasOverlay = 1;
  if (type == MapDollar) hasDollar = 1;
  if (type == MapMulti) hasMulti = 1;
}

// The slot is the count before the increment, so with three lines the new one gets slot 3 and
// becomes the head.
void MapList::Insert(const StrPtr* left, const StrPtr* right, int type) {
  auto line = std::make_unique<MapLine>(*left, *right, type, count);
  ++count;
  if (caseMode == 0 || caseMode == 1) {
    line->sides[0].pattern.SetCaseMode(caseMode);
    line->sides[1].pattern.SetCaseMode(caseMode);
  }
  line->next = std::move(head);
  head = std::move(line);
  UpdateFlags(type);
  DropCaches();
}

bool MapList::IsCovered(const MapPattern& left, const MapPattern& right,
                        int type, const StrPtr* leftText,
                        const StrPtr* rightText) {
  // Only the newest dedupeLookback lines (8 unless set) are examined, bounding the cost of each
  // InsertNoDup.
  int examined = 0;
  for (MapLine* line = head.get(); line && examined < dedupeLookback;
       line = line->next.get(), ++examined) {
    const MapPattern& l = line->sides[0].pattern;
    const MapPattern& r = line->sides[1].pattern;
    bool overlayLike = type == MapOverlay || type == MapDollar ||
                       line->type == MapOverlay || line->type == MapDollar;
    // When either line is an overlay or "$" line, only identical texts on both sides count as
    // covered.
    if (overlayLike) {
      if (l.Text() == *leftText && r.Text() == *rightText) return true;
      continue;
    }
    if (l.Covers(&left) && r.Covers(&right)) {
      // Under legacy overlay, an include covered by a "&" line turns that line into an include
      // instead of being added.
      if (legacyOverlay && line->type == MapMulti && type == MapInclude) {
        line->type = MapInclude;
      }
      return true;
    }
  }
  return false;
}

void MapList::InsertNoDup(const StrPtr* left, const StrPtr* right, int type) {
  MapPattern leftPattern(*left);
  MapPattern rightPattern(*right);
  if (IsCovered(leftPattern, rightPattern, type, left, right)) return;
  Insert(left, right, type);
}

void MapList::ReverseOrder() {
  if (!head) return;
  // With slots 2,1,0 from the head, h is 2 and each slot becomes h minus itself, giving 0,1,2 once
  // the links are flipped.
  int h = head->slot;
  std::unique_ptr<MapLine> reversed;
  while (head) {
    std::unique_ptr<MapLine> rest = std::move(head->next);
    head->slot = h - head->slot;
    head->next = std::move(reversed);
    reversed = std::move(head);
    head = std::move(rest);
  }
  head = std::move(reversed);
  DropCaches();
}

void MapList::Append(const MapList* from, int forward, int swapped) {
  // Lines inserted here go in front of the walk, so appending a list to
  // itself visits only its original lines.
  int remaining = from->count;
  // ReverseOrder below flips the whole list, lines present before the call included; with both
  // flags set each source line is inserted twice.
  for (MapLine* line = from->head.get(); line && remaining > 0;
       line = line->next.get(), --remaining) {
    const StrPtr& left = line->sides[0].pattern.Text();
    const StrPtr& right = line->sides[1].pattern.Text();
    if (forward) Insert(&left, &right, line->type);
    if (swapped) Insert(&right, &left, line->type);
  }
  ReverseOrder();
}

void MapList::Assign(const MapList* from) {
  // Without this guard Clear would empty the source before copying it.
  if (from == this) return;
  Clear();
  Append(from, 1, 0);
}

void MapList::InsertAt(const StrPtr* left, const StrPtr* right, int position,
                       int type) {
  Insert(left, right, type);
  if (position < 0) position = 0;
  if (position >= head->slot) return;
  std::unique_ptr<MapLine> line = std::move(head);
  head = std::move(line->next);
  MapLine* above = nullptr;
  for (MapLine* l = head.get(); l && l->slot >= position; l = l->next.get()) {
    ++l->slot;
    above = l;
  }
  line->slot = position;
  std::unique_ptr<MapLine>& link = above ? above->next : head;
  line->next = std::move(link);
  link = std::move(line);
}

void MapList::RemoveAt(int i) {
  if (!head) return;
  // i counts from the newest line, as IndexOf does, so it is turned into a slot; every line above
  // the target loses one slot on the way down.
  int target = count - 1 - i;
  if (target < 0 || target > head->slot) return;
  std::unique_ptr<MapLine>* link = &head;
  while (*link && (*link)->slot > target) {
    --(*link)->slot;
    link = &(*link)->next;
  }
  if (!*link || (*link)->slot != target) return;
  *link = std::move((*link)->next);
  --count;
  DropCaches();
}

// n counts from the head (newest); a negative or too large n gives nullptr.
MapLine* MapList::Nth(int n) const {
  if (n < 0) return nullptr;
  MapLine* line = head.get();
  while (line && n-- > 0) line = line->next.get();
  return line;
}

int MapList::Equal(const MapList* other) const {
  if (count != other->count) return 0;
  const MapLine* a = head.get();
  const MapLine* b = other->head.get();
  for (; a && b; a = a->next.get(), b = b->next.get()) {
    for (int side = 0; side < 2; ++side) {
      // Both sides compare in full order; line types take no part in equality.
      if (a->sides[side].pattern.Compare(&b->sides[side].pattern, 1)) {
        return 0;
      }
    }
  }
  return !a && !b;
}

int MapList::CountType(int type) const {
  int n = 0;
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    if (line->type == type) ++n;
  }
  return n;
}

std::unique_ptr<MapList> MapList::FilterType(int key, int replacement) const {
  auto result = std::make_unique<MapList>();
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    int type = line->type;
    if (type == key) {
      // A negative replacement drops matching lines, which DropType relies on; slots are
      // renumbered without gaps.
      if (replacement < 0) continue;
      type = replacement;
    }
    result->Insert(&line->sides[0].pattern.Text(),
                   &line->sides[1].pattern.Text(), type);
  }
  result->ReverseOrder();
  return result;
}

std::unique_ptr<MapList> MapList::Swapped() const {
  auto result = std::make_unique<MapList>();
  // Only the swapped copy is appended, so each line's sides are exchanged and order kept.
  result->Append(this, 0, 1);
  return result;
}

int MapList::HasWildcards() const {
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    if (line->sides[0].pattern.HasWildcards() ||
        line->sides[1].pattern.HasWildcards()) {
      return 1;
    }
  }
  return 0;
}

int MapList::IsSingleFixed() const {
  return count == 1 && !head->sides[0].pattern.HasWildcards() &&
         !head->sides[1].pattern.HasWildcards();
}

int MapList::ValidateTexts(const StrPtr* left, const StrPtr* right, Error* e) {
  MapPattern l(*left);
  MapPattern r(*right);
  return l.ValidatePair(&r, e);
}

int MapList::ValidateSide(int side, Error* e) const {
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    // Each side is validated alone; the first failing line stops the walk with 1.
    if (line->sides[side].pattern.ValidatePair(nullptr, e)) return 1;
  }
  return 0;
}

namespace {

uint32_t HashBytes(uint32_t h, const StrPtr& text) {
  for (int i = 0; i < text.Length(); ++i) {
    // Unsigned arithmetic wraps modulo 2^32.
    h = h * 293 + static_cast<unsigned char>(text[i]);
  }
  return h;
}

}  // namespace

int MapList::Checksum() const {
  uint32_t h = 0;
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    h = HashBytes(h, line->sides[0].pattern.Text());
    h = HashBytes(h, line->sides[1].pattern.Text());
    // For one line "a" -> "b" of type 0: 97, then 97*293+98 = 28519, then 28519*293 = 8356067,
    // plus 0; the result depends on line order.
    h = h * 293;
    h = h + static_cast<uint32_t>(line->type);
  }
  return static_cast<int>(h);
}

void MapList::Dump(const char* title, int oldestFirst) const {
  int reason = emptyReason ? emptyReason->SubCode() : 0;
  DebugSwitches::Print("map %s: %d items, joinError %d, emptyReason %d\n",
                       title, count, joinError, reason);
  // Pointers are gathered first so oldestFirst can index them from the end.
  std::vector<const MapLine*> lines;
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    lines.push_back(line);
  }
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const MapLine* line = oldestFirst ? lines[lines.size() - 1 - i] : lines[i];
    DebugSwitches::Print("\t%c %s -> %s\n", MapTypeChar(line->type),
                         line->sides[0].pattern.Text().Text(),
                         line->sides[1].pattern.Text().Text());
  }
}

namespace {

// Index just past the third "/" of the text (the depot or workspace name,
// which is never generalised), or the length when there are fewer.
int NamePartEnd(const StrPtr& text) {
  // For "//depot/main/x" the third "/" is at index 7, so 8 is returned.
  int slashes = 0;
  for (int i = 0; i < text.Length(); ++i) {
    if (text[i] == '/' && ++slashes == 3) return i + 1;
  }
  return text.Length();
}

StrBuf WithWildcard(const StrPtr& text, int cut, const char* wildcard) {
  StrBuf out;
  out.Append(text.Text(), cut);
  out << wildcard;
  return out;
}

}  // namespace

void MapList::InsertGeneralized(const StrPtr* left, const StrPtr* right,
                                int type) {
  int leftStop = NamePartEnd(*left);
  int rightStop = NamePartEnd(*right);
  int l = left->Length();
  int r = right->Length();
  int slashes = 0;
  // Walks back over the common ending of both texts, never into the name parts, counting its "/"
  // bytes.
  while (l > leftStop && r > rightStop &&
         MapBytesMatch(-1, (*left)[l - 1], (*right)[r - 1])) {
    --l;
    --r;
    if ((*left)[l] == '/') ++slashes;
  }
  bool common = l < left->Length();
  bool startsWithSlash = common && (*left)[l] == '/';
  // For "//a/x/b/c.txt" and "//d/y/b/c.txt" the common ending "/b/c.txt" has two slashes, its
  // leading "/" is kept, and seven bytes remain, so "//a/x/..." and "//d/y/..." are inserted.
  if (common && slashes > (startsWithSlash ? 1 : 0)) {
    bool dotBefore =
        (l > 0 && (*left)[l - 1] == '.') || (r > 0 && (*right)[r - 1] == '.');
    // A "." just before the common ending is kept in both prefixes.
    if (startsWithSlash) ++l, ++r;
    if (dotBefore) ++l, ++r;
    if (left->Length() - l > 3) {
      StrBuf a = WithWildcard(*left, l, "...");
      StrBuf b = WithWildcard(*right, r, "...");
      InsertNoDup(&a, &b, type);
      return;
    }
  } else {
    // A "*" never takes a "/": a common ending that starts with one
    // keeps it in both prefixes, so the line still maps the two paths.
    if (startsWithSlash) ++l, ++r;
    // A common ending of at most one byte is not worth a wildcard, so the texts go in unchanged;
    // otherwise "//a/x.c" and "//b/y.c" become "//a/x*" and "//b/y*".
    if (l >= left->Length() - 1) {
      InsertNoDup(left, right, type);
      return;
    }
    StrBuf a = WithWildcard(*left, l, "*");
    StrBuf b = WithWildcard(*right, r, "*");
    InsertNoDup(&a, &b, type);
    return;
  }
  InsertNoDup(left, right, type);
}

}  // namespace q9
