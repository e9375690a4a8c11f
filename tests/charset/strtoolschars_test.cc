/*
 * Tests StrToolsChars. Its counting and truncation follow the global DefaultFileCharSet, which
 * each block sets through the CharSetScope guard. JoinAbbreviated joins items within a width by
 * shortening long items with "..." and showing the items it cannot fit as a count in parentheses.
 */
#include "charset/strtoolschars.h"

#include <gtest/gtest.h>

#include <string>

#include "charset/charsetapi.h"
#include "support/strbuf.h"
#include "tests/support/dicttesting.h"

using namespace q9;

namespace {

using dicttesting::S;
// A StrPtr over the string's bytes with an explicit length. The string must outlive it.
StrPtr V(const std::string& s) {
  return StrPtr(s.data(), static_cast<int>(s.size()));
}

// Sets DefaultFileCharSet for one scope and restores the earlier value on exit, so a failing
// expectation cannot leave the global changed for later tests.
class CharSetScope {
 public:
  explicit CharSetScope(int set) : saved_(DefaultFileCharSet) {
    DefaultFileCharSet = set;
  }
  ~CharSetScope() { DefaultFileCharSet = saved_; }

 private:
  int saved_;
};

TEST(StrToolsChars, CountingFollowsTheFileCharSet) {
  std::string text = "a\xc3\xa9\xe2\x82\xac";  // a, e-acute, euro sign
  StrBuf out;
  {
    // Set 0 counts bytes. Truncating to 2 splits the accented character, and ValidUtf8Length
    // returns all five bytes, cut character included.
    CharSetScope bytes(0);
    EXPECT_EQ(6, StrToolsChars::CharCount(V(text)));
    StrToolsChars::TruncateChars(V(text), out, 2);
    EXPECT_EQ("a\xc3", S(out));
    EXPECT_EQ(5, StrToolsChars::ValidUtf8Length(StrPtr("a\xc3\xa9\xe2\x82")));
  }
  CharSetScope utf8(1);
  EXPECT_EQ(3, StrToolsChars::CharCount(V(text)));
  StrToolsChars::TruncateChars(V(text), out, 2);
  EXPECT_EQ("a\xc3\xa9", S(out));
  StrToolsChars::TruncateChars(V(text), out, 10);
  EXPECT_EQ(text, S(out));
  // Under set 1 the unfinished two-byte tail is excluded (3), and an overlong pair stops the count
  // after "a" (1).
  EXPECT_EQ(3, StrToolsChars::ValidUtf8Length(StrPtr("a\xc3\xa9\xe2\x82")));
  EXPECT_EQ(1, StrToolsChars::ValidUtf8Length(StrPtr("a\xc0\x80")));
}

TEST(StrToolsChars, JoinAbbreviated) {
  StrPtr items[] = {StrPtr("alpha"), StrPtr("a-very-long-name"), StrPtr("b"),
                    StrPtr("c"), StrPtr("last")};
  StrBuf out;
  StrToolsChars::JoinAbbreviated(out, 5, items, 40, ", ", nullptr);
  EXPECT_EQ("alpha, a-v...ame, b, c, last", S(out));

  StrBuf tight;
  StrToolsChars::JoinAbbreviated(tight, 5, items, 20, ", ", nullptr);
  // At width 20 the one middle item that no longer fits is replaced by (1), while the last item is
  // still kept whole.
  EXPECT_EQ("alpha, a...e, b, (1), last", S(tight));

  StrPtr escaped[] = {StrPtr("a@b"), StrPtr("t\tx")};
  StrBuf esc;
  StrToolsChars::JoinAbbreviated(esc, 2, escaped, 80, " ", "@");
  EXPECT_EQ("a%40b t%09x", S(esc));

  // Widths too small for any share still give sane output.
  struct {
    int width;
    const char* out;
  } small[] = {{-5, "(4),last"}, {0, "...,(3),last"}, {2, "...,(3),last"}};
  for (auto& c : small) {
    StrBuf joined;
    StrToolsChars::JoinAbbreviated(joined, 5, items, c.width, ",", nullptr);
    EXPECT_EQ(c.out, S(joined)) << c.width;
  }
  StrBuf none("x");
  StrToolsChars::JoinAbbreviated(none, 0, items, 10, ",", nullptr);
  // With no items, the buffer keeps its old text instead of being cleared.
  EXPECT_EQ("x", S(none));
}

}  // namespace
