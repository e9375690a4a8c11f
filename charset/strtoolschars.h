// StrToolsChars: text operations that count characters, not bytes, in the
// default file character set (DefaultFileCharSet, charsetapi.h): 0 counts
// one byte as one character, any other set steps through its characters.
#ifndef CHARSET_STRTOOLSCHARS_H
#define CHARSET_STRTOOLSCHARS_H

#include "support/strbuf.h"

namespace q9 {

class StrToolsChars {
 public:
  // Characters of the text.
  static int CharCount(const StrPtr& text);
  // out = the first n characters of the text (all of it when shorter).
  static void TruncateChars(const StrPtr& text, StrBuf& out, int n);
  // For UTF-8 file names: the length of the longest prefix of whole valid
  // characters; the whole length in any other set.
  static int ValidUtf8Length(const StrPtr& text);
  // Joins n items within `width` characters, shortening long items around
  // "..." and replacing a run that does not fit by "(count)". With an
  // escape set, items are written with those bytes and non-printable ones
  // as %XX.
  static void JoinAbbreviated(StrBuf& out, int n, const StrPtr* items,
                              int width, const char* separator,
                              const char* escapeSet);
};

}  // namespace q9

#endif  // CHARSET_STRTOOLSCHARS_H
