/*
 * Implements the UTF-16 and UTF-32 converters in both directions over a shared base, plus the
 * UTF-8 to UTF-8 pass-through. The base keeps the constructed and the current byte order. It
 * writes an output mark when armed, drops a leading input mark and switches order when that mark
 * is byte-swapped, and wraps UTF-8 decoding and encoding with error reporting. Each Convert runs
 * until the source ends, the target fills or a bad unit appears. It then leaves the pointers at
 * the first unconverted unit with lastError_ at kPartial or kInvalid, and returns 0. Marks are
 * handled only after ArmBomCheck.
 */
#include "charset/charsetcvtunicode.h"

#include <algorithm>
#include <cstring>

#include "charset/charsetvalid.h"
#include "charset/utf8char.h"

namespace q9 {

namespace {

using Byte = unsigned char;

inline Byte At(const char* p) { return static_cast<Byte>(*p); }

// Order 0 writes the high byte first (big-endian); any other order writes the low byte first.
inline void WriteUnit16(unsigned unit, int order, char*& target) {
  Byte low = static_cast<Byte>(unit);
  Byte high = static_cast<Byte>(unit >> 8);
  *target++ = static_cast<char>(order ? low : high);
  *target++ = static_cast<char>(order ? high : low);
}

inline unsigned ReadUnit16(const char* p, int order) {
  // Mirror of WriteUnit16: with order 1 the bytes 34 12 read as 0x1234, with order 0 as 0x3412.
  return order ? At(p) | At(p + 1) << 8 : At(p) << 8 | At(p + 1);
}

inline void WriteUnit32(unsigned unit, int order, char*& target) {
  for (int i = 0; i < 4; ++i) {
    // Little-endian uses shifts 0, 8, 16, 24 in byte order; big-endian uses 24, 16, 8, 0.
    int shift = order ? 8 * i : 24 - 8 * i;
    *target++ = static_cast<char>(unit >> shift);
  }
}

inline unsigned ReadUnit32(const char* p, int order) {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = order ? 8 * i : 24 - 8 * i;
    unit |= static_cast<unsigned>(At(p + i)) << shift;
  }
  return unit;
}

inline bool IsNonCharacterRange(unsigned value) {
  // Only U+FDD0 through U+FDEF are tested; the decoders reject these.
  return value >= 0xFDD0 && value <= 0xFDEF;
}

const unsigned kBom = 0xFEFF;
const unsigned kSwappedBom16 = 0xFFFE;
// How U+FEFF reads when the stream's byte order is the opposite of currentOrder_.
const unsigned kSwappedBom32 = 0xFFFE0000;
const unsigned kMaxCodePoint = 0x10FFFF;

// The bulk path from UTF-16 to UTF-8: converts units while each is a
// character of the Basic Multilingual Plane other than a surrogate or a
// noncharacter and the target has room for the longest such character (3
// bytes); stops before any other unit, which the caller's general step
// takes. Counts lines and characters as CharSetCvt::CountChar does, in
// locals, since the target's bytes may alias the counters.
template <int kOrder>
void ConvertBmpRun(const char*& source, const char* sourceEnd, char*& target,
                   const char* targetEnd, int& lineNumber, int& charInLine) {
  const char* p = source;
  char* out = target;
  int lines = lineNumber;
  int column = charInLine;
  // Three bytes of room are required for every unit, even ASCII, so no encoding is ever cut; near
  // the target's end the general step writes the rest.
  while (sourceEnd - p >= 2 && targetEnd - out >= 3) {
    const unsigned unit = ReadUnit16(p, kOrder);
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
      if (unit == '\n') {
        ++lines;
        // Set to -1 so the shared increment below leaves the new line at column 0.
        column = -1;
      }
    } else if (unit < 0x800) {
      out[0] = static_cast<char>(0xC0 | unit >> 6);
      out[1] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 2;
    } else if ((unit & 0xF800) != 0xD800 && !IsNonCharacterRange(unit)) {
      out[0] = static_cast<char>(0xE0 | unit >> 12);
      out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      out[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 3;
    } else {
      break;
    }
    ++column;
    p += 2;
  }
  // Source and target end at the first unit not converted, which Convert's general step reads
  // next.
  source = p;
  target = out;
  lineNumber = lines;
  charInLine = column;
}

// Skips `width` bytes of an untranslatable code unit, never past the end.
void SkipUnit(const char*& source, const char* sourceEnd, int width) {
  // Clamped at sourceEnd, so a trailing short unit is consumed without overrunning.
  source += std::min<long>(width, sourceEnd - source);
}

}  // namespace

// ---- CharSetCvtUTF16 ----

void CharSetCvtUTF16::ArmBomCheck() {
  CharSetCvtFromUTF8::ArmBomCheck();
  // A swapped mark in an earlier stream may have flipped currentOrder_; each new stream starts
  // again from the constructed order.
  currentOrder_ = initialOrder_;
}

CharSetCvt::StreamState CharSetCvtUTF16::SaveState() const {
  StreamState state = CharSetCvtFromUTF8::SaveState();
  // The order travels with the saved state, since a mark read before the save may have switched
  // it.
  state.currentOrder = currentOrder_;
  return state;
}

void CharSetCvtUTF16::RestoreState(const StreamState& state) {
  CharSetCvtFromUTF8::RestoreState(state);
  currentOrder_ = state.currentOrder;
}

bool CharSetCvtUTF16::WriteOutputMark(char*& target, char* targetEnd,
                                      int width) {
  // With nothing pending, or no mark wanted, this succeeds without writing.
  if (bomPending_ != kBomArmed || !writeBom_) return true;
  // The mark goes out only with room for more than itself.
  if (targetEnd - target <= width) {
    lastError_ = kPartial;
    return false;
  }
  if (width == 2) {
    WriteUnit16(kBom, currentOrder_, target);
  } else {
    WriteUnit32(kBom, currentOrder_, target);
  }
  // Recorded as done so later calls of Convert skip the mark.
  bomPending_ = kBomWritten;
  return true;
}

bool CharSetCvtUTF16::DropsInputMark(unsigned unit, unsigned swapped) {
  if (bomPending_ == kBomIdle) return false;
  // Only the first unit after arming is examined; after that U+FEFF is ordinary content.
  bomPending_ = kBomIdle;
  // XOR flips between kBigEndian 0 and kLittleEndian 1, so the rest of the stream is read in the
  // mark's order.
  if (unit == swapped) currentOrder_ ^= 1;
  return unit == kBom || unit == swapped;
}

bool CharSetCvtUTF16::ReadUtf8(const char* source, const char* sourceEnd,
                               unsigned& value, int& length) {
  value = At(source);
  length = 1;
  // ASCII is answered from the first byte without calling Utf8Char::Read.
  if (value < 0x80) return true;
  const Utf8Char c = Utf8Char::Read(source, sourceEnd);
  if (c.status != Utf8Char::kOk) {
    // A character cut off by the end of the source is kPartial, so the caller can resume with more
    // input; any other failure is kInvalid.
    lastError_ = c.status == Utf8Char::kPartial ? kPartial : kInvalid;
    return false;
  }
  value = c.value;
  length = c.length;
  return true;
}

bool CharSetCvtUTF16::WriteUtf8(unsigned value, char*& target,
                                char* targetEnd) {
  long room = targetEnd - target;
  if (room < Utf8Char::EncodedLength(value)) {
    // An exactly full target stops without an error; some room that is too little gives kPartial.
    if (room > 0) lastError_ = kPartial;
    return false;
  }
  // Counted only once the write is sure to fit.
  CountChar(value);
  Utf8Char::Write(value, target);
  return true;
}

namespace {

template <class Cvt>
std::unique_ptr<CharSetCvt> MakeLike(const CharSetCvtUTF16& settings) {
  // Carries the constructed order and mark setting, not the current order, so the new converter
  // starts as a fresh stream.
  return std::make_unique<Cvt>(settings.InitialOrder(), settings.WritesBom());
}

}  // namespace

// ---- UTF-8 to UTF-16 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF816::Duplicate() const {
  return MakeLike<CharSetCvtUTF816>(*this);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF816::MakeReverse() const {
  return MakeLike<CharSetCvtUTF168>(*this);
}

void CharSetCvtUTF816::CopyAsciiRun(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  // Each ASCII byte becomes two bytes, so half the target room bounds the run: with 7 bytes of
  // room, at most 3 bytes are taken.
  const char* runEnd =
      source + std::min(sourceEnd - source, (targetEnd - target) / 2);
  const char* p = source;
  char* out = target;
  const int low = currentOrder_ ? 0 : 1;  // where the significant byte goes
  // Stops at a line feed so that Convert's general step counts the line through CountChar; only
  // the column is advanced here.
  while (p < runEnd && At(p) < 0x80 && *p != '\n') {
    out[low] = *p++;
    out[1 - low] = 0;
    out += 2;
  }
  charInLine_ += static_cast<int>(p - source);
  source = p;
  target = out;
}

int CharSetCvtUTF816::Convert(const char*& source, const char* sourceEnd,
                              char*& target, char* targetEnd) {
  // The output mark must precede everything, so without room for it nothing is converted.
  if (!WriteOutputMark(target, targetEnd, 2)) return 0;
  while (source < sourceEnd) {
    if (bomPending_ == kBomIdle) {
      CopyAsciiRun(source, sourceEnd, target, targetEnd);
      if (source == sourceEnd) break;
    }
    long room = targetEnd - target;
    if (room < 2) {
      // A single spare byte cannot hold any unit, so it gives kPartial; a full target is not an
      // error.
      if (room == 1) lastError_ = kPartial;
      break;
    }
    unsigned value;
    int length;
    if (!ReadUtf8(source, sourceEnd, value, length)) break;
    // Only four-byte UTF-8 becomes a surrogate pair, which needs four bytes of target.
    if (length == 4 && room < 4) {
      lastError_ = kPartial;
      break;
    }
    // Consumed before the mark test, so a dropped mark is passed over.
    source += length;
    if (DropsLeadingMark(value)) continue;
    CountChar(value);
    if (value > 0xFFFF) {
      // 0xD7C0 is 0xD800 minus (0x10000 >> 10), folding the subtraction into the high unit.
      // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
      WriteUnit16(0xD7C0 + (value >> 10), currentOrder_, target);
      WriteUnit16(0xDC00 + (value & 0x3FF), currentOrder_, target);
    } else {
      WriteUnit16(value, currentOrder_, target);
    }
  }
  return 0;
}

bool CharSetCvtUTF816::WriteReplacement(char*& target, char* targetEnd) const {
  // Writes nothing when fewer than two bytes remain.
  if (targetEnd - target < 2) return false;
  WriteUnit16('?', currentOrder_, target);
  return true;
}

// ---- UTF-16 to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF168::Duplicate() const {
  return MakeLike<CharSetCvtUTF168>(*this);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF168::MakeReverse() const {
  return MakeLike<CharSetCvtUTF816>(*this);
}

void CharSetCvtUTF168::SkipCharacter(const char*& source,
                                     const char* sourceEnd) const {
  // Two bytes, so the source stays on a unit boundary.
  SkipUnit(source, sourceEnd, 2);
}

int CharSetCvtUTF168::Convert(const char*& source, const char* sourceEnd,
                              char*& target, char* targetEnd) {
  while (source < sourceEnd) {
    // The bulk path runs only once no mark is pending, since it would pass a leading U+FEFF
    // through as content.
    if (bomPending_ == kBomIdle) {
      if (currentOrder_ == kLittleEndian) {
        ConvertBmpRun<kLittleEndian>(source, sourceEnd, target, targetEnd,
                                     lineNumber_, charInLine_);
      } else {
        ConvertBmpRun<kBigEndian>(source, sourceEnd, target, targetEnd,
                                  lineNumber_, charInLine_);
      }
      if (source == sourceEnd) break;
    }
    // One unit or pair the bulk path leaves: a mark, a surrogate, an
    // error or a character at the target's end.
    if (sourceEnd - source < 2) {
      // An odd trailing byte is half a unit: kPartial, waiting for the rest.
      lastError_ = kPartial;
      break;
    }
    unsigned value = ReadUnit16(source, currentOrder_);
    if (DropsInputMark(value, kSwappedBom16)) {
      source += 2;
      continue;
    }
    int length = 2;
    if (value >= 0xD800 && value <= 0xDBFF) {
      // A high surrogate needs its low partner; when only its own two bytes are left, wait for
      // more input.
      if (sourceEnd - source < 4) {
        lastError_ = kPartial;
        break;
      }
      unsigned low = ReadUnit16(source + 2, currentOrder_);
      if (low < 0xDC00 || low > 0xDFFF) {
        lastError_ = kInvalid;
        break;
      }
      // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      length = 4;
    } else if ((value >= 0xDC00 && value <= 0xDFFF) ||
               IsNonCharacterRange(value)) {
      // A low surrogate with no high one before it, or a noncharacter, stops the conversion.
      lastError_ = kInvalid;
      break;
    }
    if (!WriteUtf8(value, target, targetEnd)) break;
    // Advanced only after a successful write, so when the target is full the same unit is read
    // again on the next call.
    source += length;
  }
  return 0;
}

// ---- UTF-8 to UTF-32 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF832::Duplicate() const {
  return MakeLike<CharSetCvtUTF832>(*this);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF832::MakeReverse() const {
  return MakeLike<CharSetCvtUTF328>(*this);
}

int CharSetCvtUTF832::Convert(const char*& source, const char* sourceEnd,
                              char*& target, char* targetEnd) {
  if (!WriteOutputMark(target, targetEnd, 4)) return 0;
  while (source < sourceEnd) {
    long room = targetEnd - target;
    if (room < 4) {
      // Every UTF-32 unit is four bytes, so less room stops; the error is kPartial only when some
      // room is left.
      if (room > 0) lastError_ = kPartial;
      break;
    }
    unsigned value;
    int length;
    // Four-byte UTF-8 is accepted here, since every code point fits one unit.
    if (!ReadUtf8(source, sourceEnd, value, length)) break;
    source += length;
    if (DropsLeadingMark(value)) continue;
    CountChar(value);
    WriteUnit32(value, currentOrder_, target);
  }
  return 0;
}

bool CharSetCvtUTF832::WriteReplacement(char*& target, char* targetEnd) const {
  if (targetEnd - target < 4) return false;
  WriteUnit32('?', currentOrder_, target);
  return true;
}

// ---- UTF-32 to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF328::Duplicate() const {
  return MakeLike<CharSetCvtUTF328>(*this);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF328::MakeReverse() const {
  return MakeLike<CharSetCvtUTF832>(*this);
}

void CharSetCvtUTF328::SkipCharacter(const char*& source,
                                     const char* sourceEnd) const {
  SkipUnit(source, sourceEnd, 4);
}

int CharSetCvtUTF328::Convert(const char*& source, const char* sourceEnd,
                              char*& target, char* targetEnd) {
  while (source < sourceEnd) {
    // Fewer than four bytes is an incomplete unit.
    if (sourceEnd - source < 4) {
      lastError_ = kPartial;
      break;
    }
    unsigned value = ReadUnit32(source, currentOrder_);
    if (DropsInputMark(value, kSwappedBom32)) {
      source += 4;
      continue;
    }
    // A swapped mark past the first unit also lands here, being above U+10FFFF.
    if ((value >= 0xD800 && value <= 0xDFFF) || IsNonCharacterRange(value) ||
        value > kMaxCodePoint) {
      lastError_ = kInvalid;
      break;
    }
    if (!WriteUtf8(value, target, targetEnd)) break;
    source += 4;
  }
  return 0;
}

// ---- UTF-8 to UTF-8 ----

CharSetCvtUTF8UTF8::CharSetCvtUTF8UTF8(int direction, int flags)
    : direction_(direction), flags_(flags) {
  // Only the inward, validating direction gets a validator; Convert tests validator_ to choose
  // between the checked and the plain copy.
  if (direction_ == kToInternal && (flags_ & kValidate)) {
    validator_ = std::make_unique<CharSetUTF8Valid>();
  }
}

CharSetCvtUTF8UTF8::~CharSetCvtUTF8UTF8() = default;

std::unique_ptr<CharSetCvt> CharSetCvtUTF8UTF8::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8UTF8>(direction_, flags_);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8UTF8::MakeReverse() const {
  // Negating swaps kToOutside 1 and kToInternal -1. The flags carry over, and the constructor
  // decides again whether to validate.
  return std::make_unique<CharSetCvtUTF8UTF8>(-direction_, flags_);
}

bool CharSetCvtUTF8UTF8::ResolveMark(const char*& source, const char* sourceEnd,
                                     char*& target, char* targetEnd) {
  long left = sourceEnd - source;
  // Fewer than three bytes starting with 0xEF might be the start of a mark, so wait for more input
  // instead of deciding now.
  if (left > 0 && left < 3 && At(source) == 0xEF) {
    lastError_ = kPartial;
    return false;
  }
  // The output mark is written only towards the outside, only with kWriteMark, and only once per
  // armed stream.
  bool markOnOutput = (flags_ & kWriteMark) && direction_ == kToOutside &&
                      bomPending_ == kBomArmed;
  if (markOnOutput) {
    if (targetEnd - target < 3) {
      lastError_ = kPartial;
      return false;
    }
    std::memcpy(target, "\xEF\xBB\xBF", 3);
    target += 3;
    bomPending_ = kBomWritten;
  }
  if (left == 0) return true;  // the leading mark may still come
  // A leading EF BB BF in the input is dropped in either direction; whatever follows, the check is
  // over.
  if (left >= 3 && std::memcmp(source, "\xEF\xBB\xBF", 3) == 0) source += 3;
  bomPending_ = kBomIdle;
  return true;
}

long CharSetCvtUTF8UTF8::ValidPrefix(const char* source, long n) {
  const char* end = source + n;
  // On failure the returned length comes from end as Scan leaves it.
  int result = validator_->Scan(source, static_cast<int>(n), &end);
  if (result == CharSetValid::kValid) return n;
  lastError_ = result == CharSetValid::kInvalid ? kInvalid : kPartial;
  // Clears the validator's state, so the next Convert scans afresh from the stopping point.
  validator_->Restart();
  return end - source;
}

int CharSetCvtUTF8UTF8::Convert(const char*& source, const char* sourceEnd,
                                char*& target, char* targetEnd) {
  if (bomPending_ != kBomIdle &&
      !ResolveMark(source, sourceEnd, target, targetEnd)) {
    return 0;
  }
  // Bytes copy one for one, so the smaller of the source left and the target room bounds the copy.
  long n = std::min(sourceEnd - source, targetEnd - target);
  if (validator_) {
    n = ValidPrefix(source, n);
    // Lines are counted only on the validating path, over the bytes about to be copied; memchr
    // returns null once no line feed remains.
    for (const char* p = source;
         (p = static_cast<const char*>(std::memchr(p, '\n', source + n - p)));
         ++p) {
      ++lineNumber_;
    }
  }
  // After a cut at the first byte n is 0, so the pointers stay put and the error stays set.
  std::memcpy(target, source, n);
  source += n;
  target += n;
  return 0;
}

}  // namespace q9
