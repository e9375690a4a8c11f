// CharTrie: insertion, breadth-first compaction and bounded lookup.
#include "support/chartrie.h"

#include <algorithm>
#include <vector>

namespace q9 {

CharTrie::CharTrie() : count_(0) {}

CharTrie::~CharTrie() = default;

// children_ covers bytes base_ to base_ + count_ - 1 densely. Example: with base_ 97 ('a') and
// count_ 3, 'd' gives index 3 and so null.
CharTrie* CharTrie::ChildOrNull(unsigned char byte) const {
  int index = byte - base_;
  if (index < 0 || index >= count_) return nullptr;
  return children_[index].get();
}

const CharTrie* CharTrie::Child(unsigned char byte) const {
  return ChildOrNull(byte);
}

// Each child moves to index base_ + i - base. Callers make sure the new range holds every non-null
// child: Slot only widens the range, and CompactNode narrows it to the occupied span.
void CharTrie::Reslot(int base, int count) {
  auto slots = std::make_unique<std::unique_ptr<CharTrie>[]>(count);
  for (int i = 0; i < count_; ++i)
    if (children_[i]) slots[base_ + i - base] = std::move(children_[i]);
  children_ = std::move(slots);
  base_ = base;
  count_ = count;
}

std::unique_ptr<CharTrie>& CharTrie::Slot(unsigned char byte) {
  // Example: with base 'c' and count 1, a slot for 'a' widens the range to 'a' through 'c', a
  // count of 3, and leaves an empty slot for 'b'.
  if (count_ == 0) {
    Reslot(byte, 1);
  } else if (byte < base_ || byte >= base_ + count_) {
    int first = std::min<int>(base_, byte);
    int last = std::max<int>(base_ + count_ - 1, byte);
    Reslot(first, last - first + 1);
  }
  return children_[byte - base_];
}

void CharTrie::Insert(const char* name, void* value) {
  CharTrie* node = this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
       *p; ++p) {
    std::unique_ptr<CharTrie>& slot = node->Slot(*p);
    if (!slot) slot = std::make_unique<CharTrie>();
    node = slot.get();
  }
  // An empty name sets the root's value; inserting the same name again overwrites the earlier
  // value.
  node->value_ = value;
}

void* CharTrie::Find(const char* name) const { return FindCompact(name); }

void* CharTrie::FindCompact(const char* name) const {
  const CharTrie* node = this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
       *p; ++p) {
    node = node->ChildOrNull(*p);
    if (!node) return nullptr;
  }
  return node->value_;
}

void CharTrie::CompactNode(CharTrie* node) {
  int first = -1;
  int last = -1;
  for (int i = 0; i < node->count_; ++i) {
    if (!node->children_[i]) continue;
    if (first < 0) first = i;
    last = i;
  }
  // A node with no children frees its array and resets the range to empty.
  if (first < 0) {
    node->children_.reset();
    node->count_ = 0;
    node->base_ = 0;
    return;
  }
  int span = last - first + 1;
  if (span != node->count_) node->Reslot(node->base_ + first, span);
}

void CharTrie::Compact() {
  // The walk is breadth-first, and each node's children are queued before the node is compacted.
  // The queued pointers stay valid because Reslot moves the owning pointers, not the nodes.
  std::vector<CharTrie*> queue{this};
  for (size_t head = 0; head < queue.size(); ++head) {
    CharTrie* node = queue[head];
    for (int i = 0; i < node->count_; ++i) {
      if (node->children_[i]) queue.push_back(node->children_[i].get());
    }
    CompactNode(node);
  }
}

}  // namespace q9
