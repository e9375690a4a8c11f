/*
 * Turns a diff flag text into a DiffOptions. Each non-digit byte goes to TakeLetter, which sets
 * the format, the reader kind or the mode. Digits build the context count. The constructors only
 * pass the text and its length to Parse.
 */
#include "text/diffoptions.h"

#include <climits>
#include <cstring>

#include "support/strbuf.h"

namespace q9 {

DiffOptions::DiffOptions(const char* flags) {
  if (flags) Parse(flags, static_cast<int>(std::strlen(flags)));
}

DiffOptions::DiffOptions(const StrPtr* flags) {
  if (flags) Parse(flags->Text(), flags->Length());
}

void DiffOptions::Parse(const char* text, int length) {
  bool sawDigit = false;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    // Letters do not end a number, so "1u2" gives context 12.
    if (c < '0' || c > '9') {
      TakeLetter(c);
      continue;
    }
    // A run of digits longer than an int saturates instead of wrapping.
    int digit = c - '0';
    // context * 10 + digit would pass INT_MAX exactly when context > (INT_MAX - digit) / 10. With
    // digit 8, the bound is 214748363, so context 214748364 becomes INT_MAX.
    context = context > (INT_MAX - digit) / 10 ? INT_MAX : context * 10 + digit;
    sawDigit = true;
  }
  // Only a text with no digit at all gets -1. A "0" keeps context 0, which means no context lines.
  if (!sawDigit) context = -1;
}

void DiffOptions::TakeLetter(char c) {
  switch (c) {
    case 'c':
    case 'C':
      format = DiffContext;
      break;
    case 'u':
    case 'U':
      format = DiffUnified;
      break;
    case 'n':
      format = DiffRcs;
      break;
    case 's':
      format = DiffSummary;
      break;
    case 'h':
    case 'H':
      format = DiffHtml;
      readerKind = ReadWords;
      break;
    case 'v':
      format = DiffHtml;
      readerKind = ReadCharClasses;
      break;
    case 'l':
      readerKind = ReadIgnoreLineEnds;
      break;
    case 'b':
      readerKind = ReadIgnoreSpaceChanges;
      break;
    case 'w':
      readerKind = ReadIgnoreAllSpace;
      break;
    case 'g':
    case 'G':
      // g and x in either order give mode 4. A t after either sets 2, so a later g gives 1 and a
      // later x gives 3.
      mode = mode == 3 ? 4 : 1;
      break;
    case 'x':
    case 'X':
      mode = mode == 1 ? 4 : 3;
      break;
    case 't':
    case 'T':
      mode = 2;
      break;
    default:
      break;
  }
}

}  // namespace q9
