/*
 * Tests the diff writer end to end through the DiffTest fixture's Diff helper, which writes the
 * two texts to files a and b, runs the writer and reads back file out. Output is checked three
 * ways: normal and RCS output must match GNU diff's byte for byte, unified, context and normal
 * output applied to a with GNU patch must rebuild b, and small cases must equal hand-written text.
 * Flag parsing by DiffOptions is tested on its own, as are identical inputs, a failed load and
 * failed output. Fixed seeds make the random rounds repeat the same way on every run.
 */
#include "text/diffwriter.h"

#include <random>
#include <string>
#include <vector>

#include "tests/text/difftestutil.h"
#include "text/diffoptions.h"

using namespace q9;

namespace {

class DiffWriterTest : public DiffTest {
 protected:
  // Applying our unified, context or normal output to the old file with
  // GNU patch gives the new file exactly.
  void ExpectPatchRoundTrip(const std::string& a, const std::string& b,
                            const char* flags) {
    // Only the first flag letter picks patch's input format: "u0" reads as unified, "c1" as
    // context, and anything else, "" included (its first char is the terminating NUL), as normal.
    const char* format = flags[0] == 'u'   ? "--unified"
                         : flags[0] == 'c' ? "--context"
                                           : "--normal";
    std::string ours = Diff(a, b, flags);
    Put(Path("patch"), ours);
    // With -o the patched text goes to result, so a stays as it was; the log catches patch's
    // messages for the failure report.
    int status =
        Shell(std::string("patch -s -f --no-backup-if-mismatch -r - ") +
              format + " -o result a patch > log 2>&1");
    // ASSERT returns from the helper at once, so a failed patch never leads to comparing a stale
    // or absent result file.
    ASSERT_EQ(status, 0) << ours << Get(Path("log"));
    EXPECT_EQ(Get(Path("result")), b) << ours;
  }
};

// A context of -1 marks no count given: "" reports -1 here yet ContextLines() gives 3 below. The
// rows show that digits count on either side of the format letter ("5u"), that of b and w the
// later letter decides, that the order of g and x does not matter, that characters such as '-',
// '?' and '!' are passed over, and that an overflowing count stops at 2147483647.
TEST(DiffOptionsTest, FlagLetters) {
  struct Case {
    const char* flags;
    int format, readerKind, mode, context;
  } cases[] = {
      {"", DiffNormal, ReadLines, 0, -1},
      {"u", DiffUnified, ReadLines, 0, -1},
      {"u5", DiffUnified, ReadLines, 0, 5},
      {"5u", DiffUnified, ReadLines, 0, 5},
      {"c0", DiffContext, ReadLines, 0, 0},
      {"U1x2", DiffUnified, ReadLines, 3, 12},
      {"bw", DiffNormal, ReadIgnoreAllSpace, 0, -1},
      {"wb", DiffNormal, ReadIgnoreSpaceChanges, 0, -1},
      {"h", DiffHtml, ReadWords, 0, -1},
      {"v", DiffHtml, ReadCharClasses, 0, -1},
      {"nl", DiffRcs, ReadIgnoreLineEnds, 0, -1},
      {"s", DiffSummary, ReadLines, 0, -1},
      {"gx", DiffNormal, ReadLines, 4, -1},
      {"xg", DiffNormal, ReadLines, 4, -1},
      {"gt", DiffNormal, ReadLines, 2, -1},
      {"-C?!", DiffContext, ReadLines, 0, -1},
      {"u99999999999999", DiffUnified, ReadLines, 0, 2147483647},
  };
  for (const Case& c : cases) {
    DiffOptions o(c.flags);
    EXPECT_EQ(o.format, c.format) << c.flags;
    EXPECT_EQ(o.readerKind, c.readerKind) << c.flags;
    EXPECT_EQ(o.mode, c.mode) << c.flags;
    EXPECT_EQ(o.context, c.context) << c.flags;
  }
  // A null flag string differs from an empty one: it gives zero context lines, not the default 3.
  DiffOptions null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.context, 0);
  EXPECT_EQ(null.ContextLines(), 0);
  EXPECT_EQ(DiffOptions("").ContextLines(), 3);
  StrPtr text("u2");
  EXPECT_EQ(DiffOptions(&text).context, 2);
  EXPECT_EQ(DiffOptions(static_cast<const StrPtr*>(nullptr)).format, 0);
}

// Fixtures where our choice of differences is GNU diff's too.
struct Fixture {
  const char* name;
  std::string a, b;
};

std::string Numbered(int count, int changeEvery) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += (changeEvery && i % changeEvery == 0 ? "changed " : "line ") +
            std::to_string(i) + "\n";
  return text;
}

// Built once on first call and shared by every test that walks the fixtures.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"both empty", "", ""},
      {"a empty", "", "a\nb\n"},
      {"b empty", "a\nb\n", ""},
      {"identical", "x\ny\n", "x\ny\n"},
      {"change at 3", "1\n2\n3\n4\n5\n", "1\n2\nthree\n4\n5\n"},
      {"add after 2", "1\n2\n3\n", "1\n2\nx\ny\nz\n3\n"},
      {"delete 2 and 3", "1\n2\n3\n4\n5\n", "1\n4\n5\n"},
      {"all changed", "a\nb\nc\n", "x\ny\n"},
      {"no final newline in b", "a\nb\n", "a\nc"},
      {"no final newline in a", "a\nb", "a\nb\nc\n"},
      {"no final newline in both", "a\nb", "a\nc"},
      {"repeated lines", "a\na\na\nb\na\n", "a\nb\na\na\na\n"},
      {"crlf against lf", "a\r\nb\r\n", "a\nb\n"},
      {"long", Numbered(500, 0), Numbered(500, 37)},
      {"separate hunks", Numbered(40, 0), Numbered(40, 15)},
  };
  return fixtures;
}

// Normal and RCS output are GNU diff's, byte for byte.
TEST_F(DiffWriterTest, NormalAndRcsMatchGnuDiff) {
  struct Format {
    const char* flags;
    const char* gnu;
  } formats[] = {{"", "diff"}, {"n", "diff -n"}};
  for (const Fixture& f : Fixtures()) {
    for (const Format& format : formats) {
      SCOPED_TRACE(std::string(f.name) + " / " + format.gnu);
      std::string ours = Diff(f.a, f.b, format.flags);
      // The exit status is not checked because diff exits with 1 whenever the files differ; only
      // the output text is compared.
      Shell(std::string(format.gnu) + " a b > gnu");
      EXPECT_EQ(ours, Get(Path("gnu")));
    }
  }
}

// The white-space readers against GNU diff's matching options.
TEST_F(DiffWriterTest, WhiteSpaceOptionsMatchGnuDiff) {
  struct Case {
    const char* flags;
    const char* gnu;
    std::string a, b;
  } cases[] = {
      {"b", "diff -b", "x  y\nk\nz \n", "x y\nj\nz\n"},
      {"b", "diff -b", "p\tq\n", "p q\nr\n"},
      {"w", "diff -w", "xy\nk\n a b\n", "x y\nj\nab\n"},
      {"l", "diff --strip-trailing-cr", "a\r\nx\nc\r\nd\r\n", "a\ny\nc\nd\n"},
  };
  // Each row pairs a reader flag with GNU diff's option of the same effect, with lines that differ
  // only in white space next to lines that really differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gnu);
    std::string ours = Diff(c.a, c.b, c.flags);
    Shell(std::string(c.gnu) + " a b > gnu");
    EXPECT_EQ(ours, Get(Path("gnu")));
  }
}

TEST_F(DiffWriterTest, FixturesPatchBack) {
  for (const Fixture& f : Fixtures()) {
    for (const char* flags : {"u", "u0", "u1", "c", "c0", ""}) {
      // Equal texts are skipped: their diff is empty, and IdenticalFiles covers that case.
      if (f.a == f.b) continue;
      SCOPED_TRACE(std::string(f.name) + " / " + flags);
      ExpectPatchRoundTrip(f.a, f.b, flags);
    }
  }
}

TEST_F(DiffWriterTest, RandomFilesPatchBack) {
  std::mt19937 rng(4242);
  // Lines drawn from only four one-letter values repeat a great deal, so many matchings are
  // equally short. About one nonempty text in four loses its final newline, which exercises the
  // no-newline markers.
  auto randomText = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
    if (!text.empty() && rng() % 4 == 0) text.pop_back();
    return text;
  };
  const char* flagsByRound[] = {"u", "u0", "u2", "c", "c1", ""};
  for (int round = 0; round < 60; ++round) {
    std::string a = randomText(rng() % 30), b = randomText(rng() % 30);
    if (a == b) continue;
    // The flag set rotates with the round, so each of the six formats gets ten rounds.
    const char* flags = flagsByRound[round % 6];
    SCOPED_TRACE(a + "==\n" + b + "== " + flags);
    ExpectPatchRoundTrip(a, b, flags);
  }
}

// Unrelated C-like files that share only blank lines, braces and
// "return 0;": the search sets the other lines aside.
TEST_F(DiffWriterTest, UnrelatedSourcesPatchBack) {
  std::mt19937 rng(99);
  // Each generated function has a random number of calls with random arguments and ends in "return
  // 0;" only half the time, so the two files share few lines beyond the structural ones.
  auto source = [&](const std::string& name) {
    std::string text;
    for (int f = 0; f < 40; ++f) {
      text += "int " + name + std::to_string(f) + "(void)\n{\n";
      for (unsigned i = rng() % 6; i > 0; --i)
        text += "  " + name + "_call(" + std::to_string(rng()) + ");\n";
      text += rng() % 2 ? "  return 0;\n}\n\n" : "}\n\n";
    }
    return text;
  };
  std::string a = source("left"), b = source("right");
  for (const char* flags : {"u", "c", ""}) {
    SCOPED_TRACE(flags);
    ExpectPatchRoundTrip(a, b, flags);
  }
}

// Summary example: a is 1..5 and b is 0,1,3,x,y,5,6,7. The added "0" and the added "6,7" are two
// add chunks of three lines, the dropped "2" is one delete, and "4" becoming "x,y" is one change
// of 1 / 2 lines. RCS output writes a change as a delete followed by an add at the old line number
// ("d2 1" then "a2 2").
TEST_F(DiffWriterTest, FormatsOfSmallCases) {
  struct Case {
    const char* name;
    std::string a, b;
    const char* flags;
    std::string expected;
  } cases[] = {
      {"normal change", "1\n2\n3\n4\n", "1\n2\nx\n4\n", "",
       "3c3\n< 3\n---\n> x\n"},
      {"normal add", "1\n2\n3\n", "1\n2\nx\ny\nz\n3\n", "",
       "2a3,5\n> x\n> y\n> z\n"},
      {"unified no newline", "a\nb\n", "a\nc", "u",
       "@@ -1,2 +1,2 @@\n a\n-b\n+c\n\\ No newline at end of file\n"},
      {"unified empty range", "x\ny\nz\n", "x\ny\nN\nz\n", "u0",
       "@@ -2,0 +3,1 @@\n+N\n"},
      {"unified context 1", "1\n2\n3\n4\n5\n6\n7\n", "1\n2\n3\nX\n5\n6\n7\n",
       "u1", "@@ -3,3 +3,3 @@\n 3\n-4\n+X\n 5\n"},
      {"context", "1\n2\n3\n", "1\nx\n3\n4\n", "c",
       "***************\n*** 1,3 ****\n  1\n! 2\n  3\n--- 1,4 ----\n  1\n"
       "! x\n  3\n+ 4\n"},
      {"context add only", "1\n2\n", "1\n2\n3\n", "c",
       "***************\n*** 1,2 ****\n--- 1,3 ----\n  1\n  2\n+ 3\n"},
      {"rcs delete 2 and 3", "1\n2\n3\n4\n5\n", "1\n4\n5\n", "n", "d2 2\n"},
      {"rcs change", "1\n2\n3\n", "1\nx\ny\n3\n", "n", "d2 1\na2 2\nx\ny\n"},
      {"html", "a\nb\nc\nd\n", "a\nB\nc\nd\n", "h",
       "a\n<font color=red>b\n</font><font color=blue>B\n</font>c\nd\n"},
      {"html words", "the cat sat", "the dog sat", "h",
       "the <font color=red>cat </font><font color=blue>dog </font>sat"},
      {"html classes", "x=1;", "x=2;", "v",
       "x=<font color=red>1</font><font color=blue>2</font>;"},
      // The file text reaches a browser as text: what HTML reads as
      // markup becomes entities; the format's own markup stays.
      {"html: script in common text", "<script>alert(\"x\")</script>\nold\n",
       "<script>alert(\"x\")</script>\nnew\n", "h",
       "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;\n"
       "<font color=red>old\n</font><font color=blue>new\n</font>"},
      {"html: markup on both sides", "a & b\n", "<b>a</b> && b\n", "h",
       "<font color=red>a &amp; </font><font color=blue>&lt;b&gt;a&lt;/b&gt;"
       " &amp;&amp; </font>b\n"},
      {"html: markup words", "x <i>y</i>", "x <u>y</u>", "h",
       "x <font color=red>&lt;i&gt;y&lt;/i&gt;</font>"
       "<font color=blue>&lt;u&gt;y&lt;/u&gt;</font>"},
      {"html: entity text escaped again", "&amp;\n", "&amp;\n", "h",
       "&amp;amp;\n"},
      {"summary", "1\n2\n3\n4\n5\n", "0\n1\n3\nx\ny\n5\n6\n7\n", "s",
       "add 2 chunks 3 lines\ndeleted 1 chunks 1 lines\n"
       "changed 1 chunks 1 / 2 lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diff(c.a, c.b, c.flags), c.expected);
  }
}

// For identical inputs the text formats write nothing, HTML echoes the whole text and the summary
// reports zero counts.
TEST_F(DiffWriterTest, IdenticalFiles) {
  const std::string text = "same\ntext\n";
  for (const char* flags : {"", "c", "u", "n"})
    EXPECT_EQ(Diff(text, text, flags), "") << flags;
  EXPECT_EQ(Diff(text, text, "h"), text);
  EXPECT_EQ(Diff(text, text, "s"),
            "add 0 chunks 0 lines\ndeleted 0 chunks 0 lines\n"
            "changed 0 chunks 0 / 0 lines\n");

  Put(Path("a"), text);
  auto fa = File("a"), fb = File("a");
  DiffOptions options("");
  DiffWriter writer;
  Error e;
  writer.SetInputs(fa.get(), fb.get(), &options, &e);
  // Identical() already answers after SetInputs, with no Write in between; both objects name the
  // same file.
  EXPECT_EQ(writer.Identical(), 1);
}

// A line longer than the file layer's line buffer is still one line.
TEST_F(DiffWriterTest, LoadFailureAndAllDeleted) {
  // A line longer than the file layer's chunk size must still come out as a single "-" line.
  const std::string longLine(FileSys::IoChunkSize() + 100, 'L');
  Put(Path("a"), "one\n" + longLine + "\ntwo");
  auto fa = File("a"), missing = File("missing");
  DiffOptions options("u");
  DiffWriter writer;
  Error e;
  writer.SetInputs(fa.get(), missing.get(), &options, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(writer.Identical(), 0);
  // The error from the missing file is cleared so that the later checks see only errors from the
  // steps after it.
  e.Clear();
  writer.OpenOutput(Path("out").c_str(), &e);
  writer.Write(&options);  // no result: nothing
  writer.WriteAllDeleted(fa.get(), &e);
  EXPECT_FALSE(e.Failed());
  // Per the expected output, a file that cannot be read adds nothing and raises no error here.
  writer.WriteAllDeleted(missing.get(), &e);
  EXPECT_FALSE(e.Failed());
  writer.FinishOutput(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Get(Path("out")),
            "@@ -1,3 +1,0 @@\n-one\n-" + longLine + "\n-two\n");
}

TEST_F(DiffWriterTest, OutputFailures) {
  Put(Path("a"), "a\n");
  Put(Path("b"), "b\n");
  auto fa = File("a"), fb = File("b");
  DiffWriter writer;
  Error e;
  writer.OpenOutput(Path("no/such/dir").c_str(), &e);
  EXPECT_TRUE(e.Failed());

  DiffOptions options("");
  Error full;
  writer.SetInputs(fa.get(), fb.get(), &options, &full);
  // Opening /dev/full succeeds but writes to it fail; Write takes no Error, so the failure first
  // shows at FinishOutput, and its message names the write and "diff".
  writer.OpenOutput("/dev/full", &full);
  ASSERT_FALSE(full.Failed());
  writer.Write(&options);
  writer.FinishOutput(&full);
  EXPECT_TRUE(full.Failed());
  StrBuf text;
  full.Format(&text);
  EXPECT_NE(std::string(text.Text()).find("write: diff"), std::string::npos)
      << text.Text();
}

}  // namespace
