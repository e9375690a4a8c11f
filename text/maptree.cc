/*
 * Builds and searches the per-side lookup trees of a map list, and drives translation through
 * them. Lines are sorted by pattern order, or by a separate stream order, with a bounded merge
 * sort. TreeBuilder then links each side's sorted lines into a ternary tree (lower, equal, higher)
 * keyed on fixed pattern prefixes, and folds slot and "&" data up each subtree. MapTree::Find
 * walks that tree with a running prefix position and stops early once no subtree can beat the best
 * slot. Resolve, Translate and TranslateAll turn the candidates into results, and MapStrings
 * groups lines by fixed prefix.
 */
#include "text/maptree.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "support/configurables.h"
#include "support/msgdb.h"
#include "text/maplist.h"

namespace q9 {

namespace {

using LineOrder = std::function<int(const MapLine*, const MapLine*)>;

// A bottom-up merge sort: stable, and bounded whatever the comparison
// answers (pattern orders need not be consistent for hostile patterns).
void SortLines(std::vector<MapLine*>* lines, const LineOrder& order) {
  // Each pass merges runs of `width` into scratch over all of [0, n), so the swap leaves every
  // line in place; there are about log2(n) passes whatever `order` returns, and std::merge takes
  // from the left run on ties, which keeps the sort stable.
  size_t n = lines->size();
  std::vector<MapLine*> scratch(n);
  auto less = [&order](const MapLine* a, const MapLine* b) {
    return order(a, b) < 0;
  };
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n);
      size_t hi = std::min(lo + 2 * width, n);
      std::merge(lines->begin() + lo, lines->begin() + mid,
                 lines->begin() + mid, lines->begin() + hi,
                 scratch.begin() + lo, less);
    }
    lines->swap(scratch);
  }
}

int PrefixOrder(int side, const MapLine* a, const MapLine* b) {
  int d = a->Pattern(side).Compare(&b->Pattern(side), 0);
  // Equal patterns put the higher slot first, e.g. slots 4 and 9 sort as 9, 4.
  return d ? d : b->Slot() - a->Slot();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A stream text without its leading "%..." or digit component.
StrPtr StreamRemainder(const StrPtr& text) {
  // Drops a leading component that starts with '%' or a digit, keeping its slash: "%%1/a/..."
  // gives "/a/...", and a text with no slash gives an empty remainder.
  if (text.IsEmpty() || (text[0] != '%' && !IsDigit(text[0]))) return text;
  int i = 0;
  while (i < text.Length() && text[i] != '/') ++i;
  return StrPtr(text.Text() + i, text.Length() - i);
}

bool IsRestDots(const StrPtr& text, int i) {
  return text.Length() - i == 3 && text[i] == '.' && text[i + 1] == '.' &&
         text[i + 2] == '.';
}

// Called only for i below both lengths. At the first differing byte, a remainder ending in exactly
// "..." sorts first, then '*', then '/' (after other bytes on side 0, before them on side 1). With
// the tunable set, '.' sorts after other bytes, and anything else goes by signed byte value.
int StreamDifference(int side, const StrPtr& a, const StrPtr& b, int i) {
  if (IsRestDots(a, i)) return -1;
  if (IsRestDots(b, i)) return 1;
  if (a[i] == '*') return -1;
  if (b[i] == '*') return 1;
  int slash = side == 0 ? 1 : -1;
  if (a[i] == '/') return slash;
  if (b[i] == '/') return -slash;
  if (Configurables::Get("streamview.dots.low")) {
    if (a[i] == '.') return 1;
    if (b[i] == '.') return -1;
  }
  return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
}

int StreamOrder(int side, const MapLine* x, const MapLine* y) {
  StrPtr a = StreamRemainder(x->Pattern(side).Text());
  StrPtr b = StreamRemainder(y->Pattern(side).Text());
  // Identical remainders on side 1 keep ascending slot order. On side 0 they fall through to -1,
  // which they report in either order.
  if (side == 1 && a == b) return x->Slot() - y->Slot();
  int n = std::min(a.Length(), b.Length());
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return StreamDifference(side, a, b, i);
  }
  if (a.Length() < b.Length()) return -1;
  if (a.Length() > b.Length()) return 1;
  return side == 0 ? -1 : 0;
}

}  // namespace

std::vector<MapLine*> MapList::SortSide(int side, int streamOrder) {
  // Only the plain prefix order is cached per side; a stream-order sort always re-sorts and leaves
  // the cache alone.
  if (!streamOrder && sides[side].sortedValid) return sides[side].sorted;
  std::vector<MapLine*> lines;
  lines.reserve(count);
  for (MapLine* line = head.get(); line; line = line->next.get()) {
    lines.push_back(line);
  }
  if (streamOrder) {
    SortLines(&lines, [side](const MapLine* a, const MapLine* b) {
      return StreamOrder(side, a, b);
    });
    return lines;
  }
  SortLines(&lines, [side](const MapLine* a, const MapLine* b) {
    return PrefixOrder(side, a, b);
  });
  sides[side].sorted = lines;
  sides[side].sortedValid = true;
  return lines;
}

void MapList::BuildTree(int side) {
  std::vector<MapLine*> sorted = SortSide(side, 0);
  // The builder also stores the tree's depth, which ShallowerThan compares.
  sides[side].depth = MapTree::Build(sorted, side, &sides[side].root);
}

void MapList::EnsureTree(int side) {
  // A list with no lines leaves the root null, so its tree is rebuilt on every call; that is cheap
  // because it has no lines.
  if (!sides[side].root) BuildTree(side);
}

namespace {

// Tree building works through a stack of ranges instead of recursing, so
// that deeply nested prefixes cannot exhaust the call stack. Nodes are
// recorded in creation order with their parents; every descendant is
// created after its ancestors, so a backward pass aggregates subtrees.
class TreeBuilder {
 public:
  // Build pops ranges last-in first-out, so the higher range is built before the equal and lower
  // ranges, yet every node is still created after its parent.
  TreeBuilder(const std::vector<MapLine*>& sorted, int side)
      : sorted_(sorted), side_(side) {}

  int Build(MapLine** root);

 private:
  // Half-open indices into the sorted lines, plus the link that the range's subtree root is stored
  // through.
  struct Range {
    int first;
    int last;
    int parent;  // index into nodes_, -1 for the root
    MapLine** link;
  };
  // depth starts at 1 for a leaf and is raised by Aggregate.
  struct Node {
    MapLine* line;
    int parent;
    int depth;
  };

  MapLineSide& SideOf(MapLine* line) { return line->sides[side_]; }
  const MapPattern& PatternAt(int i) { return sorted_[i]->Pattern(side_); }
  int AddNode(MapLine* line, int parent, int commonLength);
  void BuildRange(const Range& range);
  void Split(const Range& range);
  void Chain(const Range& range);
  int Aggregate();

  const std::vector<MapLine*>& sorted_;
  int side_;
  std::vector<Range> pending_;
  std::vector<Node> nodes_;
};

int TreeBuilder::Build(MapLine** root) {
  *root = nullptr;
  pending_.push_back({0, static_cast<int>(sorted_.size()), -1, root});
  while (!pending_.empty()) {
    Range range = pending_.back();
    pending_.pop_back();
    BuildRange(range);
  }
  return Aggregate();
}

int TreeBuilder::AddNode(MapLine* line, int parent, int commonLength) {
  MapLineSide& s = SideOf(line);
  // These reset values stand for a subtree of one node: its own slot, and -1 in maxSlotNoAmp for a
  // multi line, so "&" lines never raise that maximum.
  s.lower = s.equal = s.higher = nullptr;
  s.maxSlot = line->Slot();
  s.maxSlotNoAmp = line->IsMulti() ? -1 : line->Slot();
  s.hasAmpBelow = 0;
  s.commonLength = commonLength;
  nodes_.push_back({line, parent, 1});
  return static_cast<int>(nodes_.size()) - 1;
}

void TreeBuilder::BuildRange(const Range& range) {
  *range.link = nullptr;
  if (range.first >= range.last) return;
  int m = PatternAt(range.first).PrefixLength();
  // The range is sorted, so if the first and last lines both extend the first line's fixed prefix,
  // the whole range is chained; otherwise it is split.
  if (range.last - range.first > 1 &&
      PatternAt(range.first).CommonPrefixLength(&PatternAt(range.last - 1)) !=
          m) {
    Split(range);
  } else {
    Chain(range);
  }
}

void TreeBuilder::Split(const Range& range) {
  // The node is the earliest line before mid whose whole fixed prefix is a prefix of the middle
  // line's, or the middle line itself. Lines from mid on that extend the node's prefix go into its
  // equal range [r+1, s), those before r into lower, and the rest into higher.
  int mid = range.first + (range.last - range.first) / 2;
  const MapPattern& middle = PatternAt(mid);
  int r = mid;
  for (int i = range.first; i < mid; ++i) {
    const MapPattern& p = PatternAt(i);
    if (p.CommonPrefixLength(&middle) == p.PrefixLength()) {
      r = i;
      break;
    }
  }
  const MapPattern& node = PatternAt(r);
  int s = mid;
  while (s < range.last && (s == r || node.CommonPrefixLength(&PatternAt(s)) ==
                                          node.PrefixLength())) {
    ++s;
  }
  MapLine* line = sorted_[r];
  // commonLength is how many prefix bytes this node shares with its parent; Find clips its matched
  // position to it when it descends.
  int common =
      range.parent < 0
          ? 0
          : node.CommonPrefixLength(&nodes_[range.parent].line->Pattern(side_));
  int index = AddNode(line, range.parent, common);
  *range.link = line;
  MapLineSide& links = SideOf(line);
  pending_.push_back({range.first, r, index, &links.lower});
  pending_.push_back({r + 1, s, index, &links.equal});
  pending_.push_back({s, range.last, index, &links.higher});
}

// q is the last line with the first line's prefix length. Lines first..q become a chain through
// equal links, each the parent of the next, and the remaining lines hang below the last of them.
// Each chained node gets the commonLength measured from the first line. Because at least one line
// is consumed, every range shrinks.
void TreeBuilder::Chain(const Range& range) {
  int m = PatternAt(range.first).PrefixLength();
  int q = range.first;
  for (int i = range.first; i < range.last; ++i) {
    if (PatternAt(i).PrefixLength() == m) q = i;
  }
  int common =
      range.parent < 0
          ? 0
          : PatternAt(range.first)
                .CommonPrefixLength(&nodes_[range.parent].line->Pattern(side_));
  MapLine** link = range.link;
  int parent = range.parent;
  for (int i = range.first; i <= q; ++i) {
    parent = AddNode(sorted_[i], parent, common);
    *link = sorted_[i];
    link = &SideOf(sorted_[i]).equal;
  }
  pending_.push_back({q + 1, range.last, parent, link});
}

// Walking nodes in reverse creation order visits each child before its parent, so a child's totals
// are final when they are folded up. For example, a leaf at depth 1 lifts its parent to 2 and its
// grandparent to 3.
int TreeBuilder::Aggregate() {
  int depth = 0;
  for (int i = static_cast<int>(nodes_.size()) - 1; i >= 0; --i) {
    const Node& node = nodes_[i];
    depth = std::max(depth, node.depth);
    if (node.parent < 0) continue;
    Node& up = nodes_[node.parent];
    up.depth = std::max(up.depth, node.depth + 1);
    MapLineSide& child = SideOf(node.line);
    MapLineSide& parent = SideOf(up.line);
    parent.maxSlot = std::max(parent.maxSlot, child.maxSlot);
    parent.maxSlotNoAmp = std::max(parent.maxSlotNoAmp, child.maxSlotNoAmp);
    if (node.line->IsMulti() || child.hasAmpBelow) parent.hasAmpBelow = 1;
  }
  return depth;
}

// maxSlot covers the node and its whole subtree, so with best 7, bestNoAmp 7 and a node holding
// maxSlot 5, maxSlotNoAmp 5 and no "&" below, nothing left on the path can win.
bool CanStop(const MapLine* node, const MapLineSide& s, int best,
             int bestNoAmp) {
  return s.maxSlot < best && !s.hasAmpBelow && !node->IsMulti() &&
         s.maxSlotNoAmp < bestNoAmp;
}

// The outcome of a search from its candidates (descending slot order).
MapLine* Resolve(const MapResults& candidates) {
  MapLine* highestMulti = nullptr;
  for (int i = 0; i < candidates.Count(); ++i) {
    MapLine* line = candidates.Line(i);
    if (line->IsMulti()) {
      if (!highestMulti) highestMulti = line;
      continue;
    }
    return line->IsExclude() ? highestMulti : line;
  }
  return highestMulti;
}

}  // namespace

int MapTree::Build(const std::vector<MapLine*>& sorted, int side,
                   MapLine** root) {
  TreeBuilder builder(sorted, side);
  return builder.Build(root);
}

MapLine* MapTree::Find(MapLine* root, int side, const StrPtr* path,
                       MapResults* collect) {
  if (!root) return nullptr;
  std::unique_ptr<MapResults> own;
  // If the tree holds "&" lines, a private collection is used even when the caller passes none, so
  // Resolve's rules still apply.
  if (!collect && (root->sides[side].hasAmpBelow || root->IsMulti())) {
    own = std::make_unique<MapResults>();
    collect = own.get();
  }
  int position = 0;
  int best = -1;
  int bestNoAmp = -1;
  MapLine* bestLine = nullptr;
  for (MapLine* node = root; node;) {
    const MapLineSide& s = node->sides[side];
    if (CanStop(node, s, best, bestNoAmp)) break;
    // position counts path bytes already matched against fixed prefixes; only the first
    // commonLength of them are shared with this node's prefix.
    position = std::min(position, s.commonLength);
    if (position < s.pattern.PrefixLength()) {
      // A nonzero answer means the path falls outside this node's prefix, and the search moves to
      // the lower or higher subtree without trying the node or its equal chain.
      int d = s.pattern.MatchPrefix(path, &position);
      if (d) {
        node = d < 0 ? s.lower : s.higher;
        continue;
      }
    }
    MapCaptures captures;
    // A full match is tried only for a slot above the best so far, unless candidates are being
    // collected, in which case lower-slot matches are gathered as well.
    if (node->slot > best && s.pattern.Match(path, &captures)) {
      bestLine = node;
      best = node->slot;
      if (collect) collect->AddSorted(node);
      if (!node->IsMulti()) bestNoAmp = std::max(bestNoAmp, node->slot);
    } else if (collect && node != bestLine && node->slot <= best &&
               s.pattern.Match(path, &captures)) {
      collect->AddSorted(node);
      if (!node->IsMulti()) bestNoAmp = std::max(bestNoAmp, node->slot);
    }
    node = s.equal;
  }
  // Without a collection, an exclusion at the best slot maps the path to nothing.
  if (!collect) return bestLine && bestLine->IsExclude() ? nullptr : bestLine;
  return Resolve(*collect);
}

int MapTree::CollectAll(MapLine* node, int side, MapResults* out) {
  int n = 0;
  std::vector<MapLine*> stack;
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    MapLine* line = stack.back();
    stack.pop_back();
    out->AddSorted(line);
    ++n;
    const MapLineSide& s = line->sides[side];
    // Pushing higher before lower pops lower first; the order of the results comes from AddSorted,
    // not from the walk.
    for (MapLine* child : {s.higher, s.equal, s.lower}) {
      if (child) stack.push_back(child);
    }
  }
  return n;
}

MapLine* MapList::FindLine(int side, const StrPtr* path) {
  EnsureTree(side);
  return MapTree::Find(sides[side].root, side, path, nullptr);
}

namespace {

// Expands the line's other side for a path its `side` pattern matches.
bool ExpandLine(const MapLine* line, int side, const StrPtr* from, StrBuf* to) {
  MapCaptures captures;
  // The search does not keep captures, so the line is matched again here to fill them for Expand.
  if (!line->Pattern(side).Match(from, &captures)) return false;
  line->Pattern(1 - side).Expand(from, to, &captures);
  if (DebugSwitches::Level(DebugMap) > 4) {
    DebugSwitches::Print("MapTrans: %s (%d) -> %s\n", from->Text(),
                         line->Slot(), to->Text());
  }
  return true;
}

}  // namespace

MapLine* MapList::Translate(int side, const StrPtr* from, StrBuf* to) {
  if (!head) return nullptr;
  MapLine* line = FindLine(side, from);
  if (!line || !ExpandLine(line, side, from, to)) return nullptr;
  return line;
}

std::unique_ptr<MapResults> MapList::TranslateAll(int side,
                                                  const StrPtr* from) {
  auto results = std::make_unique<MapResults>();
  if (!head) return results;
  EnsureTree(side);
  MapResults candidates;
  MapTree::Find(sides[side].root, side, from, &candidates);
  bool ordinaryUsed = false;
  // Candidates arrive in descending slot order. Every multi line above the first exclusion is
  // kept, but only the first ordinary one: slots 8 multi, 6, 4, 2 exclude give results for 8 and
  // 6.
  for (int i = 0; i < candidates.Count(); ++i) {
    MapLine* line = candidates.Line(i);
    if (line->IsExclude()) break;
    if (!line->IsMulti()) {
      if (ordinaryUsed) continue;
      ordinaryUsed = true;
    }
    StrBuf text;
    if (!ExpandLine(line, side, from, &text)) break;
    results->Add(line, text);
  }
  return results;
}

std::unique_ptr<MapStrings> MapList::MapStrings(int side) {
  // The class name is qualified because this member function of the same name hides it.
  auto strings = std::make_unique<q9::MapStrings>();
  bool debug = DebugSwitches::Level(DebugMap) > 2;
  const MapPattern* group = nullptr;
  int subdirs = 0;
  for (MapLine* line : SortSide(side, 0)) {
    if (line->IsExclude()) continue;
    const MapPattern& p = line->Pattern(side);
    int common = group ? group->CommonPrefixLength(&p) : 0;
    if (debug) {
      DebugSwitches::Print("MapStrings: %s match %d fixed %d\n",
                           p.Text().Text(), common, p.PrefixLength());
    }
    // Sorted lines whose prefix extends the current group's join that group, OR-ing in whether
    // they go below its prefix.
    if (group && common == group->PrefixLength()) {
      subdirs |= p.GoesDeeper(group->PrefixLength());
      continue;
    }
    // A group is emitted only when the new line's prefix is not a prefix of the group's; otherwise
    // the shorter new prefix replaces the group unemitted.
    if (group && common < p.PrefixLength()) strings->Add(subdirs, group);
    group = &p;
    subdirs = p.GoesDeeper(p.PrefixLength());
  }
  if (group) strings->Add(subdirs, group);
  if (debug) strings->Dump();
  return strings;
}

int MapList::ShallowerThan(MapList* other, int side) {
  // The address of the empty reason is compared against that message's entry, and this case
  // reports 0 without building either tree.
  if (emptyReason == &MsgDb::ExcessiveDotsJoin) return 0;
  EnsureTree(side);
  other->EnsureTree(side);
  return sides[side].depth < other->sides[side].depth ? 1 : 0;
}

void MapList::DumpTree(int side, const char* title) const {
  struct Item {
    const MapLine* line;
    int level;
    const char* marker;
  };
  DebugSwitches::Print("MapTree\n");
  std::vector<Item> stack;
  if (sides[side].root) stack.push_back({sides[side].root, 0, title});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const MapLineSide& s = item.line->sides[side];
    static const char kTabs[] = "\t\t\t\t\t\t\t\t";
    // kTabs holds eight tabs, so kTabs + (8 - tabs) prints exactly `tabs` of them; deeper levels
    // are capped at eight.
    int tabs = std::min(item.level, 8);
    DebugSwitches::Print(
        "%s%s %c%s <-> %s%s (maxslot %d (%d))\n", kTabs + (8 - tabs),
        item.marker, MapTypeChar(item.line->Type()), s.pattern.Text().Text(),
        item.line->Pattern(1 - side).Text().Text(),
        s.hasAmpBelow ? " (has &)" : "", s.maxSlot, s.maxSlotNoAmp);
    int level = item.level + 1;
    if (s.higher) stack.push_back({s.higher, level, ">>>"});
    if (s.equal) stack.push_back({s.equal, level, "==="});
    if (s.lower) stack.push_back({s.lower, level, "<<<"});
  }
}

void MapResults::AddSorted(MapLine* line) {
  // Inserting before the first lower slot keeps the entries in descending slot order, and a new
  // line goes after existing lines of equal slot.
  auto at = std::find_if(
      entries_.begin(), entries_.end(),
      [line](const Entry& e) { return e.line->Slot() < line->Slot(); });
  entries_.insert(at, Entry{line, StrBuf()});
}

void MapResults::Add(MapLine* line, const StrPtr& text) {
  entries_.push_back(Entry{line, StrBuf(text)});
}

void MapResults::Dump(const char* title) const {
  for (const Entry& e : entries_) {
    DebugSwitches::Print("%s %c%s <-> %s (slot %d)\n", title,
                         MapTypeChar(e.line->Type()),
                         e.line->Pattern(0).Text().Text(),
                         e.line->Pattern(1).Text().Text(), e.line->Slot());
  }
}

StrPtr MapStrings::Prefix(int i) const {
  const MapPattern* p = entries_[i].pattern;
  // The view covers only the fixed prefix and is not terminated there, which is why Dump prints it
  // with a length.
  return StrPtr(p->Text().Text(), p->PrefixLength());
}

void MapStrings::Dump() const {
  DebugSwitches::Print("strings for map:\n");
  for (int i = 0; i < Count(); ++i) {
    StrPtr prefix = Prefix(i);
    DebugSwitches::Print("\t-> %d: %.*s (%d)\n", i, prefix.Length(),
                         prefix.Text(), Subdirs(i));
  }
}

}  // namespace q9
