/*
 * Converts between UTF-8 and the East Asian multi-byte sets: Shift-JIS, EUC-JP and code pages 949,
 * 936 and 950. Each direction has a general per-character path, Read or Write, which looks a code
 * up in a CodeIndex and falls back to arithmetic for the user-defined area. Each kernel loops over
 * three steps: an ASCII copy, a run through a table of packed codes, and then one character
 * through the general path. The Shift-JIS and EUC-JP run tables are built from that same general
 * path, so the run only takes characters the general path would convert the same way. Anything a
 * run refuses falls through to the general path's checks and error reporting.
 */
#include "charset/charsetcvteastasian.h"

#include <algorithm>
#include <cstdio>

#include "charset/charstep.h"
#include "charset/codeindex.h"
#include "charset/eastasiantables.h"
#include "charset/utf8char.h"
#include "support/configurables.h"

namespace q9 {

namespace {

// No 16-bit table value equals it.
const unsigned kAbsent = 0x10000;
// The third value of a round-trip dump when there is no way back.
const int kUnknown = 0xFFFE;

// Private-use code points U+E000 to U+E757 map to user-defined codes by arithmetic rather than by
// table. For Shift-JIS that is 10 leads (F0-F9) of 188 cells, 1880 = 0x758 points.
const unsigned kUserAreaStart = 0xE000;
const unsigned kUserAreaEnd = 0xE758;         // one past U+E757
// EUC-JP splits the same span: 10 rows (F5-FE) of 94 cells give 940 = 0x3AC points as two-byte
// codes, so E000 + 3AC = E3AC starts the three-byte 8F codes.
const unsigned kEucJpUserAreaSplit = 0xE3AC;  // from here on after 8F
// Trail bytes 40-FC are 189 values, less 7F.
const unsigned kShiftJisUserCellsPerLead = 188;
const unsigned kEucJpCellsPerRow = 94;

// Read as unsigned so that bytes from 0x80 up compare as 128-255, not as negative values.
inline unsigned ByteAt(const char* p) { return static_cast<unsigned char>(*p); }

// Gives kAbsent when the index has no entry for the key.
unsigned Lookup(unsigned key, const CodeIndex& index) {
  return index.Find(key, kAbsent);
}

// Forward indexes are keyed by the set's code; reverse indexes are keyed by code point.
const CodeIndex& ShiftJisForward() {
  return IndexOf<kShiftJisToUnicode, kShiftJisToUnicodeCount>();
}
const CodeIndex& ShiftJisReverse() {
  return IndexOf<kUnicodeToShiftJis, kUnicodeToShiftJisCount>();
}
const CodeIndex& EucJpForward() {
  return IndexOf<kEucJpToUnicode, kEucJpToUnicodeCount>();
}
const CodeIndex& EucJpReverse() {
  return IndexOf<kUnicodeToEucJp, kUnicodeToEucJpCount>();
}

// ---- Shift-JIS ----

// Single bytes that are codes by themselves (A0 and FD-FF are vendor
// additions of code page 932 that its reverse mapping writes).
bool IsShiftJisSingle(unsigned byte) {
  // Bytes up to 0x20 never get here: ReadWith returns them unchanged first.
  return (byte >= 0x21 && byte <= 0x7F) || (byte >= 0xA0 && byte <= 0xDF) ||
         byte >= 0xFD;
}

// Bytes that start a two-byte code. 80 starts none, so a lone 80 at the
// end of the input is invalid rather than the start of a character.
bool IsShiftJisLead(unsigned byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

unsigned ShiftJisUserArea(unsigned lead, unsigned trail) {
  // Only leads F0-F9 with trails 40-FC other than 7F form user codes; everything else is absent.
  if (lead < 0xF0 || lead > 0xF9 || trail < 0x40 || trail > 0xFC ||
      trail == 0x7F) {
    return kAbsent;
  }
  // The trail index skips 7F. For lead F1 and trail 80: E000 + 188 + (0x80 - 0x40) - 1 = E000 +
  // 251 = U+E0FB.
  return kUserAreaStart + (lead - 0xF0) * kShiftJisUserCellsPerLead +
         (trail - 0x40) - (trail >= 0x80 ? 1 : 0);
}

unsigned ShiftJisUserCode(unsigned value) {
  const unsigned n = value - kUserAreaStart;
  const unsigned cell = n % kShiftJisUserCellsPerLead;
  // The inverse of ShiftJisUserArea. For U+E0FB, n = 251 and cell = 63, giving lead F1. The trail
  // is 0x40 + 63 + 1 = 0x80, because cells past 62 step over 7F.
  return (0xF0 + n / kShiftJisUserCellsPerLead) << 8 |
         (0x40 + cell + (cell > 62 ? 1 : 0));
}

// ---- EUC-JP ----

bool IsEucRowByte(unsigned byte) { return byte >= 0xA1 && byte <= 0xFE; }
// The byte range of a JIS X 0212 key, which is stored with both high bits cleared.
bool IsJisByte(unsigned byte) { return byte >= 0x21 && byte <= 0x7E; }

// The user-defined code point of rows F5-FE, counted from `base`.
unsigned EucJpUserArea(unsigned row, unsigned cell, unsigned base) {
  // Ten rows, F5 to FE, of 94 cells each. Cells outside A1-FE give kAbsent.
  if (row < 0xF5 || row > 0xFE || !IsEucRowByte(cell)) return kAbsent;
  return base + (row - 0xF5) * kEucJpCellsPerRow + (cell - 0xA1);
}

// The table key of a user-defined code point: rows F5-FE, then the same
// rows after 8F (keyed as JIS X 0212 codes).
unsigned EucJpUserKey(unsigned value) {
  const bool after8F = value >= kEucJpUserAreaSplit;
  const unsigned n = value - (after8F ? kEucJpUserAreaSplit : kUserAreaStart);
  const unsigned key =
      (0xF5 + n / kEucJpCellsPerRow) << 8 | (0xA1 + n % kEucJpCellsPerRow);
  // For U+E3AC, n = 0 gives F5A1, and the mask turns it into the 8F key 7521. For U+E05E, n = 94
  // gives F6A1, kept as a two-byte key.
  return after8F ? key & 0x7F7F : key;
}

// How the dumps show an EUC-JP key: the byte sequence in hexadecimal.
void FormatEucJpKey(unsigned key, char (&text)[16]) {
  // Keys below 0x80 are ASCII. Keys from 0x80 to 0xFF are half-width katakana, shown after 8E.
  // Keys below 0x8000 are JIS X 0212, shown after 8F with high bits restored (7521 ^ 8080 gives
  // F5A1). Larger keys are the two bytes themselves.
  if (key < 0x80) {
    std::snprintf(text, sizeof text, "%6x", key);
  } else if (key < 0x100) {
    std::snprintf(text, sizeof text, "  8e%2x", key);
  } else if (key < 0x8000) {
    std::snprintf(text, sizeof text, "8f%4x", key ^ 0x8080);
  } else {
    std::snprintf(text, sizeof text, "%6x", key);
  }
}

// ---- Packed codes of the runs ----

// A run converts a character through one load of a table of packed codes:
// up to three output bytes (the first in the low byte), their count in
// bits 24-25 and the number of source bytes in bits 26-27; 0 sends the
// character to the general path.
const int kPackedCountShift = 24;
const int kPackedSourceShift = 26;
// The first 0x10000 entries of a table are indexed by key; read tables add 256 lead-byte lengths
// after them.
const int kTableKeys = 0x10000;

// U+3042 is E3 81 82 in UTF-8. From a two-byte source it packs to 3 << 24 | 2 << 26 | 0x8281E3 =
// 0x0B8281E3. The count is at least one, so a packed code is never 0.
uint32_t Pack(const unsigned char* bytes, int length, int sourceLength) {
  uint32_t packed = static_cast<uint32_t>(length) << kPackedCountShift |
                    static_cast<uint32_t>(sourceLength) << kPackedSourceShift;
  for (int i = 0; i < length; ++i) packed |= uint32_t{bytes[i]} << (8 * i);
  return packed;
}

inline void PutPacked(uint32_t packed, char*& target) {
  // The first byte is always written; later bytes only when the count asks for them.
  const unsigned count = packed >> kPackedCountShift & 3;
  target[0] = static_cast<char>(packed);
  if (count > 1) target[1] = static_cast<char>(packed >> 8);
  if (count > 2) target[2] = static_cast<char>(packed >> 16);
  target += count;
}

// Write tables pack a source length of 0, because their runs take the length from the UTF-8
// itself.
inline int PackedSourceLength(uint32_t packed) {
  return static_cast<int>(packed >> kPackedSourceShift);
}

inline bool IsContinuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

// The two- or three-byte UTF-8 character at p (three bytes readable) in
// *value, and its length; 0 for anything else (ASCII, four-byte leads,
// malformed or overlong forms), which the general path reads.
inline int ReadTwoOrThreeBytes(const char* p, unsigned* value) {
  // The second byte is read before the lead is checked; callers make sure three bytes are
  // readable.
  const unsigned lead = ByteAt(p);
  const unsigned second = ByteAt(p + 1);
  // The range C2-DF leaves out the overlong leads C0 and C1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!IsContinuation(second)) return 0;
    *value = (lead & 0x1F) << 6 | (second & 0x3F);
    return 2;
  }
  const unsigned third = ByteAt(p + 2);
  if (lead < 0xE0 || lead > 0xEF || !IsContinuation(second) ||
      !IsContinuation(third)) {
    return 0;
  }
  *value = (lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F);
  // Results below 0x800 are overlong three-byte forms and are given to the general path.
  return *value >= 0x800 ? 3 : 0;
}

// Converts characters while `step` takes one (moving both cursors) and
// returns the number it took. A character of a run is never a line feed.
template <class Step>
int RunOf(const Step& step, const char*& source, const char* sourceEnd,
          char*& target, char* targetEnd) {
  // Works on copies and writes the cursors back once. The caller adds the count to charInLine_,
  // which is correct only because no run converts a line feed.
  const char* s = source;
  char* t = target;
  int count = 0;
  while (step(s, sourceEnd, t, targetEnd)) ++count;
  source = s;
  target = t;
  return count;
}

// ---- Dumps of the code-table converters ----

void DumpCodeToPoint(int code, int point) {
  DebugSwitches::Print("%04x -> U+%04x\n", code, point);
}

void DumpCodeRoundTrip(int code, int point, int back) {
  // kUnknown marks a round trip that found no way back.
  if (back == kUnknown) {
    DebugSwitches::Print("%04x -> U+%04x -> unknown\n", code, point);
  } else {
    DebugSwitches::Print("%04x -> U+%04x -> %04x\n", code, point, back);
  }
}

void DumpPointToCode(int point, int code) {
  DebugSwitches::Print("U+%04x -> %04x\n", point, code);
}

void DumpPointRoundTrip(int point, int code, int back) {
  if (back == kUnknown) {
    DebugSwitches::Print("U+%04x -> %04x -> unknown\n", point, code);
  } else {
    DebugSwitches::Print("U+%04x -> %04x -> U+%04x\n", point, code, back);
  }
}

}  // namespace

// ---- Common kernels ----

int CharSetCvtMultiByteToUTF8::Convert(const char*& source,
                                       const char* sourceEnd, char*& target,
                                       char* targetEnd) {
  for (;;) {
    // Bytes below asciiBelow_ are copied unchanged, with line counting.
    CopyAsciiRun(source, sourceEnd, target, targetEnd, asciiBelow_);
    if (source >= sourceEnd || target >= targetEnd) break;
    // The run stops at the first character its table does not cover. A stop on an ASCII byte goes
    // back to the copy; any other stop goes to the general path.
    ReadRun(source, sourceEnd, target, targetEnd);
    if (source >= sourceEnd || target >= targetEnd) break;
    if (ByteAt(source) < asciiBelow_) continue;
    const Code code = Read(source, sourceEnd);
    // The source has not moved yet, so on an error it rests at the start of the bad character.
    if (code.status != kNoError) {
      lastError_ = code.status;
      break;
    }
    // Room is checked before writing, so a character is never split at the end of the target.
    if (targetEnd - target < Utf8Char::EncodedLength(code.value)) {
      lastError_ = kPartial;
      break;
    }
    Utf8Char::Write(code.value, target);
    CountChar(code.value);
    source += code.length;
  }
  return 0;
}

void CharSetCvtMultiByteToUTF8::ReadRunThrough(
    const std::vector<uint32_t>& codes, const char*& source,
    const char* sourceEnd, char*& target, char* targetEnd) {
  const uint32_t* const table = codes.data();
  charInLine_ += RunOf(
      [table](const char*& s, const char* sourceEnd, char*& t,
              char* targetEnd) {
        // The key needs two source bytes, so a final lone byte always takes the general path.
        // Three bytes of room cover the longest packed code.
        if (sourceEnd - s < 2 || targetEnd - t < 3) return false;
        // The length comes from the small table of lead bytes, so the
        // next character's load need not wait for this one's table load.
        const unsigned lead = ByteAt(s);
        // A one-byte code fills all 256 entries of its lead, since the reader ignores the second
        // byte; the same key works whatever follows.
        const uint32_t packed = table[lead << 8 | ByteAt(s + 1)];
        // A zero entry means an invalid code, a value below 0x80, or a lead with mixed lengths.
        if (packed == 0) return false;
        PutPacked(packed, t);
        // The source length comes from the lead part of the table.
        s += table[kTableKeys + lead];
        return true;
      },
      source, sourceEnd, target, targetEnd);
}

// The packed UTF-8 of each code that Read converts, keyed by
// its first two bytes (the second unused for a one-byte code), then the
// length of the codes each lead byte starts. A lead byte whose codes
// differ in length is left to the general path.
template <class Reader>
std::vector<uint32_t> CharSetCvtMultiByteToUTF8::ReadCodes(
    const Reader& read) const {
  std::vector<uint32_t> codes(kTableKeys + 256, 0);
  // Keys start at asciiBelow_ << 8, so leads that the ASCII copy takes stay at zero.
  for (unsigned key = asciiBelow_ << 8; key < kTableKeys; ++key) {
    const char bytes[2] = {static_cast<char>(key >> 8), static_cast<char>(key)};
    // The reader sees exactly two bytes. Three-byte codes such as EUC-JP 8F therefore come back
    // Partial and stay out of the table.
    const Code code = read(bytes, bytes + 2);
    // Values below 0x80, line feed among them, are left to the general path, where CountChar
    // counts them.
    if (code.status != kNoError || code.value < 0x80) continue;
    char utf8[4];
    char* end = utf8;
    Utf8Char::Write(code.value, end);
    codes[key] = Pack(reinterpret_cast<const unsigned char*>(utf8),
                      static_cast<int>(end - utf8), code.length);
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    uint32_t* const first = &codes[lead << 8];
    uint32_t length = 0;
    bool mixed = false;
    for (int trail = 0; trail < 256; ++trail) {
      if (first[trail] == 0) continue;
      const uint32_t own =
          static_cast<uint32_t>(PackedSourceLength(first[trail]));
      // A lead is mixed when its trails give different source lengths.
      mixed |= length != 0 && own != length;
      length = own;
    }
    // Every entry of a mixed lead is cleared and its length set to 0, so the whole lead goes
    // through the general path.
    if (mixed) std::fill(first, first + 256, 0);
    codes[kTableKeys + lead] = mixed ? 0 : length;
  }
  return codes;
}

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8ToMultiByte::OneOrTwoBytes(
    unsigned code) {
  // Codes up to FF are one byte; larger codes are written high byte first, so 0x8EB1 becomes 8E
  // B1.
  if (code <= 0xFF) return {{static_cast<unsigned char>(code), 0, 0}, 1};
  return {{static_cast<unsigned char>(code >> 8),
           static_cast<unsigned char>(code), 0},
          2};
}

int CharSetCvtUTF8ToMultiByte::Convert(const char*& source,
                                       const char* sourceEnd, char*& target,
                                       char* targetEnd) {
  while (source < sourceEnd && target < targetEnd) {
    // Runs are skipped while a byte-order mark may still be pending, so that the first character
    // passes through DropsLeadingMark.
    if (bomPending_ == kBomIdle) {
      CopyAsciiRun(source, sourceEnd, target, targetEnd, copyBelow_);
      if (source >= sourceEnd || target >= targetEnd) break;
      WriteRun(source, sourceEnd, target, targetEnd);
      if (source >= sourceEnd || target >= targetEnd) break;
    }
    const unsigned byte = ByteAt(source);
    if (byte < copyBelow_) {
      // An ASCII first character also ends the armed state.
      DropsLeadingMark(byte);
      *target++ = static_cast<char>(byte);
      CountChar(byte);
      ++source;
      continue;
    }
    Utf8Char c;
    if (!ReadChar(source, sourceEnd, c)) break;
    const Bytes code = Write(c.value);
    // A leading U+FEFF is dropped only when the set has no code for it; a set that maps it writes
    // it.
    const bool mark = DropsLeadingMark(c.value);
    if (code.length == 0) {
      if (mark) {
        source += c.length;
        continue;
      }
      lastError_ = kInvalid;
      break;
    }
    // A multi-byte code asks for one byte of room more than it takes.
    if (!HasRoom(target, targetEnd, code.length > 1 ? code.length + 1 : 1)) {
      break;
    }
    for (int i = 0; i < code.length; ++i) {
      *target++ = static_cast<char>(code.bytes[i]);
    }
    // Counted only after its bytes are written, so a stop for lack of room leaves the counts as
    // they were.
    CountChar(c.value);
    source += c.length;
  }
  return 0;
}

void CharSetCvtUTF8ToMultiByte::WriteRunThrough(
    const std::vector<uint32_t>& codes, const char*& source,
    const char* sourceEnd, char*& target, char* targetEnd) {
  const uint32_t* const table = codes.data();
  charInLine_ += RunOf(
      [table](const char*& s, const char* sourceEnd, char*& t,
              char* targetEnd) {
        // ReadTwoOrThreeBytes reads three bytes, so characters in the last two source bytes take
        // the general path. Four bytes of room are asked for.
        if (sourceEnd - s < 3 || targetEnd - t < 4) return false;
        unsigned value = 0;
        const int length = ReadTwoOrThreeBytes(s, &value);
        if (length == 0) return false;
        // The table is indexed by the code point directly; a three-byte form never exceeds 0xFFFF.
        const uint32_t packed = table[value];
        if (packed == 0) return false;
        PutPacked(packed, t);
        s += length;
        return true;
      },
      source, sourceEnd, target, targetEnd);
}

// The packed code of each code point that Write converts.
template <class Writer>
std::vector<uint32_t> CharSetCvtUTF8ToMultiByte::WriteCodes(
    const Writer& write) {
  std::vector<uint32_t> codes(kTableKeys, 0);
  // Only code points 0x80-FFFF go in the table, so four-byte UTF-8 always takes the general path.
  for (unsigned value = 0x80; value < kTableKeys; ++value) {
    const Bytes code = write(value);
    if (code.length > 0) codes[value] = Pack(code.bytes, code.length, 0);
  }
  return codes;
}

// ---- Shift-JIS ----

CharSetCvtMultiByteToUTF8::Code CharSetCvtShiftJistoUTF8::Read(
    const char* p, const char* end) const {
  return ReadWith(ShiftJisForward(), p, end);
}

void CharSetCvtShiftJistoUTF8::ReadRun(const char*& source,
                                       const char* sourceEnd, char*& target,
                                       char* targetEnd) {
  // Built on the first call and shared by every instance. C++ makes the initialization of a local
  // static run once, even across threads.
  static const std::vector<uint32_t> codes =
      ReadCodes([](const char* p, const char* end) {
        return ReadWith(ShiftJisForward(), p, end);
      });
  ReadRunThrough(codes, source, sourceEnd, target, targetEnd);
}

CharSetCvtMultiByteToUTF8::Code CharSetCvtShiftJistoUTF8::ReadWith(
    const CodeIndex& index, const char* p, const char* end) {
  const unsigned lead = ByteAt(p);
  // Bytes up to 0x20 map to themselves without a lookup, which keeps line feeds on the counting
  // path.
  if (lead <= 0x20) return Found(lead, 1);
  if (IsShiftJisSingle(lead)) {
    unsigned value = Lookup(lead, index);
    return value == kAbsent ? Invalid() : Found(value, 1);
  }
  if (!IsShiftJisLead(lead)) return Invalid();
  // A lead byte with no trail yet is Partial, not Invalid.
  if (end - p < 2) return Partial();
  const unsigned trail = ByteAt(p + 1);
  unsigned value = Lookup(lead << 8 | trail, index);
  // The user-area arithmetic is used only when the table has no entry.
  if (value == kAbsent) value = ShiftJisUserArea(lead, trail);
  return value == kAbsent ? Invalid() : Found(value, 2);
}

std::unique_ptr<CharSetCvt> CharSetCvtShiftJistoUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtShiftJistoUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvtShiftJistoUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toShiftJis>();
}

void CharSetCvtShiftJistoUTF8::DumpRoundTrip(int a, int b, int c) {
  DumpCodeRoundTrip(a, b, c);
}

void CharSetCvtShiftJistoUTF8::DumpMapping(int a, int b) {
  DumpCodeToPoint(a, b);
}

std::unique_ptr<CharStep> CharSetCvtShiftJistoUTF8::MakeStep(
    const char* position, const char* limit) const {
  // SkipCharacter steps with this, so a replacement skips a whole Shift-JIS code.
  return std::make_unique<CharStepShiftJis>(position, limit);
}

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8toShiftJis::Write(
    unsigned value) const {
  return WriteWith(ShiftJisReverse(), value);
}

void CharSetCvtUTF8toShiftJis::WriteRun(const char*& source,
                                        const char* sourceEnd, char*& target,
                                        char* targetEnd) {
  static const std::vector<uint32_t> codes = WriteCodes(
      [](unsigned value) { return WriteWith(ShiftJisReverse(), value); });
  WriteRunThrough(codes, source, sourceEnd, target, targetEnd);
}

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8toShiftJis::WriteWith(
    const CodeIndex& index, unsigned value) {
  unsigned code = Lookup(value, index);
  // The table comes first. Code points E000-E757 with no entry fall back to the computed user
  // code.
  if (code != kAbsent) return OneOrTwoBytes(code);
  if (value >= kUserAreaStart && value < kUserAreaEnd) {
    return OneOrTwoBytes(ShiftJisUserCode(value));
  }
  return NoBytes();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toShiftJis::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toShiftJis>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toShiftJis::MakeReverse() const {
  return std::make_unique<CharSetCvtShiftJistoUTF8>();
}

void CharSetCvtUTF8toShiftJis::DumpRoundTrip(int a, int b, int c) {
  DumpPointRoundTrip(a, b, c);
}

void CharSetCvtUTF8toShiftJis::DumpMapping(int a, int b) {
  DumpPointToCode(a, b);
}

// ---- EUC-JP ----

CharSetCvtMultiByteToUTF8::Code CharSetCvtEUCJPtoUTF8::Read(
    const char* p, const char* end) const {
  return ReadWith(EucJpForward(), p, end);
}

void CharSetCvtEUCJPtoUTF8::ReadRun(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  static const std::vector<uint32_t> codes =
      ReadCodes([](const char* p, const char* end) {
        return ReadWith(EucJpForward(), p, end);
      });
  ReadRunThrough(codes, source, sourceEnd, target, targetEnd);
}

CharSetCvtMultiByteToUTF8::Code CharSetCvtEUCJPtoUTF8::ReadWith(
    const CodeIndex& index, const char* p, const char* end) {
  const unsigned lead = ByteAt(p);
  if (lead <= 0x20) return Found(lead, 1);
  unsigned key = lead;
  unsigned user = kAbsent;
  int length = 1;
  if (lead == 0x8E) {
    // Half-width katakana (and A0, a vendor addition).
    if (end - p < 2) return Partial();
    // The key is the second byte alone, A0-DF, which is why dumps show keys 80-FF after 8E. For
    // example, 8E B1 gives key B1.
    key = ByteAt(p + 1);
    if (key < 0xA0 || key > 0xDF) return Invalid();
    length = 2;
  } else if (lead == 0x8F) {
    // A second byte that no row starts with ends the character whether or
    // not a third follows, so it is refused even as the last byte.
    if (end - p >= 2 && !IsEucRowByte(ByteAt(p + 1))) return Invalid();
    if (end - p < 3) return Partial();
    const unsigned row = ByteAt(p + 1);
    const unsigned cell = ByteAt(p + 2);
    if (!IsEucRowByte(row) || !IsEucRowByte(cell)) return Invalid();
    // Keyed with high bits cleared: 8F F5 A1 gives 7521, with user fallback U+E3AC.
    key = (row << 8 | cell) & 0x7F7F;
    user = EucJpUserArea(row, cell, kEucJpUserAreaSplit);
    length = 3;
  } else if (IsEucRowByte(lead)) {
    if (end - p < 2) return Partial();
    const unsigned trail = ByteAt(p + 1);
    // Two row bytes form the key as they stand: A4 A2 gives A4A2.
    key = lead << 8 | trail;
    user = EucJpUserArea(lead, trail, kUserAreaStart);
    length = 2;
  } else if (lead >= 0x7F) {
    // 7F, 80-8D, 90-A0 and FF start no code, whatever follows them.
    return Invalid();
  }
  // Bytes 21-7E reach here with key equal to the byte and length 1. For every form, the table wins
  // over the user-area value.
  unsigned value = Lookup(key, index);
  if (value == kAbsent) value = user;
  return value == kAbsent ? Invalid() : Found(value, length);
}

std::unique_ptr<CharSetCvt> CharSetCvtEUCJPtoUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtEUCJPtoUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvtEUCJPtoUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toEUCJP>();
}

void CharSetCvtEUCJPtoUTF8::DumpRoundTrip(int a, int b, int c) {
  char code[16];
  FormatEucJpKey(a, code);
  if (c == kUnknown) {
    DebugSwitches::Print("%s -> U+%04x -> unknown\n", code, b);
    return;
  }
  char back[16];
  FormatEucJpKey(c, back);
  DebugSwitches::Print("%s -> U+%04x -> %s\n", code, b, back);
}

void CharSetCvtEUCJPtoUTF8::DumpMapping(int a, int b) {
  char code[16];
  FormatEucJpKey(a, code);
  DebugSwitches::Print("%s -> U+%04x\n", code, b);
}

std::unique_ptr<CharStep> CharSetCvtEUCJPtoUTF8::MakeStep(
    const char* position, const char* limit) const {
  return std::make_unique<CharStepEUCJP>(position, limit);
}

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8toEUCJP::Write(
    unsigned value) const {
  return WriteWith(EucJpReverse(), value);
}

void CharSetCvtUTF8toEUCJP::WriteRun(const char*& source, const char* sourceEnd,
                                     char*& target, char* targetEnd) {
  static const std::vector<uint32_t> codes = WriteCodes(
      [](unsigned value) { return WriteWith(EucJpReverse(), value); });
  WriteRunThrough(codes, source, sourceEnd, target, targetEnd);
}

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8toEUCJP::WriteWith(
    const CodeIndex& index, unsigned value) {
  unsigned key = Lookup(value, index);
  if (key == kAbsent) {
    // Only E000-E757 get a computed key; any other code point with no entry cannot be written.
    if (value < kUserAreaStart || value >= kUserAreaEnd) return NoBytes();
    key = EucJpUserKey(value);
  }
  const unsigned high = key >> 8;
  const unsigned low = key & 0xFF;
  // The form of the key chooses the bytes: 7F or below is one byte; A0-DF gets an 8E prefix; two
  // JIS bytes, as in 7521, become 8F F5 A1; two row bytes are written as they stand.
  if (key <= 0x7F) return OneOrTwoBytes(key);
  if (key >= 0xA0 && key <= 0xDF) return OneOrTwoBytes(0x8E00 | key);
  if (IsJisByte(high) && IsJisByte(low)) {
    return {{0x8F, static_cast<unsigned char>(high | 0x80),
             static_cast<unsigned char>(low | 0x80)},
            3};
  }
  if (IsEucRowByte(high) && IsEucRowByte(low)) return OneOrTwoBytes(key);
  return NoBytes();  // a key that no byte sequence reads
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toEUCJP::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toEUCJP>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toEUCJP::MakeReverse() const {
  return std::make_unique<CharSetCvtEUCJPtoUTF8>();
}

void CharSetCvtUTF8toEUCJP::DumpRoundTrip(int a, int b, int c) {
  char code[16];
  FormatEucJpKey(b, code);
  if (c == kUnknown) {
    DebugSwitches::Print("U+%04x -> %s -> unknown\n", a, code);
  } else {
    DebugSwitches::Print("U+%04x -> %s -> U+%04x\n", a, code, c);
  }
}

void CharSetCvtUTF8toEUCJP::DumpMapping(int a, int b) {
  char code[16];
  FormatEucJpKey(b, code);
  DebugSwitches::Print("U+%04x -> %s\n", a, code);
}

// ---- Korean and Chinese code pages ----

CharSetCvtMultiByteToUTF8::Code CharSetCvtCptoUTF8::Read(
    const char* p, const char* end) const {
  const unsigned lead = ByteAt(p);
  // Bytes up to 7F map to themselves without a lookup. A byte from 80 up that is not a lead is
  // looked up alone as a one-byte key.
  if (lead <= 0x7F) return Found(lead, 1);
  unsigned key = lead;
  int length = 1;
  if (IsLeadByte(lead)) {
    if (end - p < 2) return Partial();
    key = lead << 8 | ByteAt(p + 1);
    length = 2;
  }
  const unsigned value = Lookup(key, *index_);
  return value == kAbsent ? Invalid() : Found(value, length);
}

void CharSetCvtCptoUTF8::DumpRoundTrip(int a, int b, int c) {
  DumpCodeRoundTrip(a, b, c);
}

void CharSetCvtCptoUTF8::DumpMapping(int a, int b) { DumpCodeToPoint(a, b); }

CharSetCvtUTF8ToMultiByte::Bytes CharSetCvtUTF8toCp::Write(
    unsigned value) const {
  const unsigned code = Lookup(value, *index_);
  // Codes up to FF are written as one byte, larger ones as two, high byte first.
  return code == kAbsent ? NoBytes() : OneOrTwoBytes(code);
}

void CharSetCvtUTF8toCp::DumpRoundTrip(int a, int b, int c) {
  DumpPointRoundTrip(a, b, c);
}

void CharSetCvtUTF8toCp::DumpMapping(int a, int b) { DumpPointToCode(a, b); }

CharSetCvtUTF8toCp949::CharSetCvtUTF8toCp949()
    : CharSetCvtUTF8toCp(IndexOf<kUnicodeToCp949, kUnicodeToCp949Count>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp949::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toCp949>();
}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp949::MakeReverse() const {
  return std::make_unique<CharSetCvtCp949toUTF8>();
}

CharSetCvtCp949toUTF8::CharSetCvtCp949toUTF8()
    : CharSetCvtCptoUTF8(IndexOf<kCp949ToUnicode, kCp949ToUnicodeCount>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtCp949toUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtCp949toUTF8>();
}
std::unique_ptr<CharSetCvt> CharSetCvtCp949toUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toCp949>();
}
bool CharSetCvtCp949toUTF8::IsLeadByte(unsigned byte) const {
  // Leads are 81-FD except C9.
  return byte >= 0x81 && byte <= 0xFD && byte != 0xC9;
}
std::unique_ptr<CharStep> CharSetCvtCp949toUTF8::MakeStep(
    const char* position, const char* limit) const {
  return std::make_unique<CharStepCP949>(position, limit);
}

CharSetCvtUTF8toCp936::CharSetCvtUTF8toCp936()
    : CharSetCvtUTF8toCp(IndexOf<kUnicodeToCp936, kUnicodeToCp936Count>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp936::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toCp936>();
}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp936::MakeReverse() const {
  return std::make_unique<CharSetCvtCp936toUTF8>();
}

CharSetCvtCp936toUTF8::CharSetCvtCp936toUTF8()
    : CharSetCvtCptoUTF8(IndexOf<kCp936ToUnicode, kCp936ToUnicodeCount>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtCp936toUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtCp936toUTF8>();
}
std::unique_ptr<CharSetCvt> CharSetCvtCp936toUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toCp936>();
}
bool CharSetCvtCp936toUTF8::IsLeadByte(unsigned byte) const {
  // Leads are 81-FE.
  return byte >= 0x81 && byte <= 0xFE;
}
std::unique_ptr<CharStep> CharSetCvtCp936toUTF8::MakeStep(
    const char* position, const char* limit) const {
  return std::make_unique<CharStepCN>(position, limit);
}

CharSetCvtUTF8toCp950::CharSetCvtUTF8toCp950()
    : CharSetCvtUTF8toCp(IndexOf<kUnicodeToCp950, kUnicodeToCp950Count>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp950::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toCp950>();
}
std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCp950::MakeReverse() const {
  return std::make_unique<CharSetCvtCp950toUTF8>();
}

CharSetCvtCp950toUTF8::CharSetCvtCp950toUTF8()
    : CharSetCvtCptoUTF8(IndexOf<kCp950ToUnicode, kCp950ToUnicodeCount>()) {}
std::unique_ptr<CharSetCvt> CharSetCvtCp950toUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtCp950toUTF8>();
}
std::unique_ptr<CharSetCvt> CharSetCvtCp950toUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toCp950>();
}
bool CharSetCvtCp950toUTF8::IsLeadByte(unsigned byte) const {
  // Leads are A1-C6 and C9-F9; C7 and C8 are looked up as single bytes.
  return (byte >= 0xA1 && byte <= 0xC6) || (byte >= 0xC9 && byte <= 0xF9);
}
std::unique_ptr<CharStep> CharSetCvtCp950toUTF8::MakeStep(
    const char* position, const char* limit) const {
  return std::make_unique<CharStepCN>(position, limit);
}

}  // namespace q9
