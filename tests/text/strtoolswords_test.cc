/*
 * Tests how SplitQuotedWords breaks a line into words, honouring double and single quotes, and how
 * many words fit in the array given.
 */
#include "text/strtoolswords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

using Words = std::vector<std::string>;

Words Collect(char** words, int n) { return Words(words, words + n); }

// x"y"z splits into three words. With room for eight, "open f" stops after "open". An unclosed
// quote does not group, so with sixteen slots "open" and "f" come apart, and a double quote inside
// single quotes is kept literally.
TEST(StrToolsSplit, SplitQuotedWords) {
  StrBuf out;
  char* words[8];
  Error e;
  int n = StrToolsWords::SplitQuotedWords(
      out, StrPtr("a \"b c\" 'd e' x\"y\"z \"\" \"open f"), words, 8, &e);
  EXPECT_EQ((Words{"a", "b c", "d e", "x", "y", "z", "", "open"}),
            Collect(words, n));
  EXPECT_FALSE(e.Failed());
  char* more[16];
  n = StrToolsWords::SplitQuotedWords(out, StrPtr("'it\"s' \t\"open f"), more,
                                      16, &e);
  EXPECT_EQ((Words{"it\"s", "open", "f"}), Collect(more, n));
}

}  // namespace
