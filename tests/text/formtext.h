// Small helpers shared by the spec form tests.
#ifndef TESTS_TEXT_FORMTEXT_H
#define TESTS_TEXT_FORMTEXT_H

#include <string>

#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

inline std::string Text(const StrPtr& s) {
  return std::string(s.Text(), s.Length());
}

// Every message of the Error, newest first, one per line.
inline std::string Messages(const Error& e) {
  StrBuf out;
  e.Format(&out);
  return Text(out);
}

#endif  // TESTS_TEXT_FORMTEXT_H
