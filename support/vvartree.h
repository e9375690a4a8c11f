// Balanced search trees.
//
// VVarTree is an AVL tree of untyped values ordered by a virtual compare;
// subclasses say how a value is compared, copied into the tree, disposed of
// and printed. Values are unique under CompareValues.
//
// StrBufTree is a StrDict sorted by name in which a name may carry several
// values; StrBufTreeIdx also remembers the order in which pairs were stored
// and reports its pairs in that order.
//
//   StrBufTree vars;
//   vars.Store(StrPtr("b"), StrPtr("1"));
//   vars.Store(StrPtr("a"), StrPtr("2"));  // PairAt(0) is now a=2
#ifndef SUPPORT_VVARTREE_H
#define SUPPORT_VVARTREE_H

#include <memory>
#include <vector>

#include "support/strbuf.h"
#include "support/strdict.h"

namespace q9 {

class Error;
class VVarTree;

// A node, owned by its tree. `balance` is the height of the left subtree
// minus that of the right; `height` is 1 for a leaf.
struct VVarTreeNode {
  void* value = nullptr;
  VVarTreeNode* parent = nullptr;
  VVarTreeNode* left = nullptr;
  VVarTreeNode* right = nullptr;
  int balance = 0;
  int height = 1;
  VVarTree* tree = nullptr;
};

class VVarTree {
 public:
  // Modes of Insert.
  enum InsertMode { kInsertOnly = 0, kReplaceOnly = 1, kInsertOrReplace = 2 };

  VVarTree();
  VVarTree(const VVarTree&) = delete;
  VVarTree& operator=(const VVarTree&) = delete;
  // Deletes the nodes but cannot reach a subclass's FreeValue: a subclass
  // that owns its values calls Clear() in its own destructor.
  virtual ~VVarTree();

  // Negative, 0 or positive as a orders before, with or after b.
  virtual int CompareValues(const void* a, const void* b) const = 0;
  // The value to store in a new node, made from the given one.
  virtual void* CloneValue(const void* value) = 0;
  virtual void FreeValue(void* value) = 0;
  // Text of a value for dumps.
  virtual void FormatValue(const void* value, StrBuf& out) const = 0;
  // Consulted before every insertion; true by default.
  virtual bool AllowInsert(Error* e);
  // The value that replaces a stored equal one; by default
  // FreeValue(stored), then CloneValue(value).
  virtual void* ReplaceStored(void* stored, const void* value);
  // Prints FormatValue's text as a debug line.
  virtual void PrintValue(const void* value) const;

  // Stores a clone of value (kInsertOnly), replaces the stored equal value
  // (kReplaceOnly) or does whichever applies. Returns the stored value, or
  // null when the mode does not apply, AllowInsert refuses, or memory ran
  // out (then e holds the reason).
  void* Insert(const void* value, Error* e, int mode);
  // The stored value equal to value, else a clone of value newly stored
  // (null when AllowInsert refuses or memory ran out). One search.
  void* FindOrInsert(const void* value, Error* e);
  // The stored value equal to key, or null.
  void* Find(const void* key) const;
  VVarTreeNode* FindNode(const void* key) const;
  // The equal node, else the last node on the search path (null if empty).
  VVarTreeNode* FindNearest(const void* key) const;
  // Removes and disposes of the value equal to key; false when none.
  bool Remove(const void* key);
  // A clone of the smallest value, which is then removed from the tree;
  // the caller owns the clone (dispose of it with FreeValue). Null if empty.
  void* PopFirst();
  // Disposes of every value; the nodes are kept for later insertions.
  void Clear();
  int Count() const { return count_; }

  VVarTreeNode* Root() const { return root_; }
  VVarTreeNode* FirstNode() const;
  VVarTreeNode* LastNode() const;
  static VVarTreeNode* NextNode(const VVarTreeNode* node);
  static VVarTreeNode* PreviousNode(const VVarTreeNode* node);

  // Without a key the cursor is the first node; with one, the first node
  // whose value is not less than the key (none when all are less).
  void SetCursor(const void* key);
  // The cursor's value, moving the cursor on; null at the end.
  void* NextFromCursor();

  // Debug dump, right subtree above left, indented by depth.
  void Dump() const;
  // Checks order and count, printing each problem; returns their number.
  int SelfCheck() const;

 private:
  // Nodes taken out of the tree, kept for reuse so that a tree filled and
  // cleared over and over stops allocating. Holds at most kMaxSpares.
  class SpareNodes {
   public:
    SpareNodes() = default;
    SpareNodes(const SpareNodes&) = delete;
    SpareNodes& operator=(const SpareNodes&) = delete;
    ~SpareNodes();
    // A cleared node, or null when none is kept.
    VVarTreeNode* Take();
    // Keeps the node, or deletes it when enough are kept.
    void Put(VVarTreeNode* node);

   private:
    static constexpr int kMaxSpares = 4096;
    VVarTreeNode* first_ = nullptr;  // linked through `parent`
    int count_ = 0;
  };

  // The node equal to key, or null. `last` gets the last node visited and
  // `lastOrder` the key's order against it.
  VVarTreeNode* Search(const void* key, VVarTreeNode** last,
                       int* lastOrder = nullptr) const;
  void RemoveNode(VVarTreeNode* node);
  void Replace(VVarTreeNode* node, VVarTreeNode* with);
  void* Attach(const void* value, VVarTreeNode* parent, int order, Error* e);
  void Rebalance(VVarTreeNode* from);
  VVarTreeNode* Rotate(VVarTreeNode* node);
  VVarTreeNode* RotateLeft(VVarTreeNode* node);
  VVarTreeNode* RotateRight(VVarTreeNode* node);
  void DumpNode(const VVarTreeNode* node, int depth) const;
  void DeleteNodes(VVarTreeNode* node);
  void RecycleNodes(VVarTreeNode* node);

  VVarTreeNode* root_ = nullptr;
  VVarTreeNode* cursor_ = nullptr;
  int count_ = 0;
  SpareNodes spares_;
};

// A name with its values in the order stored. A key made from a bare name
// (a probe) views the caller's text; a key stored in a tree owns its name.
class StrTreeKey {
 public:
  explicit StrTreeKey(const StrPtr& name) : name_(name) {}
  StrTreeKey(const StrTreeKey&) = delete;
  StrTreeKey& operator=(const StrTreeKey&) = delete;

  // A key owning copies of the other's name and values.
  static std::unique_ptr<StrTreeKey> CopyOf(const StrTreeKey& other);
  // Makes this key own copies of the other's name and values, reusing
  // this key's buffers.
  void CopyFrom(const StrTreeKey& other);
  // Drops the name and values but keeps a few small buffers for the next
  // CopyFrom; false when the key holds too much to be worth keeping.
  bool Recycle();
  // Drops the values but keeps the name and the buffers; false (nothing
  // dropped) when the key holds too much to be worth keeping.
  bool EmptyValues();

  const StrPtr& Name() const { return name_; }
  int ValueCount() const { return valueCount_; }
  StrBuf* ValueAt(int i) const { return values_[i].get(); }
  // Appends a copy of the value; returns the stored copy.
  StrBuf* AddValue(const StrPtr& value);

 private:
  StrPtr name_;  // views ownName_ once stored
  StrBuf ownName_;
  // The first valueCount_ hold values; the rest are spare buffers.
  std::vector<std::unique_ptr<StrBuf>> values_;
  int valueCount_ = 0;
  bool heldLargeValue_ = false;  // since the last Recycle
};

// The tree behind StrBufTree: StrTreeKey values ordered by name. Keys it
// frees are kept (up to a limit) and reused by its next clones.
class StrArrVTree : public VVarTree {
 public:
  StrArrVTree() = default;
  ~StrArrVTree() override;

  int CompareValues(const void* a, const void* b) const override;
  void* CloneValue(const void* value) override;
  void FreeValue(void* value) override;
  void FormatValue(const void* value, StrBuf& out) const override;

 private:
  static constexpr size_t kMaxSpareKeys = 4096;
  std::vector<std::unique_ptr<StrTreeKey>> spareKeys_;
};

class StrTreeIterator;

// A StrDict sorted by name; a name may carry several values, Lookup gives
// the first. PairAt and Count see one pair per name; the iterator visits
// every value.
class StrBufTree : public StrDict {
 public:
  StrBufTree();
  StrBufTree(const StrBufTree& other);
  explicit StrBufTree(const StrDict& other);
  StrBufTree& operator=(const StrBufTree& other);
  StrBufTree& operator=(const StrDict& other);
  ~StrBufTree() override;

  // A StrTreeIterator: names in order, each name's values in storing order.
  StrDictIterator* MakeIterator() override;
  StrPtr* Lookup(const StrPtr& name) override;
  // Appends a copy of value to the name's values, adding the name when new.
  void Store(const StrPtr& name, const StrPtr& value) override;
  // Removes the name with all its values.
  void Erase(const StrPtr& name) override;
  // The index-th name in order with its first value.
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void Clear() override;
  int Count() override;

  const StrArrVTree& Tree() const { return tree_; }

 protected:
  // Store's work: the key and the stored value, or nulls when refused.
  StrTreeKey* StoreValue(const StrPtr& name, const StrPtr& value,
                         StrBuf** stored);
  StrTreeKey* FindKey(const StrPtr& name) const;
  // Empties every name's values but leaves the names in the tree, so that
  // storing the same names again costs no insertion. False when the tree
  // holds more than maxNames names or a key holds too much to keep; some
  // values may then be gone already, and the caller must Clear().
  bool EmptyValuesKeepingNames(int maxNames);

 private:
  StrArrVTree tree_;
};

// Walks every (name, value) pair of a StrBufTree.
class StrTreeIterator : public StrDictIterator {
 public:
  explicit StrTreeIterator(const StrBufTree* dict) : dict_(dict) { Rewind(); }
  bool Current(StrPtr& name, StrPtr& value) override;
  void Advance() override;
  void Rewind() override;

 private:
  const VVarTreeNode* node_ = nullptr;
  const StrBufTree* dict_;
  int valueIndex_ = 0;
};

// A StrBufTree that reports its pairs in the order they were stored:
// PairAt, Count and the iterator see every stored pair. Clear() of a small
// tree leaves its names in the tree without values (Tree() shows them,
// Lookup does not), so that a tree refilled with records of one shape, as
// the client does for every tagged record, only searches.
class StrBufTreeIdx : public StrBufTree {
 public:
  StrBufTreeIdx();
  StrBufTreeIdx(const StrBufTreeIdx& other);
  explicit StrBufTreeIdx(const StrDict& other);
  StrBufTreeIdx& operator=(const StrBufTreeIdx& other);
  StrBufTreeIdx& operator=(const StrDict& other);
  ~StrBufTreeIdx() override;

  StrDictIterator* MakeIterator() override;
  void Store(const StrPtr& name, const StrPtr& value) override;
  void Erase(const StrPtr& name) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void Clear() override;
  int Count() override { return static_cast<int>(order_.size()); }

 private:
  struct OrderRecord {
    StrTreeKey* key;
    StrBuf* value;
  };
  // The key the index-th Store most likely names: the key of the pair
  // stored at that index before the last Clear, if it still has the name.
  StrTreeKey* LikelyKey(size_t index, const StrPtr& name) const;

  // Names a cleared tree keeps for its next records.
  static constexpr int kKeptNames = 64;
  std::vector<OrderRecord> order_;
  // The keys of order_ at the last Clear that kept the names; emptied
  // whenever a key may leave the tree.
  std::vector<StrTreeKey*> previousKeys_;
};

}  // namespace q9

#endif  // SUPPORT_VVARTREE_H
