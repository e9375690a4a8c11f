/*
 * Tests BinField's writers, which append little-endian fields, decimal text and length-prefixed
 * strings to a StrBuf, and its readers, which consume the same fields from a StrPtr cursor. The
 * writers are compared with fixed byte strings. The readers run over a Record, an exact-size heap
 * copy, so that any read past its end is caught by the sanitizer. Short records, cut-off long
 * forms and length prefixes that are too large or negative must give zero or clamped text, and
 * must never move the cursor past the end. A seeded random run applies every reader in turn to
 * check the same bounds.
 */
#include "support/binfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/strbuf.h"

using namespace q9;

namespace {

// The copy is taken by length, so embedded NULs stay part of every comparison.
std::string Bytes(const StrPtr& s) { return std::string(s.Text(), s.Length()); }

// Expected bytes below are those of Python's struct.pack with '<i', '<q' and
// '<II' for the same values.
struct WriterCase {
  const char* name;
  std::function<void(StrBuf*)> write;
  std::string bytes;
};

TEST(BinFieldTest, WritersAppendTheFieldBytes) {
  // Values up to 0x7FFFFFFF take a 4-byte varint form. Larger ones take two 32-bit words: first
  // the low 31 bits with bit 31 set, then the value shifted right by 31. For 0x123456789 that
  // gives 0xA3456789 and then 2. WriteCString copies through the first NUL, or copies every byte
  // with no NUL added.
  const WriterCase cases[] = {
      {"int32 -2", [](StrBuf* o) { BinField::WriteInt32(o, -2); },
       std::string("\xfe\xff\xff\xff", 4)},
      {"int64 low word first",
       [](StrBuf* o) { BinField::WriteInt64(o, 0x0102030405060708LL); },
       std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {"int64 -1", [](StrBuf* o) { BinField::WriteInt64(o, -1); },
       std::string(8, '\xff')},
      {"varint short", [](StrBuf* o) { BinField::WriteVarInt64(o, 5); },
       std::string("\x05\x00\x00\x00", 4)},
      {"varint 2^31-1 short",
       [](StrBuf* o) { BinField::WriteVarInt64(o, 0x7FFFFFFF); },
       std::string("\xff\xff\xff\x7f", 4)},
      {"varint 2^31 long",
       [](StrBuf* o) { BinField::WriteVarInt64(o, int64_t{1} << 31); },
       std::string("\x00\x00\x00\x80\x01\x00\x00\x00", 8)},
      {"varint mixed long",
       [](StrBuf* o) { BinField::WriteVarInt64(o, 0x123456789LL); },
       std::string("\x89\x67\x45\xa3\x02\x00\x00\x00", 8)},
      {"varint 2^63-1",
       [](StrBuf* o) { BinField::WriteVarInt64(o, INT64_MAX); },
       std::string(8, '\xff')},
      {"decimal -12 with NUL",
       [](StrBuf* o) { BinField::WriteDecimal(o, -12); },
       std::string("-12\0", 4)},
      {"decimal int min",
       [](StrBuf* o) { BinField::WriteDecimal(o, INT32_MIN); },
       std::string("-2147483648\0", 12)},
      {"cstring stops after first NUL",
       [](StrBuf* o) { BinField::WriteCString(o, "ab\0cd", 5); },
       std::string("ab\0", 3)},
      {"cstring without NUL takes all",
       [](StrBuf* o) { BinField::WriteCString(o, "abcde", 5); }, "abcde"},
      {"string32 empty",
       [](StrBuf* o) { BinField::WriteString32(o, StrPtr()); },
       std::string(4, '\0')},
      {"string32", [](StrBuf* o) { BinField::WriteString32(o, StrPtr("xyz")); },
       std::string("\x03\x00\x00\x00xyz", 7)},
      {"string-decimal",
       [](StrBuf* o) { BinField::WriteStringDecimal(o, StrPtr("xyz")); },
       std::string("3\0xyz", 5)},
  };
  for (const WriterCase& c : cases) {
    // The buffer starts with "<" so each writer is shown to append rather than overwrite; the next
    // check requires a terminating NUL just past the length.
    StrBuf out("<");
    c.write(&out);
    EXPECT_EQ(Bytes(out), "<" + c.bytes) << c.name;
    EXPECT_EQ(out.Text()[out.Length()], '\0') << c.name;
  }
}

// A cursor over an exact-size heap copy, so that any read past its end is
// caught by the address sanitizer.
class Record {
 public:
  // data_ is declared before cursor_, and members are initialised in declaration order, so cursor_
  // is built over the already-filled vector.
  explicit Record(const std::string& bytes)
      : data_(bytes.begin(), bytes.end()),
        cursor_(data_.data(), static_cast<int>(data_.size())) {}
  StrPtr* cursor() { return &cursor_; }
  int consumed() const {
    return static_cast<int>(cursor_.Text() - data_.data());
  }

 private:
  std::vector<char> data_;
  StrPtr cursor_;
};

TEST(BinFieldTest, VarInt64RoundTripsAtTheFormBoundaries) {
  // The values straddle 0x7FFFFFFF, where the writer switches from the 4-byte to the 8-byte form;
  // a zero length afterwards shows the reader consumed exactly what was written.
  const int64_t values[] = {0,
                            1,
                            0x7FFFFFFF,
                            int64_t{1} << 31,
                            0xFFFFFFFFLL,
                            int64_t{1} << 32,
                            0x123456789ABCDEFLL,
                            INT64_MAX};
  for (int64_t v : values) {
    StrBuf out;
    BinField::WriteVarInt64(&out, v);
    Record r(Bytes(out));
    EXPECT_EQ(BinField::ReadVarInt64(r.cursor()), v);
    EXPECT_EQ(r.cursor()->Length(), 0) << v;
  }
}

TEST(BinFieldTest, FixedReadersDecodeAndConsume) {
  // The last byte, 0x81, sets the top bit of the int64, so the second read is negative: the sign
  // comes from the final byte.
  Record r(std::string("\xfe\xff\xff\xff\x08\x07\x06\x05\x04\x03\x02\x81", 12));
  EXPECT_EQ(BinField::ReadInt32(r.cursor()), -2);
  EXPECT_EQ(BinField::ReadInt64(r.cursor()),
            static_cast<int64_t>(0x8102030405060708ULL));
  EXPECT_EQ(r.cursor()->Length(), 0);
}

TEST(BinFieldTest, ShortRecordsReadAsZeroWithoutMoving) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<int64_t(StrPtr*)> read;
    int consumed;
  };
  // A field too short for its fixed size reads as zero and leaves the cursor in place. A long
  // varint whose marker bit is set but whose second word is cut off instead consumes all six
  // bytes. A lone '-' consumes its one byte.
  const Case cases[] = {
      {"int32 with 3 bytes", "abc", BinField::ReadInt32, 0},
      {"int64 with 7 bytes", "abcdefg", BinField::ReadInt64, 0},
      {"varint with 3 bytes", "abc", BinField::ReadVarInt64, 0},
      // The long form announced but cut short ends the record.
      {"varint long form cut short", std::string("\0\0\0\x80\1\0", 6),
       BinField::ReadVarInt64, 6},
      {"decimal on empty cursor", "", BinField::ReadDecimal, 0},
      {"decimal lone minus", "-", BinField::ReadDecimal, 1},
  };
  for (const Case& c : cases) {
    Record r(c.bytes);
    EXPECT_EQ(c.read(r.cursor()), 0) << c.name;
    EXPECT_EQ(r.consumed(), c.consumed) << c.name;
  }
}

TEST(BinFieldTest, ReadDecimalTakesTextUpToNulOrEnd) {
  Record r(
      std::string("-12\0"
                  "345",
                  7));
  // The NUL after "-12" is consumed with it (4 bytes); "345" ends at the record's end with no NUL.
  EXPECT_EQ(BinField::ReadDecimal(r.cursor()), -12);
  EXPECT_EQ(r.consumed(), 4);
  EXPECT_EQ(BinField::ReadDecimal(r.cursor()), 345);
  EXPECT_EQ(r.cursor()->Length(), 0);

  // Forty digits wrap rather than overflow (checked by the sanitizer).
  Record huge(std::string(40, '9') + std::string(1, '\0'));
  BinField::ReadDecimal(huge.cursor());
  EXPECT_EQ(huge.cursor()->Length(), 0);
}

TEST(BinFieldTest, LengthPrefixedStringsAreClampedToTheRecord) {
  struct Case {
    const char* name;
    std::string bytes;
    bool decimal;
    std::string text;
    int left;
  };
  // A length of 100 over 10 bytes clamps to those 10. A negative 32-bit length gives empty text
  // after its 4 bytes are consumed, leaving 2. A length field cut to 2 bytes consumes nothing. The
  // decimal forms clamp the same way, and "-5" yields empty text.
  const Case cases[] = {
      {"string32 exact", std::string("\3\0\0\0abcZ", 8), false, "abc", 1},
      {"string32 longer than record",
       std::string("\x64\0\0\0", 4) + "0123456789", false, "0123456789", 0},
      {"string32 negative length",
       std::string("\xff\xff\xff\xff"
                   "ab",
                   6),
       false, "", 2},
      {"string32 length cut short", std::string("\3\0", 2), false, "", 2},
      {"decimal exact", std::string("2\0abc", 5), true, "ab", 1},
      {"decimal longer than record", std::string("99\0ab", 5), true, "ab", 0},
      {"decimal negative", std::string("-5\0ab", 5), true, "", 2},
  };
  for (const Case& c : cases) {
    Record view_record(c.bytes);
    Record copy_record(c.bytes);
    StrPtr view;
    // The copy starts with "previous" to show that the copying readers replace its content, even
    // when the result is empty.
    StrBuf copy("previous");
    if (c.decimal) {
      BinField::ReadStringDecimalView(view_record.cursor(), &view);
      BinField::ReadStringDecimal(copy_record.cursor(), &copy);
    } else {
      BinField::ReadString32(view_record.cursor(), &view);
      BinField::ReadString32Copy(copy_record.cursor(), &copy);
    }
    EXPECT_EQ(Bytes(view), c.text) << c.name;
    EXPECT_EQ(Bytes(copy), c.text) << c.name;
    EXPECT_EQ(copy.Text()[copy.Length()], '\0') << c.name;
    EXPECT_EQ(view_record.cursor()->Length(), c.left) << c.name;
    EXPECT_EQ(copy_record.cursor()->Length(), c.left) << c.name;
  }
}

TEST(BinFieldTest, CopyingReadersStopAtNulOrSpace) {
  char buffer[8];
  Record r(std::string("ab\0cdefghij", 11));
  // The returned count, 3, includes the NUL that ends "ab".
  EXPECT_EQ(BinField::ReadCString(r.cursor(), buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("ab\0", 3));
  // No NUL within the buffer's size: the copy is cut at the size.
  EXPECT_EQ(BinField::ReadCString(r.cursor(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  // ReadBytes takes what remains when asked for more.
  EXPECT_EQ(BinField::ReadBytes(r.cursor(), buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "ghij");
  EXPECT_EQ(r.cursor()->Length(), 0);
  // An empty cursor copies nothing and returns 0.
  EXPECT_EQ(BinField::ReadCString(r.cursor(), buffer, sizeof buffer), 0);
}

// Every reader applied in turn to random records: the cursor only moves
// forward and never past the record's end.
TEST(BinFieldTest, RandomRecordsNeverReadPastTheEnd) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> size(0, 24);
  // Bytes that steer the readers into their interesting branches.
  const char interesting[] = {'\0', '\x80', '\xff', '-', '9', '\x7f'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int n = size(rng); n > 0; --n) {
      int b = byte(rng);
      // Draws below 96, about three in eight, are replaced by the listed bytes, which act as
      // length markers, signs and NULs.
      bytes.push_back(b < 96 ? interesting[b % sizeof interesting]
                             : static_cast<char>(b));
    }
    Record r(bytes);
    const char* end = r.cursor()->End();
    StrBuf copy;
    StrPtr view;
    char buffer[16];
    // Short reads leave the cursor in place, so without the 64-step bound a round could loop
    // forever.
    for (int step = 0; r.cursor()->Length() > 0 && step < 64; ++step) {
      const char* before = r.cursor()->Text();
      // view is reset every step so that the bounds check below looks only at text from the
      // current reader.
      view.Set("", 0);
      // Adding round to step changes which reader starts each round, so every reader meets record
      // starts.
      switch ((round + step) % 9) {
        case 0:
          BinField::ReadInt32(r.cursor());
          break;
        case 1:
          BinField::ReadInt64(r.cursor());
          break;
        case 2:
          BinField::ReadVarInt64(r.cursor());
          break;
        case 3:
          BinField::ReadDecimal(r.cursor());
          break;
        case 4:
          BinField::ReadCString(r.cursor(), buffer, sizeof buffer);
          break;
        case 5:
          BinField::ReadString32(r.cursor(), &view);
          break;
        case 6:
          BinField::ReadString32Copy(r.cursor(), &copy);
          break;
        case 7:
          BinField::ReadStringDecimal(r.cursor(), &copy);
          break;
        case 8:
          BinField::ReadStringDecimalView(r.cursor(), &view);
          break;
      }
      ASSERT_GE(r.cursor()->Text(), before);
      ASSERT_EQ(r.cursor()->End(), end);
      ASSERT_GE(r.cursor()->Length(), 0);
      if (view.Length() > 0) {
        ASSERT_GE(view.Text(), before);
        ASSERT_LE(view.End(), end);
      }
    }
  }
}

}  // namespace
