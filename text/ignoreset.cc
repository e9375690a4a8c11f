#include "text/ignoreset.h"

#include <algorithm>
#include <cstring>

namespace q9 {

namespace {

constexpr uint64_t kHashPrime = 0x100000001b3ULL;

uint64_t Step(uint64_t hash, char byte) {
  return (hash ^ static_cast<unsigned char>(StrPtr::FoldByte(byte))) *
         kHashPrime;
}

uint64_t Basis(IgnoreBlock::Probe probe) {
  return 0xcbf29ce484222325ULL ^ (probe * 0x9e3779b97f4a7c15ULL);
}

// The table slot of a probe that counts the bytes looked for.
int LengthSlot(IgnoreBlock::Probe probe) { return probe - IgnoreBlock::kStart; }

// A fixed piece of a pattern: a run of plain elements, which lies within
// one name of any path the pattern matches.
struct Piece {
  int begin;  // elements [begin, end)
  int end;
  IgnoreBlock::Probe probe;

  // Better pieces find fewer patterns that do not match: a whole name
  // first, then a name's beginning or end, then the longest bytes.
  int Rank() const {
    int kind = probe == IgnoreBlock::kName  ? 3
               : probe == IgnoreBlock::kRun ? 1
                                            : 2;
    return kind * 1000 + std::min(end - begin, 999);
  }
};

// The best piece of a matchable pattern of end elements, kind(i) the
// kind of element i (MapCharEnd at end), or none (end 0).
template <typename KindOf>
Piece BestPiece(int end, KindOf kind) {
  Piece best{0, 0, IgnoreBlock::kAlways};
  for (int i = 0; i < end;) {
    if (kind(i) != MapCharPlain) {
      ++i;
      continue;
    }
    int j = i;
    while (kind(j) == MapCharPlain) ++j;
    bool starts = i == 0 || kind(i - 1) == MapCharSlash;
    int after = kind(j);
    bool ends = after == MapCharEnd || after == MapCharSlash;
    IgnoreBlock::Probe probe = starts && ends ? IgnoreBlock::kName
                               : starts       ? IgnoreBlock::kStart
                               : ends         ? IgnoreBlock::kEnd
                                              : IgnoreBlock::kRun;
    Piece piece{i, j, probe};
    if (best.end == 0 || piece.Rank() > best.Rank()) best = piece;
    i = j;
  }
  return best;
}

// The elements [from, from + length) of piece that are looked for.
void Trim(const Piece& piece, int* from, int* length) {
  *length = piece.end - piece.begin;
  if (piece.probe != IgnoreBlock::kName) {
    *length = std::min(*length, IgnoreBlock::kMaxProbe);
  }
  *from = piece.probe == IgnoreBlock::kEnd ? piece.end - *length : piece.begin;
}

// Sets item's key from the bytes of piece looked for, at bytes.
void SetKey(const Piece& piece, const char* bytes, int length,
            IgnoreBlock::Item* item) {
  item->probe = piece.probe;
  item->key = IgnoreBlock::KeyOf(piece.probe, bytes, bytes + length);
  item->length = static_cast<unsigned char>(
      piece.probe == IgnoreBlock::kName ? 0 : length);
}

// What the set needs of a rule's pattern.
void FindKey(const MapPattern& pattern, IgnoreBlock::Item* item) {
  if (!pattern.IsMatchable()) {
    item->probe = IgnoreBlock::kNever;
    return;
  }
  Piece piece = BestPiece(pattern.End(),
                          [&pattern](int i) { return pattern.Char(i).kind; });
  item->probe = piece.probe;
  if (piece.end == 0) return;
  int from, length;
  Trim(piece, &from, &length);
  // Plain elements are one byte each, at the element's place; wildcards
  // before it are wider.
  int at = 0;
  for (int e = 0; e < from; ++e) {
    const MapPatternChar& c = pattern.Char(e);
    at += c.kind == MapCharPositional || c.kind == MapCharDots ? 3 : 1;
  }
  SetKey(piece, pattern.Text().Text() + at, length, item);
}

// FindKey for a text that is one name, neither empty nor with a wildcard.
void FindNameKey(const StrPtr& text, IgnoreBlock::Item* item) {
  SetKey({0, text.Length(), IgnoreBlock::kName}, text.Text(), text.Length(),
         item);
}

// FindKey for a text whose only wildcards are a few "*" (no "...", no
// "%"), every element of which is one byte.
void FindStarsKey(const StrPtr& text, IgnoreBlock::Item* item) {
  const char* bytes = text.Text();
  int end = text.Length();
  Piece piece = BestPiece(end, [bytes, end](int i) {
    return i == end          ? MapCharEnd
           : bytes[i] == '*' ? MapCharStar
           : bytes[i] == '/' ? MapCharSlash
                             : MapCharPlain;
  });
  item->probe = piece.probe;
  if (piece.end == 0) return;
  int from, length;
  Trim(piece, &from, &length);
  SetKey(piece, bytes + from, length, item);
}

}  // namespace

uint64_t IgnoreBlock::KeyOf(Probe probe, const char* begin, const char* end) {
  uint64_t hash = Basis(probe);
  for (const char* p = begin; p < end; ++p) hash = Step(hash, *p);
  return hash;
}

IgnoreBlock::IgnoreBlock(const IgnoreFile* levelFile) : level(levelFile) {}

IgnoreBlock::~IgnoreBlock() = default;

void IgnoreBlock::Add(const StrPtr& text, int keep,
                      IgnorePattern::Marker marker, bool whole) {
  Item item;
  item.keep = keep != 0;
  item.whole = whole;
  item.marker = marker;
  item.textAt = static_cast<int>(texts.size());
  item.textLength = text.Length();
  texts.append(text.Text(), text.Length());
  if (marker == IgnorePattern::kRule) {
    scratch.Set(text);
    FindKey(scratch, &item);
  }
  Append(item, 1);
}

void IgnoreBlock::KeepFileText(StrBuf* text) {
  // A short file's text, read into a buffer made for a long one, is kept
  // at its own size: a walk may hold a file at every level.
  if (text->Size() > 2 * text->Length() + 64) {
    fileText.Set(*text);
  } else {
    fileText = std::move(*text);
  }
  text->Clear();
}

void IgnoreBlock::AddLine(int lineNumber, int at, int length, const Form* forms,
                          int count, bool name) {
  Item item;
  item.marker = IgnorePattern::kLineMarker;
  item.whole = false;
  item.textAt = at;
  item.textLength = length;
  const char* line = fileText.Text() + at;
  item.keep = line[0] == '!';
  item.bodyAt = item.keep ? 1 : 0;
  StrPtr body(line + item.bodyAt, length - item.bodyAt);
  if (name) {
    FindNameKey(body, &item);
  } else {
    FindStarsKey(body, &item);
  }
  item.forms = static_cast<unsigned char>(count);
  for (int k = 0; k < count; ++k) {
    item.shapes |= (forms[k].lead | forms[k].tail << 2) << (4 * k);
  }
  Append(item, 1 + count);
  items.back().lineOrMarker = lineNumber;
}

// Appends item, the count records from the next on.
void IgnoreBlock::Append(Item item, int count) {
  item.first = records;
  if (item.marker == IgnorePattern::kLineMarker) {
    item.lineOrMarker = records;
  } else if (!items.empty()) {
    item.lineOrMarker = items.back().LineMarker();
  }
  if (item.marker == IgnorePattern::kFileMarker) fileMarker = records;
  items.push_back(item);
  records += count;
}

void IgnoreBlock::Reserve(int more) { items.reserve(items.size() + more); }

std::unique_ptr<IgnoreBlock> IgnoreBlock::CopyFor(
    const IgnoreFile* levelFile) const {
  // What a record needs is of its text alone, not of the level.
  auto copy = std::make_unique<IgnoreBlock>(levelFile);
  copy->fileMarker = fileMarker;
  copy->records = records;
  copy->items = items;
  copy->texts = texts;
  copy->fileText = fileText;
  return copy;
}

const IgnoreBlock::Item& IgnoreBlock::ItemOf(int i) const {
  auto after = std::upper_bound(
      items.begin(), items.end(), i,
      [](int record, const Item& item) { return record < item.first; });
  return after[-1];
}

int IgnoreBlock::LineMarkerOf(int i) const { return ItemOf(i).LineMarker(); }

std::unique_ptr<IgnorePattern> IgnoreBlock::Make(int i) const {
  const Item& item = ItemOf(i);
  if (item.forms == 0) {
    const char* text = texts.data() + item.textAt;
    bool below = item.marker == IgnorePattern::kFileMarker || !item.whole;
    return std::make_unique<IgnorePattern>(StrPtr(text, item.textLength),
                                           item.keep, below ? level : nullptr,
                                           item.marker);
  }
  const char* text = fileText.Text() + item.textAt;
  if (i == item.first) {
    // A line's marker reads over the path.
    StrBuf shown;
    shown << "#LINE " << item.lineOrMarker << ":";
    shown.Append(text, item.textLength);
    return std::make_unique<IgnorePattern>(shown, 0, nullptr,
                                           IgnorePattern::kLineMarker);
  }
  int shape = item.shapes >> (4 * (i - item.first - 1)) & 15;
  Lead lead = static_cast<Lead>(shape & 3);
  Tail tail = static_cast<Tail>(shape >> 2);
  int stemAt = item.bodyAt + (lead == kLeadDots ? 1 : 0);
  StrBuf shown;
  if (lead != kNoLead) shown << (lead == kLeadDots ? "..." : ".../");
  shown.Append(text + stemAt, item.textLength - stemAt);
  if (tail != kNoTail) shown << (tail == kTailDots ? "..." : "/...");
  return std::make_unique<IgnorePattern>(shown, item.keep, level,
                                         IgnorePattern::kRule);
}

const IgnorePattern* IgnoreBlock::At(int i) const {
  if (made.size() < static_cast<size_t>(records)) made.resize(records);
  std::unique_ptr<IgnorePattern>& pattern = made[i];
  if (!pattern) pattern = Make(i);
  return pattern.get();
}

IgnoreSet::IgnoreSet() = default;
IgnoreSet::~IgnoreSet() = default;

void IgnoreSet::Push(const IgnoreBlock& block, int entry, int levelLength) {
  int place = static_cast<int>(blocks.size());
  blocks.push_back({&block, entry, levelLength});
  Grow(entries.size() + block.Items());
  for (int g = 0; g < block.Items(); ++g) {
    const IgnoreBlock::Item& item = block.ItemAt(g);
    if (item.probe == IgnoreBlock::kMarker || item.probe == IgnoreBlock::kNever)
      continue;
    int first = item.FirstPattern();
    int count = item.Patterns();
    for (int k = 0; item.keep && k < count; ++k) {
      keeps.push_back({place, first + k});
    }
    if (item.probe == IgnoreBlock::kAlways) {
      for (int k = 0; k < count; ++k) always.push_back({place, first + k});
      continue;
    }
    Keyed* newest = entries.empty() ? nullptr : &entries.back();
    if (newest && newest->key == item.key && newest->ref.block == place &&
        newest->ref.index + newest->count == first) {
      newest->count +=
          count;  // the patterns of a rule line often share a piece
    } else {
      Enter(item.key, {place, first}, count);
    }
    if (item.probe == IgnoreBlock::kName) {
      names += count;
    } else {
      lengths[LengthSlot(item.probe)][item.length] += count;
    }
  }
  lines += block.Count();
  // The block's patterns are matched below its level: only the names of
  // the directory below it are looked up again.
  ForgetNamesAfter(levelLength + 1);
}

void IgnoreSet::PopDeeperThan(int levelLength) {
  while (!blocks.empty() && blocks.back().levelLength > levelLength) {
    int place = static_cast<int>(blocks.size()) - 1;
    const IgnoreBlock& block = *blocks.back().block;
    for (int g = block.Items() - 1; g >= 0; --g) {
      const IgnoreBlock::Item& item = block.ItemAt(g);
      if (item.probe == IgnoreBlock::kMarker ||
          item.probe == IgnoreBlock::kNever ||
          item.probe == IgnoreBlock::kAlways)
        continue;
      int count = item.Patterns();
      // The block's entries are the newest: each heads its bucket, and
      // holds the whole of an item's patterns.
      Keyed& newest = entries.back();
      newest.count -= count;
      if (newest.count == 0) {
        buckets[BucketOf(newest.key)] = newest.next;
        entries.pop_back();
      }
      if (item.probe == IgnoreBlock::kName) {
        names -= count;
      } else {
        lengths[LengthSlot(item.probe)][item.length] -= count;
      }
    }
    while (!always.empty() && always.back().block == place) always.pop_back();
    while (!keeps.empty() && keeps.back().block == place) keeps.pop_back();
    lines -= block.Count();
    blocks.pop_back();
    ForgetFoundOf(place);
  }
}

int IgnoreSet::DeepestLevel() const {
  return blocks.empty() ? 0 : std::max(blocks.back().levelLength, 0);
}

int IgnoreSet::Files() const {
  int files = 0;
  for (const Placed& placed : blocks) files += placed.entry >= 0;
  return files;
}

bool IgnoreSet::EntriesBelow(int count) const {
  for (const Placed& placed : blocks) {
    if (placed.entry >= count) return false;
  }
  return true;
}

void IgnoreSet::List(std::vector<const IgnorePattern*>* out) const {
  std::vector<int> order(blocks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return Before(Ref{a, 0}, Ref{b, 0});
  });
  for (int place : order) {
    const IgnoreBlock& block = *blocks[place].block;
    for (int i = 0; i < block.Count(); ++i) out->push_back(block.At(i));
  }
}

// The list's order: the defaults, then by the setting's entries, a name's
// files deepest first, then by place in the file.
bool IgnoreSet::Before(const Ref& a, const Ref& b) const {
  const Placed& x = blocks[a.block];
  const Placed& y = blocks[b.block];
  if (x.entry != y.entry) return x.entry < y.entry;
  if (x.levelLength != y.levelLength) return x.levelLength > y.levelLength;
  if (a.block != b.block) return a.block < b.block;
  return a.index < b.index;
}

const IgnorePattern* IgnoreSet::Pattern(const Ref& ref) const {
  return blocks[ref.block].block->At(ref.index);
}

size_t IgnoreSet::BucketOf(uint64_t key) const {
  return (key ^ (key >> 29)) & (buckets.size() - 1);
}

// Makes room for at least count entries, a bucket each.
void IgnoreSet::Grow(size_t count) {
  if (count <= buckets.size()) return;
  size_t size = std::max<size_t>(64, buckets.size());
  while (size < count) size *= 2;
  // The entries are chained again oldest first.
  buckets.assign(size, -1);
  entries.reserve(size);
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) Chain(i);
}

void IgnoreSet::Enter(uint64_t key, Ref ref, int count) {
  entries.push_back({key, ref, count, -1});
  Chain(static_cast<int>(entries.size()) - 1);
}

void IgnoreSet::Chain(int entry) {
  int& head = buckets[BucketOf(entries[entry].key)];
  entries[entry].next = head;
  head = entry;
}

void IgnoreSet::LookUp(uint64_t key, std::vector<Ref>* found) const {
  if (buckets.empty()) return;
  for (int at = buckets[BucketOf(key)]; at >= 0; at = entries[at].next) {
    const Keyed& entry = entries[at];
    if (entry.key != key) continue;
    for (int k = 0; k < entry.count; ++k) {
      found->push_back({entry.ref.block, entry.ref.index + k});
    }
  }
}

// Looks one name of a path up: as a whole, by its beginning and end, and
// by the bytes from each of its places, for the lengths in the table.
void IgnoreSet::LookUpName(const char* begin, const char* end,
                           std::vector<Ref>* found) const {
  if (begin == end) return;
  int length = static_cast<int>(end - begin);
  int most = std::min(length, IgnoreBlock::kMaxProbe);
  if (names > 0) {
    LookUp(IgnoreBlock::KeyOf(IgnoreBlock::kName, begin, end), found);
  }
  const auto& starts = lengths[LengthSlot(IgnoreBlock::kStart)];
  const auto& ends = lengths[LengthSlot(IgnoreBlock::kEnd)];
  const auto& runs = lengths[LengthSlot(IgnoreBlock::kRun)];
  uint64_t hash = Basis(IgnoreBlock::kStart);
  for (int k = 1; k <= most; ++k) {
    hash = Step(hash, begin[k - 1]);
    if (starts[k]) LookUp(hash, found);
  }
  for (int k = 1; k <= most; ++k) {
    if (ends[k]) {
      LookUp(IgnoreBlock::KeyOf(IgnoreBlock::kEnd, end - k, end), found);
    }
  }
  int longestRun = 0;
  for (int k = 1; k <= most; ++k) {
    if (runs[k]) longestRun = k;
  }
  for (const char* at = begin; longestRun > 0 && at < end; ++at) {
    hash = Basis(IgnoreBlock::kRun);
    int room = std::min(static_cast<int>(end - at), longestRun);
    for (int k = 1; k <= room; ++k) {
      hash = Step(hash, at[k - 1]);
      if (runs[k]) LookUp(hash, found);
    }
  }
}

// Forgets what the names of the directory looked up last found from the
// name that ends after position on.
void IgnoreSet::ForgetNamesAfter(int position) {
  while (!dirNames.empty() && dirNames.back().first > position) {
    dirNames.pop_back();
  }
  dirFound.resize(dirNames.empty() ? 0 : dirNames.back().second);
}

// Forgets what the names of the directory looked up last found from the
// first name that found a pattern of the block at place or after it.
void IgnoreSet::ForgetFoundOf(int place) {
  size_t first = 0;
  while (first < dirFound.size() && dirFound[first].block < place) ++first;
  while (!dirNames.empty() &&
         static_cast<size_t>(dirNames.back().second) > first) {
    dirNames.pop_back();
  }
  dirFound.resize(dirNames.empty() ? 0 : dirNames.back().second);
}

// Looks up the names of dir (which ends with "/"), keeping what the names
// it shares with the directory looked up last found.
void IgnoreSet::NamesOfDirectory(const StrPtr& dir) {
  int shorter = std::min(dir.Length(), lookedUpDir.Length());
  int common = shorter;
  if (std::memcmp(dir.Text(), lookedUpDir.Text(), shorter) != 0) {
    common = 0;
    while (dir[common] == lookedUpDir[common]) ++common;
  }
  ForgetNamesAfter(common);
  int kept = dirNames.empty() ? 0 : dirNames.back().first;
  const char* text = dir.Text();
  for (int from = kept; from < dir.Length();) {
    const char* slash = static_cast<const char*>(
        std::memchr(text + from, '/', dir.Length() - from));
    int stop = static_cast<int>(slash - text);
    LookUpName(text + from, slash, &dirFound);
    from = stop + 1;
    dirNames.push_back({from, static_cast<int>(dirFound.size())});
  }
  lookedUpDir.Set(dir);
}

IgnoreSet::Decision IgnoreSet::Decide(const StrPtr& path, bool isDir) {
  const char* text = path.Text();
  const char* end = text + path.Length();
  const char* name = end;
  while (name > text && name[-1] != '/') --name;
  NamesOfDirectory(StrPtr(text, static_cast<int>(name - text)));
  candidates = dirFound;
  LookUpName(name, end, &candidates);
  candidates.insert(candidates.end(), always.begin(), always.end());
  if (isDir) candidates.insert(candidates.end(), keeps.begin(), keeps.end());
  auto before = [this](const Ref& a, const Ref& b) { return Before(a, b); };
  std::sort(candidates.begin(), candidates.end(), before);
  Decision decision;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Ref& ref = candidates[i];
    if (i > 0 && !before(candidates[i - 1], ref)) continue;  // found twice
    const IgnorePattern* pattern = Pattern(ref);
    StrPtr part;
    if (!pattern->PartTested(path, &part)) continue;
    if (!pattern->MatchesPath(&part) &&
        !(isDir && pattern->keep && pattern->MatchesAnExtension(&part))) {
      continue;
    }
    const IgnoreBlock& block = *blocks[ref.block].block;
    decision.deciding = pattern;
    int fileMarker = block.FileMarker();
    if (fileMarker >= 0 && fileMarker < ref.index) {
      decision.fileMarker = block.At(fileMarker);
    }
    int lineMarker = block.LineMarkerOf(ref.index);
    if (lineMarker >= 0) decision.lineMarker = block.At(lineMarker);
    break;
  }
  return decision;
}

}  // namespace q9
