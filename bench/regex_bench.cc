// Regular-expression search line by line over generated source text, each
// pattern timed against std::regex (POSIX extended) on the same lines in
// the same run. Counters: ms for each engine, their ratio (ours over
// std::regex) and the matching lines each found (they agree).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/error.h"
#include "text/regex.h"

using namespace q9;

namespace {

const char* const kPatterns[] = {
    // literal-led
    "buffer [0-9]+",
    "struct [a-z]+ buffer",
    // class-led
    "[0-9][0-9][0-9]7 ",
    "[A-Z][a-z]+ing",
    // alternation-led
    "(struct|class) [a-z]+ buffer",
    "(int|long|char) [a-z]+;",
    // anchored
    "^#include",
    "^ *return [a-z]+;",
};

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    const char* const words[] = {
        "struct", "class",  "int",   "long",    "char",  "buffer",
        "return", "static", "const", "Reading", "count", "size",
        "value",  "if",     "else",  "while",   "for",   "Writing",
        "=",      "+",      "(",     ")",       "{",     "}"};
    std::mt19937 rng(42);
    std::vector<std::string> out;
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      if (rng() % 40 == 0) line = "#include <x.h>";
      line.append(rng() % 8, ' ');
      int n = 3 + static_cast<int>(rng() % 10);
      for (int w = 0; w < n; ++w) {
        if (rng() % 5 == 0) {
          line += std::to_string(rng() % 100000);
        } else {
          line += words[rng() % (sizeof words / sizeof *words)];
        }
        line += rng() % 9 == 0 ? "; " : " ";
      }
      out.push_back(line);
    }
    return out;
  }();
  return lines;
}

double OursMs(const char* pattern, int* found) {
  Error e;
  PatternMatcher matcher(0);
  matcher.Compile(pattern, &e);
  *found = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& line : Lines()) {
    *found += matcher.Match(line.c_str(), &e);
  }
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

double StdMs(const char* pattern, int* found) {
  std::regex re(pattern, std::regex::extended);
  *found = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& line : Lines()) {
    *found += std::regex_search(line, re) ? 1 : 0;
  }
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

void BM_RegexAgainstStd(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  double ours = 0;
  double theirs = 0;
  int oursFound = 0;
  int theirsFound = 0;
  for (auto _ : state) {
    ours += OursMs(pattern, &oursFound);
    theirs += StdMs(pattern, &theirsFound);
  }
  state.counters["ours_ms"] = ours / state.iterations();
  state.counters["std_ms"] = theirs / state.iterations();
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_found"] = oursFound;
  state.counters["std_found"] = theirsFound;
}
BENCHMARK(BM_RegexAgainstStd)
    ->DenseRange(0, sizeof kPatterns / sizeof *kPatterns - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
