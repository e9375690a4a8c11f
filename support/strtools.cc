// StrTools: the shared static text operations.
#include "support/strtools.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdm.h"
#include "support/msgdm2.h"
#include "support/strdict.h"

namespace q9 {

namespace {

// Byte classes: only bytes below 0x80 are ever white space, non-printable
// or alphanumeric.
bool IsAsciiSpace(char c) {
  // The byte is cast to unsigned char because ctype functions need a non-negative value. The 0x80
  // bound keeps locale-dependent high bytes out of every class.
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isspace(u);
}

bool IsNonPrintable(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && !std::isprint(u);
}

bool IsAsciiAlnum(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isalnum(u);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// The two hexadecimal digits of every byte value, so that encoding a byte
// is one copy of two characters.
struct HexPairs {
  constexpr explicit HexPairs(const char* digits) : of() {
    for (int byte = 0; byte < 256; ++byte) {
      // The table is filled at compile time: row byte holds its high then low nibble digit, so
      // 0xAB gives 'A','B'.
      of[byte][0] = digits[byte >> 4];
      of[byte][1] = digits[byte & 15];
    }
  }
  char of[256][2];
};

constexpr HexPairs kUpperHexPairs(kUpperHex);
constexpr HexPairs kLowerHexPairs(kLowerHex);
const char kWildEscapes[] = "@#%*";
const char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a hex character; deliberately not validated.
int HexValue(char c) {
  // The mapping: '0'-'9' become 0-9; below 'a', subtracting 55 maps 'A' (65) to 10; otherwise
  // subtracting 87 maps 'a' (97) to 10.
  if (c <= '9') return c - '0';
  if (c < 'a') return c - 55;
  return c - 87;
}

// The byte of two hex characters. Unsigned arithmetic keeps a negative
// value from a byte below '0' defined; only the low eight bits are used.
int HexPair(const char* p) {
  // For example, "7f" gives 7 << 4 | 15 = 127.
  unsigned high = static_cast<unsigned>(HexValue(p[0]));
  unsigned low = static_cast<unsigned>(HexValue(p[1]));
  return static_cast<int>(((high << 4) | low) & 0xFF);
}

void AppendPercentHex(StrBuf& out, unsigned char byte) {
  // The digits are uppercase, so a space (0x20) becomes "%20".
  char code[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 15]};
  out.Append(code, 3);
}

const char* Find(const char* from, const char* end, char c) {
  // memchr is bounded by end, so an embedded NUL does not stop the search and no byte past end is
  // read.
  return static_cast<const char*>(std::memchr(from, c, end - from));
}

void AppendRange(StrBuf& out, const char* from, const char* to) {
  if (to > from) out.Append(from, static_cast<int>(to - from));
}

// An expansion never grows its buffer past this: a text that names a
// large value many times could otherwise ask for more than a buffer can
// hold (texts and values may come from a server).
constexpr int64_t kMaxExpandedLength = 64 << 20;

// AppendRange, cut where the buffer would pass kMaxExpandedLength.
void AppendWithin(StrBuf& out, const char* from, const char* to) {
  // room is negative when out is already past the limit, and then nothing is appended. With 3
  // bytes of room, a 10-byte range appends 3.
  int64_t room = kMaxExpandedLength - out.Length();
  if (to - from > room) to = room > 0 ? from + room : from;
  AppendRange(out, from, to);
}

void AppendWithin(StrBuf& out, const StrPtr& text) {
  AppendWithin(out, text.Text(), text.End());
}

const char kPercent[] = "%";

// The name between two '%' marks as a NUL-terminated key, cut to `limit`
// bytes when limit is not negative.
StrBuf MarkerName(const char* from, const char* to, int limit) {
  int length = static_cast<int>(to - from);
  // A negative limit keeps the whole name; ExpandMessage passes 63.
  if (limit >= 0 && length > limit) length = limit;
  StrBuf name;
  name.Set(from, length);
  return name;
}

// Where the literal text of a "%'" mark at `open` ends: the quote of the
// closing "'%", or null when there is none.
const char* LiteralEnd(const char* open, const char* end) {
  // The search starts after the opening "%'" and returns the quote, so the literal text runs from
  // open + 2 up to the returned pointer.
  for (const char* p = open + 2; p + 1 < end; ++p) {
    if (p[0] == '\'' && p[1] == '%') return p;
  }
  return nullptr;
}

bool StartsLiteral(const char* p, const char* end) {
  return p + 1 < end && p[1] == '\'';
}

// Shared splitter: `isSeparator` ends a word outside quotes and separator
// runs before a word are skipped.
template <typename IsSeparator>
int SplitQuoted(StrBuf& out, const StrPtr& text, char** words, int max,
                IsSeparator isSeparator) {
  out.Clear();
  // Words are written into out's single allocation, one NUL after each. Output never exceeds input
  // plus one byte, because dropped quotes and separators pay for the NULs.
  char* base = out.Alloc(text.Length() + 1);  // sized once: never moves
  char* w = base;
  const char* p = text.Text();
  const char* end = text.End();
  int count = 0;
  // Words after the first max are not split; the rest of the text is ignored.
  while (count < max) {
    while (p < end && isSeparator(*p)) ++p;
    if (p == end) break;
    words[count++] = w;
    bool quoted = false;
    for (; p < end; ++p) {
      // A doubled quote yields one literal quote, and a lone quote toggles quoting. So a "b c"
      // d""e gives the words a, b c, and d"e.
      if (*p == '"') {
        if (p + 1 < end && p[1] == '"') {
          *w++ = '"';
          ++p;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (!quoted && isSeparator(*p)) break;
      *w++ = *p;
    }
    *w++ = 0;
  }
  // The length counts every word's NUL.
  out.SetLength(static_cast<int>(w - base));
  out.Terminate();
  return count;
}

}  // namespace

// --- splitting ---------------------------------------------------------------

int StrTools::SplitWords(StrBuf& out, const StrPtr& text, char** words,
                         int max) {
  return SplitQuoted(out, text, words, max, IsAsciiSpace);
}

int StrTools::SplitWordsAt(StrBuf& out, const StrPtr& text, char** words,
                           int max, char separator) {
  return SplitQuoted(out, text, words, max,
                     [separator](char c) { return c == separator; });
}

std::vector<StrBuf> StrTools::Pieces(const StrPtr& text, char separator) {
  std::vector<StrBuf> pieces;
  const char* p = text.Text();
  const char* end = text.End();
  while (p < end) {
    const char* found =
        static_cast<const char*>(std::memchr(p, separator, end - p));
    const char* stop = found ? found : end;
    // Empty pieces from leading, trailing or adjacent separators are dropped, so "a,,b," gives "a"
    // and "b".
    if (stop > p) pieces.emplace_back(StrPtr(p, static_cast<int>(stop - p)));
    p = stop + 1;
  }
  return pieces;
}

// Lines are cut in place by writing NUL over each end. "\r\n", a lone '\r' and a lone '\n' each
// end one line, and "a\n\nb" gives "a", "" and "b". Text after the max-th line is left as it was.
int StrTools::SplitLines(char* text, char** lines, int max) {
  int count = 0;
  char* p = text;
  while (*p && count < max) {
    lines[count++] = p;
    while (*p && *p != '\n' && *p != '\r') ++p;
    if (!*p) break;
    bool crlf = p[0] == '\r' && p[1] == '\n';
    *p = 0;
    p += crlf ? 2 : 1;
  }
  return count;
}

// --- case and bytes ----------------------------------------------------------

void StrTools::ToLower(char* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    // Only ASCII letters change; bytes from 0x80 up pass through unchanged.
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] += 'a' - 'A';
  }
}

void StrTools::ToUpper(char* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] -= 'a' - 'A';
  }
}

void StrTools::CapitalizeFirst(StrBuf& text) {
  if (!text.IsEmpty()) ToUpper(text.Value(), 1);
}

void StrTools::ReplaceChar(StrBuf& text, char from, char to) {
  if (text.IsEmpty()) return;  // never write the shared empty byte
  for (char* p = text.Value(); *p; ++p) {
    if (*p == from) *p = to;
  }
}

void StrTools::ReplaceAll(StrBuf& out, const StrPtr& text, const StrPtr& search,
                          const StrPtr& replacement) {
  out.Clear();
  if (search.IsEmpty()) {  // no defined result: the text unchanged
    out.Append(text);
    return;
  }
  const char* p = text.Text();
  const char* end = text.End();
  // Matches are found left to right without overlap: "aaa" with search "aa" replaces once and
  // keeps the final "a".
  while (p < end) {
    const char* hit = static_cast<const char*>(
        memmem(p, end - p, search.Text(), search.Length()));
    if (!hit) break;
    AppendRange(out, p, hit);
    out.Append(replacement);
    p = hit + search.Length();
  }
  AppendRange(out, p, end);
}

void StrTools::MakePrintable(const StrPtr& text, StrBuf& out) {
  out.Clear();
  for (int i = 0; i < text.Length(); ++i) {
    // Only ASCII control bytes and DEL become '_'; bytes from 0x80 up are kept.
    out.Extend(IsNonPrintable(text[i]) ? '_' : text[i]);
  }
}

void StrTools::ToCrLf(const StrPtr& text, StrBuf& out) {
  out.Clear();
  for (int i = 0; i < text.Length(); ++i) {
    // Every '\n' gets a '\r' before it, including one already preceded by '\r', so "\r\n" becomes
    // "\r\r\n".
    if (text[i] == '\n') out.Extend('\r');
    out.Extend(text[i]);
  }
}

void StrTools::TrimLineEnd(StrBuf& text) {
  int n = text.Length();
  // Only one line end is removed, so "a\n\n" becomes "a\n".
  if (text.HasSuffix("\r\n", 2)) {
    n -= 2;
  } else if (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) {
    --n;
  }
  if (n != text.Length()) {
    text.SetLength(n);
    text.Terminate();
  }
}

void StrTools::IndentLines(StrBuf& out, const StrPtr& text) {
  const char* p = text.Text();
  const char* end = text.End();
  // out is appended to rather than cleared. Every line, including a last one without '\n', gets a
  // leading tab and a trailing '\n'; empty text appends nothing.
  while (p < end) {
    const char* nl = Find(p, end, '\n');
    const char* stop = nl ? nl : end;
    out.Extend('\t');
    AppendRange(out, p, stop);
    out.Extend('\n');
    p = nl ? nl + 1 : end;
  }
}

unsigned StrTools::HashText(const StrPtr& text, unsigned n) {
  uint32_t h = 0;
  for (int i = 0; i < text.Length(); ++i) {
    h = h * 293 + static_cast<unsigned char>(text[i]);
  }
  // The hash is computed in 32 bits with wraparound, and n of 0 gives 0 instead of dividing by
  // zero.
  return n ? h % n : 0;
}

void StrTools::DumpBytes(const StrPtr& text) {
  StrBuf line;
  for (int i = 0; i < text.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsNonPrintable(static_cast<char>(c))) {
      line.Extend(static_cast<char>(c));
    } else {
      // For example, a newline prints as "<0a>".
      char hex[5] = {'<', kLowerHex[c >> 4], kLowerHex[c & 15], '>', 0};
      line.Append(hex);
    }
  }
  DebugSwitches::Print("%s\n", line.Text());
}

// --- variables and messages --------------------------------------------------

void StrTools::ExpandVars(StrBuf& out, const StrPtr& text, StrDict& dict,
                          StrDict* missing) {
  const char* p = text.Text();
  const char* end = text.End();
  while (p < end) {
    // Behavior by marker: "%name%" becomes its value; "%%" becomes "%"; an unknown marker is
    // copied unchanged and its name recorded in missing. A '%' with no partner is dropped and the
    // rest kept, so "50% off" gives "50 off". out is not cleared.
    const char* open = Find(p, end, '%');
    if (!open) break;
    AppendWithin(out, p, open);
    const char* close = Find(open + 1, end, '%');
    if (!close) {  // the lone '%' is dropped
      p = open + 1;
      break;
    }
    p = close + 1;
    if (close == open + 1) {
      AppendWithin(out, kPercent, kPercent + 1);
      continue;
    }
    StrBuf name = MarkerName(open + 1, close, -1);
    if (StrPtr* value = dict.Lookup(name)) {
      AppendWithin(out, *value);
      continue;
    }
    AppendWithin(out, open, close + 1);
    if (missing) missing->Store(name, EmptyStrPtr);
  }
  AppendWithin(out, p, end);
}

int StrTools::ExpandVarsInWords(StrBuf& out, const StrPtr& text, char** words,
                                int max, StrDict& dict, StrDict* missing) {
  StrBuf split;
  // raw holds max pointers, so SplitWords cannot write past it. Each word is expanded into out
  // followed by a NUL.
  std::vector<char*> raw(max > 0 ? max : 0);
  int n = SplitWords(split, text, raw.data(), max);
  out.Clear();
  std::vector<int> starts(n);
  for (int i = 0; i < n; ++i) {
    starts[i] = out.Length();
    ExpandVars(out, StrPtr(raw[i]), dict, missing);
    out.Extend(0);
  }
  // The pointers are taken only after the last expansion, because out may reallocate while it
  // grows and invalidate any earlier address.
  for (int i = 0; i < n; ++i) words[i] = out.Value() + starts[i];
  return n;
}

// Markup handled: "%'text'%" copies text literally, "%%" is one '%', and "%name%" is its value or
// nothing. "[pre %name% post|alt]" gives pre, value and post when the value is non-empty,
// otherwise alt. For example, "[Change %c% |Default ]done" gives "Change 5 done" with c=5, or
// "Default done" when c is empty. Unterminated markup stops the scan and the rest is copied
// unchanged.
void StrTools::ExpandMessage(StrBuf& out, const StrPtr& format, StrDict& dict) {
  const char* copied = format.Text();  // everything before is written
  const char* end = format.End();
  const char* scan = copied;
  for (;;) {
    const char* open = Find(scan, end, '%');
    if (!open) break;
    if (StartsLiteral(open, end)) {
      const char* quote = LiteralEnd(open, end);
      if (!quote) break;
      AppendWithin(out, copied, open);
      AppendWithin(out, open + 2, quote);
      copied = scan = quote + 2;
      continue;
    }
    const char* close = Find(open + 1, end, '%');
    if (!close) break;
    if (close == open + 1) {
      AppendWithin(out, copied, open);
      AppendWithin(out, kPercent, kPercent + 1);
      copied = scan = close + 1;
      continue;
    }
    // Names are cut to 63 bytes before the lookup.
    StrBuf name = MarkerName(open + 1, close, 63);
    StrPtr* value = dict.Lookup(name);
    const char* bracket = nullptr;
    // The backward search stops at copied, so a '[' already written to out cannot open a
    // conditional.
    for (const char* b = open; b > copied;) {
      if (*--b == '[') {
        bracket = b;
        break;
      }
    }
    if (!bracket) {
      AppendWithin(out, copied, open);
      if (value) AppendWithin(out, *value);
      copied = scan = close + 1;
      continue;
    }
    const char* rbracket = Find(close + 1, end, ']');
    if (!rbracket) break;
    const char* bar = Find(close + 1, rbracket, '|');
    AppendWithin(out, copied, bracket);
    if (value && !value->IsEmpty()) {
      AppendWithin(out, bracket + 1, open);
      AppendWithin(out, *value);
      // With no bar, the text after the marker runs to the ']'.
      AppendWithin(out, close + 1, bar ? bar : rbracket);
    } else if (bar) {
      AppendWithin(out, bar + 1, rbracket);
    }
    copied = scan = rbracket + 1;
  }
  AppendWithin(out, copied, end);
}

// This unwraps "%'50'%" to "50" and copies every other "%...%" marker, "%%" included, unchanged.
// out is appended to.
void StrTools::StripLiteralMarks(StrBuf& out, const StrPtr& format) {
  const char* p = format.Text();
  const char* end = format.End();
  while (p < end) {
    const char* open = Find(p, end, '%');
    if (!open) break;
    const char* close = Find(open + 1, end, '%');
    if (!close) break;
    AppendRange(out, p, open);
    if (StartsLiteral(open, end)) {
      // The literal's text ends at the next '%', less its closing quote.
      const char* stop =
          close > open + 2 && close[-1] == '\'' ? close - 1 : close;
      AppendRange(out, open + 2, stop);
    } else {
      AppendRange(out, open, close + 1);
    }
    p = close + 1;
  }
  AppendRange(out, p, end);
}

// This appends i to each marker name, so with i 3, "%name%" becomes "%name3%". An empty "%%"
// leaves a single '%', and literals are unwrapped like in ExpandMessage.
void StrTools::IndexPlaceholders(StrBuf& out, const StrPtr& format, int i) {
  StrDecimal index(i);
  const char* p = format.Text();
  const char* end = format.End();
  while (p < end) {
    const char* open = Find(p, end, '%');
    if (!open) break;
    if (StartsLiteral(open, end)) {
      const char* quote = LiteralEnd(open, end);
      if (!quote) break;
      AppendRange(out, p, open);
      AppendRange(out, open + 2, quote);
      p = quote + 2;
      continue;
    }
    const char* close = Find(open + 1, end, '%');
    if (!close) break;
    AppendRange(out, p, close);  // text, '%' and the name
    if (close > open + 1) {
      out.Append(index);
      out.Extend('%');
    }
    p = close + 1;
  }
  AppendRange(out, p, end);
}

// Each '*' becomes "...". A '*' right after '.' is first given "%%" and a digit that cycles 1 to
// 9, so ".*" becomes ".%%1...", and the tenth such star wraps back to 1.
void StrTools::ExpandStars(StrBuf& out, const StrPtr& text) {
  out.Clear();
  int digit = 0;
  for (int i = 0; i < text.Length(); ++i) {
    if (text[i] != '*') {
      out.Extend(text[i]);
      continue;
    }
    if (i > 0 && text[i - 1] == '.') {
      digit = digit % 9 + 1;
      out.Append("%%");
      out.Extend(static_cast<char>('0' + digit));
    }
    out.Append("...");
  }
}

// Only "%%" followed by a digit loses a '%', so "%%1" becomes "%1" while "%%x" stays.
void StrTools::UndoublePercent(const StrPtr& text, StrBuf& out) {
  out.Clear();
  for (int i = 0; i < text.Length(); ++i) {
    if (text[i] == '%' && i + 2 < text.Length() && text[i + 1] == '%' &&
        text[i + 2] >= '0' && text[i + 2] <= '9') {
      ++i;  // drop the first '%'
    }
    out.Extend(text[i]);
  }
}

// --- hexadecimal, base64 and escapes -----------------------------------------

namespace {

void HexEncodeWith(const unsigned char* bytes, int n, StrBuf& out,
                   const HexPairs& pairs) {
  // Each byte writes two characters from the table into the space Alloc returns.
  char* p = out.Alloc(2 * n);
  for (int i = 0; i < n; ++i) std::memcpy(p + 2 * i, pairs.of[bytes[i]], 2);
}

const unsigned char* Bytes(const StrPtr& text) {
  return reinterpret_cast<const unsigned char*>(text.Text());
}

bool AllHex(const StrPtr& text) {
  for (int i = 0; i < text.Length(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int Base64Value(char c) {
  const char* hit = static_cast<const char*>(std::memchr(kBase64, c, 64));
  // Any byte outside the 64-character alphabet, including '=' padding, decodes as 63.
  return hit && c ? static_cast<int>(hit - kBase64) : 63;
}

}  // namespace

void StrTools::HexEncode(const unsigned char* bytes, int n, StrBuf& out) {
  HexEncodeWith(bytes, n, out, kUpperHexPairs);
}

void StrTools::HexEncode(const StrPtr& bytes, StrBuf& out) {
  HexEncodeWith(Bytes(bytes), bytes.Length(), out, kUpperHexPairs);
}

void StrTools::HexEncodeLower(const unsigned char* bytes, int n, StrBuf& out) {
  HexEncodeWith(bytes, n, out, kLowerHexPairs);
}

void StrTools::HexEncodeLower(const StrPtr& bytes, StrBuf& out) {
  HexEncodeWith(Bytes(bytes), bytes.Length(), out, kLowerHexPairs);
}

char StrTools::HexDigitLower(int v) { return kLowerHex[v & 15]; }

int StrTools::HexDecode(const char* hex, unsigned char* buffer, int n) {
  int i = 0;
  // Decoding stops after n bytes or at a NUL in either digit of a pair. An odd last digit is
  // ignored, so "abc" yields one byte.
  for (; i < n && hex[2 * i] && hex[2 * i + 1]; ++i) {
    buffer[i] = static_cast<unsigned char>(HexPair(hex + 2 * i));
  }
  return i;
}

void StrTools::HexDecode(const StrPtr& hex, StrBuf& out) {
  // An odd last digit is dropped, and the digits are not checked.
  int n = hex.Length() / 2;
  char* p = out.Alloc(n);
  for (int i = 0; i < n; ++i)
    p[i] = static_cast<char>(HexPair(hex.Text() + 2 * i));
}

bool StrTools::IsHexDigest(const StrPtr& text) {
  // This requires exactly 32 hexadecimal digits, in either case.
  return text.Length() == 32 && AllHex(text);
}

bool StrTools::IsHexText(const StrPtr& text) {
  return text.Length() >= 6 && text.Length() <= 40 && AllHex(text);
}

int StrTools::Base64Length(int n) {
  // The length is unpadded: four characters per full group, plus two for one leftover byte or
  // three for two. So n=4 gives 6 and n=5 gives 7.
  int length = 4 * ((n + 2) / 3);
  if (n % 3 == 1) length -= 2;
  if (n % 3 == 2) length -= 1;
  return length;
}

void StrTools::Base64Encode(const unsigned char* bytes, int n, StrBuf& out) {
  char* p = out.Alloc(Base64Length(n));
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indices from the top. No '=' padding is ever
    // written.
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *p++ = kBase64[v >> 18];
    *p++ = kBase64[(v >> 12) & 63];
    *p++ = kBase64[(v >> 6) & 63];
    *p++ = kBase64[v & 63];
  }
  // One leftover byte gives 6 bits plus 2 bits shifted up; two leftover bytes give 16 bits as
  // three characters, the last with its low two bits zero.
  if (n - i == 1) {
    *p++ = kBase64[bytes[i] >> 2];
    *p++ = kBase64[(bytes[i] & 3) << 4];
  } else if (n - i == 2) {
    uint32_t v = (bytes[i] << 8) | bytes[i + 1];
    *p++ = kBase64[v >> 10];
    *p++ = kBase64[(v >> 4) & 63];
    *p++ = kBase64[(v & 15) << 2];
  }
}

int StrTools::Base64Decode(const StrPtr& text, unsigned char* buffer, int n) {
  // Each group of up to four characters yields up to three bytes; decoding
  // stops at the text's end whatever n asks for.
  const char* p = text.Text();
  int left = text.Length();
  int written = 0;
  // A lone last character cannot complete a byte, hence left >= 2. Missing characters count as
  // zero bits, and chars - 1 bytes are kept: 2 characters give 1 byte, 3 give 2, 4 give 3.
  while (written < n && left >= 2) {
    int chars = left < 4 ? left : 4;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      v = (v << 6) | (k < chars ? Base64Value(p[k]) : 0);
    }
    int bytes = chars - 1;
    for (int k = 0; k < bytes && written < n; ++k) {
      // Bytes come from the top of the 24 bits: k=0 takes bits 16-23.
      buffer[written++] = static_cast<unsigned char>(v >> (16 - 8 * k));
    }
    p += chars;
    left -= chars;
  }
  return written;
}

void StrTools::EscapeChars(const StrPtr& text, StrBuf& out, const char* set) {
  out.Clear();
  for (int i = 0; i < text.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The c test matters because strchr finds the set's own terminator for a NUL byte. Without it,
    // NUL would be escaped.
    if (c && std::strchr(set, c)) {
      AppendPercentHex(out, c);
    } else {
      out.Extend(static_cast<char>(c));
    }
  }
}

void StrTools::EscapeWildChars(const StrPtr& text, StrBuf& out) {
  // For example, "a@b" becomes "a%40b".
  EscapeChars(text, out, kWildEscapes);
}

namespace {

// Copies text to out, decoding each %XX that `decode` accepts; %% and a
// '%' too near the end are copied.
template <typename Accept>
void Unescape(const StrPtr& text, StrBuf& out, Accept accept) {
  out.Clear();
  int n = text.Length();
  for (int i = 0; i < n; ++i) {
    // A '%' in either of the last two positions cannot carry two digits and is copied as is.
    if (text[i] != '%' || i + 2 >= n) {
      out.Extend(text[i]);
      continue;
    }
    // "%%" is kept as both characters, so the second '%' never starts an escape.
    if (text[i + 1] == '%') {
      out.Append("%%");
      ++i;
      continue;
    }
    // The digits are not checked. When accept rejects the byte, only '%' is written, and the two
    // characters are copied as plain text on the next iterations.
    char byte = static_cast<char>(HexPair(text.Text() + i + 1));
    if (accept(byte)) {
      out.Extend(byte);
      i += 2;
    } else {
      out.Extend('%');
    }
  }
}

}  // namespace

void StrTools::UnescapeChars(const StrPtr& text, StrBuf& out, const char* set) {
  // NUL is excluded for the same reason as in EscapeChars.
  Unescape(text, out, [set](char c) { return c && std::strchr(set, c); });
}

void StrTools::UnescapeWildChars(const StrPtr& text, StrBuf& out) {
  UnescapeChars(text, out, kWildEscapes);
}

void StrTools::PercentDecode(const StrPtr& text, StrBuf& out) {
  // Any two characters after '%' are decoded, hex or not.
  Unescape(text, out, [](char) { return true; });
}

void StrTools::PercentEncode(const StrPtr& text, StrBuf& out,
                             bool encodePercent, bool alnumOnly) {
  out.Clear();
  for (int i = 0; i < text.Length(); ++i) {
    char c = text[i];
    // With alnumOnly, every byte except ASCII letters and digits is encoded, '%' and high bytes
    // included, so a space becomes "%20". Otherwise only control bytes, DEL and, on request, '%'
    // are encoded.
    bool encode = alnumOnly ? !IsAsciiAlnum(c)
                            : IsNonPrintable(c) || (encodePercent && c == '%');
    if (encode) {
      AppendPercentHex(out, static_cast<unsigned char>(c));
    } else {
      out.Extend(c);
    }
  }
}

// --- paths, identifiers and characters ---------------------------------------

namespace {

// One pass over an identifier's bytes, in the order the rules are listed.
// Identifier rules whose messages have no catalogue code of their own:
// built here, as failures without subsystem or subcode.
const MessageId kIdComma = {MessageCode(E_FAILED, 1, 0, 0, 0),
                            "Commas (,) not allowed in '%id%'."};
const MessageId kIdEquals = {MessageCode(E_FAILED, 1, 0, 0, 0),
                             "Equals character not allowed in '%id%'."};
const MessageId kIdNumeric = {MessageCode(E_FAILED, 1, 0, 0, 0),
                              "Purely numeric name not allowed - '%id%'."};

// The text is held by reference and spaces may be rewritten in it. Fail returns false, so a rule
// can end the check with return Fail(...).
class IdentifierCheck {
 public:
  IdentifierCheck(StrBuf& text, int flags, Error* e)
      : text_(text), flags_(flags), e_(e) {}

  void Run();

 private:
  bool Has(int flag) const { return (flags_ & flag) != 0; }
  // Sets the message with the text as %id%; false to end the check.
  bool Fail(const MessageId& id) {
    if (e_) e_->Set(id) << text_;
    return false;
  }
  bool CheckByte(int i);
  bool CheckSlash(int i);
  bool IsRelativeComponent(int start) const;

  StrBuf& text_;
  int flags_;
  Error* e_;
  // This allows at most one null-directory message per check; that rule sets the message but lets
  // the scan go on.
  bool nullDirRecorded_ = false;
};

// This is true for a component of exactly "." or ".." ended by '/', NUL or the text's end. So
// "a/../b" is caught at index 2, while "..." is not.
bool IdentifierCheck::IsRelativeComponent(int start) const {
  int n = text_.Length();
  int dots = 0;
  while (start + dots < n && text_[start + dots] == '.') ++dots;
  bool ends = start + dots == n || text_[start + dots] == '/' ||
              text_[start + dots] == 0;
  return ends && (dots == 1 || dots == 2);
}

bool IdentifierCheck::CheckSlash(int i) {
  if (!Has(StrTools::IdAllowSlash)) return Fail(MsgDm::IdSlash);
  if (Has(StrTools::IdAllowRelative) || i == 0 || nullDirRecorded_) {
    return true;  // a leading '/' never makes a null directory
  }
  // doubled needs i >= 2, so a leading "//" is not a null directory, while "a//b" and a trailing
  // "a/" are.
  bool doubled = i >= 2 && text_[i - 1] == '/';
  bool final = i + 1 == text_.Length() || text_[i + 1] == 0;
  if (doubled || final) {
    nullDirRecorded_ = true;
    if (e_) e_->Set(MsgDm::IdNullDir) << text_;
  }
  return true;
}

bool IdentifierCheck::CheckByte(int i) {
  char c = text_[i];
  // The rules run in order, and the first that fails ends the whole check.
  if (IsNonPrintable(c)) return Fail(MsgDm::IdNonPrint);
  bool componentStart = i == 0 || text_[i - 1] == '/';
  if (componentStart && Has(StrTools::IdAllowSlash) &&
      !Has(StrTools::IdAllowRelative) && IsRelativeComponent(i)) {
    return Fail(MsgDm::IdRelative);
  }
  if (c == ' ') {
    if (Has(StrTools::IdSpacesToUnderscore)) {
      // Only the stored byte changes; c keeps the space for the rules below, none of which test
      // for it.
      text_.Value()[i] = '_';
    } else if (Has(StrTools::IdNoSpace)) {
      return Fail(MsgDm2::IdWhitespace);
    }
  }
  if ((c == '@' || c == '#') && !Has(StrTools::IdAllowRevChars)) {
    return Fail(MsgDm::IdRevChars);
  }
  if (c == '/' && !CheckSlash(i)) return false;
  if (!Has(StrTools::IdAllowWildcards)) {
    // The length test keeps the reads of i + 1 and i + 2 inside the text.
    bool dots = c == '.' && text_.Length() - i >= 3 && text_[i + 1] == '.' &&
                text_[i + 2] == '.';
    if (c == '*' || dots) return Fail(MsgDm::IdWildcard);
  }
  if (c == '%') {
    if (Has(StrTools::IdNoPercent)) return Fail(MsgDm::IdPercent);
    bool doubled = i + 1 < text_.Length() && text_[i + 1] == '%';
    // A doubled '%' under IdNoDoublePercent is reported with the wildcard message.
    if (doubled && Has(StrTools::IdNoDoublePercent)) {
      return Fail(MsgDm::IdWildcard);
    }
  }
  if (c == ',' && Has(StrTools::IdNoComma)) return Fail(kIdComma);
  if (c == '=' && Has(StrTools::IdNoEquals)) return Fail(kIdEquals);
  return true;
}

bool IsAllDigits(const StrPtr& text, int n) {
  // An empty text is not numeric.
  if (n == 0) return false;
  for (int i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

void IdentifierCheck::Run() {
  int n = text_.Length();
  // The length limit applies before IdAllowAll and every other rule.
  if (n > Configurables::Get("dm.maxkey")) {
    Fail(MsgDm::IdTooLong);
    return;
  }
  // This is an equality test, not a bit test: only flags exactly equal to IdAllowAll skip the
  // remaining rules.
  if (flags_ == StrTools::IdAllowAll) return;
  if (n > 0 && text_[0] == '-' && !Has(StrTools::IdAllowDash)) {
    Fail(MsgDm::IdDash);
    return;
  }
  if (n == 0 && !Has(StrTools::IdAllowEmpty)) {
    Fail(MsgDm::IdEmpty);
    return;
  }
  // The bytes are checked as a C text, up to the first NUL; a NUL inside
  // the length is a rule of its own.
  int scanned = static_cast<int>(strnlen(text_.Text(), n));
  for (int i = 0; i < scanned; ++i) {
    if (!CheckByte(i)) return;
  }
  // IdAllowDash also exempts all-digit names.
  if (!Has(StrTools::IdAllowNumeric) && !Has(StrTools::IdAllowDash) &&
      IsAllDigits(text_, scanned)) {
    Fail(kIdNumeric);
    return;
  }
  if (scanned < n && !Has(StrTools::IdAllowNul)) Fail(MsgDm::IdEmbeddedNul);
}

}  // namespace

void StrTools::ValidateIdentifier(StrBuf& text, int flags, Error* e) {
  IdentifierCheck(text, flags, e).Run();
}

void StrTools::FileExtension(const StrPtr& text, StrBuf& out) {
  // The extension is taken from the last path component only: "a.b/c.tar.gz" gives "gz", "a.b/c"
  // leaves out untouched, and ".profile" gives "profile".
  const char* slash =
      static_cast<const char*>(memrchr(text.Text(), '/', text.Length()));
  const char* from = slash ? slash + 1 : text.Text();
  const char* dot =
      static_cast<const char*>(memrchr(from, '.', text.End() - from));
  if (dot) out.Set(dot + 1, static_cast<int>(text.End() - dot - 1));
}

void StrTools::UrlHost(const StrPtr& text, StrBuf& out) {
  // "//host/path" gives "host". Without a '/' after the host nothing is appended; out is appended
  // to, not set.
  if (!text.HasPrefix("//", 2)) return;
  const char* slash = Find(text.Text() + 2, text.End(), '/');
  if (slash) AppendRange(out, text.Text() + 2, slash);
}

int StrTools::PathPrefix(const StrPtr& path, int k, StrBuf& out) {
  int seen = 0;
  // Slashes are counted from index 2, past a leading "//". For "//depot/a/b" with k 1, the slashes
  // at 7 and 9 make out "//depot/a", and 1 is returned.
  for (int i = 2; i < path.Length(); ++i) {
    if (path[i] == '/' && seen++ == k) {
      out.Set(path.Text(), i);
      return k;
    }
  }
  return 0;
}

void StrTools::CommonPrefix(StrBuf& prefix, int& flag, const StrPtr& path) {
  // On the first call the prefix becomes the path through its last '/' after index 0, so "//d/a/f"
  // gives "//d/a/". A path with no such slash contributes only its first byte.
  if (prefix.IsEmpty()) {
    int cut = path.Length() > 0 ? 1 : 0;
    for (int i = path.Length() - 1; i >= 1; --i) {
      if (path[i] == '/') {
        cut = i + 1;
        break;
      }
    }
    prefix.Set(path.Text(), cut);
    return;
  }
  int n = 0;
  int limit = prefix.Length() < path.Length() ? prefix.Length() : path.Length();
  while (n < limit && StrPtr::CaseModeCharEqual(prefix[n], path[n])) ++n;
  bool slashLeft = std::memchr(prefix.Text() + n, '/', prefix.Length() - n) ||
                   std::memchr(path.Text() + n, '/', path.Length() - n);
  // If either tail after the match still holds a '/', flag becomes 1 and stays set. From then on a
  // trailing '.' is dropped, so "//d/x.c" against "//d/x.h" gives "//d/x." with flag 0 and "//d/x"
  // with flag 1.
  if (flag == 0 && !slashLeft) {
    prefix.SetLength(n);
  } else {
    flag = 1;
    prefix.SetLength(n > 0 && prefix[n - 1] == '.' ? n - 1 : n);
  }
  prefix.Terminate();
}

}  // namespace q9
