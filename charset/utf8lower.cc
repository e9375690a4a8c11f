/*
 * Lowers UTF-8 text one character at a time. ASCII bytes map A-Z to a-z directly. Every other
 * character is decoded with Utf8Char::Read, folded through the code-pair tables and re-encoded
 * into a four-byte scratch before being appended. The supplementary table is keyed by the offset
 * from U+10000, so a lookup subtracts that base and a result adds it back.
 */
#include "charset/utf8lower.h"

#include "charset/casefolding.h"
#include "charset/utf8char.h"
#include "support/strbuf.h"

namespace q9 {

namespace {

const unsigned kSupplementaryStart = 0x10000;
const unsigned kSupplementaryFoldEnd = 0x20000;
// Marks a missing table entry; it lies above every code point, so it cannot collide with a folded
// value.
const unsigned kAbsent = 0xFFFFFFFF;

// The simple folding of a character beyond ASCII.
unsigned Fold(unsigned value) {
  // Characters from U+20000 up have no entry in either table and pass through unchanged.
  if (value >= kSupplementaryFoldEnd) return value;
  if (value >= kSupplementaryStart) {
    unsigned folded =
        LookupCodePair(value - kSupplementaryStart, kFoldSupplementary,
                       kFoldSupplementaryCount, kAbsent);
    return folded == kAbsent ? value : folded + kSupplementaryStart;
  }
  unsigned folded = LookupCodePair(value, kFoldBmp, kFoldBmpCount, kAbsent);
  return folded == kAbsent ? value : folded;
}

}  // namespace

int Utf8ToLower(const StrPtr& text, StrBuf& out) {
  const char* p = text.Text();
  const char* const end = p + text.Length();
  while (p < end) {
    char encoded[4];
    char* cursor = encoded;
    const unsigned byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      *cursor++ =
          byte >= 'A' && byte <= 'Z' ? char(byte + ('a' - 'A')) : char(byte);
      ++p;
    } else {
      const Utf8Char c = Utf8Char::Read(p, end);
      // Stops at the first malformed or truncated character; everything folded before it has
      // already been appended to out.
      if (c.status != Utf8Char::kOk) return 1;
      Utf8Char::Write(Fold(c.value), cursor);
      p += c.length;
    }
    out.Append(encoded, static_cast<int>(cursor - encoded));
  }
  return 0;
}

}  // namespace q9
