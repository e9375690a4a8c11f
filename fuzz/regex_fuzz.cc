// The pattern compiler and matcher.
//
// Input: a flag byte (bit 0 a plain substring, bit 1 negated, bit 2 case
// folded), then pattern NUL subject; the subject is matched whole and
// line by line.
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "support/error.h"
#include "text/regex.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int flags = (data[0] & 1 ? PM_FIXED : 0) | (data[0] & 2 ? PM_NEGATE : 0) |
              (data[0] & 4 ? PM_NOCASE : 0);
  std::vector<std::string> parts = SplitInput(data + 1, size - 1, 2);
  PatternMatcher matcher(flags);
  Error e;
  matcher.Compile(parts[0].c_str(), &e);
  if (e.Failed()) return 0;
  const std::string& subject = parts[1];
  matcher.Match(subject.c_str(), &e);
  matcher.MatchBegin();
  matcher.MatchEnd();
  size_t start = 0;
  while (start < subject.size()) {
    size_t eol = subject.find('\n', start);
    if (eol == std::string::npos) eol = subject.size();
    std::string line = subject.substr(start, eol - start);
    Error le;
    if (matcher.Match(line.c_str(), &le)) {
      matcher.MatchBegin();
      matcher.MatchEnd();
    }
    start = eol + 1;
  }
  return 0;
}
