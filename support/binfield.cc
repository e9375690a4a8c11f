/*
 * Implements BinField's field forms on two little-endian word helpers and a StrPtr cursor that the
 * readers shrink from the front. Writers append through StrBuf::Alloc or Append. Readers check the
 * remaining length before each fixed-size read. The length-prefixed string readers pass the
 * decoded length through ClampToRemaining before they take a view or a copy, so a hostile length
 * never reaches past the cursor.
 */
#include "support/binfield.h"

#include <cstring>

#include "support/strbuf.h"

namespace q9 {

namespace {

void PutWord(char* p, uint32_t word) {
  // Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01 whatever the host's byte
  // order.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(word >> (8 * i));
}

uint32_t GetWord(const char* p) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i)
    word |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return word;
}

void Consume(StrPtr* cursor, int n) {
  // Every caller has checked that n is no more than the cursor's length, so the length never goes
  // negative.
  cursor->Set(cursor->Text() + n, cursor->Length() - n);
}

// The count a length field allows: a negative length reads as 0 and a
// length beyond the cursor as what remains.
int ClampToRemaining(int64_t length, const StrPtr& cursor) {
  if (length < 0) return 0;
  // Example: a length field of 10 with 6 bytes left gives 6, and a field of -3 gives 0.
  return length < cursor.Length() ? static_cast<int>(length) : cursor.Length();
}

// Consumes n bytes into `out`, leaving out's terminator unwritten when its
// text already starts at those bytes.
void TakeCopy(StrPtr* cursor, int n, StrBuf* out) {
  const char* start = cursor->Text();
  if (out->Text() == start)
    out->SetLength(n);
  else
    out->Set(StrPtr(start, n));
  Consume(cursor, n);
}

void TakeView(StrPtr* cursor, int n, StrPtr* out) {
  out->Set(cursor->Text(), n);
  Consume(cursor, n);
}

}  // namespace

// ---- Writers ----

void BinField::WriteInt32(StrBuf* out, int32_t value) {
  PutWord(out->Alloc(4), static_cast<uint32_t>(value));
}

void BinField::WriteInt64(StrBuf* out, int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  char* p = out->Alloc(8);
  PutWord(p, static_cast<uint32_t>(bits));
  // The low word comes first, then the high word.
  PutWord(p + 4, static_cast<uint32_t>(bits >> 32));
}

void BinField::WriteVarInt64(StrBuf* out, int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  // The mask tests bits 31 to 62. Example: 5 is written as 05 00 00 00, while 2^31 has bit 31 set
  // and becomes 00 00 00 80 followed by 01 00 00 00, since 2^31 >> 31 is 1.
  if ((bits & 0x7FFFFFFF80000000ULL) == 0) {
    PutWord(out->Alloc(4), static_cast<uint32_t>(bits));
    return;
  }
  char* p = out->Alloc(8);
  PutWord(p, static_cast<uint32_t>(bits & 0x7FFFFFFF) | 0x80000000U);
  PutWord(p + 4, static_cast<uint32_t>(bits >> 31));
}

void BinField::WriteDecimal(StrBuf* out, int value) {
  char digits[24];
  char* end = digits + sizeof digits;
  // Example: 42 appends '4', '2' and NUL, three bytes in all.
  const char* first = StrPtr::FormatInt64(value, end);
  // The text with its NUL, which lies at end - 1.
  out->AppendDisjoint(first, static_cast<int>(end - first));
}

void BinField::WriteCString(StrBuf* out, const char* bytes, int n) {
  // A count of zero or less appends nothing.
  if (n <= 0) return;
  const void* nul = std::memchr(bytes, 0, n);
  int count =
      nul ? static_cast<int>(static_cast<const char*>(nul) - bytes) + 1 : n;
  out->Append(bytes, count);
}

void BinField::WriteBytes(StrBuf* out, const StrPtr& view) {
  out->Append(view.Text(), view.Length());
}

void BinField::WriteString32(StrBuf* out, const StrPtr& view) {
  WriteInt32(out, view.Length());
  WriteBytes(out, view);
}

void BinField::WriteStringDecimal(StrBuf* out, const StrPtr& view) {
  WriteDecimal(out, view.Length());
  WriteBytes(out, view);
}

// ---- Readers ----

int32_t BinField::ReadInt32(StrPtr* cursor) {
  if (cursor->Length() < 4) return 0;
  uint32_t word = GetWord(cursor->Text());
  Consume(cursor, 4);
  return static_cast<int32_t>(word);
}

int64_t BinField::ReadInt64(StrPtr* cursor) {
  if (cursor->Length() < 8) return 0;
  uint64_t low = GetWord(cursor->Text());
  uint64_t high = GetWord(cursor->Text() + 4);
  Consume(cursor, 8);
  return static_cast<int64_t>(low | (high << 32));
}

int64_t BinField::ReadVarInt64(StrPtr* cursor) {
  if (cursor->Length() < 4) return 0;
  uint32_t first = GetWord(cursor->Text());
  // A clear top bit marks the short form. Example: reading 00 00 00 80 01 00 00 00 finds the bit
  // set, keeps low bits 0 and high word 1, and returns 0 + (1 << 31) = 2^31.
  if (!(first & 0x80000000U)) {
    Consume(cursor, 4);
    return first;
  }
  if (cursor->Length() < 8) {
    // A cut-off record: nothing after this field can be trusted.
    Consume(cursor, cursor->Length());
    return 0;
  }
  uint64_t high = GetWord(cursor->Text() + 4);
  Consume(cursor, 8);
  return static_cast<int64_t>((first & 0x7FFFFFFFU) + (high << 31));
}

int BinField::ReadDecimal(StrPtr* cursor) {
  const char* p = cursor->Text();
  const char* end = p + cursor->Length();
  // Example: "-12\0x" consumes "-12\0", four bytes, returns -12 and leaves "x".
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  // Unsigned arithmetic: a hostile run of digits wraps instead of
  // overflowing.
  uint32_t value = 0;
  while (p < end) {
    char c = *p++;
    if (c == 0) break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // The NUL, when found, is consumed together with the digits.
  Consume(cursor, static_cast<int>(p - cursor->Text()));
  return static_cast<int>(negative ? 0U - value : value);
}

int BinField::ReadCString(StrPtr* cursor, char* buffer, int size) {
  // A size of zero or an empty cursor copies nothing and consumes nothing.
  int limit = size < cursor->Length() ? size : cursor->Length();
  if (limit <= 0) return 0;
  const void* nul = std::memchr(cursor->Text(), 0, limit);
  int count =
      nul ? static_cast<int>(static_cast<const char*>(nul) - cursor->Text()) + 1
          : limit;
  std::memcpy(buffer, cursor->Text(), count);
  Consume(cursor, count);
  return count;
}

int BinField::ReadBytes(StrPtr* cursor, char* buffer, int length) {
  // Example: a length of 10 with 6 bytes left copies 6 and returns 6; a negative length copies
  // nothing.
  int count = ClampToRemaining(length, *cursor);
  if (count > 0) std::memcpy(buffer, cursor->Text(), count);
  Consume(cursor, count);
  return count;
}

void BinField::ReadString32(StrPtr* cursor, StrPtr* out) {
  // When fewer than 4 bytes remain, ReadInt32 yields 0, so the result is an empty view with
  // nothing consumed.
  int n = ClampToRemaining(ReadInt32(cursor), *cursor);
  TakeView(cursor, n, out);
}

void BinField::ReadString32Copy(StrPtr* cursor, StrBuf* out) {
  int n = ClampToRemaining(ReadInt32(cursor), *cursor);
  TakeCopy(cursor, n, out);
}

void BinField::ReadStringDecimal(StrPtr* cursor, StrBuf* out) {
  int n = ClampToRemaining(ReadDecimal(cursor), *cursor);
  TakeCopy(cursor, n, out);
}

void BinField::ReadStringDecimalView(StrPtr* cursor, StrPtr* out) {
  int n = ClampToRemaining(ReadDecimal(cursor), *cursor);
  TakeView(cursor, n, out);
}

}  // namespace q9
