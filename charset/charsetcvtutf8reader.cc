/*
 * Reads UTF-8 for the table-driven converters, allowing only one- to three-byte characters, and
 * checks target room; both report failure through lastError_.
 */
#include "charset/charsetcvtutf8reader.h"

namespace {

const int kLongestBmpChar = 3;

}  // namespace

bool CharSetCvtUTF8Reader::ReadChar(const char* source, const char* sourceEnd,
                                    Utf8Char& c) {
  c = Utf8Char::Read(source, sourceEnd);
  // A well-formed four-byte character lies beyond the BMP, so it is kInvalid.
  if (c.status == Utf8Char::kOk && c.length > kLongestBmpChar) {
    c.status = Utf8Char::kInvalid;
  }
  // A four-byte lead can never convert, however many bytes follow it.
  if (c.status == Utf8Char::kPartial &&
      static_cast<unsigned char>(*source) >= 0xF0) {
    c.status = Utf8Char::kInvalid;
  }
  if (c.status == Utf8Char::kOk) return true;
  lastError_ = c.status == Utf8Char::kPartial ? kPartial : kInvalid;
  return false;
}

bool CharSetCvtUTF8Reader::HasRoom(const char* target, const char* targetEnd,
                                   int needed) {
  const long room = targetEnd - target;
  if (room >= needed) return true;
  // An exactly full target stops without an error.
  if (room > 0) lastError_ = kPartial;
  return false;
}
