// Case folding of UTF-8 text.
//
// Two names that differ only in letter case fold to the same bytes: ASCII
// letters are lowered directly and every other character goes through the
// simple case folding of Unicode 5.2 (characters added later are left as
// they are).
#ifndef CHARSET_UTF8LOWER_H
#define CHARSET_UTF8LOWER_H

namespace q9 {

class StrPtr;
class StrBuf;

// Appends the folded text to `out`. Returns 0 when the whole text was
// folded, 1 when it is not well-formed UTF-8; the characters before the
// malformed one are appended all the same.
int Utf8ToLower(const StrPtr& text, StrBuf& out);

}  // namespace q9

#endif  // CHARSET_UTF8LOWER_H
