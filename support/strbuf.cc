/*
 * Implements the StrPtr comparisons and number conversions, and the StrBuf storage. StrBuf grows
 * through Reserve, which computes the raised length (old length + added + 1), stores it in length_
 * for Enlarge or EnlargeExact to size the block, then restores the old length. Every terminator
 * write and every free first checks that the buffer is not SharedEmpty, the zero-size storage of
 * an empty StrBuf. The pack functions replace a prefix or tail shared with another text by two
 * uppercase hex digits.
 */
#include "support/strbuf.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace q9 {

char StrBuf::SharedEmpty[1] = {0};
int StrPtr::CaseMode = 0;

namespace {

// Raised lengths from here on cannot be allocated: growth fails.
constexpr int64_t kLargestRaisedLength = int64_t{StrBuf::kMaxLength} + 2;
static_assert(kLargestRaisedLength == 1879048192, "7 x 2^28");
// Up to this raised length a first allocation gets one spare byte; longer first allocations get
// exactly the raised length.
constexpr int64_t kFirstAllocationSlackLimit = 4095;

int Unsigned(char c) { return static_cast<unsigned char>(c); }
int Folded(char c) { return Unsigned(StrPtr::FoldByte(c)); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits (either case) as a number, or -1.
int ReadHexByte(const char* p) {
  int hi = HexValue(p[0]);
  int lo = hi < 0 ? -1 : HexValue(p[1]);
  // The second digit is read only when the first is hex, so a NUL at p[0] stops before p[1] is
  // touched.
  return lo < 0 ? -1 : hi * 16 + lo;
}

void WriteHexByte(char* p, int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  p[0] = kDigits[(value >> 4) & 0xF];
  p[1] = kDigits[value & 0xF];
}

[[noreturn]] void ReportOutOfMemory() { throw std::bad_alloc(); }

}  // namespace

// ---- StrPtr comparisons ----

int StrPtr::Compare(const StrPtr& other) const {
  int shorter = length_ < other.length_ ? length_ : other.length_;
  int diff = shorter ? std::memcmp(buffer_, other.buffer_, shorter) : 0;
  if (diff) return diff;
  // On equal leading bytes the shorter view sorts first: "ab" against "abc" gives -1.
  return length_ < other.length_ ? -1 : length_ > other.length_ ? 1 : 0;
}

bool StrPtr::operator==(const char* text) const {
  return std::strlen(text) == static_cast<size_t>(length_) &&
         std::memcmp(buffer_, text, length_) == 0;
}

bool StrPtr::HasPrefix(const char* bytes, int count) const {
  return count <= length_ && std::memcmp(buffer_, bytes, count) == 0;
}

bool StrPtr::HasSuffix(const char* bytes, int count) const {
  return count <= length_ &&
         std::memcmp(buffer_ + length_ - count, bytes, count) == 0;
}

int StrPtr::FoldCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = Folded(*a), y = Folded(*b);
    // Ends at the first difference or at a NUL shared by both; the result is the difference of the
    // folded unsigned bytes, so "Abc" against "abd" gives 'c' - 'd' = -1.
    if (x != y || !x) return x - y;
  }
}

int StrPtr::FoldCompareN(const char* a, const char* b, int n) {
  for (; n > 0; --n, ++a, ++b) {
    int x = Folded(*a), y = Folded(*b);
    if (x != y || !x) return x - y;
  }
  return 0;
}

namespace {

int ExactCompareN(const char* a, const char* b, int64_t n) {
  for (; n > 0; --n, ++a, ++b) {
    int x = Unsigned(*a), y = Unsigned(*b);
    // Stops at a NUL as well, so a text ending within n bytes compares by its terminator.
    if (x != y || !x) return x - y;
  }
  return 0;
}

int CaseModeCompareBounded(const char* a, const char* b, int64_t n) {
  switch (StrPtr::CaseMode) {
    case 0:
      return ExactCompareN(a, b, n);
    case 1:
      return StrPtr::FoldCompareN(a, b, static_cast<int>(n));
    default: {
      // Mode 2 folds first and uses exact bytes only on a folded tie: "abc" against "ABC" folds
      // equal, then 'a' - 'A' = 32, so the upper-case text sorts first.
      int folded = StrPtr::FoldCompareN(a, b, static_cast<int>(n));
      return folded ? folded : ExactCompareN(a, b, n);
    }
  }
}

}  // namespace

int StrPtr::CaseModeCompare(const char* a, const char* b) {
  return CaseModeCompareBounded(a, b, INT_MAX);
}

int StrPtr::CaseModeCompareN(const char* other) const {
  // Only the view's Length() bytes are compared, so 0 means other begins with this text under the
  // case mode; an empty view matches any text.
  if (length_ == 0) return 0;
  return CaseModeCompareBounded(buffer_, other, length_);
}

int StrPtr::CaseModeCharCompare(char a, char b) {
  if (CaseMode == 0) return Unsigned(a) - Unsigned(b);
  return Folded(a) - Folded(b);
}

bool StrPtr::CaseModeCharEqual(char a, char b) {
  return CaseMode == 1 ? Folded(a) == Folded(b) : a == b;
}

namespace {

// Compares the digit runs at *a and *b, advancing both past them.
// Returns the decided order, or 0 when the runs are equal.
int CompareDigitRuns(const char*& a, const char*& b) {
  // Runs without a leading zero compare as numbers: the longer run is larger ("9" before "10"),
  // and equal lengths go digit by digit.
  if (*a != '0' && *b != '0') {
    const char* ea = a;
    const char* eb = b;
    while (IsDigit(*ea)) ++ea;
    while (IsDigit(*eb)) ++eb;
    if (ea - a != eb - b) return (ea - a) < (eb - b) ? -1 : 1;
    for (; a < ea; ++a, ++b) {
      if (*a != *b) return *a < *b ? -1 : 1;
    }
    return 0;
  }
  // With a leading zero in either run, digits compare one by one from the left and the run that
  // ends first is smaller: "007" against "07" reaches '0' < '7', so -1.
  for (;; ++a, ++b) {
    bool da = IsDigit(*a), db = IsDigit(*b);
    if (!da && !db) return 0;
    if (!da) return -1;
    if (!db) return 1;
    if (*a != *b) return *a < *b ? -1 : 1;
  }
}

}  // namespace

int StrPtr::NaturalCompare(const char* a, const char* b) {
  for (;;) {
    while (IsAsciiSpace(*a)) ++a;
    while (IsAsciiSpace(*b)) ++b;
    // Whitespace is skipped on both sides before each step, so "a b" equals "ab". Digit runs
    // compare as numbers, so "file9" sorts before "file10", and other bytes compare case-folded.
    if (IsDigit(*a) && IsDigit(*b)) {
      int order = CompareDigitRuns(a, b);
      if (order) return order;
      continue;
    }
    if (!*a && !*b) return 0;
    if (!*a) return -1;
    if (!*b) return 1;
    int x = Folded(*a), y = Folded(*b);
    if (x != y) return x < y ? -1 : 1;
    ++a;
    ++b;
  }
}

// ---- StrPtr numbers ----

bool StrPtr::ParseInt64(const char* text, int64_t* value) {
  int saved = errno;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  // strtoll signals overflow only by returning a limit with errno set to ERANGE; base 0 also
  // accepts 0x hex and leading-0 octal.
  bool overflow = (v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE;
  errno = saved;
  *value = v;
  // Success needs a conversion and nothing after the number; leading whitespace passes, trailing
  // whitespace fails.
  return end != text && *end == 0 && !overflow;
}

bool StrPtr::ParseInt64Loose(const char* text, int64_t* value) {
  int saved = errno;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 0);
  bool overflow = (v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE;
  errno = saved;
  *value = v;
  // Where parsing stopped is ignored: "12abc" gives 12 and true, and text with no number gives 0
  // and true.
  return !overflow;
}

int64_t StrPtr::ToInt64(const char* text) {
  const char* p = text;
  while (IsAsciiSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // After the sign, a byte of 0x80 or above yields 0 outright.
  if (Unsigned(*p) >= 0x80) return 0;
  uint64_t value = 0;  // wraps like the two's-complement value would
  // Decimal only, stopping at the first non-digit: "  -12x" gives -12, and text without digits
  // gives 0.
  for (; IsDigit(*p); ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

bool StrPtr::IsInteger(const char* text) {
  const char* p = text;
  while (IsAsciiSpace(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return false;
  while (IsDigit(*p)) ++p;
  return *p == 0;
}

char* StrPtr::FormatInt64(int64_t value, char* end) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233"
      "34353637383940414243444546474849505152535455565758596061626364656667"
      "6869707172737475767778798081828384858687888990919293949596979899";
  char* p = end - 1;
  *p = 0;
  // Work on the magnitude as unsigned so the most negative value is exact.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  // Two digits per division: for 1234 the loop writes 34 and leaves 12, which the next branch
  // writes whole.
  while (magnitude >= 100) {
    const char* pair = kPairs + 2 * (magnitude % 100);
    magnitude /= 100;
    *--p = pair[1];
    *--p = pair[0];
  }
  if (magnitude >= 10) {
    const char* pair = kPairs + 2 * magnitude;
    *--p = pair[1];
    *--p = pair[0];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  return p;
}

char* StrPtr::FormatHex64(uint64_t value, char* end) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* p = end - 1;
  *p = 0;
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
  } while (value);
  *--p = 'x';
  *--p = '0';
  return p;
}

char* StrPtr::FormatHex32(uint32_t value, char* end) {
  return FormatHex64(value, end);
}

char* StrPtr::FormatSize(int64_t count, char* end, int unit) {
  static const char kLetters[] = "BKMGTP";
  if (count < 0) count = 0;  // a negative count has no size text
  int letter = 0;
  int64_t digit = 0;
  // Units below 2, or counts below one unit, give a plain byte count such as "500B".
  if (unit >= 2 && count >= unit) {
    int64_t fraction = 0;
    do {
      // (count mod unit) x 100 / unit equals (count x 100 / unit) mod 100
      // and cannot overflow.
      fraction = (count % unit) * 100 / unit;
      count /= unit;
      ++letter;
    } while (count >= unit && letter < 5);
    // Only the last division's remainder sets the single decimal: 1536 with unit 1024 gives
    // fraction 50, digit 5, so "1.5K".
    digit = std::llround(static_cast<double>(fraction) / 10.0);
    // A tenth that rounds to 10 carries into the count: 2047 with unit 1024 gives fraction 99,
    // which rounds to 10 and prints "2K".
    if (digit == 10) {
      ++count;
      digit = 0;
    }
  }
  char* p = end - 1;
  *p = 0;
  *--p = kLetters[letter];
  if (digit > 0) {
    *--p = static_cast<char>('0' + digit);
    *--p = '.';
  }
  // The number goes in front of what is written so far.
  char digits[24];
  char* first = FormatInt64(count, digits + sizeof digits);
  int n = static_cast<int>(digits + sizeof digits - 1 - first);
  // The number's n characters, without their NUL, go in front of the letter and decimal already
  // written; end must leave room for all of them.
  p -= n;
  std::memcpy(p, first, n);
  return p;
}

// ---- StrBuf ----

StrBuf::StrBuf(const StrBuf& other) : StrBuf() { Set(other); }

StrBuf::StrBuf(StrBuf&& other) noexcept
    : StrPtr(other.buffer_, other.length_), size_(other.size_) {
  other.buffer_ = SharedEmpty;
  other.length_ = 0;
  other.size_ = 0;
}

StrBuf::StrBuf(const StrPtr& text) : StrBuf() { Set(text); }

StrBuf::StrBuf(const char* text) : StrBuf() { Set(text); }

StrBuf::~StrBuf() { Release(); }

StrBuf& StrBuf::operator=(const StrBuf& other) {
  Set(other);
  return *this;
}

StrBuf& StrBuf::operator=(StrBuf&& other) noexcept {
  if (this != &other) {
    Release();
    buffer_ = other.buffer_;
    length_ = other.length_;
    size_ = other.size_;
    other.buffer_ = SharedEmpty;
    other.length_ = 0;
    other.size_ = 0;
  }
  return *this;
}

void StrBuf::Release() {
  if (buffer_ != SharedEmpty && buffer_ != nullptr) delete[] buffer_;
  buffer_ = SharedEmpty;
  length_ = 0;
  size_ = 0;
}

int64_t StrBuf::GrowthSize(int64_t raised, bool first_allocation) {
  // A first allocation for raised length 100 gets 101 bytes; later growth to raised length 100
  // gets (300 + 90) / 2 = 195, capped at INT_MAX.
  if (raised >= kLargestRaisedLength || raised < 0) return -1;
  if (first_allocation)
    return raised <= kFirstAllocationSlackLimit ? raised + 1 : raised;
  int64_t grown = (3 * raised + 90) / 2;
  return grown < INT_MAX ? grown : INT_MAX;  // the size must stay an int
}

void StrBuf::Enlarge(int kept) {
  // length_ holds the raised length that Reserve stored; the first allocation is the one made
  // while the buffer is SharedEmpty.
  int64_t size = GrowthSize(length_, buffer_ == SharedEmpty);
  if (size < 0) ReportOutOfMemory();
  char* block = new char[size];
  if (buffer_ != SharedEmpty) {
    std::memcpy(block, buffer_, kept);
    delete[] buffer_;
  }
  buffer_ = block;
  size_ = static_cast<int>(size);
}

void StrBuf::EnlargeExact(int kept) {
  if (length_ < 0 || length_ >= kLargestRaisedLength) ReportOutOfMemory();
  char* block = new char[length_];
  if (buffer_ != SharedEmpty) {
    std::memcpy(block, buffer_, kept);
    delete[] buffer_;
  }
  buffer_ = block;
  size_ = length_;
}

int64_t StrBuf::Reserve(int64_t added, bool exact) {
  int old = length_;
  int64_t raised = static_cast<int64_t>(old) + added + 1;
  // For length 10 and 5 added, raised is 16; growth happens when the size is below 16 or the
  // buffer is still SharedEmpty, whose size is 0.
  if (added < 0 || raised >= kLargestRaisedLength) ReportOutOfMemory();
  if (static_cast<uint32_t>(size_) < static_cast<uint64_t>(raised) ||
      buffer_ == SharedEmpty) {
    length_ = static_cast<int>(raised);
    if (exact)
      EnlargeExact(old);
    else
      Enlarge(old);
    length_ = old;
  }
  return raised;
}

void StrBuf::AppendBytes(const char* bytes, int count, bool exact,
                         bool disjoint) {
  if (count <= 0) {
    if (count == 0 && buffer_ != SharedEmpty) Terminate();
    return;
  }
  // Remember where an inner source lies: growth moves the text.
  bool inside = !disjoint && bytes >= buffer_ && bytes < buffer_ + size_ &&
                buffer_ != SharedEmpty;
  std::ptrdiff_t offset = bytes - buffer_;
  Reserve(count, exact);
  char* dest = Value() + length_;
  // The source pointer is rebuilt from the offset because Reserve may have moved the text.
  const char* source = inside ? buffer_ + offset : bytes;
  if (disjoint)
    std::memcpy(dest, source, count);
  else
    std::memmove(dest, source, count);
  length_ += count;
  Terminate();
}

void StrBuf::Append(const char* bytes, int count) {
  AppendBytes(bytes, count, false, false);
}
void StrBuf::Append(const char* text) {
  Append(text, static_cast<int>(std::strlen(text)));
}
void StrBuf::AppendDisjoint(const char* bytes, int count) {
  AppendBytes(bytes, count, false, true);
}
void StrBuf::AppendDisjoint(const char* text) {
  AppendDisjoint(text, static_cast<int>(std::strlen(text)));
}
void StrBuf::AppendExact(const char* bytes, int count) {
  AppendBytes(bytes, count, true, false);
}
void StrBuf::AppendExact(const char* text) {
  AppendExact(text, static_cast<int>(std::strlen(text)));
}
void StrBuf::AppendExactDisjoint(const char* bytes, int count) {
  AppendBytes(bytes, count, true, true);
}
void StrBuf::AppendExactDisjoint(const char* text) {
  AppendExactDisjoint(text, static_cast<int>(std::strlen(text)));
}

char* StrBuf::AllocGrowing(int n) {
  Reserve(n, false);
  char* first = Value() + length_;
  length_ += n;
  Terminate();
  return first;
}

StrBuf& StrBuf::operator<<(int64_t value) {
  char digits[24];
  char* first = FormatInt64(value, digits + sizeof digits);
  AppendDisjoint(first, static_cast<int>(digits + sizeof digits - 1 - first));
  return *this;
}

void StrBuf::Set(const StrPtr& text) {
  // A view starting at our own text can only shorten it; a view with the same start that is not
  // shorter leaves the buffer as it is.
  if (text.Text() == buffer_) {
    // The same text, or a shorter view of it: only the length changes.
    if (text.Length() < length_) {
      length_ = text.Length();
      Terminate();
    }
    return;
  }
  bool inside = buffer_ != SharedEmpty && text.Text() >= buffer_ &&
                text.Text() < buffer_ + size_;
  if (inside) {
    // A view into our own text: it already fits, so move it to the front.
    std::memmove(Value(), text.Text(), text.Length());
    length_ = text.Length();
    Terminate();
    return;
  }
  length_ = 0;
  AppendDisjoint(text.Text(), text.Length());
  if (text.Length() == 0) Terminate();
}

void StrBuf::Set(const char* text) {
  if (text == buffer_) {
    length_ = static_cast<int>(std::strlen(text));
    return;
  }
  Set(StrPtr(text, static_cast<int>(std::strlen(text))));
}

void StrBuf::Clear() {
  length_ = 0;
  Terminate();
}

void StrBuf::FillWith(char byte, int n) {
  int count = n < length_ ? n : length_;
  if (count > 0) std::memset(Value(), byte, count);
}

void StrBuf::TrimTrailingSpaces() {
  // strlen comes first, so an embedded NUL ends the text: "ab\0  " with length 5 trims to length
  // 2.
  int n = static_cast<int>(std::strlen(buffer_));
  if (n > length_) n = length_;
  while (n > 0 && buffer_[n - 1] == ' ') --n;
  if (n != length_) {
    length_ = n;
    Terminate();
  }
}

void StrBuf::TrimSpaces() {
  int start = 0;
  while (start < length_ && buffer_[start] == ' ') ++start;
  int end = length_;
  while (end > start && buffer_[end - 1] == ' ') --end;
  if (start == 0 && end == length_) return;
  std::memmove(Value(), buffer_ + start, end - start);
  length_ = end - start;
  Terminate();
}

// Counts the leading bytes shared with previous, up to 255 and stopping at a NUL, and rebuilds the
// text as two hex digits of that count plus the rest: "abcxyz" after "abcdef" becomes "03xyz".
void StrBuf::PackPrefix(const char* previous) {
  int i = 0;
  if (length_ > 0) {
    while (i < 255 && i < length_ && buffer_[i] && buffer_[i] == previous[i])
      ++i;
  }
  int rest = length_ - i;
  char* block = new char[rest + 4];
  WriteHexByte(block, i);
  std::memcpy(block + 2, buffer_ + i, rest);
  block[rest + 2] = 0;
  if (buffer_ != SharedEmpty) delete[] buffer_;
  buffer_ = block;
  length_ = rest + 2;
  size_ = length_ + 2;
}

// Reverses PackPrefix: "03xyz" with previous "abcdef" becomes "abcxyz". The text stays as it is
// when shorter than two bytes, when the first two are not hex, or when previous is shorter than
// the count.
void StrBuf::UnpackPrefix(const char* previous) {
  if (length_ < 2) return;
  int p = ReadHexByte(buffer_);
  if (p < 0) return;
  // A prefix longer than the previous text cannot have come from it.
  int available = static_cast<int>(strnlen(previous, p));
  if (available < p) return;
  int rest = length_ - 2;
  Reserve(p - 2 > 0 ? p - 2 : 0, false);
  char* text = Value();
  std::memmove(text + p, text + 2, rest);
  std::memcpy(text, previous, p);
  length_ = rest + p;
  Terminate();
}

// The shared tail is limited to the part of other from its first '/' at index 2 or later. Packing
// needs the buffer to start with marker, when one is given, and to end with other's last byte. For
// other "abc/dir/file", marker "MK" and text "MKx/dir/file", the tail "/dir/file" is 9 bytes, the
// offset is 12 - 9 = 3, and the text becomes "03x".
int StrBuf::PackSharedTail(const StrPtr& other, const char* marker) {
  const char* slash = other.Length() > 2
                          ? static_cast<const char*>(std::memchr(
                                other.Text() + 2, '/', other.Length() - 2))
                          : nullptr;
  if (!slash) return 0;
  int start = static_cast<int>(slash - other.Text());
  int marker_length = marker ? static_cast<int>(std::strlen(marker)) : 0;
  if (marker_length && !HasPrefix(marker, marker_length)) return 0;
  if (length_ == 0 || buffer_[length_ - 1] != other.Text()[other.Length() - 1])
    return 0;
  int limit = other.Length() - start;
  if (length_ < limit) limit = length_;
  int tail = 0;
  while (tail < limit &&
         buffer_[length_ - 1 - tail] == other.Text()[other.Length() - 1 - tail])
    ++tail;
  if (tail > length_ - 2) {
    // The first two bytes take the offset: the tail stops short of them.
    if (length_ < 2) return -1;
    tail = length_ - 2;
  }
  int offset = other.Length() - tail;
  // Offsets above 255 do not fit two hex digits; then, or with no shared tail, nothing changes and
  // 0 is returned.
  if (offset > 255 || tail == 0) return 0;
  length_ -= tail;
  WriteHexByte(Value(), offset);
  Terminate();
  return offset;
}

// Reverses PackSharedTail: "03x" with that other becomes "MKx/dir/file". A buffer still starting
// with marker, or shorter than two bytes, is left alone and gives 0; an empty other, or an offset
// outside 3..255 or past other's end, gives -1.
int StrBuf::UnpackSharedTail(const StrPtr& other, const char* marker) {
  if (other.Length() == 0) return -1;
  int marker_length = marker ? static_cast<int>(std::strlen(marker)) : 0;
  if (length_ < 2) return 0;
  if (marker_length && HasPrefix(marker, marker_length)) return 0;
  int offset = ReadHexByte(buffer_);
  if (offset < 3 || offset > 255 || offset > other.Length()) return -1;
  if (marker_length >= 2) {
    Value()[0] = marker[0];
    Value()[1] = marker[1];
  }
  Append(other.Text() + offset, other.Length() - offset);
  return offset;
}

// The view points into this object's own digits_, which is why StrDecimal's copies reformat from
// value_ instead of copying the view.
void StrDecimal::Set(int64_t value) {
  value_ = value;
  char* first = FormatInt64(value, digits_ + sizeof digits_);
  StrPtr::Set(first, static_cast<int>(digits_ + sizeof digits_ - 1 - first));
}

void StrBlock::Resize(int size) {
  if (size == size_) return;
  delete[] buffer_;
  buffer_ = nullptr;
  size_ = 0;
  if (size > 0) buffer_ = new char[size];
  size_ = size;
}

}  // namespace q9
