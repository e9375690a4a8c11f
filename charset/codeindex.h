// Direct lookup of a table of 16-bit code pairs.
//
// A CodeIndex answers what LookupCodePair answers on the sorted pairs, in
// two loads instead of a search: the key's high byte picks a block of 256
// values and its low byte the value in it. Blocks without a key share one
// empty block, so an index takes 512 bytes per high byte in use. The
// converters build each index from the generated pairs at first use.
#ifndef CHARSET_CODEINDEX_H
#define CHARSET_CODEINDEX_H

#include <cstdint>
#include <vector>

#include "charset/codepair.h"

namespace q9 {

class CodeIndex {
 public:
  // `count` pairs sorted by key; no value may be 0xFFFF.
  CodeIndex(const CodePair* table, int count);

  // The value stored under `key`, or `absent`.
  unsigned Find(unsigned key, unsigned absent) const {
    if (key > 0xFFFF) return absent;
    const uint16_t value = values_[blockStart_[key >> 8] + (key & 0xFF)];
    return value == kEmpty ? absent : value;
  }

 private:
  static constexpr uint16_t kEmpty = 0xFFFF;
  static constexpr int kBlock = 256;

  uint32_t blockStart_[kBlock];
  std::vector<uint16_t> values_;  // the empty block, then one per high byte
};

// The index of a generated table, built on first use.
template <const CodePair* table, const int& count>
const CodeIndex& IndexOf() {
  static const CodeIndex index(table, count);
  return index;
}

}  // namespace q9

#endif  // CHARSET_CODEINDEX_H
