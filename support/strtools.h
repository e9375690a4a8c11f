// Shared static text operations: word splitting, case changes, variable and
// message expansion, hexadecimal, base64 and percent escapes, line ends,
// and identifier checks. None keeps state.
//
// Bytes of 0x80 and above are never white space, never non-printable and
// never alphanumeric for these operations. Hexadecimal output is upper case
// unless the name says otherwise.
//
// Counting in characters rather than bytes is StrToolsChars
// (charset/strtoolschars.h); splitting words quoted either way is
// StrToolsWords (text/strtoolswords.h).
#ifndef SUPPORT_STRTOOLS_H
#define SUPPORT_STRTOOLS_H

#include <cstdint>
#include <vector>

#include "support/binfield.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class StrDict;

// The binary field writers and readers are StrTools operations too.
class StrTools : public BinField {
 public:
  // Splitting. The words are copied NUL-terminated into `out`, which is
  // sized once from the text so the pointers stored in `words` stay valid
  // until `out` changes. A double quote toggles quoting and is dropped;
  // two double quotes in a row give one. Each returns the word count.
  static int SplitWords(StrBuf& out, const StrPtr& text, char** words, int max);
  // As SplitWords with `separator` in place of white space; runs of
  // separators before a word are skipped.
  static int SplitWordsAt(StrBuf& out, const StrPtr& text, char** words,
                          int max, char separator);
  // The pieces of text between separators, in order, empty ones left out;
  // nothing quotes a separator (for paths and lists of them).
  static std::vector<StrBuf> Pieces(const StrPtr& text, char separator);
  // Splits a writable NUL-terminated text in place at "\n", "\r\n" and
  // lone "\r" (which become NULs).
  static int SplitLines(char* text, char** lines, int max);

  // Case and bytes.
  static void ToLower(StrBuf& text) { ToLower(text.Value(), text.Length()); }
  static void ToUpper(StrBuf& text) { ToUpper(text.Value(), text.Length()); }
  static void ToLower(char* bytes, int length);
  static void ToUpper(char* bytes, int length);
  static void CapitalizeFirst(StrBuf& text);
  // Every byte equal to `from`, up to the NUL, becomes `to`.
  static void ReplaceChar(StrBuf& text, char from, char to);
  // out = text with every occurrence of `search` (not empty) replaced.
  static void ReplaceAll(StrBuf& out, const StrPtr& text, const StrPtr& search,
                         const StrPtr& replacement);
  // Non-printable bytes below 0x80 become '_'.
  static void MakePrintable(const StrPtr& text, StrBuf& out);
  static void ToCrLf(const StrPtr& text, StrBuf& out);
  // Removes one final "\n", "\r\n" or "\r".
  static void TrimLineEnd(StrBuf& text);
  // Appends each line of text to out behind a tab, ending each with "\n".
  static void IndentLines(StrBuf& out, const StrPtr& text);
  // h = h * 293 + byte over the bytes (32-bit), mod n; 0 for empty text.
  static unsigned HashText(const StrPtr& text, unsigned n);
  // One debug line: the bytes as they are, except non-printable ones below
  // 0x80, which are written "<%02x>".
  static void DumpBytes(const StrPtr& text);

  // Variables and messages.  An expansion stops growing out at 64 MiB,
  // however often the text names a large value: what would pass it is cut.

  // Appends text to out with each %name% replaced by dict's value; %%
  // gives %. A name without a value is written back as %name% and, with
  // `missing`, stored there with an empty value.
  static void ExpandVars(StrBuf& out, const StrPtr& text, StrDict& dict,
                         StrDict* missing);
  // Splits a command line into words as SplitWords does, then expands
  // variables inside each word: a value never adds, removes or joins
  // words, whatever it holds. The words are stored like SplitWords stores
  // them; returns the count.
  static int ExpandVarsInWords(StrBuf& out, const StrPtr& text, char** words,
                               int max, StrDict& dict, StrDict* missing);
  // Appends a message format expanded against its arguments: %name%
  // values, %'literal'% marks, %% and conditional [text %name% text|alt].
  static void ExpandMessage(StrBuf& out, const StrPtr& format, StrDict& dict);
  static void ExpandMessage(StrBuf& out, const char* format, StrDict& dict) {
    ExpandMessage(out, StrPtr(format), dict);
  }
  // Appends the format with each %'text'% reduced to its text.
  static void StripLiteralMarks(StrBuf& out, const StrPtr& format);
  // Appends the format with each %name% written %name<i>%, each %'text'%
  // reduced to text and each %% to %.
  static void IndexPlaceholders(StrBuf& out, const StrPtr& format, int i);
  // out = text with every '*' written "..." (after a '.', "%%<digit>..."
  // with the digits running 1 to 9 and round again).
  static void ExpandStars(StrBuf& out, const StrPtr& text);
  // out = text with every %% followed by a digit written as % and the digit.
  static void UndoublePercent(const StrPtr& text, StrBuf& out);

  // Hexadecimal, base64 and escapes.
  static void HexEncode(const unsigned char* bytes, int n, StrBuf& out);
  static void HexEncode(const StrPtr& bytes, StrBuf& out);
  static void HexEncodeLower(const unsigned char* bytes, int n, StrBuf& out);
  static void HexEncodeLower(const StrPtr& bytes, StrBuf& out);
  static char HexDigitLower(int v);
  // Writes up to n bytes decoded from 2n hex characters (not validated),
  // stopping at the text's NUL; returns the number of bytes written.
  static int HexDecode(const char* hex, unsigned char* buffer, int n);
  // Appends Length()/2 decoded bytes.
  static void HexDecode(const StrPtr& hex, StrBuf& out);
  // Exactly 32 hex characters (either case).
  static bool IsHexDigest(const StrPtr& text);
  // 6 to 40 hex characters.
  static bool IsHexText(const StrPtr& text);
  // Length of the base64 text of n bytes, without '=' padding.
  static int Base64Length(int n);
  // Appends the base64 text of the bytes, without '=' padding.
  static void Base64Encode(const unsigned char* bytes, int n, StrBuf& out);
  // Decodes up to n bytes from the base64 text (bounded by its length);
  // a character outside the alphabet contributes all-one bits. Returns the
  // number of bytes written.
  static int Base64Decode(const StrPtr& text, unsigned char* buffer, int n);
  // out = text with each byte of `set` written as %XX.
  static void EscapeChars(const StrPtr& text, StrBuf& out, const char* set);
  static void EscapeWildChars(const StrPtr& text, StrBuf& out);
  // out = text with each %XX whose byte is in `set` decoded.
  static void UnescapeChars(const StrPtr& text, StrBuf& out, const char* set);
  static void UnescapeWildChars(const StrPtr& text, StrBuf& out);
  // out = text with every %XX decoded; %% is kept.
  static void PercentDecode(const StrPtr& text, StrBuf& out);
  // out = text with bytes written as %XX: with alnumOnly every byte but
  // ASCII letters and digits; otherwise non-printable bytes below 0x80 and,
  // with encodePercent, '%'.
  static void PercentEncode(const StrPtr& text, StrBuf& out, bool encodePercent,
                            bool alnumOnly);

  // Paths, identifiers and characters.

  // Flags of ValidateIdentifier.
  enum IdentifierFlags {
    IdSpacesToUnderscore = 0x01,
    IdAllowEmpty = 0x02,
    IdAllowSlash = 0x04,
    IdAllowRelative = 0x08,
    IdAllowRevChars = 0x10,
    IdAllowWildcards = 0x20,
    IdAllowDash = 0x40,
    IdAllowAll = 0x80,  // exactly 0x80: only the length is checked
    IdNoDoublePercent = 0x100,
    IdNoComma = 0x200,
    IdNoPercent = 0x400,
    IdAllowNumeric = 0x800,
    IdAllowNul = 0x1000,
    IdNoSpace = 0x2000,
    IdNoEquals = 0x4000,
  };
  // Checks a name against the rules chosen by flags and reports the first
  // violation in e. With IdSpacesToUnderscore spaces are replaced in place.
  static void ValidateIdentifier(StrBuf& text, int flags, Error* e);
  // When the text has a '.' after its last '/', out = the text after it.
  static void FileExtension(const StrPtr& text, StrBuf& out);
  // For "//host/rest", appends "host".
  static void UrlHost(const StrPtr& text, StrBuf& out);
  // out = path up to its (k+1)-th '/' from index 2 on; returns k, or 0 when
  // the path has too few '/' (out unchanged).
  static int PathPrefix(const StrPtr& path, int k, StrBuf& out);
  // Narrows a running common prefix of several paths; `flag` starts at 0.
  static void CommonPrefix(StrBuf& prefix, int& flag, const StrPtr& path);
};

}  // namespace q9

#endif  // SUPPORT_STRTOOLS_H
