// Randomised checks of the map code: matching against an independent
// regular-expression engine, tree translation against a plain scan and
// against the normalised list, and hostile texts that must neither crash
// nor run away.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/strarray.h"
#include "tests/text/maplisttesting.h"
#include "text/mapjoiner.h"
#include "text/maplist.h"
#include "text/mappattern.h"
#include "text/pathmapper.h"

using namespace q9;

namespace {

// The list must not be empty: the draw is an index from 0 to from.size() - 1.
std::string Pick(std::mt19937* rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(*rng)];
}

// Draws evenly from 0 to n - 1, so n must be at least 1; Below(rng, 3) gives 0, 1 or 2.
int Below(std::mt19937* rng, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(*rng);
}

// The pattern as an ECMAScript expression with one group per wildcard.
std::string ToRegex(const MapPattern& p) {
  std::string out;
  for (int i = 0; i < p.End(); ++i) {
    const MapPatternChar& c = p.Char(i);
    // Dots become a greedy group that crosses slashes; other wildcards stay inside one path
    // segment. Each wildcard opens one group in pattern order, so group k lines up with the k-th
    // wildcard in MatchAgreesWithRegex.
    if (c.kind == MapCharDots) {
      out += "(.*)";
    } else if (c.IsWildcard()) {
      out += "([^/]*)";
    } else if (std::string("\\^$.|?*+()[]{}").find(c.character) !=
               std::string::npos) {
      out += std::string("\\") + c.character;
    } else {
      out += c.character;
    }
  }
  return out;
}

// A pattern without juxtaposed wildcards and with distinct parameters.
std::string RandomPattern(std::mt19937* rng) {
  std::string text;
  int positional = 0;
  int pieces = 1 + Below(rng, 5);
  bool lastWild = false;
  for (int i = 0; i < pieces; ++i) {
    // lastWild stops two wildcards from sitting side by side. Otherwise a text such as "a*b" could
    // be split between groups in more than one way, and the capture check would depend on which
    // split each engine picks.
    if (!lastWild && Below(rng, 3) == 0) {
      int kind = Below(rng, 3);
      if (kind == 0) text += "*";
      if (kind == 1) text += "...";
      // Each positional wildcard gets the next number, so no two share a parameter.
      if (kind == 2) text += "%%" + std::to_string(++positional);
      lastWild = true;
    } else {
      text += Pick(rng, {"a", "b", "/", ".", "a/", "/b", "ab"});
      lastWild = false;
    }
  }
  return text;
}

std::string RandomPath(std::mt19937* rng) {
  std::string path;
  // Paths run from 0 to 7 characters and may be empty.
  int n = Below(rng, 8);
  for (int i = 0; i < n; ++i) path += Pick(rng, {"a", "b", "/", "."});
  return path;
}

TEST(MapFuzzTest, MatchAgreesWithRegex) {
  CaseModeScope mode(0);
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string text = RandomPattern(&rng);
    MapPattern pattern((StrPtr(text.c_str())));
    // The expression is built from the parsed pattern, so the test checks matching, not parsing.
    std::regex re(ToRegex(pattern));
    for (int k = 0; k < 5; ++k) {
      std::string path = RandomPath(&rng);
      StrPtr p(path.c_str());
      MapCaptures captures;
      std::smatch m;
      // regex_match must cover the whole path, the same rule MatchesPath is held to.
      bool expected = std::regex_match(path, m, re);
      ASSERT_EQ(pattern.MatchesPath(&p) != 0, expected)
          << text << " vs " << path;
      if (!expected) continue;
      ASSERT_TRUE(pattern.Match(&p, &captures));
      int group = 1;
      for (int i = 0; i < pattern.End(); ++i) {
        const MapPatternChar& c = pattern.Char(i);
        if (!c.IsWildcard()) continue;
        // Captured ranges are offsets into path, and group counts only wildcards.
        const MapCaptures::Range& r = captures.params[c.parameter];
        EXPECT_EQ(path.substr(r.start, r.end - r.start), m[group].str())
            << text << " vs " << path << " wildcard " << group;
        ++group;
      }
    }
  }
}

// Identity lines over one depot, so that the newer lines hide exactly the
// same paths on both sides.
std::vector<MapTestLine> RandomView(std::mt19937* rng,
                                    std::vector<std::string>* store) {
  std::vector<MapTestLine> lines;
  int n = 1 + Below(rng, 6);
  store->clear();
  // MapTestLine keeps c_str pointers into store, so store must stay unchanged while the lines are
  // in use. The pointers are taken only once every string is in place.
  store->reserve(n);
  for (int i = 0; i < n; ++i) {
    std::string text = "//d/";
    int pieces = 1 + Below(rng, 3);
    for (int j = 0; j < pieces; ++j) {
      if (j) text += "/";
      text += Pick(rng, {"a", "b", "*", "...", "a*", "*b", "a..."});
    }
    store->push_back(text);
  }
  for (const std::string& s : *store) {
    // Both sides get the same text; the type is 0 in about two cases of three, otherwise 1.
    lines.push_back({s.c_str(), s.c_str(), Below(rng, 3) ? 0 : 1});
  }
  return lines;
}

std::string RandomDepotPath(std::mt19937* rng) {
  std::string path = "//d";
  int n = 1 + Below(rng, 4);
  for (int i = 0; i < n; ++i) path += "/" + Pick(rng, {"a", "b", "ab", "ba"});
  return path;
}

std::string ScanTranslate(MapList* list, const std::string& path) {
  StrPtr from(path.c_str());
  for (MapLine* line = list->Head(); line; line = line->next.get()) {
    if (!line->Pattern(0).MatchesPath(&from)) continue;
    StrBuf out;
    return line->Translate(0, &from, &out) ? out.Text() : "<none>";
  }
  return "<none>";
}

std::string TreeTranslate(MapList* list, const std::string& path) {
  StrPtr from(path.c_str());
  StrBuf to;
  return list->Translate(0, &from, &to) ? to.Text() : "<none>";
}

TEST(MapFuzzTest, TreeAndNormalisedListAgreeWithScan) {
  CaseModeScope mode(0);
  std::mt19937 rng(99);
  std::vector<std::string> store;
  for (int round = 0; round < 2000; ++round) {
    std::vector<MapTestLine> lines = RandomView(&rng, &store);
    MapList list;
    // Two lists from the same lines: one is used as built, the other is disambiguated with a
    // lookback of 8. Both must give what the scan gives.
    FillMapList(&list, lines);
    MapList normal;
    FillMapList(&normal, lines);
    normal.Disambiguate(8);
    for (int k = 0; k < 10; ++k) {
      std::string path = RandomDepotPath(&rng);
      std::string expected = ScanTranslate(&list, path);
      std::string context;
      // Each line is printed with its type character for the failure message.
      for (const MapTestLine& l : lines) {
        context += std::string(1, MapTypeChar(l.type)) + l.left + "\n";
      }
      ASSERT_EQ(TreeTranslate(&list, path), expected) << path << "\n"
                                                      << context;
      ASSERT_EQ(TreeTranslate(&normal, path), expected) << path << "\n"
                                                        << context;
    }
  }
}

std::string HostileText(std::mt19937* rng) {
  std::string text;
  int n = Below(rng, 16);
  for (int i = 0; i < n; ++i) {
    switch (Below(rng, 8)) {
      case 0:
        text += "*";
        break;
      case 1:
        text += "...";
        break;
      case 2:
        // Parameter numbers 0 to 9 may repeat or be zero, unlike RandomPattern.
        text += "%%" + std::to_string(Below(rng, 10));
        break;
      case 3:
        text += "/";
        break;
      case 4:
        text += "%";
        break;
      case 5:
        // Any byte from 1 to 255 but never NUL, so c_str() holds the whole text.
        text += static_cast<char>(Below(rng, 255) + 1);
        break;
      default:
        text += Pick(rng, {"a", "A", "."});
        break;
    }
  }
  return text;
}

// Unvalidated texts as a server might send them: every operation must
// finish without touching memory it does not own.
TEST(MapFuzzTest, HostilePatternsStayBounded) {
  // A small join cap keeps the many-wildcard joins short.
  Configurables::SetList("map.joinmax1=200");
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    CaseModeScope mode(Below(&rng, 3));
    PathMapper mapper;
    int n = 1 + Below(&rng, 5);
    for (int i = 0; i < n; ++i) {
      std::string l = HostileText(&rng), r = HostileText(&rng);
      StrPtr left(l.c_str()), right(r.c_str());
      mapper.Insert(&left, &right, Below(&rng, 5));
    }
    mapper.SetCaseMode(Below(&rng, 3));
    for (int k = 0; k < 5; ++k) {
      std::string p = HostileText(&rng);
      StrPtr path(p.c_str());
      StrBuf out;
      StrArray all;
      // The results are not checked; the translation only has to return.
      mapper.Translate(&path, &out, Below(&rng, 2));
      mapper.TranslateAll(&path, &all, Below(&rng, 2));
    }
    // Joins the mapper with itself over its own sides, the most wildcard-heavy join these texts
    // can give.
    std::unique_ptr<PathMapper> joined = mapper.Join(0, &mapper, 1);
    EXPECT_GE(joined->Count(), 0);

    std::string a = HostileText(&rng), b = HostileText(&rng);
    MapPattern pa((StrPtr(a.c_str()))), pb((StrPtr(b.c_str())));
    pa.Covers(&pb);
    pa.Compare(&pb, Below(&rng, 2));
    pa.NumberWildcards();
    HasEmbeddedWildcard(StrPtr(a.c_str()), Below(&rng, 2));
  }
  // Resetting the cap keeps it from reaching tests that run later.
  Configurables::Reset("map.joinmax1");
}

// The plain route of normalisation, kept as the reference: every line
// joined with every newer line, both sides.
void JoinEveryPair(MapList* list, int lookback) {
  // Lists which newer line types hide a lower line on a side: a multi line hides only on side 1.
  auto hides = [](int type, int side) {
    return type == MapInclude || type == MapExclude || type == MapAt ||
           (type == MapMulti && side == 1);
  };
  MapList rewritten;
  rewritten.SetDedupeLookback(lookback);
  std::vector<MapLine*> lines;
  for (MapLine* line = list->Head(); line; line = line->next.get()) {
    lines.push_back(line);
  }
  MapDisambiguate joiner;
  joiner.result = &rewritten;
  for (size_t i = 0; i < lines.size(); ++i) {
    MapLine* lower = lines[i];
    // An excluding lower line is dropped: it is neither joined nor copied into rewritten.
    if (lower->IsExclude()) continue;
    // Lines before index i are newer than lines[i], so every lower line meets every newer line
    // once per side.
    for (size_t j = 0; j < i; ++j) {
      MapLine* newer = lines[j];
      for (int side = 0; side < 2; ++side) {
        if (!hides(newer->type, side)) continue;
        // overflow and both lines are set again before each join, so nothing from an earlier pair
        // carries over.
        joiner.overflow = 0;
        joiner.firstLine = lower;
        joiner.secondLine = newer;
        newer->Pattern(side).Join(&lower->Pattern(side), &joiner);
      }
    }
    // The lower line follows the pieces its joins added.
    rewritten.Insert(&lower->Pattern(0).Text(), &lower->Pattern(1).Text(),
                     lower->type);
  }
  // The build order is reversed before the result replaces the list's lines.
  rewritten.ReverseOrder();
  list->Assign(&rewritten);
}

// A side of a view line over a few nested directories, in mixed case,
// with the wildcards anywhere (or, now and then, a hostile text).
std::string RandomViewSide(std::mt19937* rng, const char* depot) {
  // About one side in twenty is a hostile text, so normalisation also meets malformed input.
  if (Below(rng, 20) == 0) return HostileText(rng);
  std::string text = depot;
  int pieces = Below(rng, 4);
  for (int j = 0; j < pieces; ++j) {
    text += Pick(rng, {"a", "A", "b", "ab", "aB", "*", "...", "%%1", "a*", "*b",
                       "a...", "%%2x"});
    // Three pieces in four end with "/". The rest fuse with the next piece into one name, such as
    // "a*%%1".
    if (Below(rng, 4)) text += "/";
  }
  text += Pick(rng, {"...", "*", "x.c", "", "%%1"});
  return text;
}

TEST(MapFuzzTest, NormalisationSkippingDisagreeingPrefixesMatchesEveryPair) {
  std::mt19937 rng(2026);
  std::vector<std::string> texts;
  for (int round = 0; round < 3000; ++round) {
    CaseModeScope mode(Below(&rng, 2));
    int n = 1 + Below(&rng, 14);
    std::vector<MapTestLine> lines;
    texts.clear();
    texts.reserve(2 * n);
    for (int i = 0; i < n; ++i) {
      // "//D/" in one line of six mixes case against "//d/". On the right side, "//w/b" has no
      // slash after the b, so b joins the first name.
      texts.push_back(RandomViewSide(&rng, Below(&rng, 6) ? "//d/" : "//D/"));
      texts.push_back(RandomViewSide(&rng, Below(&rng, 2) ? "//w/" : "//w/b"));
    }
    for (int i = 0; i < n; ++i) {
      lines.push_back(
          {texts[2 * i].c_str(), texts[2 * i + 1].c_str(), Below(&rng, 6)});
    }
    // The list case mode runs from -1 to 1, separate from the scope's mode.
    int caseMode = Below(&rng, 3) - 1;
    // The lookback is 8 in three rounds of four, otherwise 0 to 2, which tests the dedupe window
    // at its small sizes.
    int lookback = Below(&rng, 4) ? 8 : Below(&rng, 3);
    MapList fast;
    MapList reference;
    for (MapList* list : {&fast, &reference}) {
      FillMapList(list, lines);
      list->SetCaseMode(caseMode);
    }
    fast.Disambiguate(lookback);
    JoinEveryPair(&reference, lookback);
    std::string context;
    for (const MapTestLine& l : lines) {
      context +=
          std::string(1, MapTypeChar(l.type)) + l.left + " " + l.right + "\n";
    }
    // Lines, slots, checksum and flags must all agree, not just the printed lines.
    ASSERT_EQ(MapListLines(fast), MapListLines(reference))
        << "case mode " << caseMode << "\n"
        << context;
    ASSERT_EQ(MapListSlots(fast), MapListSlots(reference));
    ASSERT_EQ(fast.Checksum(), reference.Checksum());
    EXPECT_EQ(fast.HasMapping(), reference.HasMapping());
    EXPECT_EQ(fast.HasOverlay(), reference.HasOverlay());
    EXPECT_EQ(fast.HasDollar(), reference.HasDollar());
    EXPECT_EQ(fast.HasMulti(), reference.HasMulti());
    for (MapLine *f = fast.Head(), *r = reference.Head(); f && r;
         f = f->next.get(), r = r->next.get()) {
      for (int side = 0; side < 2; ++side) {
        // Case mode must agree both per pattern and on its first character.
        ASSERT_EQ(f->Pattern(side).CaseMode(), r->Pattern(side).CaseMode());
        ASSERT_EQ(f->Pattern(side).Char(0).caseMode,
                  r->Pattern(side).Char(0).caseMode);
      }
    }
  }
}

}  // namespace
