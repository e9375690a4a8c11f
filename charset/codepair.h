// Sorted tables of 16-bit code pairs.
//
// The table-driven converters and the case folding keep their mappings as
// arrays of {key, value} records sorted by key without duplicates, and
// find a key by binary search.
#ifndef CHARSET_CODEPAIR_H
#define CHARSET_CODEPAIR_H

#include <cstdint>

namespace q9 {

struct CodePair {
  uint16_t key;
  uint16_t value;
};

// The value stored under `key` in the `count` sorted pairs of `table`, or
// `absent` when the key is not there.
unsigned LookupCodePair(unsigned key, const CodePair* table, int count,
                        unsigned absent);

}  // namespace q9

#endif  // CHARSET_CODEPAIR_H
