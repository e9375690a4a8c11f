#include "charset/charsetvalid.h"

#include <array>

namespace q9 {

namespace {

struct ClassRange {
  unsigned char first;
  unsigned char last;
  unsigned char cls;
};

// The class of a byte: bit 7 marks a continuation byte and bits 4-5 its
// sub-range; bit 6 a valid lead byte, bits 0-2 the number of continuation
// bytes it expects and bits 3-5 the rule for the first one.
//
// Byte classes by range; the bytes not listed (C0-C1, F5-FF) are 0, never
// valid.
constexpr ClassRange kClassRanges[] = {
    {0x00, 0x7F, 0x40},                      // a character by itself
    {0x80, 0x8F, 0xB0},                      // continuation, low range
    {0x90, 0x9F, 0x90},                      // continuation, middle range
    {0xA0, 0xBF, 0x80},                      // continuation, high range
    {0xC2, 0xDF, 0x41}, {0xE0, 0xE0, 0x72},  // rule 0x30: next byte A0-BF
    {0xE1, 0xEC, 0x42}, {0xED, 0xED, 0x4A},  // rule 0x08: next byte 80-9F
    {0xEE, 0xEF, 0x42}, {0xF0, 0xF0, 0x63},  // rule 0x20: next byte 90-BF
    {0xF1, 0xF3, 0x43}, {0xF4, 0xF4, 0x53},  // rule 0x10: next byte 80-8F
};

constexpr std::array<unsigned char, 256> BuildClassTable() {
  std::array<unsigned char, 256> table{};
  for (const ClassRange& range : kClassRanges) {
    for (int b = range.first; b <= range.last; ++b) table[b] = range.cls;
  }
  return table;
}

constexpr std::array<unsigned char, 256> kClassTable = BuildClassTable();

// Whether a continuation byte's class satisfies a first-byte rule.
bool MeetsRule(unsigned char cls, int rule) {
  switch (rule) {
    case 0x08:
      return (cls & 0x30) != 0;
    case 0x10:
      return (cls & 0x20) != 0;
    case 0x20:
      return (cls & 0x20) == 0;
    case 0x30:
      return (cls & 0x10) == 0;
    default:
      return true;
  }
}

}  // namespace

void CharSetUTF8Valid::Restart() {
  pending_ = 0;
  firstRule_ = 0;
}

int CharSetUTF8Valid::Scan(const char* bytes, int length, const char** end) {
  // A character carried over from an earlier call starts before `bytes`;
  // its start in this buffer is the buffer's start.
  const char* charStart = bytes;
  const char* stop = bytes + length;
  for (const char* p = bytes; p < stop; ++p) {
    unsigned char cls = kClassTable[static_cast<unsigned char>(*p)];
    if (pending_ == 0) {
      charStart = p;
      if ((cls & 0x40) == 0) {
        *end = charStart;
        return kInvalid;
      }
      firstRule_ = cls & 0x38;
      pending_ = cls & 7;
      continue;
    }
    if ((cls & 0x80) == 0 || !MeetsRule(cls, firstRule_)) {
      *end = charStart;
      return kInvalid;
    }
    firstRule_ = 0;
    --pending_;
  }
  if (pending_ != 0) {
    *end = charStart;
    return kPartial;
  }
  *end = stop;
  return kValid;
}

}  // namespace q9
