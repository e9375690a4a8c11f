#include "text/diffmatcher.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "tests/text/diffreference.h"
#include "tests/text/difftestutil.h"
#include "text/diffsequence.h"

using namespace q9;

namespace {

struct Span {
  int startA, endA, startB, endB;
  bool operator==(const Span& o) const {
    return startA == o.startA && endA == o.endA && startB == o.startB &&
           endB == o.endB;
  }
};

std::ostream& operator<<(std::ostream& os, const Span& r) {
  return os << "{" << r.startA << "," << r.endA << "," << r.startB << ","
            << r.endB << "}";
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class MatcherTest : public DiffTest {
 protected:
  // Loads both texts as line sequences and runs the matcher.
  std::vector<Span> Match(const std::string& a, const std::string& b,
                          int fastMode = 0) {
    seqA.reset();
    seqB.reset();
    Put(Path("a"), a);
    Put(Path("b"), b);
    fa = File("a");
    fb = File("b");
    DiffOptions options;
    Error e;
    seqA = std::make_unique<Sequence>(fa.get(), &options, &e);
    seqB = std::make_unique<Sequence>(fb.get(), &options, &e);
    EXPECT_FALSE(e.Failed());
    DiffMatcher matcher(seqA.get(), seqB.get(), fastMode);
    limit = matcher.Limit();
    std::vector<Span> runs;
    for (MatchRun* r = matcher.Head(); r; r = r->next)
      runs.push_back({r->startA, r->endA, r->startB, r->endB});
    return runs;
  }

  std::unique_ptr<FileSys> fa, fb;
  std::unique_ptr<Sequence> seqA, seqB;
  int limit = 0;
};

// The invariants of a finished list, and that every run pairs equal
// lines and every gap is a real difference.
void CheckList(const std::vector<Span>& runs, const std::vector<std::string>& a,
               const std::vector<std::string>& b) {
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().startA, 0);
  EXPECT_EQ(runs.front().startB, 0);
  EXPECT_EQ(runs.back().endA, static_cast<int>(a.size()));
  EXPECT_EQ(runs.back().endB, static_cast<int>(b.size()));
  for (size_t i = 0; i < runs.size(); ++i) {
    const Span& r = runs[i];
    ASSERT_EQ(r.endA - r.startA, r.endB - r.startB) << r;
    for (int k = 0; k < r.endA - r.startA; ++k)
      ASSERT_EQ(a[r.startA + k], b[r.startB + k]) << r;
    if (i + 1 == runs.size()) break;
    const Span& s = runs[i + 1];
    ASSERT_LE(r.endA, s.startA);
    ASSERT_LE(r.endB, s.startB);
    ASSERT_TRUE(r.endA < s.startA || r.endB < s.startB) << r << s;
    if (s.startA > s.endA || (i + 2 < runs.size() && s.startA == s.endA))
      ADD_FAILURE() << "empty inner run " << s;
  }
}

int MatchedUnits(const std::vector<Span>& runs) {
  int total = 0;
  for (const Span& r : runs) total += r.endA - r.startA;
  return total;
}

int LongestCommonSubsequence(const std::vector<std::string>& a,
                             const std::vector<std::string>& b) {
  std::vector<std::vector<int>> t(a.size() + 1,
                                  std::vector<int>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1
                             : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

std::vector<std::string> RandomLines(std::mt19937* rng, int count,
                                     int alphabet) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(
        std::string(1, static_cast<char>('a' + (*rng)() % alphabet)));
  return lines;
}

TEST_F(MatcherTest, EdgeLists) {
  std::vector<std::string> n5 = {"1", "2", "3", "4", "5"};
  struct Case {
    const char* name;
    std::vector<std::string> a, b;
    std::vector<Span> runs;
  } cases[] = {
      {"identical", n5, n5, {{0, 5, 0, 5}}},
      {"both empty", {}, {}, {{0, 0, 0, 0}}},
      {"a empty", {}, {"x", "y", "z"}, {{0, 0, 0, 0}, {0, 0, 3, 3}}},
      {"b empty", {"x", "y"}, {}, {{0, 0, 0, 0}, {2, 2, 0, 0}}},
      {"middle change",
       n5,
       {"1", "2", "X", "4", "5"},
       {{0, 2, 0, 2}, {3, 5, 3, 5}}},
      {"first differs", {"a", "b"}, {"x", "b"}, {{0, 0, 0, 0}, {1, 2, 1, 2}}},
      {"last differs", {"a", "b"}, {"a", "x"}, {{0, 1, 0, 1}, {2, 2, 2, 2}}},
      {"all changed",
       {"a", "b", "c"},
       {"x", "y"},
       {{0, 0, 0, 0}, {3, 3, 2, 2}}},
      // The difference moves as far down as equal lines allow.
      {"repeated lines",
       {"a", "a", "a"},
       {"a", "a", "a", "a"},
       {{0, 3, 0, 3}, {3, 3, 4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Match(Join(c.a), Join(c.b)), c.runs);
  }
}

TEST_F(MatcherTest, CostLimit) {
  struct Case {
    int countA, countB, fastMode, limit;
  } cases[] = {
      {0, 0, 0, 42},          {10, 20, 0, 42},         {10, 20, 1, 42},
      {60000, 60000, 0, 166}, {40000, 40000, 0, 2500}, {40000, 40000, 1, 250},
      {1000, 1000, 0, 1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiffMatcher::CostLimit(c.countA, c.countB, c.fastMode), c.limit)
        << c.countA << " " << c.countB << " " << c.fastMode;
}

// "\0c" and "c" hash alike: the search may pair them, the list must not.
TEST_F(MatcherTest, EqualHashesAreConfirmed) {
  std::string a("x\n\0c\ny\n", 7);
  EXPECT_EQ(Match(a, "x\nc\ny\n"),
            (std::vector<Span>{{0, 1, 0, 1}, {2, 3, 2, 3}}));
}

// Small random inputs: a valid list that matches as many lines as the
// longest common subsequence.
TEST_F(MatcherTest, RandomInputsGiveMinimalDifferences) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    auto a = RandomLines(&rng, rng() % 40, 2 + round % 6);
    auto b = RandomLines(&rng, rng() % 40, 2 + round % 6);
    SCOPED_TRACE(Join(a) + "--\n" + Join(b));
    auto runs = Match(Join(a), Join(b));
    CheckList(runs, a, b);
    EXPECT_EQ(MatchedUnits(runs), LongestCommonSubsequence(a, b));
  }
}

// Inputs whose differences exceed the cost limit still give a valid list.
TEST_F(MatcherTest, CostLimitKeepsTheListValid) {
  Configurables::SetList("diff.slimit1=10000");
  std::mt19937 rng(777);
  for (int round = 0; round < 6; ++round) {
    auto a = RandomLines(&rng, 3000 + round * 100, 20);
    auto b = a;
    for (auto& line : b)
      if (rng() % 3 == 0)
        line = std::string(1, static_cast<char>('A' + rng() % 20));
    if (round % 2) b.erase(b.begin(), b.begin() + 500);
    auto runs = Match(Join(a), Join(b), 1);
    EXPECT_EQ(limit, 42);
    CheckList(runs, a, b);
    EXPECT_GT(MatchedUnits(runs), 0);
  }
  Configurables::SetList("diff.slimit1=10000000");
}

// Unrelated files that share a few kinds of lines need far more
// differences than the cost limit lets a search step find; without the
// lines that cannot pair they need few, so the result is still minimal.
TEST_F(MatcherTest, UnpairableLinesSetAsideKeepTheSearchExact) {
  Configurables::SetList("diff.slimit1=300000");
  std::mt19937 rng(31);
  const char* const kShared[] = {"", "{", "}"};
  std::vector<std::string> a, b;
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 2000; ++i) {
      (side ? b : a)
          .push_back(rng() % 100 < 3
                         ? kShared[rng() % 3]
                         : (side ? "right " : "left ") + std::to_string(i));
    }
  }
  auto runs = Match(Join(a), Join(b), 1);
  Configurables::SetList("diff.slimit1=10000000");
  EXPECT_EQ(limit, 150);
  CheckList(runs, a, b);
  EXPECT_EQ(MatchedUnits(runs), LongestCommonSubsequence(a, b));
}

// A random pair of one of four shapes: one file and an edit of it,
// unrelated files, unrelated files that share blank lines, braces and a
// pair of lines that hash alike, and short lines over a tiny alphabet.
void RandomPair(std::mt19937* rng, int shape, std::vector<std::string>* a,
                std::vector<std::string>* b) {
  static const std::string kShared[] = {"", "{", "}", std::string("\0c", 2),
                                        "c"};
  auto below = [rng](int n) { return static_cast<int>((*rng)() % n); };
  int countA = below(3) ? below(300) : below(8);
  int countB = below(3) ? below(300) : below(8);
  a->clear();
  b->clear();
  if (shape == 3) {
    *a = RandomLines(rng, countA, 2 + below(4));
    *b = RandomLines(rng, countB, 2 + below(4));
    return;
  }
  int sharedPercent = shape == 2 ? 5 + below(30) : 0;
  for (int side = 0; side < 2; ++side) {
    std::vector<std::string>* lines = side ? b : a;
    int count = side ? countB : countA;
    for (int i = 0; i < count; ++i) {
      if (below(100) < sharedPercent) {
        lines->push_back(kShared[below(5)]);
      } else {
        lines->push_back((side ? "right " : "left ") + std::to_string(i));
      }
    }
  }
  if (shape != 0) return;
  *b = *a;
  for (int edits = below(12); edits > 0 && !b->empty(); --edits) {
    size_t at = static_cast<size_t>(below(static_cast<int>(b->size())));
    int kind = below(3);
    if (kind == 0) (*b)[at] = "edited " + std::to_string(below(1000));
    if (kind == 1) b->erase(b->begin() + static_cast<long>(at));
    if (kind == 2) b->insert(b->begin() + static_cast<long>(at), "new line");
  }
}

// The matcher that searches ranges again without their unpairable units
// gives a valid list with no more changed lines than the plain search,
// under the default cost limits and under the smallest ones (where most
// searches end in midpoint splits).
TEST_F(MatcherTest, SettingUnpairableUnitsAsideChangesNoMoreLines) {
  const char* const limits[] = {"diff.slimit1=10000000,diff.slimit2=100000000",
                                "diff.slimit1=10000,diff.slimit2=10000"};
  std::mt19937 rng(2020);
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::string> a, b;
    RandomPair(&rng, round % 4, &a, &b);
    Match(Join(a), Join(b));
    for (const char* limit : limits) {
      Configurables::SetList(limit);
      for (int fastMode = 0; fastMode < 2; ++fastMode) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " " << limit
                                          << " fast " << fastMode << "\n"
                                          << Join(a) << "--\n"
                                          << Join(b));
        DiffMatcher matcher(seqA.get(), seqB.get(), fastMode);
        diffreference::ReferenceMatcher reference(seqA.get(), seqB.get(),
                                                  fastMode);
        std::vector<Span> runs, expected;
        for (MatchRun* r = matcher.Head(); r; r = r->next) {
          runs.push_back({r->startA, r->endA, r->startB, r->endB});
        }
        for (MatchRun* r = reference.Head(); r; r = r->next) {
          expected.push_back({r->startA, r->endA, r->startB, r->endB});
        }
        ASSERT_NO_FATAL_FAILURE(CheckList(runs, a, b));
        ASSERT_GE(MatchedUnits(runs), MatchedUnits(expected));
      }
    }
  }
  Configurables::SetList(limits[0]);
}

}  // namespace
