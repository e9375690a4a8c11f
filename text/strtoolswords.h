// StrToolsWords: word splitting by a regular expression, for texts whose
// words may be quoted with either kind of quote.
#ifndef TEXT_STRTOOLSWORDS_H
#define TEXT_STRTOOLSWORDS_H

#include "support/strbuf.h"

namespace q9 {

class Error;

class StrToolsWords {
 public:
  // Words are "double-quoted runs", 'single-quoted runs' (without their
  // quotes) and runs of bytes other than quotes, space and tab; they are
  // copied NUL-terminated into `out`, which is sized once from the text so
  // the pointers stored in `words` stay valid until `out` changes. Returns
  // the word count, 0 when the matcher fails (the reason is in e).
  static int SplitQuotedWords(StrBuf& out, const StrPtr& text, char** words,
                              int max, Error* e);
};

}  // namespace q9

#endif  // TEXT_STRTOOLSWORDS_H
