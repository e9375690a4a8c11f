// VVarTree (AVL), StrArrVTree, StrBufTree, StrBufTreeIdx and their iterator.
#include "support/vvartree.h"

#include <algorithm>
#include <new>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdb.h"

namespace q9 {

namespace {

// A null child counts as height 0, so a node with no children gets height 1 and balance 0 from
// UpdateNode.
int HeightOf(const VVarTreeNode* node) { return node ? node->height : 0; }

// Recomputes a node's height and balance from its children.
void UpdateNode(VVarTreeNode* node) {
  int left = HeightOf(node->left);
  int right = HeightOf(node->right);
  node->height = 1 + std::max(left, right);
  // Positive balance means the left side is taller; Rotate chooses its direction from this sign.
  node->balance = left - right;
}

VVarTreeNode* Leftmost(VVarTreeNode* node) {
  while (node && node->left) node = node->left;
  return node;
}

VVarTreeNode* Rightmost(VVarTreeNode* node) {
  while (node && node->right) node = node->right;
  return node;
}

}  // namespace

// --- VVarTree: virtual defaults ---------------------------------------------

VVarTree::VVarTree() = default;

// Nodes are deleted here without FreeValue, because a virtual call from the base destructor would
// not reach the subclass; StrArrVTree's destructor calls Clear first for this reason.
VVarTree::~VVarTree() { DeleteNodes(root_); }

// The default lets every insert through; an override may refuse and report through e.
bool VVarTree::AllowInsert(Error*) { return true; }

// Insert calls this only when the stored pointer differs from the value given, so the old value is
// never freed before the new one has been cloned from it.
void* VVarTree::ReplaceStored(void* stored, const void* value) {
  FreeValue(stored);
  return CloneValue(value);
}

void VVarTree::PrintValue(const void* value) const {
  StrBuf text;
  FormatValue(value, text);
  DebugSwitches::Print("%s\n", text.Text());
}

// --- VVarTree: search -------------------------------------------------------

VVarTreeNode* VVarTree::Search(const void* key, VVarTreeNode** last,
                               int* lastOrder) const {
  // Descends from the root and records the last node visited and the final order, so that Insert
  // can hang a new node there without a second search.
  VVarTreeNode* node = root_;
  VVarTreeNode* visited = nullptr;
  int order = 0;
  while (node) {
    visited = node;
    order = CompareValues(key, node->value);
    if (order == 0) break;
    node = order < 0 ? node->left : node->right;
  }
  if (last) *last = visited;
  if (lastOrder) *lastOrder = order;
  // A node is returned only when the reversed compare also gives 0; otherwise the caller gets no
  // match but still receives last and lastOrder.
  if (node && CompareValues(node->value, key) == 0) return node;
  return nullptr;
}

void* VVarTree::Find(const void* key) const {
  VVarTreeNode* node = Search(key, nullptr);
  return node ? node->value : nullptr;
}

VVarTreeNode* VVarTree::FindNode(const void* key) const {
  return Search(key, nullptr);
}

// On a miss this is the last node visited, which is either the greatest value below the key or the
// least value above it; an empty tree gives null.
VVarTreeNode* VVarTree::FindNearest(const void* key) const {
  VVarTreeNode* last = nullptr;
  VVarTreeNode* node = Search(key, &last);
  return node ? node : last;
}

// --- VVarTree: insertion and removal -----------------------------------------

void* VVarTree::Insert(const void* value, Error* e, int mode) {
  // AllowInsert is asked first, even when an equal value already exists.
  if (!AllowInsert(e)) return nullptr;
  VVarTreeNode* parent = nullptr;
  int order = 0;
  if (VVarTreeNode* equal = Search(value, &parent, &order)) {
    // kInsertOnly never touches an existing value, kReplaceOnly never adds a node, and any other
    // mode does both.
    if (mode == kInsertOnly) return nullptr;
    if (equal->value != value)
      equal->value = ReplaceStored(equal->value, value);
    return equal->value;
  }
  if (mode == kReplaceOnly) return nullptr;
  return Attach(value, parent, order, e);
}

// Hangs a new node holding a clone of value below parent, on the side
// that order says, and rebalances.
void* VVarTree::Attach(const void* value, VVarTreeNode* parent, int order,
                       Error* e) {
  // A spare node arrives reset by Take, so no stale links or value remain in it.
  VVarTreeNode* node = spares_.Take();
  try {
    if (!node) node = new VVarTreeNode;
    node->value = CloneValue(value);
  } catch (const std::bad_alloc&) {
    // A failure in new or in CloneValue leaves the tree unchanged and returns a taken node to the
    // spares.
    if (node) spares_.Put(node);
    if (e) e->Set(MsgDb::RequestTooLarge);
    return nullptr;
  }
  node->tree = this;
  node->parent = parent;
  // Search visits no node only when the tree is empty, so a null parent means the new node becomes
  // the root.
  if (!parent) {
    root_ = node;
  } else if (order < 0) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  ++count_;
  // Rebalance does nothing for a null parent, which is the case for a new root.
  Rebalance(parent);
  return node->value;
}

// Unlike Insert, an existing value is returned without asking AllowInsert and is never replaced.
void* VVarTree::FindOrInsert(const void* value, Error* e) {
  VVarTreeNode* parent = nullptr;
  int order = 0;
  if (VVarTreeNode* equal = Search(value, &parent, &order)) return equal->value;
  if (!AllowInsert(e)) return nullptr;
  return Attach(value, parent, order, e);
}

bool VVarTree::Remove(const void* key) {
  VVarTreeNode* node = Search(key, nullptr);
  if (!node) return false;
  RemoveNode(node);
  return true;
}

void* VVarTree::PopFirst() {
  VVarTreeNode* first = FirstNode();
  if (!first) return nullptr;
  // The value is cloned first because RemoveNode frees the stored one; the caller receives the
  // copy, and an empty tree gives null.
  void* copy = CloneValue(first->value);
  RemoveNode(first);
  return copy;
}

// Puts `with` (may be null) where `node` hangs from its parent.
void VVarTree::Replace(VVarTreeNode* node, VVarTreeNode* with) {
  // Only the parent's link and with's parent pointer change; the children of node and of with are
  // left as they are.
  VVarTreeNode* parent = node->parent;
  if (!parent) {
    root_ = with;
  } else if (parent->left == node) {
    parent->left = with;
  } else {
    parent->right = with;
  }
  if (with) with->parent = parent;
}

void VVarTree::RemoveNode(VVarTreeNode* node) {
  // Moving the cursor on first lets a walk with NextFromCursor go on past the removed node.
  if (cursor_ == node) cursor_ = NextNode(node);
  VVarTreeNode* start;
  if (node->left && node->right) {
    // The in-order successor takes the node's place, height and balance;
    // the update then starts where the successor was taken from.
    VVarTreeNode* successor = Leftmost(node->right);
    // When the successor is the node's own right child, the subtree that loses height is the
    // successor's new right side, so the update starts at the successor itself. Otherwise it
    // starts at the parent whose left side lost the successor.
    start = successor->parent == node ? successor : successor->parent;
    // The successor, found by Leftmost, has no left child, so its right child simply takes its
    // place.
    Replace(successor, successor->right);
    successor->left = node->left;
    successor->right = node->right;
    if (successor->left) successor->left->parent = successor;
    if (successor->right) successor->right->parent = successor;
    Replace(node, successor);
    // The copied height is the "before" value that Rebalance compares against at this point, so
    // the walk continues only if the height really changed.
    successor->height = node->height;
    successor->balance = node->balance;
  } else {
    start = node->parent;
    Replace(node, node->left ? node->left : node->right);
  }
  FreeValue(node->value);
  // The node becomes a spare, or is deleted when the spare list is full.
  spares_.Put(node);
  --count_;
  Rebalance(start);
}

// Walks from `from` to the root, updating heights and rotating every node
// that has become unbalanced; stops once a subtree's height is unchanged,
// since nothing above it can then have changed.
void VVarTree::Rebalance(VVarTreeNode* from) {
  for (VVarTreeNode* node = from; node;) {
    int before = node->height;
    UpdateNode(node);
    VVarTreeNode* top = node;
    // Example: inserting below a leaf raises that leaf's height from 1 to 2, so the walk goes on.
    // If the grandparent reaches balance 2, the rotation gives it a top with its old height, and
    // the walk stops.
    if (node->balance > 1 || node->balance < -1) top = Rotate(node);
    if (top->height == before) return;
    node = top->parent;
  }
}

VVarTreeNode* VVarTree::Rotate(VVarTreeNode* node) {
  // A child leaning against the node's lean needs a double rotation. Example: node balance -2 and
  // right child balance +1: the child is rotated right, then the node left.
  if (node->balance < -1) {
    if (node->right->balance > 0) RotateRight(node->right);
    return RotateLeft(node);
  }
  if (node->left->balance < 0) RotateLeft(node->left);
  return RotateRight(node);
}

VVarTreeNode* VVarTree::RotateLeft(VVarTreeNode* node) {
  VVarTreeNode* right = node->right;
  node->right = right->left;
  if (right->left) right->left->parent = node;
  Replace(node, right);
  right->left = node;
  node->parent = right;
  // The node is updated before its new parent, because the parent's height depends on it.
  UpdateNode(node);
  UpdateNode(right);
  return right;
}

VVarTreeNode* VVarTree::RotateRight(VVarTreeNode* node) {
  VVarTreeNode* left = node->left;
  node->left = left->right;
  if (left->right) left->right->parent = node;
  Replace(node, left);
  left->right = node;
  node->parent = left;
  UpdateNode(node);
  UpdateNode(left);
  return left;
}

// Post-order, so no node is deleted before its children; the recursion depth is the tree height.
void VVarTree::DeleteNodes(VVarTreeNode* node) {
  if (!node) return;
  DeleteNodes(node->left);
  DeleteNodes(node->right);
  delete node;
}

void VVarTree::RecycleNodes(VVarTreeNode* node) {
  if (!node) return;
  RecycleNodes(node->left);
  RecycleNodes(node->right);
  // Each value is freed through the subclass, and each node becomes a spare or, beyond kMaxSpares,
  // is deleted.
  FreeValue(node->value);
  spares_.Put(node);
}

void VVarTree::Clear() {
  VVarTreeNode* root = root_;
  // The tree is emptied before any value is freed, so FreeValue calls never see a half-freed tree.
  root_ = cursor_ = nullptr;
  count_ = 0;
  RecycleNodes(root);
}

// --- VVarTree: spare nodes --------------------------------------------------

VVarTree::SpareNodes::~SpareNodes() {
  while (VVarTreeNode* node = Take()) delete node;
}

VVarTreeNode* VVarTree::SpareNodes::Take() {
  VVarTreeNode* node = first_;
  if (!node) return nullptr;
  // Spares form a singly linked list through the parent field; first_ is the head.
  first_ = node->parent;
  --count_;
  *node = VVarTreeNode();
  return node;
}

void VVarTree::SpareNodes::Put(VVarTreeNode* node) {
  // At most kMaxSpares nodes are kept; any more are deleted at once.
  if (count_ >= kMaxSpares) {
    delete node;
    return;
  }
  node->parent = first_;
  first_ = node;
  ++count_;
}

// --- VVarTree: walking ------------------------------------------------------

VVarTreeNode* VVarTree::FirstNode() const { return Leftmost(root_); }

VVarTreeNode* VVarTree::LastNode() const { return Rightmost(root_); }

// This uses node links alone and no tree state: it takes the leftmost node of the right subtree,
// or otherwise climbs while coming up from a right child. It returns null after the last node.
VVarTreeNode* VVarTree::NextNode(const VVarTreeNode* node) {
  if (!node) return nullptr;
  if (node->right) return Leftmost(node->right);
  while (node->parent && node->parent->right == node) node = node->parent;
  return node->parent;
}

// Mirror of NextNode; null before the first node.
VVarTreeNode* VVarTree::PreviousNode(const VVarTreeNode* node) {
  if (!node) return nullptr;
  if (node->left) return Rightmost(node->left);
  while (node->parent && node->parent->left == node) node = node->parent;
  return node->parent;
}

void VVarTree::SetCursor(const void* key) {
  if (!key) {
    cursor_ = FirstNode();
    return;
  }
  // Lower bound: the leftmost node whose value is not less than the key.
  cursor_ = nullptr;
  for (VVarTreeNode* node = root_; node;) {
    // Example: for values 10, 20 and 30, key 25 leaves the cursor at 30, key 20 at 20, and key 35
    // at null.
    if (CompareValues(node->value, key) >= 0) {
      cursor_ = node;
      node = node->left;
    } else {
      node = node->right;
    }
  }
}

void* VVarTree::NextFromCursor() {
  if (!cursor_) return nullptr;
  // Returns the current value and then advances, so each call yields the next value in order until
  // null.
  void* value = cursor_->value;
  cursor_ = NextNode(cursor_);
  return value;
}

// --- VVarTree: checks -------------------------------------------------------

void VVarTree::DumpNode(const VVarTreeNode* node, int depth) const {
  // The right side is printed first, so the output runs from greatest to least, indented two
  // spaces per level. Each child's parent link is checked on the way.
  if (node->right) {
    if (node->right->parent != node) DebugSwitches::Print("ORPHANED NODE!\n");
    DumpNode(node->right, depth + 1);
  }
  DebugSwitches::Print("%*s", 2 * depth, "");
  PrintValue(node->value);
  if (node->left) {
    if (node->left->parent != node) DebugSwitches::Print("ORPHANED NODE!\n");
    DumpNode(node->left, depth + 1);
  }
}

void VVarTree::Dump() const {
  if (root_) DumpNode(root_, 0);
}

int VVarTree::SelfCheck() const {
  int problems = 0;
  int seen = 0;
  const VVarTreeNode* previous = nullptr;
  for (const VVarTreeNode* node = FirstNode(); node; node = NextNode(node)) {
    ++seen;
    // Equal neighbours also count as a problem, since the order must be strict.
    if (previous && CompareValues(previous->value, node->value) >= 0) {
      ++problems;
      DebugSwitches::Print("Nodes are out of order!\n");
      PrintValue(previous->value);
      PrintValue(node->value);
    }
    previous = node;
  }
  if (seen != count_) {
    ++problems;
    DebugSwitches::Print("Expected %d nodes, but only saw %d!\n", count_, seen);
    Dump();
  }
  // Counts the problems found: order faults plus one for a node count that differs from count_; 0
  // means both checks passed.
  return problems;
}

// --- StrTreeKey and StrArrVTree ---------------------------------------------

namespace {

// What a recycled key may keep: enough for a record's usual pair, not a
// large or many-valued entry's memory.
constexpr size_t kKeptValueBuffers = 4;
constexpr int kLargestKeptBuffer = 1024;

}  // namespace

std::unique_ptr<StrTreeKey> StrTreeKey::CopyOf(const StrTreeKey& other) {
  // The key starts with an empty name so that CopyFrom can give it an owned copy of the other's
  // name.
  auto key = std::make_unique<StrTreeKey>(EmptyStrPtr);
  key->CopyFrom(other);
  return key;
}

void StrTreeKey::CopyFrom(const StrTreeKey& other) {
  ownName_.Set(other.name_);
  // name_ views the key's own buffer; valueCount_ is reset so AddValue overwrites the buffers it
  // already has.
  name_ = ownName_;
  valueCount_ = 0;
  for (int i = 0; i < other.valueCount_; ++i) AddValue(*other.values_[i]);
}

bool StrTreeKey::EmptyValues() {
  // Keys holding a large value or more than kKeptValueBuffers buffers refuse, and are left for a
  // full Clear.
  if (heldLargeValue_ || values_.size() > kKeptValueBuffers) return false;
  valueCount_ = 0;
  return true;
}

bool StrTreeKey::Recycle() {
  // A false result makes FreeValue delete the key instead of pooling it.
  if (ownName_.Size() > kLargestKeptBuffer) return false;
  name_ = EmptyStrPtr;
  valueCount_ = 0;
  // Trims the pool to at most four buffers and drops those larger than 1024 bytes, so a pooled key
  // stays small.
  if (values_.size() > kKeptValueBuffers) values_.resize(kKeptValueBuffers);
  if (heldLargeValue_) {
    values_.erase(std::remove_if(values_.begin(), values_.end(),
                                 [](const std::unique_ptr<StrBuf>& buffer) {
                                   return buffer->Size() > kLargestKeptBuffer;
                                 }),
                  values_.end());
    heldLargeValue_ = false;
  }
  return true;
}

StrBuf* StrTreeKey::AddValue(const StrPtr& value) {
  // Flags values over 1024 bytes so that EmptyValues and Recycle trim this key later.
  if (value.Length() > kLargestKeptBuffer) heldLargeValue_ = true;
  if (valueCount_ < static_cast<int>(values_.size())) {
    values_[valueCount_]->Set(value);
  } else {
    values_.push_back(std::make_unique<StrBuf>(value));
  }
  // The returned buffer is the one stored for this value and stays in the key until Recycle drops
  // it.
  return values_[valueCount_++].get();
}

// Clearing here frees each key through this class's FreeValue while the object is still a
// StrArrVTree.
StrArrVTree::~StrArrVTree() { Clear(); }

int StrArrVTree::CompareValues(const void* a, const void* b) const {
  // Keys order by name alone; values play no part.
  return static_cast<const StrTreeKey*>(a)->Name().Compare(
      static_cast<const StrTreeKey*>(b)->Name());
}

void* StrArrVTree::CloneValue(const void* value) {
  const StrTreeKey& other = *static_cast<const StrTreeKey*>(value);
  // A pooled key is reused when there is one, which saves the allocation of its buffers.
  if (spareKeys_.empty()) return StrTreeKey::CopyOf(other).release();
  std::unique_ptr<StrTreeKey> key = std::move(spareKeys_.back());
  spareKeys_.pop_back();
  key->CopyFrom(other);
  return key.release();
}

void StrArrVTree::FreeValue(void* value) {
  // The unique_ptr deletes the key on every path that does not pool it, including a full pool and
  // a failed push.
  std::unique_ptr<StrTreeKey> key(static_cast<StrTreeKey*>(value));
  if (spareKeys_.size() >= kMaxSpareKeys || !key->Recycle()) return;
  try {
    spareKeys_.push_back(std::move(key));
  } catch (const std::bad_alloc&) {
    // Not kept: the key is deleted on leaving.
  }
}

void StrArrVTree::FormatValue(const void* value, StrBuf& out) const {
  out.Set(static_cast<const StrTreeKey*>(value)->Name());
}

// --- StrBufTree -------------------------------------------------------------

StrBufTree::StrBufTree() = default;
StrBufTree::~StrBufTree() = default;

StrBufTree::StrBufTree(const StrBufTree& other) : StrDict() { CopyAll(other); }

StrBufTree::StrBufTree(const StrDict& other) { CopyAll(other); }

StrBufTree& StrBufTree::operator=(const StrBufTree& other) {
  CopyAll(other);
  return *this;
}

StrBufTree& StrBufTree::operator=(const StrDict& other) {
  CopyAll(other);
  return *this;
}

StrDictIterator* StrBufTree::MakeIterator() {
  // The cached iterator is rewound to the first pair and returned again, rather than a new one
  // being made.
  if (StrDictIterator* it = CachedIterator()) {
    it->Rewind();
    return it;
  }
  AdoptIterator(std::make_unique<StrTreeIterator>(this));
  return CachedIterator();
}

StrTreeKey* StrBufTree::FindKey(const StrPtr& name) const {
  // The probe carries only the name, which is all the tree's compare reads.
  StrTreeKey probe(name);
  return static_cast<StrTreeKey*>(tree_.Find(&probe));
}

StrPtr* StrBufTree::Lookup(const StrPtr& name) {
  StrTreeKey* key = FindKey(name);
  // Only the first value of a name is returned.
  return key && key->ValueCount() > 0 ? key->ValueAt(0) : nullptr;
}

StrTreeKey* StrBufTree::StoreValue(const StrPtr& name, const StrPtr& value,
                                   StrBuf** stored) {
  *stored = nullptr;
  // An existing name only gains a value: replacing its key would dispose
  // of the values stored before.
  StrTreeKey probe(name);
  // On a miss the tree clones the value-less probe; a null Error means a failure gives null with
  // no message.
  StrTreeKey* key =
      static_cast<StrTreeKey*>(tree_.FindOrInsert(&probe, nullptr));
  if (!key) return nullptr;
  *stored = key->AddValue(value);
  return key;
}

// Store appends a value, so repeated names collect several values instead of replacing one.
void StrBufTree::Store(const StrPtr& name, const StrPtr& value) {
  StrBuf* stored;
  StoreValue(name, value, &stored);
}

void StrBufTree::Erase(const StrPtr& name) {
  StrTreeKey probe(name);
  tree_.Remove(&probe);
}

bool StrBufTree::PairAt(int index, StrPtr& name, StrPtr& value) {
  if (index < 0 || index >= tree_.Count()) return false;
  const VVarTreeNode* node = tree_.FirstNode();
  // A linear walk of index steps in name order, giving each name's first value only.
  for (int i = 0; i < index; ++i) node = VVarTree::NextNode(node);
  const StrTreeKey* key = static_cast<const StrTreeKey*>(node->value);
  name = key->Name();
  value = *key->ValueAt(0);
  return true;
}

void StrBufTree::Clear() { tree_.Clear(); }

bool StrBufTree::EmptyValuesKeepingNames(int maxNames) {
  if (tree_.Count() > maxNames) return false;
  for (VVarTreeNode* node = tree_.FirstNode(); node;
       node = VVarTree::NextNode(node)) {
    // A key left full here is emptied by the caller's Clear().
    if (!static_cast<StrTreeKey*>(node->value)->EmptyValues()) return false;
  }
  return true;
}

int StrBufTree::Count() { return tree_.Count(); }

// --- StrTreeIterator --------------------------------------------------------

bool StrTreeIterator::Current(StrPtr& name, StrPtr& value) {
  // Returns false at the end, or for a key with no values.
  if (!node_) return false;
  const StrTreeKey* key = static_cast<const StrTreeKey*>(node_->value);
  if (valueIndex_ >= key->ValueCount()) return false;
  name = key->Name();
  value = *key->ValueAt(valueIndex_);
  return true;
}

void StrTreeIterator::Advance() {
  if (!node_) return;
  const StrTreeKey* key = static_cast<const StrTreeKey*>(node_->value);
  // Steps through every value of a key before going on to the next name.
  if (++valueIndex_ < key->ValueCount()) return;
  node_ = VVarTree::NextNode(node_);
  valueIndex_ = 0;
}

void StrTreeIterator::Rewind() {
  node_ = dict_->Tree().FirstNode();
  valueIndex_ = 0;
}

// --- StrBufTreeIdx ----------------------------------------------------------

StrBufTreeIdx::StrBufTreeIdx() = default;
StrBufTreeIdx::~StrBufTreeIdx() = default;

StrBufTreeIdx::StrBufTreeIdx(const StrBufTreeIdx& other) : StrBufTree() {
  CopyAll(other);
}

StrBufTreeIdx::StrBufTreeIdx(const StrDict& other) { CopyAll(other); }

StrBufTreeIdx& StrBufTreeIdx::operator=(const StrBufTreeIdx& other) {
  CopyAll(other);
  return *this;
}

StrBufTreeIdx& StrBufTreeIdx::operator=(const StrDict& other) {
  CopyAll(other);
  return *this;
}

// This goes to StrDict's iterator instead of the tree walk that StrBufTree makes.
StrDictIterator* StrBufTreeIdx::MakeIterator() {
  return StrDict::MakeIterator();
}

// index is the position the next stored pair will take in order_.
StrTreeKey* StrBufTreeIdx::LikelyKey(size_t index, const StrPtr& name) const {
  if (index >= previousKeys_.size()) return nullptr;
  // Equal bytes are an equal name in every case mode; anything else is
  // left to the search.
  StrTreeKey* key = previousKeys_[index];
  return key->Name() == name ? key : nullptr;
}

void StrBufTreeIdx::Store(const StrPtr& name, const StrPtr& value) {
  // A tree refilled with records of one shape finds each name where the
  // last record had it, without a search.
  StrBuf* stored;
  // Example: after a Clear that kept names a, b and c, storing a, b, c again hits LikelyKey at
  // indexes 0, 1 and 2. A different name at index 1 falls back to StoreValue.
  StrTreeKey* key = LikelyKey(order_.size(), name);
  if (key)
    stored = key->AddValue(value);
  else
    key = StoreValue(name, value, &stored);
  // order_ records each pair in the order it was stored, which PairAt and the next Clear rely on.
  if (key) order_.push_back({key, stored});
}

void StrBufTreeIdx::Erase(const StrPtr& name) {
  StrTreeKey* key = FindKey(name);
  if (!key) return;
  // The erased key is freed, so remembered key pointers must not outlive it.
  previousKeys_.clear();
  order_.erase(
      std::remove_if(order_.begin(), order_.end(),
                     [key](const OrderRecord& r) { return r.key == key; }),
      order_.end());
  StrBufTree::Erase(name);
}

bool StrBufTreeIdx::PairAt(int index, StrPtr& name, StrPtr& value) {
  if (index < 0 || index >= Count()) return false;
  // Pairs are taken in stored order, by direct index.
  name = order_[index].key->Name();
  value = *order_[index].value;
  return true;
}

void StrBufTreeIdx::Clear() {
  previousKeys_.clear();
  // When the names can be kept, their emptied keys stay in the tree, and their order is remembered
  // for LikelyKey. Otherwise the whole tree is cleared and nothing is remembered.
  if (EmptyValuesKeepingNames(kKeptNames)) {
    for (const OrderRecord& record : order_)
      previousKeys_.push_back(record.key);
  } else {
    StrBufTree::Clear();
  }
  order_.clear();
}

}  // namespace q9
