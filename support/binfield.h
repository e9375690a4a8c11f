// Binary field packing.
//
// Records are built by appending fields to a StrBuf and read back by
// consuming fields from the front of a StrPtr used as a cursor: consuming n
// bytes advances the cursor's text by n and lowers its length by n. All
// multi-byte integers are little-endian.
//
// Field forms:
//   int32          4 bytes
//   int64          the low 32-bit word, then the high word
//   varint64       a value below 2^31 as its 4 bytes; otherwise the low 31
//                  bits with bit 31 set, then the value shifted right by 31
//                  (values 0 to 2^63 - 1)
//   decimal        the decimal text of an int, then a NUL (part of the data)
//   C string       bytes up to and including the first NUL
//   string32       int32 length, then the bytes (no terminator)
//   string-decimal decimal length, then the bytes (no terminator)
//
// Readers parse data from the network: they never read beyond the cursor's
// length and never move it backwards. A short record reads as 0 or as an
// empty or shortened string.
#ifndef SUPPORT_BINFIELD_H
#define SUPPORT_BINFIELD_H

#include <cstdint>

namespace q9 {

class StrBuf;
class StrPtr;

class BinField {
 public:
  // ---- Writers: append one field to `out`. ----
  static void WriteInt32(StrBuf* out, int32_t value);
  static void WriteInt64(StrBuf* out, int64_t value);
  static void WriteVarInt64(StrBuf* out, int64_t value);
  // The text and its NUL, both counted in out's length.
  static void WriteDecimal(StrBuf* out, int value);
  // The bytes up to and including the first NUL among the n; all n bytes
  // when none is NUL.
  static void WriteCString(StrBuf* out, const char* bytes, int n);
  static void WriteBytes(StrBuf* out, const StrPtr& view);
  static void WriteString32(StrBuf* out, const StrPtr& view);
  static void WriteStringDecimal(StrBuf* out, const StrPtr& view);

  // ---- Readers: consume one field from the front of `cursor`. ----
  // 0, with nothing consumed, when fewer than 4 (8) bytes remain.
  static int32_t ReadInt32(StrPtr* cursor);
  static int64_t ReadInt64(StrPtr* cursor);
  // 0 with nothing consumed when fewer than 4 bytes remain; 0 with the
  // rest consumed when the long form is cut short.
  static int64_t ReadVarInt64(StrPtr* cursor);
  // An optional '-', then bytes up to and including a NUL (or the end),
  // each taken as a digit; 0 for an empty cursor or a lone '-'.
  static int ReadDecimal(StrPtr* cursor);
  // Copies bytes up to and including the first NUL, at most
  // min(size, remaining), into `buffer`; returns the count copied. The copy
  // lacks a NUL when none was found within that count.
  static int ReadCString(StrPtr* cursor, char* buffer, int size);
  // Copies min(remaining, length) bytes into `buffer`; returns the count.
  static int ReadBytes(StrPtr* cursor, char* buffer, int length);
  // `out` views the next min(length, remaining) bytes, which are consumed.
  // A negative length field reads as an empty string.
  static void ReadString32(StrPtr* cursor, StrPtr* out);
  // The same, copied into `out` (exactly the bytes read). When out's text
  // already starts at the bytes read, only its length is set, so that the
  // bytes after them are not overwritten by a terminator.
  static void ReadString32Copy(StrPtr* cursor, StrBuf* out);
  // string-decimal, clamped to what remains, copied as above or viewed.
  static void ReadStringDecimal(StrPtr* cursor, StrBuf* out);
  static void ReadStringDecimalView(StrPtr* cursor, StrPtr* out);
};

}  // namespace q9

#endif  // SUPPORT_BINFIELD_H
