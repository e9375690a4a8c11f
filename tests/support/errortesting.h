// The text of an Error, for test expectations and failure messages.
#ifndef TESTS_SUPPORT_ERRORTESTING_H
#define TESTS_SUPPORT_ERRORTESTING_H

#include <string>

#include "support/error.h"
#include "support/strbuf.h"

// The messages newest first, one a line, the oldest without its newline
// (with flags 0; other flags as Error::Format takes them).
inline std::string Formatted(const q9::Error& e, int flags = 0) {
  q9::StrBuf out;
  e.Format(&out, flags);
  return std::string(out.Text(), out.Length());
}

// The messages newest first, each ending in a newline.
inline std::string FormattedLines(const q9::Error& e) {
  return Formatted(e, q9::EF_NEWLINE);
}

#endif  // TESTS_SUPPORT_ERRORTESTING_H
