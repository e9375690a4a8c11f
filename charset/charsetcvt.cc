#include "charset/charsetcvt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "charset/charsetcvteastasian.h"
#include "charset/charsetcvtsinglebyte.h"
#include "charset/charsetcvtunicode.h"
#include "charset/charstep.h"
#include "support/configurables.h"

namespace q9 {

namespace {

// The first block a buffer operation retries with, so that a text too
// short for a byte-order mark and one character still converts.
const int kMinRetrySize = 16;
// Larger blocks than this are not tried: the text cannot need them.
const int kMaxBlockSize = 1 << 30;

const unsigned kByteOrderMark = 0xFEFF;

// The size of the next attempt, or 0 when it would be too large.
int NextSize(int size) {
  if (size >= kMaxBlockSize / 2) return 0;
  return std::max(size * 2, kMinRetrySize);
}

}  // namespace

CharSetCvt::~CharSetCvt() = default;

namespace {

// Byte order and mark of the UTF-16 and UTF-32 sets, by offset from the
// first set of each family (utf16-nobom is set 3, the others 13 to 17;
// utf32-nobom to utf32 are 19 to 24 in the same order).
struct UnicodeForm {
  int order;
  bool mark;
};
const UnicodeForm kUnicodeForms[] = {
    {CharSetCvtUTF16::kDefaultOrder, false},
    {CharSetCvtUTF16::kLittleEndian, false},
    {CharSetCvtUTF16::kBigEndian, false},
    {CharSetCvtUTF16::kLittleEndian, true},
    {CharSetCvtUTF16::kBigEndian, true},
    {CharSetCvtUTF16::kDefaultOrder, true},
};

// The form of a UTF-16 set, or null.
const UnicodeForm* Utf16Form(CharSetId set) {
  if (set == CharSetApi::kUtf16NoBom) return &kUnicodeForms[0];
  if (set >= CharSetApi::kUtf16Le && set <= CharSetApi::kUtf16) {
    return &kUnicodeForms[set - CharSetApi::kUtf16Le + 1];
  }
  return nullptr;
}

// The form of a UTF-32 set, or null.
const UnicodeForm* Utf32Form(CharSetId set) {
  if (set >= CharSetApi::kUtf32NoBom && set <= CharSetApi::kUtf32) {
    return &kUnicodeForms[set - CharSetApi::kUtf32NoBom];
  }
  return nullptr;
}

// The converter between UTF-8 and a Unicode set, in either direction.
std::unique_ptr<CharSetCvt> MakeUnicodeConverter(CharSetId set, bool fromUtf8) {
  using UTF8 = CharSetCvtUTF8UTF8;
  const int direction = fromUtf8 ? UTF8::kToOutside : UTF8::kToInternal;
  if (const UnicodeForm* form = Utf16Form(set)) {
    if (fromUtf8)
      return std::make_unique<CharSetCvtUTF816>(form->order, form->mark);
    return std::make_unique<CharSetCvtUTF168>(form->order, form->mark);
  }
  if (const UnicodeForm* form = Utf32Form(set)) {
    if (fromUtf8)
      return std::make_unique<CharSetCvtUTF832>(form->order, form->mark);
    return std::make_unique<CharSetCvtUTF328>(form->order, form->mark);
  }
  switch (set) {
    case CharSetApi::kUtf8:
      return std::make_unique<UTF8>(UTF8::kToOutside, UTF8::kValidate);
    case CharSetApi::kUtf8Bom:
      return std::make_unique<UTF8>(direction,
                                    UTF8::kWriteMark | UTF8::kValidate);
    case CharSetApi::kUtf8Unchecked:
      return std::make_unique<CharSetCvt>();
    case CharSetApi::kUtf8UncheckedBom:
      return std::make_unique<UTF8>(direction, UTF8::kWriteMark);
    default:
      return nullptr;
  }
}

// The code page of each single-byte set from 6 to 12 and from 30 to 37
// (-1 for the sets between, which are not single-byte).
const int kCodePageOfSet[] = {
    6,  0,  1,  2,  3,  4,  5,                           // sets 6-12
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // sets 13-25
    -1, -1, -1, -1,                                      // sets 26-29
    7,  8,  9,  11, 10, 12, 13, 14,                      // sets 30-37
};
const CharSetId kFirstCodePageSet = 6;

// The code page of a single-byte set, or -1.
int CodePageOf(CharSetId set) {
  const int index = set - kFirstCodePageSet;
  const int count = sizeof kCodePageOfSet / sizeof kCodePageOfSet[0];
  if (index < 0 || index >= count) return -1;
  return kCodePageOfSet[index];
}

// The East Asian sets.
const CharSetId kShiftJisSet = 4;
const CharSetId kEucJpSet = 5;
const CharSetId kCp949Set = 27;
const CharSetId kCp936Set = 28;
const CharSetId kCp950Set = 29;

// The converter between UTF-8 and an East Asian set, or null.
std::unique_ptr<CharSetCvt> MakeEastAsianConverter(CharSetId set,
                                                   bool fromUtf8) {
  switch (set) {
    case kShiftJisSet:
      if (fromUtf8) return std::make_unique<CharSetCvtUTF8toShiftJis>();
      return std::make_unique<CharSetCvtShiftJistoUTF8>();
    case kEucJpSet:
      if (fromUtf8) return std::make_unique<CharSetCvtUTF8toEUCJP>();
      return std::make_unique<CharSetCvtEUCJPtoUTF8>();
    case kCp949Set:
      if (fromUtf8) return std::make_unique<CharSetCvtUTF8toCp949>();
      return std::make_unique<CharSetCvtCp949toUTF8>();
    case kCp936Set:
      if (fromUtf8) return std::make_unique<CharSetCvtUTF8toCp936>();
      return std::make_unique<CharSetCvtCp936toUTF8>();
    case kCp950Set:
      if (fromUtf8) return std::make_unique<CharSetCvtUTF8toCp950>();
      return std::make_unique<CharSetCvtCp950toUTF8>();
    default:
      return nullptr;
  }
}

// The converter between UTF-8 and a single-byte or East Asian set, or null.
std::unique_ptr<CharSetCvt> MakeTableConverter(CharSetId set, bool fromUtf8) {
  if (set == CharSetApi::kIso8859_1) {
    if (fromUtf8) return std::make_unique<CharSetCvtUTF8to8859_1>();
    return std::make_unique<CharSetCvt8859_1toUTF8>();
  }
  const int page = CodePageOf(set);
  if (page >= 0) {
    if (fromUtf8) return std::make_unique<CharSetCvtUTF8toSimple>(page);
    return std::make_unique<CharSetCvtSimpletoUTF8>(page);
  }
  return MakeEastAsianConverter(set, fromUtf8);
}

}  // namespace

std::unique_ptr<CharSetCvt> CharSetCvt::MakeConverter(CharSetId from,
                                                      CharSetId to) {
  if (from <= kNone || to <= kNone || from >= SetCount() || to >= SetCount()) {
    return nullptr;
  }
  if (from != kUtf8 && to != kUtf8) return nullptr;
  const bool fromUtf8 = from == kUtf8;
  const CharSetId other = fromUtf8 ? to : from;
  if (!IsUnicodeSet(other)) return MakeTableConverter(other, fromUtf8);
  return MakeUnicodeConverter(other, fromUtf8);
}

std::unique_ptr<CharSetCvt> CharSetCvt::Duplicate() const {
  return std::make_unique<CharSetCvt>();
}

std::unique_ptr<CharSetCvt> CharSetCvt::MakeReverse() const {
  return Duplicate();
}

int CharSetCvt::Convert(const char*& source, const char* sourceEnd,
                        char*& target, char* targetEnd) {
  size_t n = std::min(sourceEnd - source, targetEnd - target);
  std::memcpy(target, source, n);
  source += n;
  target += n;
  return 0;
}

namespace {

// The number of leading bytes of p[0, most) below `limit`, eight at a time:
// adding 0x80 - limit to each byte sets its top bit when it is not below
// the limit (a carry out of a byte only comes from one that already has
// its top bit set).
size_t AsciiRunLength(const char* p, size_t most, unsigned limit) {
  const uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t bias = kOnes * (0x80 - limit);
  size_t n = 0;
  for (; n + 8 <= most; n += 8) {
    uint64_t word;
    std::memcpy(&word, p + n, 8);
    if (((word + bias) | word) & (kOnes << 7)) break;
  }
  while (n < most && static_cast<unsigned char>(p[n]) < limit) ++n;
  return n;
}

}  // namespace

void CharSetCvt::CopyAsciiBytes(const char*& source, const char* sourceEnd,
                                char*& target, char* targetEnd,
                                unsigned limit) {
  const size_t most = std::min(sourceEnd - source, targetEnd - target);
  const size_t n = AsciiRunLength(source, most, limit);
  if (n == 0) return;
  std::memcpy(target, source, n);
  const char* const end = source + n;
  const char* lastFeed = nullptr;
  for (const char* p = source;
       (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p) {
    ++lineNumber_;
    lastFeed = p;
  }
  if (lastFeed) {
    charInLine_ = static_cast<int>(end - lastFeed - 1);
  } else {
    charInLine_ += static_cast<int>(n);
  }
  source = end;
  target += n;
}

std::unique_ptr<char[]> CharSetCvt::ConvertToNew(const char* text, int length,
                                                 int* outLength) {
  if (length < 0 || length > kMaxBlockSize) return nullptr;
  const char* const end = text + length;
  const StreamState start = SaveState();
  int size = (length + 1) & ~1;
  long previousStop = -1;
  for (;;) {
    ClearError();
    // Not zero-filled: the converted bytes and two NULs are all that is read.
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(size) + 2]);
    const char* source = text;
    char* target = block.get();
    Convert(source, end, target, block.get() + size);
    if (source == end && GetError() == kNoError) {
      if (outLength) *outLength = static_cast<int>(target - block.get());
      target[0] = 0;
      target[1] = 0;
      return block;
    }
    if (GetError() == kInvalid) return nullptr;
    // A stop where the last attempt stopped means more room will not help
    // (the text ends inside a character).
    long stop = source - text;
    if (stop == previousStop) return nullptr;
    previousStop = stop;
    size = NextSize(size);
    if (size == 0) return nullptr;
    RestoreState(start);
  }
}

const char* CharSetCvt::ConvertToOwnBuffer(const char* text, int length,
                                           int* outLength) {
  return ConvertOwn(text, length, outLength, Replace::kNo);
}

const char* CharSetCvt::ConvertReplacing(const char* text, int length,
                                         int* outLength) {
  return ConvertOwn(text, length, outLength, Replace::kYes);
}

bool CharSetCvt::GrowOwnBuffer(int size) {
  if (size <= 0 || size > kMaxBlockSize) return false;
  ownBuffer_.reset(new char[size]);
  ownBufferSize_ = size;
  return true;
}

const char* CharSetCvt::ConvertOwn(const char* text, int length, int* outLength,
                                   Replace replace) {
  if (length < 0 || length > kMaxBlockSize / 2) return nullptr;
  if (ownBufferSize_ < length + 2 &&
      !GrowOwnBuffer(std::max(2 * length + 2, kMinRetrySize))) {
    return nullptr;
  }
  const char* const end = text + length;
  const StreamState start = SaveState();
  long previousStop = -1;
  for (;;) {
    ClearError();
    const char* source = text;
    char* target = ownBuffer_.get();
    char* const targetEnd = target + ownBufferSize_ - 2;
    Convert(source, end, target, targetEnd);
    while (replace == Replace::kYes && GetError() == kInvalid &&
           WriteReplacement(target, targetEnd)) {
      SkipCharacter(source, end);
      ClearError();
      Convert(source, end, target, targetEnd);
    }
    if (source == end && GetError() == kNoError) {
      if (outLength) *outLength = static_cast<int>(target - ownBuffer_.get());
      target[0] = 0;
      target[1] = 0;
      return ownBuffer_.get();
    }
    if (GetError() == kInvalid && replace == Replace::kNo) return nullptr;
    // Plenty of room left at a partial stop: the text itself ends inside
    // a character.
    if (GetError() == kPartial && targetEnd - target > 10) return nullptr;
    long stop = source - text;
    if (stop == previousStop) return nullptr;
    previousStop = stop;
    if (!GrowOwnBuffer(NextSize(ownBufferSize_))) return nullptr;
    RestoreState(start);
  }
}

void CharSetCvt::SkipCharacter(const char*& source,
                               const char* sourceEnd) const {
  if (source >= sourceEnd) return;
  const char* next = MakeStep(source, sourceEnd)->Advance();
  source = next > source ? std::min(next, sourceEnd) : source + 1;
}

bool CharSetCvt::WriteReplacement(char*& target, char* targetEnd) const {
  if (target >= targetEnd) return false;
  *target++ = '?';
  return true;
}

void CharSetCvt::DumpRoundTrip(int a, int b, int c) {
  if (c == 0xFFFE) {
    DebugSwitches::Print("%04x -> %04x -> unknown\n", a, b);
  } else {
    DebugSwitches::Print("%04x -> %04x -> %04x\n", a, b, c);
  }
}

void CharSetCvt::DumpMapping(int a, int b) {
  DebugSwitches::Print("%04x -> %04x\n", a, b);
}

std::unique_ptr<CharStep> CharSetCvt::MakeStep(const char* position,
                                               const char* limit) const {
  return std::make_unique<CharStep>(position, limit);
}

CharSetCvt::StreamState CharSetCvt::SaveState() const {
  return StreamState{lineNumber_, charInLine_, 0, 0};
}

void CharSetCvt::RestoreState(const StreamState& state) {
  lineNumber_ = state.lineNumber;
  charInLine_ = state.charInLine;
}

std::unique_ptr<CharStep> CharSetCvtFromUTF8::MakeStep(
    const char* position, const char* limit) const {
  return std::make_unique<CharStepUTF8>(position, limit);
}

CharSetCvt::StreamState CharSetCvtFromUTF8::SaveState() const {
  StreamState state = CharSetCvt::SaveState();
  state.bomPending = bomPending_;
  return state;
}

void CharSetCvtFromUTF8::RestoreState(const StreamState& state) {
  CharSetCvt::RestoreState(state);
  bomPending_ = state.bomPending;
}

bool CharSetCvtFromUTF8::DropsLeadingMark(unsigned value) {
  if (bomPending_ == kBomIdle) return false;
  bomPending_ = kBomIdle;
  return value == kByteOrderMark;
}

}  // namespace q9
