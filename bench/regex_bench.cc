// Regular-expression search line by line, each pattern timed against
// std::regex (POSIX extended) on the same lines in the same run: source-like
// text for the first patterns, a 4 MB English-like text for the ones whose
// lead matches almost every letter. Each benchmark runs several alternated
// pairs (ours then std::regex, then the other way round) and reports the
// medians. Counters: median ms for each engine, their ratio (ours over
// std::regex) and the matching lines each found (they agree). A table of
// the same figures follows the last benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/error.h"
#include "text/regex.h"

using namespace q9;

namespace {

enum Corpus { kSource, kEnglish };

struct Case {
  const char* pattern;
  Corpus corpus;
};

const Case kCases[] = {
    // literal-led
    {"buffer [0-9]+", kSource},
    {"struct [a-z]+ buffer", kSource},
    // class-led
    {"[0-9][0-9][0-9]7 ", kSource},
    {"[A-Z][a-z]+ing", kSource},
    // alternation-led
    {"(struct|class) [a-z]+ buffer", kSource},
    {"(int|long|char) [a-z]+;", kSource},
    // anchored
    {"^#include", kSource},
    {"^ *return [a-z]+;", kSource},
    // led by a class that takes almost every letter, over English
    {"[a-z]+ing", kEnglish},
    {"[a-zA-Z]+qz", kEnglish},
    {"[^ ]+ qz", kEnglish},
};

// Alternated pairs per benchmark; the medians are reported.
const int kPairs = 7;

const std::vector<std::string>& SourceLines() {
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

// About 4 MB of sentences over common English words, the commoner ones
// drawn more often, wrapped at 100 columns. Two rare made-up words hold
// "qz" so that the patterns looking for it find a few lines.
const std::vector<std::string>& EnglishLines() {
  static const std::vector<std::string> lines = [] {
    const char* const words[] = {
        "the",      "of",       "and",        "to",      "a",       "in",
        "that",     "is",       "was",        "he",      "for",     "it",
        "with",     "as",       "his",        "on",      "be",      "at",
        "by",       "I",        "this",       "had",     "not",     "are",
        "but",      "from",     "or",         "have",    "an",      "they",
        "which",    "one",      "you",        "were",    "her",     "all",
        "she",      "there",    "would",      "their",   "we",      "him",
        "been",     "has",      "when",       "who",     "will",    "more",
        "no",       "if",       "out",        "so",      "said",    "what",
        "up",       "its",      "about",      "into",    "than",    "them",
        "can",      "only",     "other",      "new",     "some",    "could",
        "time",     "these",    "two",        "may",     "then",    "do",
        "first",    "any",      "my",         "now",     "such",    "like",
        "our",      "over",     "man",        "me",      "even",    "most",
        "made",     "after",    "also",       "did",     "many",    "before",
        "must",     "through",  "back",       "years",   "where",   "much",
        "your",     "way",      "well",       "down",    "should",  "because",
        "each",     "just",     "those",      "people",  "how",     "too",
        "little",   "state",    "good",       "very",    "make",    "world",
        "still",    "own",      "see",        "men",     "work",    "long",
        "get",      "here",     "between",    "both",    "life",    "being",
        "under",    "never",    "day",        "same",    "another", "know",
        "while",    "last",     "might",      "us",      "great",   "old",
        "year",     "off",      "come",       "since",   "against", "go",
        "came",     "right",    "used",       "take",    "three",   "thing",
        "during",   "nothing",  "something",  "morning", "evening", "going",
        "looking",  "feeling",  "everything", "bring",   "king",    "making",
        "coming",   "having",   "anything",   "house",   "water",   "letter",
        "garden",   "window",   "question",   "quiet",   "quickly", "river",
        "mountain", "Thursday", "London",     "England", "Mary",    "John"};
    const int count = sizeof words / sizeof *words;
    std::mt19937 rng(1937);
    // Skewed towards the start of the list: the square of a uniform draw.
    auto word = [&]() -> std::string {
      if (rng() % 20000 == 0) return "Tariqzade";
      if (rng() % 20000 == 0) return "qzara";
      const unsigned u = rng() % 1000;
      return words[u * u * static_cast<unsigned>(count) / 1000000];
    };
    std::vector<std::string> out;
    std::string line;
    size_t total = 0;
    // Appends one word (with what follows it) to the line, wrapping it
    // before column 100.
    auto put = [&](const std::string& token) {
      if (!line.empty() && line.size() + 1 + token.size() > 100) {
        total += line.size() + 1;
        out.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += token;
    };
    while (total < 4u << 20) {
      std::string token = word();
      token[0] = static_cast<char>(std::toupper(token[0]));
      for (int n = 5 + static_cast<int>(rng() % 16); n > 0; --n) {
        if (rng() % 12 == 0) token += ',';
        put(token);
        token = word();
      }
      token += rng() % 10 == 0 ? "?" : ".";
      put(token);
    }
    if (!line.empty()) out.push_back(line);
    return out;
  }();
  return lines;
}

const std::vector<std::string>& Lines(Corpus corpus) {
  return corpus == kEnglish ? EnglishLines() : SourceLines();
}

double OursMs(const Case& c, int* found) {
  Error e;
  PatternMatcher matcher(0);
  matcher.Compile(c.pattern, &e);
  *found = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& line : Lines(c.corpus)) {
    *found += matcher.Match(line.c_str(), &e);
  }
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

double StdMs(const Case& c, int* found) {
  std::regex re(c.pattern, std::regex::extended);
  *found = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& line : Lines(c.corpus)) {
    *found += std::regex_search(line, re) ? 1 : 0;
  }
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  const Case* c;
  double ours;
  double theirs;
  int oursFound;
  int theirsFound;
};

std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

void BM_RegexAgainstStd(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.pattern);
  Lines(c.corpus);  // generated outside the timing
  std::vector<double> ours;
  std::vector<double> theirs;
  int oursFound = 0;
  int theirsFound = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      if (pair % 2 == 0) {
        ours.push_back(OursMs(c, &oursFound));
        theirs.push_back(StdMs(c, &theirsFound));
      } else {
        theirs.push_back(StdMs(c, &theirsFound));
        ours.push_back(OursMs(c, &oursFound));
      }
    }
  }
  Row row{&c, Median(ours), Median(theirs), oursFound, theirsFound};
  Rows().push_back(row);
  state.counters["ours_ms"] = row.ours;
  state.counters["std_ms"] = row.theirs;
  state.counters["ratio"] = row.ours / row.theirs;
  state.counters["ours_found"] = oursFound;
  state.counters["std_found"] = theirsFound;
}
BENCHMARK(BM_RegexAgainstStd)
    ->DenseRange(0, sizeof kCases / sizeof *kCases - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PrintTable() {
  std::printf("\nMedians of %d alternated pairs (same run):\n", kPairs);
  std::printf("  %-30s %-7s %9s %9s %6s %8s %8s\n", "pattern", "text",
              "ours ms", "std ms", "ratio", "ours #", "std #");
  for (const Row& row : Rows()) {
    std::printf("  %-30s %-7s %9.2f %9.2f %6.2f %8d %8d\n", row.c->pattern,
                row.c->corpus == kEnglish ? "english" : "source", row.ours,
                row.theirs, row.ours / row.theirs, row.oursFound,
                row.theirsFound);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  benchmark::Shutdown();
  return 0;
}
