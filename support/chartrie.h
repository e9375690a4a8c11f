// A byte trie from NUL-terminated names to pointers.
//
// Built by Insert, which widens each node's child slots just enough to
// cover the bytes it stores, and compacted once by Compact, which shrinks
// each node's slots to the span of bytes its children use; FindCompact then
// costs one bounds test and one index per byte of the name. The trie never
// owns the values it maps to.
//
//   CharTrie trie;
//   trie.Insert("flush1", &handler);
//   trie.Compact();
//   void* found = trie.FindCompact("flush1");
#ifndef SUPPORT_CHARTRIE_H
#define SUPPORT_CHARTRIE_H

#include <memory>

namespace q9 {

class CharTrie {
 public:
  CharTrie();
  CharTrie(const CharTrie&) = delete;
  CharTrie& operator=(const CharTrie&) = delete;
  ~CharTrie();

  // Stores value under the name (the empty name at this node); a second
  // insertion of a name replaces its value.
  void Insert(const char* name, void* value);
  // The value stored under the name, or null (compacted or not).
  void* Find(const char* name) const;
  // Compacts every node, breadth-first from this one.
  void Compact();
  // Shrinks one node's slots to the span from its first to its last child.
  static void CompactNode(CharTrie* node);
  // Lookup in a compacted trie: a byte outside a node's span gives null.
  void* FindCompact(const char* name) const;

  // Inspection of the node layout.
  int Base() const { return base_; }
  int SlotCount() const { return count_; }
  const CharTrie* Child(unsigned char byte) const;

 private:
  CharTrie* ChildOrNull(unsigned char byte) const;
  // Moves the children into count new slots starting at byte base, which
  // must cover every child.
  void Reslot(int base, int count);
  // The slot of the byte, widening the span to cover it.
  std::unique_ptr<CharTrie>& Slot(unsigned char byte);

  std::unique_ptr<std::unique_ptr<CharTrie>[]> children_;
  int count_;
  int base_ = 0;
  void* value_ = nullptr;
};

}  // namespace q9

#endif  // SUPPORT_CHARTRIE_H
