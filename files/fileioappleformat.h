// Layout of AppleSingle and AppleDouble streams.
//
//   offset  size          field (numbers big-endian)
//   0       4             magic: AppleSingle or AppleDouble
//   4       4             version
//   8       16            filler: zero when written, ignored when read
//   24      2             entry count, at most kAppleMaxEntries
//   26      12 per entry  descriptors: id, offset of the data, length
//   then                  the entries' data
//
// The writer puts the data back to back in descriptor order; a reader
// takes each entry at its offset, so entries may come in any order and
// with padding between them, but never overlap or start inside the
// descriptors.
//
// Entry 1 is the data fork. An AppleSingle stream carries it; an
// AppleDouble header file carries every entry except it.
#ifndef FILES_FILEIOAPPLEFORMAT_H
#define FILES_FILEIOAPPLEFORMAT_H

#include <cstdint>

#include "support/strbuf.h"

namespace q9 {

const uint32_t kAppleSingleMagic = 0x00051600;
const uint32_t kAppleDoubleMagic = 0x00051607;
const uint32_t kAppleVersion = 0x00020000;

const int kAppleHeaderSize = 26;
const int kAppleCountOffset = 24;
const int kAppleDescriptorSize = 12;
const int kAppleMaxEntries = 1000;
const int kAppleDataForkId = 1;
// Lengths and offsets are 32-bit fields.
const int64_t kAppleMaxField = 0xffffffffLL;

inline uint32_t AppleGet32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) |
         (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

inline int AppleGet16(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (u[0] << 8) | u[1];
}

inline void ApplePut32(char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

inline void ApplePut16(char* p, int value) {
  p[0] = static_cast<char>((value >> 8) & 0xff);
  p[1] = static_cast<char>(value & 0xff);
}

inline void AppleAppend32(StrBuf* out, uint32_t value) {
  char bytes[4];
  ApplePut32(bytes, value);
  out->Append(bytes, 4);
}

}  // namespace q9

#endif  // FILES_FILEIOAPPLEFORMAT_H
