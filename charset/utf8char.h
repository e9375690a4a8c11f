// Reading and writing one UTF-8 character.
//
// The table-driven converters and the case folding read UTF-8 one
// character at a time, so the reader and writer are inline. Only
// well-formed UTF-8 is accepted: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF.
#ifndef CHARSET_UTF8CHAR_H
#define CHARSET_UTF8CHAR_H

namespace q9 {

struct Utf8Char {
  // Outcomes of a read.
  enum : int {
    kOk = 0,
    kInvalid = 1,  // malformed at the cursor
    kPartial = 2,  // well-formed so far, but the bytes end inside it
  };
  unsigned value = 0;
  int length = 0;  // bytes read; 0 unless kOk
  int status = kOk;

  // Reads the character at p; p must be before end.
  static Utf8Char Read(const char* p, const char* end);
  // The number of bytes Write needs for a value.
  static int EncodedLength(unsigned value);
  // Writes a value (up to U+10FFFF) in its shortest form.
  static void Write(unsigned value, char*& target);

 private:
  // The bounds of the first continuation byte after a lead byte: narrower
  // than 80-BF after E0, ED, F0 and F4 so that overlong forms, surrogates
  // and values above U+10FFFF are refused.
  struct LeadRule {
    int trailing;  // continuation bytes; -1 for a byte that leads nothing
    unsigned low;
    unsigned high;
  };
  static LeadRule RuleFor(unsigned lead);
};

inline Utf8Char::LeadRule Utf8Char::RuleFor(unsigned lead) {
  if (lead < 0x80) return {0, 0, 0};
  if (lead < 0xC2) return {-1, 0, 0};
  if (lead < 0xE0) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead < 0xF0) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead < 0xF4) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

inline Utf8Char Utf8Char::Read(const char* p, const char* end) {
  Utf8Char c;
  const unsigned lead = static_cast<unsigned char>(*p);
  const LeadRule rule = RuleFor(lead);
  if (rule.trailing < 0) {
    c.status = kInvalid;
    return c;
  }
  unsigned value = lead & (0x7F >> rule.trailing);
  for (int i = 1; i <= rule.trailing; ++i) {
    if (end - p <= i) {
      c.status = kPartial;
      return c;
    }
    const unsigned next = static_cast<unsigned char>(p[i]);
    const unsigned low = i == 1 ? rule.low : 0x80;
    const unsigned high = i == 1 ? rule.high : 0xBF;
    if (next < low || next > high) {
      c.status = kInvalid;
      return c;
    }
    value = value << 6 | (next & 0x3F);
  }
  c.value = value;
  c.length = rule.trailing + 1;
  return c;
}

inline int Utf8Char::EncodedLength(unsigned value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  return 4;
}

inline void Utf8Char::Write(unsigned value, char*& target) {
  const int length = EncodedLength(value);
  static const unsigned kLeadMark[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = length - 1; i > 0; --i) {
    target[i] = static_cast<char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  target[0] = static_cast<char>(kLeadMark[length] | value);
  target += length;
}

}  // namespace q9

#endif  // CHARSET_UTF8CHAR_H
