/*
 * Converts between UTF-8 and single-byte sets in both directions: ISO 8859-1 by value, since its
 * bytes equal the first 256 code points, and the numbered code pages through a forward table for
 * bytes and a reverse index for code points, built on first use. Each Convert copies ASCII runs
 * through the inherited CopyAsciiRun and handles the other characters one at a time. When it
 * stops, source and target sit at the first unconverted character, and lastError_ says why:
 * kPartial (no room, or input cut off) or kInvalid (unmappable). Convert returns 0 in every case.
 * Duplicate and MakeReverse rebuild a converter from the stored page number, so the page choice
 * carries over.
 */
#include "charset/charsetcvtsinglebyte.h"

#include <vector>

#include "charset/codeindex.h"
#include "charset/codepages.h"
#include "charset/utf8char.h"

namespace q9 {

namespace {

inline unsigned ByteAt(const char* p) { return static_cast<unsigned char>(*p); }

const CodePage* PageFor(int number) {
  // A number that is negative or not below kCodePageCount falls back to page 0 instead of failing,
  // so every converter holds a valid page.
  if (number < 0 || number >= kCodePageCount) return &kCodePages[0];
  return &kCodePages[number];
}

// The reverse table of a code page, indexed; the pages are small, so all
// are indexed together at first use.
const CodeIndex& ReverseIndex(const CodePage* page) {
  // Built once, on the first call; a function-local static is initialized only once even with
  // concurrent callers. Every page's index sits at that page's own position in the vector.
  static const std::vector<CodeIndex> indexes = [] {
    std::vector<CodeIndex> all;
    all.reserve(kCodePageCount);
    for (int i = 0; i < kCodePageCount; ++i) {
      all.emplace_back(kCodePages[i].reverseTable, kCodePages[i].reverseCount);
    }
    return all;
  }();
  // The page's offset in kCodePages selects its index; page must point into kCodePages, which
  // PageFor ensures.
  return indexes[page - kCodePages];
}

}  // namespace

// ---- ISO 8859-1 ----

std::unique_ptr<CharSetCvt> CharSetCvt8859_1toUTF8::Duplicate() const {
  return std::make_unique<CharSetCvt8859_1toUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvt8859_1toUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8to8859_1>();
}

int CharSetCvt8859_1toUTF8::Convert(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  for (;;) {
    CopyAsciiRun(source, sourceEnd, target, targetEnd);
    if (source >= sourceEnd || target >= targetEnd) break;
    const unsigned byte = ByteAt(source);
    // Bytes 0x80 to 0xFF take two UTF-8 bytes, so one byte of room is not enough (0xE9 becomes C3
    // A9). An ASCII byte left here needs only the one byte the test above ensures.
    if (byte >= 0x80 && targetEnd - target < 2) {
      lastError_ = kPartial;
      break;
    }
    Utf8Char::Write(byte, target);
    CountChar(byte);
    ++source;
  }
  return 0;
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8to8859_1::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8to8859_1>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8to8859_1::MakeReverse() const {
  return std::make_unique<CharSetCvt8859_1toUTF8>();
}

int CharSetCvtUTF8to8859_1::Convert(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  while (source < sourceEnd && target < targetEnd) {
    // The ASCII shortcut runs only when no leading mark is pending, so the first character of an
    // armed stream always reaches DropsLeadingMark.
    if (bomPending_ == kBomIdle) {
      CopyAsciiRun(source, sourceEnd, target, targetEnd);
      if (source >= sourceEnd || target >= targetEnd) break;
    }
    Utf8Char c;
    if (!ReadChar(source, sourceEnd, c)) break;
    if (DropsLeadingMark(c.value)) {
      source += c.length;
      continue;
    }
    // Only code points up to U+00FF exist in ISO 8859-1, and each is written as the byte of that
    // value: U+00E9 (C3 A9) becomes 0xE9.
    if (c.value > 0xFF) {
      lastError_ = kInvalid;
      break;
    }
    *target++ = static_cast<char>(c.value);
    CountChar(c.value);
    source += c.length;
  }
  return 0;
}

// ---- Code pages ----

CharSetCvtSimpletoUTF8::CharSetCvtSimpletoUTF8(int codePage)
    : number_(codePage), page_(PageFor(codePage)) {}

std::unique_ptr<CharSetCvt> CharSetCvtSimpletoUTF8::Duplicate() const {
  return std::make_unique<CharSetCvtSimpletoUTF8>(number_);
}

std::unique_ptr<CharSetCvt> CharSetCvtSimpletoUTF8::MakeReverse() const {
  return std::make_unique<CharSetCvtUTF8toSimple>(number_);
}

int CharSetCvtSimpletoUTF8::Convert(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  for (;;) {
    CopyAsciiRun(source, sourceEnd, target, targetEnd);
    if (source >= sourceEnd || target >= targetEnd) break;
    const unsigned byte = ByteAt(source);
    unsigned value = byte;
    // Bytes below firstMapped have no table entry and count as unmapped. The others index the
    // table from firstMapped, so with firstMapped 0x80 the byte 0x85 reads entry 5.
    if (byte >= 0x80) {
      value = byte < static_cast<unsigned>(page_->firstMapped)
                  ? kUnmappedByte
                  : page_->forwardTable[byte - page_->firstMapped];
      if (value == kUnmappedByte) {
        lastError_ = kInvalid;
        break;
      }
    }
    // Room for the full encoded length is checked before writing, so a character is never split
    // across calls.
    if (targetEnd - target < Utf8Char::EncodedLength(value)) {
      lastError_ = kPartial;
      break;
    }
    Utf8Char::Write(value, target);
    CountChar(value);
    ++source;
  }
  return 0;
}

CharSetCvtUTF8toSimple::CharSetCvtUTF8toSimple(int codePage)
    : number_(codePage),
      page_(PageFor(codePage)),
      reverse_(&ReverseIndex(page_)) {}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toSimple::Duplicate() const {
  return std::make_unique<CharSetCvtUTF8toSimple>(number_);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toSimple::MakeReverse() const {
  return std::make_unique<CharSetCvtSimpletoUTF8>(number_);
}

int CharSetCvtUTF8toSimple::Convert(const char*& source, const char* sourceEnd,
                                    char*& target, char* targetEnd) {
  while (source < sourceEnd && target < targetEnd) {
    if (bomPending_ == kBomIdle) {
      CopyAsciiRun(source, sourceEnd, target, targetEnd);
      if (source >= sourceEnd || target >= targetEnd) break;
    }
    Utf8Char c;
    if (!ReadChar(source, sourceEnd, c)) break;
    unsigned byte = c.value;
    // ASCII maps to itself; any other code point is looked up, and kUnmappedByte comes back when
    // the page lacks it.
    if (c.value >= 0x80) byte = reverse_->Find(c.value, kUnmappedByte);
    // Asked before the unmapped test, so a leading mark the page cannot hold is skipped silently
    // instead of stopping with kInvalid. A mapped character is written whatever the answer.
    const bool mark = DropsLeadingMark(c.value);
    if (byte == kUnmappedByte) {
      if (!mark) {
        lastError_ = kInvalid;
        break;
      }
    } else {
      *target++ = static_cast<char>(byte);
      // CountChar receives the code point, not the page byte.
      CountChar(c.value);
    }
    // Reached both by a written character and by a skipped mark; either way its bytes are
    // consumed.
    source += c.length;
  }
  return 0;
}

}  // namespace q9
