// CharTrie: insertion, breadth-first compaction and bounded lookup.
#include "support/chartrie.h"

#include <vector>

namespace q9 {

namespace {

const int kByteValues = 256;

}  // namespace

CharTrie::CharTrie()
    : children_(new std::unique_ptr<CharTrie>[kByteValues]),
      count_(kByteValues) {}

CharTrie::~CharTrie() = default;

CharTrie* CharTrie::ChildOrNull(unsigned char byte) const {
  int index = byte - base_;
  if (index < 0 || index >= count_) return nullptr;
  return children_[index].get();
}

const CharTrie* CharTrie::Child(unsigned char byte) const {
  return ChildOrNull(byte);
}

void CharTrie::Expand() {
  auto wide = std::make_unique<std::unique_ptr<CharTrie>[]>(kByteValues);
  for (int i = 0; i < count_; ++i) wide[base_ + i] = std::move(children_[i]);
  children_ = std::move(wide);
  count_ = kByteValues;
  base_ = 0;
}

void CharTrie::Insert(const char* name, void* value) {
  CharTrie* node = this;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
       *p; ++p) {
    // Insertion is meant for a trie not yet compacted; a compacted node is
    // widened again rather than indexed out of its span.
    if (node->count_ != kByteValues) node->Expand();
    std::unique_ptr<CharTrie>& slot = node->children_[*p];
    if (!slot) slot = std::make_unique<CharTrie>();
    node = slot.get();
  }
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
  if (first < 0) {
    node->children_.reset();
    node->count_ = 0;
    node->base_ = 0;
    return;
  }
  int span = last - first + 1;
  auto narrow = std::make_unique<std::unique_ptr<CharTrie>[]>(span);
  for (int i = 0; i < span; ++i) {
    narrow[i] = std::move(node->children_[first + i]);
  }
  node->children_ = std::move(narrow);
  node->base_ += first;
  node->count_ = span;
}

void CharTrie::Compact() {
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
