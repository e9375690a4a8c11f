// Common base of the converters from UTF-8 to a table-driven set.
//
// Such a set holds only characters of the Basic Multilingual Plane, so a
// reader takes one-, two- and three-byte UTF-8 characters and stops at
// anything else. The reader is inline: the kernels call it per character.
#ifndef CHARSET_CHARSETCVTUTF8READER_H
#define CHARSET_CHARSETCVTUTF8READER_H

#include "charset/charsetcvt.h"
#include "charset/utf8char.h"

namespace q9 {

class CharSetCvtUTF8Reader : public CharSetCvtFromUTF8 {
 protected:
  // Reads the character at source (source < sourceEnd). False, with the
  // error state set, when it is malformed or beyond the BMP (kInvalid) or
  // cut off by the end of the source (kPartial).
  bool ReadChar(const char* source, const char* sourceEnd, Utf8Char& c) {
    c = Utf8Char::Read(source, sourceEnd);
    if (c.status == Utf8Char::kOk && c.length <= kLongestBmpChar) return true;
    // A four-byte lead can never convert, however many bytes follow it.
    if (c.status == Utf8Char::kOk ||
        static_cast<unsigned char>(*source) >= 0xF0) {
      c.status = Utf8Char::kInvalid;
    }
    lastError_ = c.status == Utf8Char::kPartial ? kPartial : kInvalid;
    return false;
  }

  // Whether `needed` bytes fit the target; when they do not, the error
  // state becomes kPartial unless the target is exactly full.
  bool HasRoom(const char* target, const char* targetEnd, int needed) {
    const long room = targetEnd - target;
    if (room >= needed) return true;
    if (room > 0) lastError_ = kPartial;
    return false;
  }

 private:
  static const int kLongestBmpChar = 3;
};

}  // namespace q9

#endif  // CHARSET_CHARSETCVTUTF8READER_H
