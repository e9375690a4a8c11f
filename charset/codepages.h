// The single-byte code pages.
//
// Bytes below 0x80 are ASCII in every code page and are not in the tables.
// Each page maps the bytes from its first mapped byte to 0xFF to code
// points (kUnmappedByte for a byte the page leaves undefined), and holds
// the inverse as sorted code pairs {code point, byte}.
#ifndef CHARSET_CODEPAGES_H
#define CHARSET_CODEPAGES_H

#include <cstdint>

#include "charset/codepair.h"

namespace q9 {

struct CodePage {
  const CodePair* reverseTable;  // sorted by code point
  int reverseCount;
  const uint16_t* forwardTable;  // one entry per byte from firstMapped on
  int firstMapped;               // 0x80 or 0xA0
};

const uint16_t kUnmappedByte = 0xFFFD;

// Code pages by number: 0 winoem, 1 macosroman, 2 iso8859-15, 3 iso8859-5,
// 4 koi8-r, 5 cp1251, 6 winansi, 7 cp850, 8 cp858, 9 cp1253, 10 iso8859-7,
// 11 cp737, 12 cp1250, 13 cp852, 14 iso8859-2.
extern const CodePage kCodePages[];
extern const int kCodePageCount;

}  // namespace q9

#endif  // CHARSET_CODEPAGES_H
