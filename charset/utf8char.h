// Reading and writing one UTF-8 character.
//
// The table-driven converters and the case folding read UTF-8 one
// character at a time. Only well-formed UTF-8 is accepted: no overlong
// forms, no encoded surrogates, nothing above U+10FFFF.
#ifndef CHARSET_UTF8CHAR_H
#define CHARSET_UTF8CHAR_H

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
};

#endif  // CHARSET_UTF8CHAR_H
