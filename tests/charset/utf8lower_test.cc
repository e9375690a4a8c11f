#include "charset/utf8lower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/strbuf.h"
#include "tests/charset/cvttesting.h"
#include "tests/charset/peer.h"

using namespace q9;

namespace {

using cvttesting::Lines;
using cvttesting::Utf8;

struct Folded {
  int result;
  std::string text;
};

Folded Lower(const std::string& in) {
  StrBuf out;
  out.Append("prefix:");
  int result = Utf8ToLower(StrPtr(in.data(), int(in.size())), out);
  std::string text(out.Text(), out.Length());
  EXPECT_EQ("prefix:", text.substr(0, 7)) << "appends to what is there";
  return {result, text.substr(7)};
}

TEST(Utf8ToLower, Cases) {
  const struct {
    const char* inHex;
    const char* outHex;
    int result;
  } cases[] = {
      {"c3844243", "c3a46263", 0},  // A-diaeresis B C
      {"e284aa", "6b", 0},          // Kelvin sign to k
      {"f0909080", "f09090a8", 0},  // Deseret capital long I
      {"f0a09080", "f0a09080", 0},  // beyond the folded planes
      {"cf82", "cf83", 0},          // final sigma
      {"c2b5", "cebc", 0},          // micro sign
      {"c5bf", "73", 0},            // long s
      {"e1ba9e", "c39f", 0},        // capital sharp s
      {"e1be88", "e1be80", 0},      // alpha with psili and prosgegrammeni
      {"c4b0", "c4b0", 0},          // capital I with dot: no simple folding
      {"efbcba", "efbd9a", 0},      // fullwidth Z
      {"cdbf", "cdbf", 0},          // Greek Yot, added after 5.2
      {"41c3", "61", 1},            // ends inside a character
      {"41c328", "61", 1},          // not a continuation byte
      {"41c18162", "61", 1},        // overlong
      {"41eda080", "61", 1},        // an encoded surrogate
      {"41f4908080", "61", 1},      // above U+10FFFF
      {"41f888808080", "61", 1},    // five bytes
      {"41ff", "61", 1},           {"", "", 0},
      {"5a5b40", "7a5b40", 0},  // only letters change
  };
  for (const auto& c : cases) {
    Folded f = Lower(peer::Unhex(c.inHex));
    EXPECT_EQ(c.outHex, peer::Hex(f.text)) << c.inHex;
    EXPECT_EQ(c.result, f.result) << c.inHex;
  }
}

// Every cut of a text inside its last character is malformed, and nothing
// is read past the cut.
TEST(Utf8ToLower, TruncatedAtEveryEnd) {
  const std::string text = peer::Unhex("c384e284aaf0909080");
  const size_t whole[] = {0, 2, 5, 9};
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::unique_ptr<char[]> exact(new char[cut ? cut : 1]);
    std::memcpy(exact.get(), text.data(), cut);
    StrBuf out;
    int result = Utf8ToLower(StrPtr(exact.get(), int(cut)), out);
    bool isWhole =
        std::find(std::begin(whole), std::end(whole), cut) != std::end(whole);
    EXPECT_EQ(isWhole ? 0 : 1, result) << cut;
  }
}

// Every character from U+0080 to U+1FFFF, one per line, against the simple
// folding of the Unicode character database as Perl ships it, restricted
// to the characters present in Unicode 5.2.
TEST(Utf8ToLower, EveryCharacterMatchesTheCharacterDatabase) {
  peer::WriteFile("fold.pl", R"(
use Unicode::UCD qw(all_casefolds prop_invlist);
my @in = prop_invlist('In=5.2');
sub present { my ($cp, $n) = (shift, 0); $n++ while $n < @in && $in[$n] <= $cp; $n % 2 }
my $all = all_casefolds();
for my $cp (sort { $a <=> $b } keys %$all) {
  next if $cp < 0x80 || $cp > 0x1FFFF;
  my $f = $all->{$cp};
  next unless ($f->{simple} ne '' || $f->{status} eq 'C') && present($cp);
  printf "%X %s\n", $cp, $f->{simple} ne '' ? $f->{simple} : $f->{mapping};
}
)");
  std::map<unsigned, unsigned> expected;
  std::istringstream lines(peer::Run("perl fold.pl 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = peer::Fields(line);
    if (f.size() == 2)
      expected[std::stoul(f[0], nullptr, 16)] = std::stoul(f[1], nullptr, 16);
  }
  if (expected.empty())
    GTEST_SKIP() << "perl with Unicode::UCD is not available";
  ASSERT_EQ(1015u, expected.size());

  std::string text;
  std::vector<unsigned> points;
  for (unsigned cp = 0x80; cp < 0x20000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    points.push_back(cp);
    text += Utf8(cp) + "\n";
  }
  Folded f = Lower(text);
  ASSERT_EQ(0, f.result);
  std::vector<std::string> folded = Lines(f.text);
  ASSERT_EQ(points.size(), folded.size());
  int mismatches = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    auto it = expected.find(points[i]);
    std::string want = Utf8(it == expected.end() ? points[i] : it->second);
    if (want != folded[i] && ++mismatches < 10) {
      ADD_FAILURE() << "U+" << std::hex << points[i] << " gives "
                    << peer::Hex(folded[i]);
    }
  }
  EXPECT_EQ(0, mismatches);
}

TEST(Utf8ToLower, GeneratedTableIsCurrent) {
  cvttesting::ExpectGeneratedFileCurrent("casefolding.py", "casefolding.cc");
}

}  // namespace
