/*
 * Builds a two-level table from sorted pairs; offset 0 holds the shared empty block, so a
 * blockStart_ of 0 means no block yet.
 */
#include "charset/codeindex.h"

namespace q9 {

CodeIndex::CodeIndex(const CodePair* table, int count)
    : values_(kBlock, kEmpty) {
  for (uint32_t& start : blockStart_) start = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned high = table[i].key >> 8;
    if (blockStart_[high] == 0) {
      blockStart_[high] = static_cast<uint32_t>(values_.size());
      values_.resize(values_.size() + kBlock, kEmpty);
    }
    values_[blockStart_[high] + (table[i].key & 0xFF)] = table[i].value;
  }
}

}  // namespace q9
