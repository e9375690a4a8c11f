/*
 * Binary search over the half-open range [lo, hi) of pairs sorted by key, giving `absent` on a
 * miss or an empty table.
 */
#include "charset/codepair.h"

namespace q9 {

unsigned LookupCodePair(unsigned key, const CodePair* table, int count,
                        unsigned absent) {
  if (key > 0xFFFF) return absent;  // no 16-bit key can match
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    // Avoids overflowing lo + hi.
    int middle = lo + (hi - lo) / 2;
    unsigned found = table[middle].key;
    if (found == key) return table[middle].value;
    if (found < key) {
      lo = middle + 1;
    } else {
      hi = middle;
    }
  }
  return absent;
}

}  // namespace q9
