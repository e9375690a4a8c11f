#include "support/linegather.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace q9;

namespace {

// Reads the pieces one per fill and cuts them into lines as a line reader
// does: each line with its newline, then what the end leaves without one.
struct Cut {
  std::vector<std::string> lines;
  std::string left;  // pending at the end
  int fills = 0;     // fills asked for, the one that found the end included
};

Cut CutIntoLines(const std::vector<std::string>& pieces,
                 const std::string& pendingFirst = "") {
  Cut cut;
  StrBuf pending(pendingFirst.c_str());
  size_t next = 0;
  auto fill = [&](StrBuf& into) {
    ++cut.fills;
    if (next == pieces.size()) return 0;
    const std::string& piece = pieces[next++];
    into.Append(piece.data(), static_cast<int>(piece.size()));
    return static_cast<int>(piece.size());
  };
  int length;
  while ((length = GatherLine(pending, fill)) > 0) {
    StrBuf line;
    TakeLeading(pending, length, line);
    cut.lines.emplace_back(line.Text(), line.Length());
  }
  cut.left.assign(pending.Text(), pending.Length());
  return cut;
}

// Every way a newline can fall against the edges of the reads.
TEST(GatherLineTest, LinesComeWholeWhereverTheReadsCut) {
  const std::string longLine(100000, 'x');
  std::vector<std::string> manyPieces(longLine.size() / 7 + 1, "");
  for (size_t i = 0; i < longLine.size(); ++i) manyPieces[i / 7] += longLine[i];
  manyPieces.back() += "\nnext\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string left;
    int fills;
  } cases[] = {
      {"newline ending a read", {"ab\n", "cd\n"}, {"ab\n", "cd\n"}, "", 3},
      {"newline starting a read",
       {"ab", "\ncd", "\n"},
       {"ab\n", "cd\n"},
       "",
       4},
      {"several lines in one read",
       {"a\nb\n\nc\n"},
       {"a\n", "b\n", "\n", "c\n"},
       "",
       2},
      {"lines and a part of the next",
       {"a\nb", "c\nd"},
       {"a\n", "bc\n"},
       "d",
       3},
      {"a lone newline", {"\n"}, {"\n"}, "", 2},
      {"one byte a read", {"a", "b", "\n", "\n", "c"}, {"ab\n", "\n"}, "c", 6},
      {"nothing", {}, {}, "", 1},
      {"no newline at all", {"abc", "def"}, {}, "abcdef", 3},
      {"a line spanning many reads",
       manyPieces,
       {longLine + "\n", "next\n"},
       "",
       static_cast<int>(manyPieces.size()) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cut cut = CutIntoLines(c.pieces);
    EXPECT_EQ(c.lines, cut.lines);
    EXPECT_EQ(c.left, cut.left);
    EXPECT_EQ(c.fills, cut.fills);
  }
}

// Lines already pending are handed out before anything is read, and bytes
// pending without a newline are searched with what the reads bring.
TEST(GatherLineTest, PendingBytesComeFirst) {
  Cut whole = CutIntoLines({"x\n"}, "a\nb\n");
  EXPECT_EQ((std::vector<std::string>{"a\n", "b\n", "x\n"}), whole.lines);
  EXPECT_EQ(2, whole.fills);

  Cut part = CutIntoLines({"c", "d\ne"}, "ab");
  EXPECT_EQ((std::vector<std::string>{"abcd\n"}), part.lines);
  EXPECT_EQ("e", part.left);
}

TEST(GatherLineTest, AFailedReadEndsTheSearch) {
  StrBuf pending("ab");
  int calls = 0;
  EXPECT_EQ(-1, GatherLine(pending, [&](StrBuf& into) {
    if (calls++) return -1;
    into.Append("c", 1);
    return 1;
  }));
  EXPECT_EQ(2, calls);
  EXPECT_EQ("abc", std::string(pending.Text(), pending.Length()));
}

}  // namespace
