#include "text/regex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "tests/charset/peer.h"
#include "tests/support/errortesting.h"
#include "tests/text/regexreference.h"
#include "text/regexdfa.h"
#include "text/regexprogram.h"
#include "text/strtoolswords.h"

using namespace q9;

namespace {

// Group spans of a search as "b,e b,e ..." for groups 0 to groupCount, or
// "-" for no match.
std::string Spans(RegexProgram& program, const std::string& subject,
                  int groupCount) {
  Error e;
  if (!program.Execute(subject.c_str(), &e)) return "-";
  std::string out;
  for (int g = 0; g <= groupCount; ++g) {
    if (g) out += ' ';
    out += std::to_string(program.GroupBegin(g)) + "," +
           std::to_string(program.GroupEnd(g));
  }
  return out;
}

int CountGroups(const std::string& pattern) {
  int n = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\')
      ++i;
    else if (pattern[i] == '(')
      ++n;
  }
  return n;
}

// Python's re module searching the same cases: each input line is the hex
// pattern and hex subject; each output line the spans as Spans gives them.
const char PythonSearch[] = R"(
import re, sys
for line in sys.stdin:
    pat, subj = (bytes.fromhex(f).decode('latin-1') for f in line.split(' '))
    m = re.search(pat, subj, re.S)
    if not m:
        print('-')
    else:
        print(' '.join('%d,%d' % m.span(g) for g in range(m.re.groups + 1)))
)";

struct Case {
  std::string pattern;
  std::string subject;
};

// Compares our spans with Python's for every case, the program kept from
// case to case while the pattern stays the same; with `dfaMemory` for the
// deterministic machine's room.
void CompareWithPython(const std::vector<Case>& cases,
                       size_t dfaMemory = RegexDfa::MaxMemory) {
  std::string input;
  std::vector<std::string> ours;
  RegexProgram program;
  program.SetDfaMemory(dfaMemory);
  const std::string* compiled = nullptr;
  for (const Case& c : cases) {
    Error e;
    if (!compiled || *compiled != c.pattern) {
      ASSERT_TRUE(program.Compile(c.pattern.c_str(), &e)) << c.pattern;
      compiled = &c.pattern;
    }
    ours.push_back(Spans(program, c.subject, CountGroups(c.pattern)));
    input += peer::Hex(c.pattern) + " " + peer::Hex(c.subject) + "\n";
  }
  std::vector<std::string> theirs = peer::Python(PythonSearch, input);
  ASSERT_EQ(cases.size(), theirs.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(theirs[i], ours[i]) << "pattern '" << cases[i].pattern
                                  << "' subject '" << cases[i].subject << "'";
  }
}

TEST(RegexSearch, AgreesWithPythonOnTable) {
  CompareWithPython({
      {"abc", "xxabcxx"},
      {"abc", "ababx"},
      {"^abc", "abcabc"},
      {"^abc", "xabc"},
      {"abc$", "abcabc"},
      {"a.c", "abxc a-c"},
      {"ab*c", "ac abbbc"},
      {"ab+c", "ac abbbc"},
      {"ab?c", "abbc abc"},
      {"colou?r", "the color"},
      {"[a-c]+", "xxcabd"},
      {"[^a-c]+", "abcxyzab"},
      {"[]a]+", "x]a]b"},
      {"[^]a]+", "]a]bcd"},
      {"[a-]+", "b-a-c"},
      {"[-a]+", "b-a-c"},
      {"a|b|c", "xxcba"},
      {"(a|ab)(c|bcd)(d*)", "abcd"},
      {"(a+|b)*", "ab"},
      {"(a+|b)+", "ab"},
      {"(ab)*c", "ababc"},
      {"(ab)+c", "abc ababc"},
      {"(a|b)*abb", "babaabb"},
      {"x(a(b)?)+y", "xaabay"},
      {"((a)|b)*", "ab"},
      {"(a*)b", "aaab"},
      {"a*", "bbb"},
      {"a*$", "baa"},
      {"\\.\\*", "a.*b"},
      {"a\\|b", "a|b"},
      {"(.*)c(.*)", "abcdcx"},
      {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "  'it\"s' x"},
      {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "\"open f"},
      {"\xe9+", "a\xe9\xe9z"},
      {"[\xe0-\xef]+", "a\xe9\xe1z"},
      {"$", "abc"},
      {"", "abc"},
      // Pieces of one byte each lead a match: digits that match often,
      // groups inside, a "+" that ends them, a literal longer than they go,
      // a subject that ends inside them.
      {"[0-9][0-9][0-9]7 ", "12 1234 5557x 99997 7"},
      {"(a)[0-9](b)", "a1 a2b"},
      {"[^ ]x+y", "ax bxxxz cxxy"},
      {"[a-c].$", "ab x bc"},
      {"abcdefghijklmnopqr", "abcdefghijklmnopqX abcdefghijklmnopqr"},
      {"a[0-9]", "xa"},
      // ... and so do alternatives, each as far as it goes.
      {"(int|long|char) [a-z]+;", "int 3; long char y; longer z;"},
      {"(ab|a)c", "aab aac"},
      {"x(a|bc)?y", "xay xbxy xbcy"},
      {"(a|bc)+d", "abcbd abcad"},
  });
}

// Random patterns over a small alphabet, checked against Python's re.
class PatternMaker {
 public:
  explicit PatternMaker(unsigned seed) : random_(seed) {}

  std::string Expression(int depth) {
    std::string out = Branch(depth);
    if (Pick(4) == 0) out += "|" + Branch(depth);
    return out;
  }
  std::string Subject() {
    std::string s;
    for (int n = Pick(9); n > 0; --n) s += "abc"[Pick(3)];
    return s;
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % n); }
  std::string Branch(int depth) {
    std::string out;
    if (Pick(8) == 0) out += "^";
    for (int n = 1 + Pick(3); n > 0; --n) {
      out += Atom(depth);
      out += std::string("  *+?").substr(Pick(5), 1);
      if (out.back() == ' ') out.pop_back();
    }
    if (Pick(8) == 0) out += "$";
    return out;
  }
  std::string Atom(int depth) {
    static const char* const simple[] = {"a",    "b",  ".",  "[ab]",
                                         "[^a]", "ab", "ba", "[b-c]"};
    if (depth < 2 && groups_ < 9 && Pick(4) == 0) {
      ++groups_;
      return "(" + Expression(depth + 1) + ")";
    }
    return simple[Pick(8)];
  }

  std::mt19937 random_;
  int groups_ = 0;
};

TEST(RegexSearch, AgreesWithPythonOnRandomPatterns) {
  std::vector<Case> cases;
  for (unsigned seed = 1; cases.size() < 3000; ++seed) {
    PatternMaker maker(seed);
    std::string pattern = maker.Expression(0);
    RegexProgram program;
    Error e;
    // Empty-operand repetitions are refused here but not by Python.
    if (!program.Compile(pattern.c_str(), &e)) continue;
    for (int i = 0; i < 6; ++i) cases.push_back({pattern, maker.Subject()});
  }
  CompareWithPython(cases);
  // A machine of two states, flushed or given up on all the time.
  CompareWithPython(cases, 1);
}

// Patterns whose first piece takes almost every letter, over lines of
// English-like words, the case the deterministic machine is for: each
// pattern searches many subjects with the machine it has built.
TEST(RegexSearch, LeadHeavyPatternsAgreeWithPython) {
  static const char* const patterns[] = {
      "[a-z]+ing",
      "[a-zA-Z]+qz",
      "[^ ]+ qz",
      "([a-z]+)(ing|ed)",
      "[a-z]*ing",
      "(x|[a-z]+)ing",
      ".+ing",
      "^[A-Z][a-z]+ing",
      "[a-z]+ing$",
      "[^ ]+ [a-z]+ed",
      "([a-z]+) ([a-z]+)",
      "(th|[a-z])+e",
      "[a-z]+(ing)?s",
      "[a-z]+ing|[a-z]+ed",
      "[a-zA-Z ]+qz|[0-9]+",
  };
  static const char* const words[] = {
      "the",     "going",  "thing", "Being", "walked", "sing",   "ringing",
      "qzar",    "Iraqz",  "ed",    "ing",   "king",   "string", "in",
      "nothing", "rested", "a",     "42",    "seeds",  "singing"};
  std::mt19937 rng(36);
  std::vector<Case> cases;
  for (const char* pattern : patterns) {
    for (int line = 0; line < 150; ++line) {
      std::string subject;
      for (int n = static_cast<int>(rng() % 14); n > 0; --n) {
        if (!subject.empty()) subject += rng() % 7 ? " " : ", ";
        subject += words[rng() % (sizeof words / sizeof *words)];
      }
      cases.push_back({pattern, subject});
    }
  }
  CompareWithPython(cases);
  CompareWithPython(cases, 1);
}

// Patterns over a richer set of atoms than PatternMaker's (word marks,
// anchors inside branches, negated and ranged sets, escapes, empty
// alternatives), for the comparison with the reference search.
std::string RandomRichPattern(std::mt19937* rng, int depth, int* groups) {
  static const char* const atoms[] = {
      "a",   "b", "ab", "c",   ".", "[ab]", "[^a]", "[a-c]", "\\<",
      "\\>", "$", "^",  "\\.", " ", "[ ]",  "[^ ]", "abc",   "x"};
  auto pick = [rng](int n) { return static_cast<int>((*rng)() % n); };
  std::string out;
  for (int branch = 0; branch == 0 || pick(3) == 0; ++branch) {
    if (branch) out += "|";
    for (int n = pick(4); n > 0; --n) {
      std::string atom;
      if (depth < 2 && *groups < 9 && pick(4) == 0) {
        ++*groups;
        atom = "(" + RandomRichPattern(rng, depth + 1, groups) + ")";
      } else {
        atom = atoms[pick(sizeof atoms / sizeof *atoms)];
      }
      out += atom + std::string("   *+?").substr(pick(6), 1);
      while (!out.empty() && out.back() == ' ' && atom != " ") {
        out.pop_back();
      }
    }
  }
  return out;
}

std::string AllSpans(RegexProgram& program, const char* subject) {
  Error e;
  int found = program.Execute(subject, &e);
  if (e.Failed()) return "!" + Formatted(e);
  if (!found) return "-";
  std::string out;
  for (int g = 0; g < RegexProgram::MaxGroups; ++g) {
    if (g) out += ' ';
    out += std::to_string(program.GroupBegin(g)) + "," +
           std::to_string(program.GroupEnd(g));
  }
  return out;
}

// The search that skips impossible starts and keeps its machine finds
// exactly what the plain search found, subject after subject on one
// program (long subjects first, then short, so stale state would show).
void CompareWithReferenceSearch(size_t dfaMemory) {
  std::mt19937 rng(20);
  int compared = 0;
  RegexProgram program;
  program.SetDfaMemory(dfaMemory);
  for (int round = 0; round < 4000; ++round) {
    int groups = 0;
    std::string pattern = RandomRichPattern(&rng, 0, &groups);
    Error e;
    if (!program.Compile(pattern.c_str(), &e)) continue;
    for (int k = 0; k < 8; ++k) {
      std::string subject;
      int length = k < 2 ? 40 + static_cast<int>(rng() % 40)
                         : static_cast<int>(rng() % 12);
      for (int i = 0; i < length; ++i) subject += "abc x."[rng() % 6];
      ASSERT_EQ(regexreference::ReferenceSpans(program, subject.c_str()),
                AllSpans(program, subject.c_str()))
          << "pattern '" << pattern << "' subject '" << subject << "'";
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000);
}

// Done with the deterministic machine at its full size, at a size that
// makes it flush and give up, and without it.
TEST(RegexSearch, SkippingStartsAgreesWithReferenceSearch) {
  for (size_t memory :
       {RegexDfa::MaxMemory, size_t{6000}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE("machine memory " + std::to_string(memory));
    CompareWithReferenceSearch(memory);
  }
}

// Cases where the deterministic machine must judge positions as the
// threads do: anchors, word marks, empty matches, alternatives, classes
// and the NUL at the end. Each subject is searched with the machine at
// full size, with a two-state one that keeps flushing, and without.
TEST(RegexSearch, DeterministicMachineAgreesWithThreads) {
  struct {
    const char* pattern;
    const char* subjects[4];
  } cases[] = {
      {"^ab|b$", {"ab", "xab", "xb", ""}},
      {"$", {"", "abc", "a\nb", nullptr}},
      {"a*", {"", "baa", "aab", nullptr}},
      {"x*$", {"ax", "xxa", "", nullptr}},
      {"\\<in", {"sing in", "inside", "x_in in", "in"}},
      {"ing\\>", {"sing", "singer sing", "ing_", "ings ing."}},
      {"\\<[a-z]+ing\\>", {"a thing", "things bring", "Xing ring", ""}},
      {"(a|ab)(c|bcd)(d*)", {"abcd", "xxabcdd", "abc", "acd"}},
      {"[^a-c]+$", {"abcxyz", "abc", "ab c", "c"}},
      {"(struct|class) [a-z]+ buffer",
       {"class x buffer", "struct  buffer", "classy class a buffer", nullptr}},
      {"[0-9][0-9][0-9]7 ", {"12 1234 5557 x", "99997", "1237 ", nullptr}},
      {"(.*)c(.*)", {"abcdcx", "c", "ab", nullptr}},
      {"((a)|b)*c", {"abac", "ab", "bbbbc", nullptr}},
      {"[a-z]+ing|[A-Z]+ED", {"a thing", "it WORKED", "ing", "Ring"}},
      {"\xe9+", {"a\xe9\xe9z", "\xff\xe9", "e", nullptr}},
      // Every match equally long: the first match end gives the match.
      {"ab|c.|^x", {"xcab", "zzab", "acbc", "x"}},
      {"[0-9][0-9]7 |a\\>.", {"12 1237 ", "ba b", "ab 997 ", "a"}},
      {"b$|^a", {"ab", "abb", "ba", ""}},
  };
  for (const auto& c : cases) {
    RegexProgram full;
    RegexProgram tiny;
    RegexProgram threads;
    tiny.SetDfaMemory(1);
    threads.SetDfaMemory(0);
    Error e;
    ASSERT_TRUE(full.Compile(c.pattern, &e)) << c.pattern;
    ASSERT_TRUE(tiny.Compile(c.pattern, &e)) << c.pattern;
    ASSERT_TRUE(threads.Compile(c.pattern, &e)) << c.pattern;
    // Twice: the second time over the transitions the first one built.
    for (int round = 0; round < 2; ++round) {
      for (const char* subject : c.subjects) {
        if (!subject) continue;
        std::string expected = AllSpans(threads, subject);
        EXPECT_EQ(expected, AllSpans(full, subject))
            << c.pattern << " in '" << subject << "'";
        EXPECT_EQ(expected, AllSpans(tiny, subject))
            << c.pattern << " in '" << subject << "'";
      }
    }
  }
  // Case folding upper-cases pattern and subject alike.
  PatternMatcher folded(PM_NOCASE);
  Error e;
  folded.Compile("[a-z]+ING", &e);
  EXPECT_EQ(1, folded.Match("a Thing", &e));
  EXPECT_EQ(2, folded.MatchBegin());
  EXPECT_EQ(7, folded.MatchEnd());
  EXPECT_EQ(0, folded.Match("ing ING", &e));
}

// A pattern whose sets of states outnumber what the machine may hold: it
// stays within its memory, flushing or giving up, and the answers do not
// change.
TEST(RegexSearch, DeterministicMachineStaysWithinItsMemory) {
  // After an "a", which of the next eleven bytes are "a": 2^11 sets.
  std::string pattern = "[ab]*a";
  for (int i = 0; i < 11; ++i) pattern += "[ab]";
  pattern += "c";
  std::mt19937 rng(11);
  std::string subject;
  for (int i = 0; i < 50000; ++i) subject += "ab"[rng() % 2];
  std::string matching = subject + "c";
  matching[matching.size() - 13] = 'a';
  for (size_t memory : {RegexDfa::MaxMemory, size_t{64} << 10}) {
    RegexProgram program;
    Error e;
    ASSERT_TRUE(program.Compile(pattern.c_str(), &e));
    RegexDfa dfa(program, memory);
    size_t from = 1;
    RegexDfa::Outcome outcome = dfa.Scan(
        reinterpret_cast<const unsigned char*>(subject.c_str()), &from);
    EXPECT_NE(RegexDfa::Match, outcome);
    EXPECT_LE(dfa.MemoryUsed(), memory);
    program.SetDfaMemory(memory);
    EXPECT_EQ(0, program.Execute(subject.c_str(), &e));
    EXPECT_EQ(1, program.Execute(matching.c_str(), &e));
    EXPECT_EQ(0, program.MatchBegin());
    EXPECT_EQ(static_cast<int>(matching.size()), program.MatchEnd());
    EXPECT_FALSE(e.Failed());
  }
}

TEST(RegexCompile, NodeProgramLayout) {
  RegexProgram program;
  Error e;
  ASSERT_TRUE(program.Compile("ab*", &e));
  const unsigned char expected[] = {
      156,                 // magic
      6,   0, 16,          // BRANCH, next END
      8,   0, 5,  'a', 0,  // EXACTLY "a", next STAR
      10,  0, 8,           // STAR, next END, operand:
      8,   0, 0,  'b', 0,  //   EXACTLY "b"
      0,   0, 0,           // END
  };
  ASSERT_EQ(static_cast<int>(sizeof expected), program.ProgramSize());
  EXPECT_EQ(0, std::memcmp(expected, program.Program(), sizeof expected));
}

TEST(RegexCompile, SearchHints) {
  struct {
    const char* pattern;
    int firstChar;
    bool anchored;
    const char* mustContain;  // null: none
  } cases[] = {
      {"abc*", 'a', false, nullptr}, {"^ab", 0, true, nullptr},
      {"a|b", 0, false, nullptr},    {"x*abcd.e", 0, false, "abcd"},
      {"x?ab.cd", 0, false, "cd"},  // the last of equally long ones
      {"(a)*bc", 0, false, "bc"},
  };
  for (const auto& c : cases) {
    RegexProgram program;
    Error e;
    ASSERT_TRUE(program.Compile(c.pattern, &e)) << c.pattern;
    EXPECT_EQ(c.firstChar, program.FirstChar()) << c.pattern;
    EXPECT_EQ(c.anchored, program.Anchored()) << c.pattern;
    if (c.mustContain) {
      ASSERT_NE(nullptr, program.MustContain()) << c.pattern;
      EXPECT_STREQ(c.mustContain, program.MustContain()) << c.pattern;
    } else {
      EXPECT_EQ(nullptr, program.MustContain()) << c.pattern;
    }
  }
}

TEST(RegexCompile, NewlineSeparatesBranchesLikeBar) {
  RegexProgram bar;
  RegexProgram newline;
  Error e;
  ASSERT_TRUE(bar.Compile("a|b", &e));
  ASSERT_TRUE(newline.Compile("a\nb", &e));
  ASSERT_EQ(bar.ProgramSize(), newline.ProgramSize());
  EXPECT_EQ(0, std::memcmp(bar.Program(), newline.Program(),
                           static_cast<size_t>(bar.ProgramSize())));
}

TEST(RegexCompile, Failures) {
  struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"(a*)*", "*+ operand could be empty"},
      {"(a|)+", "*+ operand could be empty"},
      {"a**", "nested *?+"},
      {"*a", "?+* follows nothing"},
      {"a|+b", "?+* follows nothing"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
      {"(ab", "unmatched ()"},
      {"ab)", "unmatched ()"},
      {"ab\\", "trailing \\"},
      {"[z-a]", "invalid [] range"},
      {"[ab", "unmatched []"},
      {"[]", "unmatched []"},
  };
  for (const auto& c : cases) {
    PatternMatcher matcher(0);
    Error e;
    matcher.Compile(c.pattern, &e);
    EXPECT_EQ(std::string("Regular expression error: ") + c.text, Formatted(e))
        << c.pattern;
    EXPECT_EQ(E_FAILED, e.GetSeverity());
    // The matcher is left without a program and says so.
    Error later;
    EXPECT_EQ(0, matcher.Match("abc", &later));
    EXPECT_EQ("Regular expression error: Null parameter", Formatted(later));
  }
  RegexProgram nine;
  Error e;
  EXPECT_TRUE(nine.Compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)", &e));
  EXPECT_TRUE(nine.Compile("[a-a]", &e));  // an empty range is allowed
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(nine.Compile(nullptr, &e));
  EXPECT_EQ("Regular expression error: NULL argument", Formatted(e));
}

TEST(RegexCompile, ProgramSizeLimit) {
  // Each "[a-z]" costs a 3-byte node plus 27 set bytes.
  std::string fits;
  while (fits.size() / 5 * 30 + 30 + 7 < RegexProgram::MaxProgramSize) {
    fits += "[a-z]";
  }
  RegexProgram program;
  Error e;
  EXPECT_TRUE(program.Compile(fits.c_str(), &e)) << Formatted(e);
  std::string big = fits + fits;
  EXPECT_FALSE(program.Compile(big.c_str(), &e));
  EXPECT_EQ("Regular expression error: regexp too big", Formatted(e));
  std::string huge(1 << 20, 'x');
  Error e2;
  EXPECT_FALSE(program.Compile(huge.c_str(), &e2));
  EXPECT_EQ("Regular expression error: regexp too big", Formatted(e2));
}

TEST(RegexSearch, WordMarks) {
  PatternMatcher m(0);
  Error e;
  m.Compile("\\<ab\\>", &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(1, m.Match("xab ab z", &e));
  EXPECT_EQ(4, m.MatchBegin());
  EXPECT_EQ(6, m.MatchEnd());
  EXPECT_EQ(0, m.Match("xab abc", &e));
  EXPECT_EQ(1, m.Match("ab", &e));  // both ends of the subject count
}

// Hostile patterns that make a backtracking matcher take exponential time
// finish here, and every subject is read only up to its NUL.
TEST(RegexSearch, PathologicalPatternsAreBounded) {
  const char* const patterns[] = {"(a|aa)*b", "(a+a+)+b", "(.*)*b",
                                  "((a|a)(a|a)?)*b"};
  std::string subject(20000, 'a');
  for (const char* pattern : patterns) {
    RegexProgram program;
    Error e;
    if (!program.Compile(pattern, &e)) continue;  // refused is fine too
    EXPECT_EQ(0, program.Execute(subject.c_str(), &e)) << pattern;
    EXPECT_FALSE(e.Failed()) << pattern;
  }
  // Heap subjects of exact size: the sanitizer sees any read past the NUL.
  const char* const endings[] = {"a$", "a\\>",   "[^x]*$",
                                 "a*", "ab*c?$", "(a|b)+\\>"};
  for (const char* pattern : endings) {
    RegexProgram program;
    Error e;
    ASSERT_TRUE(program.Compile(pattern, &e)) << pattern;
    std::unique_ptr<char[]> exact(new char[4]);
    std::memcpy(exact.get(), "xya", 4);
    EXPECT_EQ(1, program.Execute(exact.get(), &e)) << pattern;
  }
}

// Any byte soup either compiles or fails with a message; neither the
// compiler nor the search reads outside its bytes (the sanitizer checks).
TEST(RegexSearch, RandomSyntaxIsHandled) {
  static const char alphabet[] = "ab()[]^$.*+?|\\-<>\n\xff";
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) {
      pattern += alphabet[random() % (sizeof alphabet - 1)];
    }
    RegexProgram program;
    Error e;
    bool compiled = program.Compile(pattern.c_str(), &e);
    EXPECT_EQ(compiled, !e.Failed()) << pattern;
    if (!compiled) continue;
    program.Execute("ab<a>\xff\nb-a", &e);
    EXPECT_FALSE(e.Failed()) << pattern;
  }
}

TEST(PatternMatcher, CaseFoldingAndNegation) {
  Error e;
  PatternMatcher folded(PM_NOCASE);
  folded.Compile("abc", &e);
  EXPECT_EQ(1, folded.Match("xABCx", &e));
  EXPECT_EQ(1, folded.MatchBegin());
  EXPECT_EQ(4, folded.MatchEnd());
  PatternMatcher folded2(PM_NOCASE);
  folded2.Compile("[a-c]+", &e);
  EXPECT_EQ(1, folded2.Match("xxBaCd", &e));
  EXPECT_EQ(2, folded2.MatchBegin());
  EXPECT_EQ(5, folded2.MatchEnd());

  PatternMatcher negated(PM_NOCASE | PM_NEGATE);
  negated.Compile("abc", &e);
  EXPECT_EQ(0, negated.Match("xABCx", &e));
  EXPECT_EQ(0, negated.MatchBegin());
  EXPECT_EQ(0, negated.MatchEnd());
  EXPECT_EQ(1, negated.Match("xyz", &e));
  EXPECT_FALSE(e.Failed());

  PatternMatcher plain(0);
  plain.Compile("abc", &e);
  EXPECT_EQ(0, plain.Match("xABCx", &e));
  EXPECT_EQ(0, plain.MatchBegin());  // no match: no offsets
}

TEST(PatternMatcher, FixedSubstring) {
  Error e;
  PatternMatcher m(PM_FIXED);
  m.Compile("a.*", &e);
  EXPECT_EQ(0, m.Match("abc", &e));  // no expression syntax
  EXPECT_EQ(1, m.Match("xa.*", &e));
  EXPECT_EQ(1, m.MatchBegin());
  EXPECT_EQ(4, m.MatchEnd());
  m.Compile("ab", &e);
  EXPECT_EQ(1, m.Match("cab", &e));
  EXPECT_EQ(1, m.MatchBegin());
  EXPECT_EQ(3, m.MatchEnd());

  PatternMatcher empty(PM_FIXED);
  empty.Compile("", &e);
  EXPECT_EQ(1, empty.Match("abc", &e));
  EXPECT_EQ(0, empty.MatchBegin());
  PatternMatcher emptyFolded(PM_FIXED | PM_NOCASE);
  emptyFolded.Compile("", &e);
  EXPECT_EQ(0, emptyFolded.Match("abc", &e));

  PatternMatcher folded(PM_FIXED | PM_NOCASE | PM_NEGATE);
  folded.Compile("Ab", &e);
  EXPECT_EQ(0, folded.Match("caB", &e));
  EXPECT_EQ(1, folded.Match("cxb", &e));
  EXPECT_FALSE(e.Failed());
}

TEST(PatternMatcher, MatchingWithoutAProgramFails) {
  for (int flags : {0, int{PM_FIXED}, int{PM_NEGATE}}) {
    PatternMatcher m(flags);
    Error e;
    EXPECT_EQ(flags == PM_NEGATE ? 1 : 0, m.Match("abc", &e));
    EXPECT_EQ("Regular expression error: Null parameter", Formatted(e));
    EXPECT_EQ(0, m.MatchBegin());
    Error e2;
    m.Compile("a", &e2);
    EXPECT_EQ(flags == PM_NEGATE ? 1 : 0, m.Match(nullptr, &e2));
    EXPECT_EQ("Regular expression error: Null parameter", Formatted(e2));
  }
}

// The quoted-word splitter is this matcher's user in the library.
TEST(QuotedWordSplit, StopsAtMaxAndAtTheViewsEnd) {
  StrBuf out;
  char* words[3];
  Error e;
  EXPECT_EQ(3, StrToolsWords::SplitQuotedWords(out, StrPtr("a 'b' \"c\" d e"),
                                               words, 3, &e));
  EXPECT_STREQ("c", words[2]);
  const char text[] = "x y\0z";
  EXPECT_EQ(
      2, StrToolsWords::SplitQuotedWords(out, StrPtr(text, 5), words, 3, &e));
  EXPECT_FALSE(e.Failed());

  // An unclosed quote before many words is passed over.
  std::string many = "'";
  for (int i = 0; i < 20000; ++i) many += " w";
  std::vector<char*> all(20001);
  EXPECT_EQ(20000, StrToolsWords::SplitQuotedWords(
                       out, StrPtr(many.c_str(), static_cast<int>(many.size())),
                       all.data(), 20001, &e));
  EXPECT_STREQ("w", all[19999]);
}

}  // namespace
