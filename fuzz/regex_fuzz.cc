// The pattern compiler and matcher.
//
// Input: a flag byte (bit 0 a plain substring, bit 1 negated, bit 2 case
// folded), then pattern NUL subject; the subject is matched whole and
// line by line. Each regular expression is also searched by three
// programs: with the deterministic machine at full size, with one of two
// states that keeps flushing or giving up, and with the threads alone;
// any difference in their answers, offsets or failures traps.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "support/error.h"
#include "text/regex.h"
#include "text/regexdfa.h"
#include "text/regexprogram.h"

using namespace q9;

namespace {

// What a search found: its answer, failure and every group's offsets.
std::vector<int> Outcome(RegexProgram& program, const char* subject) {
  Error e;
  std::vector<int> out{program.Execute(subject, &e), e.Failed() ? 1 : 0};
  for (int g = 0; g < RegexProgram::MaxGroups; ++g) {
    out.push_back(program.GroupBegin(g));
    out.push_back(program.GroupEnd(g));
  }
  return out;
}

void CompareMachines(const std::string& pattern,
                     const std::vector<std::string>& subjects) {
  const size_t memories[] = {RegexDfa::MaxMemory, 1, 0};
  RegexProgram programs[3];
  for (int i = 0; i < 3; ++i) {
    Error e;
    programs[i].SetDfaMemory(memories[i]);
    if (!programs[i].Compile(pattern.c_str(), &e)) return;
  }
  for (const std::string& subject : subjects) {
    std::vector<int> threads = Outcome(programs[2], subject.c_str());
    if (Outcome(programs[0], subject.c_str()) != threads) __builtin_trap();
    if (Outcome(programs[1], subject.c_str()) != threads) __builtin_trap();
  }
}

}  // namespace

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
  std::vector<std::string> subjects{subject.c_str()};
  matcher.Match(subject.c_str(), &e);
  matcher.MatchBegin();
  matcher.MatchEnd();
  size_t start = 0;
  while (start < subject.size()) {
    size_t eol = subject.find('\n', start);
    if (eol == std::string::npos) eol = subject.size();
    std::string line = subject.substr(start, eol - start);
    subjects.push_back(line.c_str());
    Error le;
    if (matcher.Match(line.c_str(), &le)) {
      matcher.MatchBegin();
      matcher.MatchEnd();
    }
    start = eol + 1;
  }
  if (!(flags & PM_FIXED)) CompareMachines(parts[0], subjects);
  return 0;
}
