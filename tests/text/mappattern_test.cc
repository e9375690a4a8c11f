/*
 * Tests MapPattern, which parses its text into elements and matches paths against them. A match
 * fills the capture table that Expand uses to build another pattern's text. Matches goes through
 * MapTextMatches for a full match, while Capture reads one capture's offsets back out of the path.
 * The later tests cover case modes (set for one block through CaseModeScope), prefix ordering with
 * a resumable position, validation messages, the wildcard limit tunable, comparison, covering,
 * small text predicates, renumbering, and refusing patterns that do not fit the capture table.
 */
#include "text/mappattern.h"

#include <gtest/gtest.h>

#include <string>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "tests/text/maplisttesting.h"

using namespace q9;

namespace {

// p is the parameter number as Char().parameter reports it, so its start and end are offsets into
// the path that was matched.
std::string Capture(const char* path, const MapCaptures& c, int p) {
  return std::string(path + c.params[p].start,
                     c.params[p].end - c.params[p].start);
}

// Full match as the mapping table applies it.
bool Matches(const char* pattern, const char* path) {
  StrPtr text(pattern);
  StrPtr p(path);
  return MapTextMatches(&text, &p);
}

TEST(MapPatternTest, ElementsOfMixedText) {
  // The six elements are "a", "/", "%%1", "/", "b" and "%"; the whole "%%1" is one positional
  // element, and a lone "%" is plain. PrefixLength counts the two elements before the first
  // wildcard.
  MapPattern p(StrPtr("a/%%1/b%"));
  ASSERT_EQ(p.End(), 6);
  const int kinds[] = {MapCharPlain, MapCharSlash, MapCharPositional,
                       MapCharSlash, MapCharPlain, MapCharPlain,
                       MapCharEnd};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(p.Char(i).kind, kinds[i]) << i;
  EXPECT_EQ(p.Char(2).parameter, 1);
  EXPECT_EQ(p.Char(5).character, '%');
  EXPECT_EQ(p.PrefixLength(), 2);
  EXPECT_EQ(p.WildcardCount(), 1);
  EXPECT_EQ(p.TailStart(), 3);  // "/b%"

  MapPattern dots(StrPtr("..."));
  EXPECT_EQ(dots.PrefixLength(), 0);
  EXPECT_EQ(dots.HasWildcards(), 1);
  EXPECT_EQ(dots.Char(0).parameter, 20);

  MapPattern stars(StrPtr("x*y*z..."));
  // The "*" wildcards are numbered 10 and 11 in order, while "..." gets 20 here just as it does
  // alone.
  EXPECT_EQ(stars.Char(1).parameter, 10);
  EXPECT_EQ(stars.Char(3).parameter, 11);
  EXPECT_EQ(stars.Char(5).parameter, 20);

  // An empty pattern has no prefix and no wildcards, and it matches only the empty path.
  MapPattern empty(StrPtr(""));
  EXPECT_EQ(empty.PrefixLength(), 0);
  EXPECT_EQ(empty.HasWildcards(), 0);
  EXPECT_EQ(empty.WildcardCount(), 0);
  EXPECT_TRUE(Matches("", ""));
  EXPECT_FALSE(Matches("", "a"));
}

TEST(MapPatternTest, SetFromItsOwnText) {
  MapPattern p(StrPtr("//d/a/*"));
  p.Set(StrPtr(p.Text().Text() + 4, 3));
  EXPECT_STREQ(p.Text().Text(), "a/*");
  EXPECT_EQ(p.PrefixLength(), 2);
  p.Set(p.Text());
  EXPECT_STREQ(p.Text().Text(), "a/*");
}

// "*" and "%%1" stop at "/", while "..." crosses it and may match nothing. The "/" before "..." is
// literal, so "//d/..." misses "//d". A "." is literal.
TEST(MapPatternTest, MatchTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*", "abc", true},
      {"*", "a/b", false},
      {"...", "abc", true},
      {"...", "a/b", true},
      {"...", "", true},
      {"a/%%1/c", "a/x/c", true},
      {"a/%%1/c", "a/x/y/c", false},
      {"//d/.../*.c", "//d/x/y/f.c", true},
      {"//d/.../*.c", "//d/x/y/f.h", false},
      {"//d/...", "//d", false},
      {"//d/a", "//d/a", true},
      {"//d/a", "//d/ab", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*", "b", false},
      {"a.b", "a.b", true},
      {"a..b", "a..b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.path), c.matches)
        << c.pattern << " vs " << c.path;
  }
}

TEST(MapPatternTest, CapturesAndBacktracking) {
  MapPattern p(StrPtr("%%1x%%2"));
  StrPtr path("axbxc");
  MapCaptures c;
  // "%%1" takes the longest run that still leaves "x" followed by a match for "%%2", so it gets
  // "axb" and not "a".
  ASSERT_TRUE(p.Match(&path, &c));
  EXPECT_EQ(Capture("axbxc", c, 1), "axb");
  EXPECT_EQ(Capture("axbxc", c, 2), "c");

  MapPattern dots(StrPtr("..."));
  StrPtr deep("a/b/c");
  ASSERT_TRUE(dots.Match(&deep, &c));
  EXPECT_EQ(Capture("a/b/c", c, 20), "a/b/c");

  MapPattern mid(StrPtr("a/%%1/c"));
  StrPtr axc("a/x/c");
  ASSERT_TRUE(mid.Match(&axc, &c));
  EXPECT_EQ(Capture("a/x/c", c, 1), "x");
}

TEST(MapPatternTest, ExpandFromCaptures) {
  MapPattern from(StrPtr("//d/.../%%1.c"));
  MapPattern to(StrPtr("//w/%%1/..."));
  StrPtr path("//d/x/y/main.c");
  MapCaptures c;
  ASSERT_TRUE(from.Match(&path, &c));
  StrBuf out;
  // The captures from the first pattern, "..." as "x/y" and "%%1" as "main", are placed in the
  // second pattern's own order.
  to.Expand(&path, &out, &c);
  EXPECT_STREQ(out.Text(), "//w/main/x/y");
}

TEST(MapPatternTest, CaseModes) {
  StrPtr upper("//D/A/f");
  {
    CaseModeScope mode(0);
    // Mode 0 compares case exactly, while mode 1 ignores case on both the pattern and the path.
    EXPECT_FALSE(Matches("//d/a/*", "//D/A/f"));
  }
  {
    CaseModeScope mode(1);
    EXPECT_TRUE(Matches("//d/a/*", "//D/A/f"));
    EXPECT_TRUE(Matches("//d/*/F", "//d/x/f"));
  }
  {
    // Ordering ignores case, equality does not.
    CaseModeScope mode(2);
    MapPattern p(StrPtr("//d/a/*"));
    int position = 0;
    // The prefix "//d/a/" agrees apart from case, so MatchPrefix returns 0 and moves position to
    // 6. The full Match still fails.
    EXPECT_EQ(p.MatchPrefix(&upper, &position), 0);
    EXPECT_EQ(position, 6);
    MapCaptures c;
    EXPECT_FALSE(p.Match(&upper, &c));
  }
  {
    // A pattern's own mode wins over the process-wide one.
    CaseModeScope mode(0);
    MapPattern p(StrPtr("//d/a/*"));
    p.SetCaseMode(1);
    EXPECT_TRUE(p.MatchesPath(&upper));
  }
}

// MatchesPath answers as the prefix and the full walk of Match do, for
// patterns with a fixed run between two "..." (which it finds in one pass)
// and others near that form, under each case mode.
TEST(MapPatternTest, MatchesPathAgreesWithTheFullMatch) {
  const char* patterns[] = {
      "a/....tmp/...", "a/...x...", "...ab...",     "a/.../b/...",
      "A/...Tmp/...",  "a/....tmp", "a/...x*...",   "a/...x.../y",
      "a/b/...a/...",  "a/......",  "a/...%%1x...",
  };
  const char* paths[] = {
      "a/x.tmp/y",   "a/x.tmp/",  "a/.tmp/", "a/b/c.tmp/d/e",
      "a/b/c.TMP/d", "A/b.tmp/c", "a/b/c",   "a/x",
      "a/",          "a",         "ab",      "xxab",
      "a/b/b/",      "a/b/a/",    "a/b/",    "a/b",
      "a/b/x/y",     "a/tmp/x",   "a/x.tmp", "",
  };
  for (int mode : {0, 1, 2}) {
    CaseModeScope scope(mode);
    for (const char* text : patterns) {
      MapPattern p{StrPtr(text)};
      for (const char* path : paths) {
        StrPtr at(path);
        int position = 0;
        MapCaptures c;
        // The reference answer: the prefix must match first (0), and only then does the full Match
        // decide.
        bool walked = p.MatchPrefix(&at, &position) == 0 && p.Match(&at, &c);
        EXPECT_EQ(p.MatchesPath(&at) != 0, walked)
            << "mode " << mode << " " << text << " " << path;
      }
    }
  }
}

TEST(MapPatternTest, MatchPrefixOrdersAndResumes) {
  CaseModeScope mode(0);
  MapPattern p(StrPtr("//d/m/..."));
  StrPtr before("//d/a");
  StrPtr after("//d/z/x");
  StrPtr shorter("//d");
  int position = 0;
  // "//d/a" sorts before the prefix "//d/m/", so the result is negative, and position stops at 4,
  // the first element that differs.
  EXPECT_LT(p.MatchPrefix(&before, &position), 0);
  EXPECT_EQ(position, 4);
  position = 0;
  EXPECT_GT(p.MatchPrefix(&after, &position), 0);
  position = 0;
  // A path that ends inside the prefix gives -1.
  EXPECT_EQ(p.MatchPrefix(&shorter, &position), -1);
  StrPtr good("//d/m/x");
  // Starting at 4 skips the part that already matched and finishes at 6, the end of the prefix.
  position = 4;
  EXPECT_EQ(p.MatchPrefix(&good, &position), 0);
  EXPECT_EQ(position, 6);
}

// A null right side checks one pattern on its own. A wildcard next to another wildcard, too many
// of one kind, or a repeated "%%1" fails that check. A pair fails when its two sides use wildcards
// that do not correspond, while "%%1" and "%%2" may swap places.
TEST(MapPatternTest, ValidateMessages) {
  struct Case {
    const char* left;
    const char* right;  // null: one side only
    const MessageId* expected;
  } cases[] = {
      {"...*", nullptr, &MsgDb::Juxtaposed},
      {"*...", nullptr, &MsgDb::Juxtaposed},
      {".../*", nullptr, nullptr},
      {"a/*%%1", nullptr, &MsgDb::Juxtaposed},
      {"*/...", nullptr, nullptr},
      {"a*a*a*a*a*a*a*a*a*a*a*", nullptr, &MsgDb::TooManyStars},
      {"a...a...a...a...", nullptr, &MsgDb::TooManyDots},
      {"a%%1b%%1", nullptr, &MsgDb::DuplicateWildcards},
      {"a/%%1", "b/*", &MsgDb::IncompatibleWildcards},
      {"a/*", "b/*", nullptr},
      {"a/%%1/%%2", "b/%%2/%%1", nullptr},
      {"a/...", "b/*", &MsgDb::IncompatibleWildcards},
  };
  for (const Case& c : cases) {
    MapPattern left((StrPtr(c.left)));
    Error e;
    if (c.right) {
      MapPattern right((StrPtr(c.right)));
      EXPECT_EQ(left.ValidatePair(&right, &e), c.expected ? 1 : 0) << c.left;
    } else {
      EXPECT_EQ(left.ValidatePair(nullptr, &e), c.expected ? 1 : 0) << c.left;
    }
    if (c.expected) {
      EXPECT_TRUE(e.HasId(*c.expected)) << c.left;
    } else {
      EXPECT_FALSE(e.Failed()) << c.left;
    }
  }

  // The left pattern uses "*" and the right one "%%1", so the pair fails, and the message quotes
  // the left pattern in single quotes.
  MapPattern bad(StrPtr("a*b"));
  MapPattern other(StrPtr("c%%1"));
  Error e;
  bad.ValidatePair(&other, &e);
  StrBuf text;
  e.FormatId(1, &text, 0);
  EXPECT_NE(std::string(text.Text()).find("'a*b'"), std::string::npos)
      << text.Text();
}

TEST(MapPatternTest, WildcardLimitFollowsTunable) {
  // Three wildcards pass the default limit but fail once map.maxwild is 2, and Validate reports
  // the same message. The checks use EXPECT, not ASSERT, so Reset is still reached.
  MapPattern p(StrPtr("a*b*c*d"));
  Error e;
  EXPECT_EQ(p.CheckWildcardCount(&e), 0);
  Configurables::SetList("map.maxwild=2");
  EXPECT_EQ(p.CheckWildcardCount(&e), 1);
  EXPECT_TRUE(e.HasId(MsgDb::ExcessiveWildcardsJoin));
  Error v;
  int flags[MapCaptures::Count] = {};
  EXPECT_EQ(p.Validate(flags, &v), 1);
  EXPECT_TRUE(v.HasId(MsgDb::ExcessiveWildcardsJoin));
  Configurables::Reset("map.maxwild");
}

TEST(MapPatternTest, CompareOrders) {
  CaseModeScope mode(0);
  struct Case {
    const char* a;
    const char* b;
    int full;    // sign under the full order
    int prefix;  // sign under the prefix order
  } cases[] = {
      {"a/b", "a/b", 0, 0},    {"a/b", "a/c", -1, -1},  {"a", "a/b", -1, -1},
      {"a/*", "a/%%1", 0, 0},  // first wildcard pair: "*" keys as 1
      {"a/*", "a/%%2", -1, 0}, {"a/...", "a/*", -1, 0}, {"a/*", "a/b", -1, -1},
      {"a/x...", "a/x", 1, 0},
  };
  // Compare's size is not asserted, only its sign.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    MapPattern a((StrPtr(c.a)));
    MapPattern b((StrPtr(c.b)));
    EXPECT_EQ(sign(a.Compare(&b, 1)), c.full) << c.a << " " << c.b;
    EXPECT_EQ(sign(a.Compare(&b, 0)), c.prefix) << c.a << " " << c.b;
  }
}

// These cases use the process-wide case mode, under which "a" and "A" differ. "*" cannot cover
// "...", since "..." also crosses "/".
TEST(MapPatternTest, Covers) {
  struct Case {
    const char* p;
    const char* q;
    int covers;
  } cases[] = {
      {"//d/...", "//d/x/...", 1}, {"//d/x/...", "//d/...", 0},
      {"//d/*", "//d/%%1", 1},     {"//d/*", "//d/a/b", 0},
      {"//d/*.c", "//d/x*.c", 1},  {"//d/...", "//d/...", 1},
      {"//d/a", "//d/A", 0},       {"*", "...", 0},
  };
  for (const Case& c : cases) {
    MapPattern p((StrPtr(c.p)));
    MapPattern q((StrPtr(c.q)));
    EXPECT_EQ(p.Covers(&q), c.covers) << c.p << " covers " << c.q;
  }
}

TEST(MapPatternTest, PrefixesAndTails) {
  CaseModeScope mode(0);
  MapPattern a(StrPtr("//d/ab/...x.c"));
  MapPattern b(StrPtr("//d/ac/*.c"));
  // The prefixes "//d/ab/" and "//d/ac/" share the first five characters, "//d/a".
  EXPECT_EQ(a.CommonPrefixLength(&b), 5);
  EXPECT_GT(a.ComparePrefixes(&b), 0);  // 'c' - 'b'
  // An ending of "x.c" can also end in ".c", so the tails can agree; ".h" never can.
  EXPECT_EQ(a.TailsConflict(&b), 0);    // "x.c" against ".c"
  MapPattern h(StrPtr("//d/*.h"));
  EXPECT_EQ(a.TailsConflict(&h), 1);
  MapPattern shortPrefix(StrPtr("//d/..."));
  // A prefix that is the start of the other one compares as 0.
  EXPECT_EQ(a.ComparePrefixes(&shortPrefix), 0);

  MapPattern deeper(StrPtr("//d/a*/b"));
  EXPECT_EQ(deeper.GoesDeeper(4), 1);
  MapPattern flat(StrPtr("//d/a*"));
  EXPECT_EQ(flat.GoesDeeper(4), 0);
  MapPattern dots(StrPtr("//d/a..."));
  EXPECT_EQ(dots.GoesDeeper(4), 1);
}

TEST(MapPatternTest, SmallTextTests) {
  MapPattern a(StrPtr("//d/..."));
  // EndsWithDots needs "..." after a "/" or "\\", so "x..." and a bare "..." give 0.
  EXPECT_EQ(a.EndsWithDots(), 1);
  MapPattern b(StrPtr("//d\\..."));
  EXPECT_EQ(b.EndsWithDots(), 1);
  MapPattern c(StrPtr("//d/x..."));
  EXPECT_EQ(c.EndsWithDots(), 0);
  MapPattern d(StrPtr("..."));
  EXPECT_EQ(d.EndsWithDots(), 0);

  // A positional wildcard needs a digit after "%%".
  EXPECT_EQ(HasPositionalWildcard(StrPtr("a/%%3")), 1);
  EXPECT_EQ(HasPositionalWildcard(StrPtr("a/%%x%")), 0);

  StrPtr dir("//d/x/...");
  StrPtr twice("//d/*/...");
  StrPtr notDir("//d/x...");
  // The pattern must be a fixed path ending in "/..."; an earlier "*" or "..." glued to a name
  // fails this.
  EXPECT_EQ(IsDirectoryWildcard(&dir), 1);
  EXPECT_EQ(IsDirectoryWildcard(&twice), 0);
  EXPECT_EQ(IsDirectoryWildcard(&notDir), 0);

  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/*x/y"), 0), 1);
  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/*x/y"), 1), 0);
  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/*/*x/y"), 1), 1);
  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/x/*"), 0), 0);
  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/.../abc"), 0), 1);
  EXPECT_EQ(HasEmbeddedWildcard(StrPtr("//s/abc/..."), 0), 0);
}

TEST(MapPatternTest, NumberWildcards) {
  // "*" and "%%7" are renumbered in order as "%%1" and "%%2", while "..." is kept. The elements
  // are parsed again, so element 4 is now positional.
  MapPattern p(StrPtr("//d/*/.../%%7.c"));
  p.NumberWildcards();
  EXPECT_STREQ(p.Text().Text(), "//d/%%1/.../%%2.c");
  EXPECT_EQ(p.Char(4).kind, MapCharPositional);
  MapPattern fixed(StrPtr("//d/a"));
  fixed.NumberWildcards();
  EXPECT_STREQ(fixed.Text().Text(), "//d/a");
}

// Unvalidated patterns whose parameters do not fit the capture table never
// match, instead of indexing past it.
TEST(MapPatternTest, UnmatchablePatternsAreRefused) {
  // These 22 stars go past the capture table, so the pattern is unmatchable and Match returns 0
  // even for a path of only "a".
  MapPattern stars(StrPtr("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*"));
  EXPECT_FALSE(stars.IsMatchable());
  StrPtr path("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  MapCaptures c;
  EXPECT_EQ(stars.Match(&path, &c), 0);
  // A repeated "%%1" is also refused, while distinct positionals with "*" and "..." stay
  // matchable.
  MapPattern dup(StrPtr("%%1/%%1"));
  EXPECT_FALSE(dup.IsMatchable());
  MapPattern ok(StrPtr("%%1/%%2/*/..."));
  EXPECT_TRUE(ok.IsMatchable());
}

// Many wildcards against a long non-matching path finish promptly: states
// that failed once are not explored again.
TEST(MapPatternTest, BacktrackingStaysPolynomial) {
  // The pattern needs a final "b", which the all-"a" path never has, so every split of the "*"
  // runs fails.
  MapPattern p(StrPtr("*a*a*a*a*a*a*a*a*a*b"));
  std::string text(4000, 'a');
  StrPtr path(text.c_str());
  MapCaptures c;
  EXPECT_EQ(p.Match(&path, &c), 0);
  // The same holds when the wildcards are "...", which may also cross "/".
  MapPattern dots(StrPtr("...a...a...b"));
  EXPECT_EQ(dots.Match(&path, &c), 0);
}

}  // namespace
