#include "text/diffsequence.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/msgclient.h"
#include "tests/text/difftestutil.h"

using namespace q9;

namespace {

struct UnitCase {
  const char* name;
  int kind;
  std::string content;
  std::vector<std::string> units;
};

class SequenceTest : public DiffTest {
 protected:
  std::unique_ptr<Sequence> Load(const std::string& name,
                                 const std::string& content, int kind,
                                 Error* e) {
    Put(Path(name), content);
    files.push_back(File(name));
    DiffOptions options;
    options.readerKind = kind;
    return std::make_unique<Sequence>(files.back().get(), &options, e);
  }

  // The units of a sequence as texts, cut at the recorded offsets.
  static std::vector<std::string> Units(Sequence* seq,
                                        const std::string& content) {
    std::vector<std::string> units;
    for (int i = 0; i < seq->Lines(); ++i)
      units.push_back(content.substr(seq->Offset(i), seq->UnitLength(i)));
    return units;
  }

  void ExpectUnits(const UnitCase& c) {
    SCOPED_TRACE(c.name);
    Error e;
    auto seq = Load(c.name, c.content, c.kind, &e);
    ASSERT_FALSE(e.Failed());
    EXPECT_EQ(Units(seq.get(), c.content), c.units);
    EXPECT_EQ(seq->EndOffset(), static_cast<int64_t>(c.content.size()));
  }

  std::vector<std::unique_ptr<FileSys>> files;
};

// The hash the readers document: h = h * 293 + byte over counted bytes.
uint32_t HashOf(const std::string& counted) {
  uint32_t h = 0;
  for (unsigned char c : counted) h = h * 293 + c;
  return h;
}

// Units as the readers document them, cut byte by byte, and their hashes:
// every byte for lines and words; for kinds 2 to 4 the bytes before the
// line end, with a run of blanks and tabs one blank before more text
// (kind 3) or nothing (kind 4), and for kind 2 one LF for any end (or
// none).
struct CutUnit {
  std::string bytes;
  uint32_t hash;
  bool operator==(const CutUnit& o) const {
    return bytes == o.bytes && hash == o.hash;
  }
};

std::vector<CutUnit> CutByHand(const std::string& text, int kind) {
  auto endsWord = [](char c) { return strchr(" \t\r\n\v\f", c) && c; };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const bool lines = kind >= ReadIgnoreLineEnds;
  std::vector<CutUnit> units;
  std::string unit, counted;
  bool run = false;  // blanks passed over that count if text follows
  auto finish = [&] {
    if (kind == ReadIgnoreLineEnds) counted += '\n';
    units.push_back({unit, HashOf(counted)});
    unit.clear();
    counted.clear();
    run = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unit += c;
    if (!lines) {
      counted += c;
      if (kind == ReadLines ? c == '\n' : endsWord(c)) finish();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        unit += text[++i];
      finish();
    } else if (blank(c) && kind != ReadIgnoreLineEnds) {
      run = kind == ReadIgnoreSpaceChanges;
    } else {
      if (run) counted += ' ';
      run = false;
      counted += c;
    }
  }
  if (!unit.empty()) finish();
  return units;
}

// Reads one file through a chunk buffer of 4096 bytes instead of a
// mapping while it lives.
class ReadInChunks {
 public:
  ReadInChunks() {
    Configurables::SetList("filesys.maxmap=0,filesys.bufsize=4096");
  }
  ~ReadInChunks() {
    Configurables::SetList("filesys.maxmap=1073741824,filesys.bufsize=65536");
  }
};

TEST_F(SequenceTest, ReadersCutUnits) {
  const UnitCase cases[] = {
      {"lines", ReadLines, "a\nbc\n\nd", {"a\n", "bc\n", "\n", "d"}},
      {"empty", ReadLines, "", {}},
      {"cr is no line end", ReadLines, "a\rb\n", {"a\rb\n"}},
      {"words", ReadWords, "a b\tc\n\nd", {"a ", "b\t", "c\n", "\n", "d"}},
      {"diffl",
       ReadIgnoreLineEnds,
       "a\r\nb\rc\nd",
       {"a\r\n", "b\r", "c\n", "d"}},
      {"diffl two crs", ReadIgnoreLineEnds, "a\r\r\n", {"a\r", "\r\n"}},
      {"diffw", ReadIgnoreAllSpace, "x y \r\n \n", {"x y \r\n", " \n"}},
      {"classes",
       ReadCharClasses,
       "ab, cd!!\r\r\nx\n\n\xe9t\x01",
       {"ab", ",", " ", "cd", "!!", "\r\r\n", "x", "\n", "\n", "\xe9t",
        "\x01"}},
      {"classes tab run", ReadCharClasses, "a \t\vb", {"a", " \t\v", "b"}},
  };
  for (const UnitCase& c : cases) ExpectUnits(c);
}

// Files read in chunks (not mapped): units and line ends that straddle
// two chunks are cut and compared as in a mapped file.
TEST_F(SequenceTest, ChunkedReading) {
  ReadInChunks inChunks;
  const std::string head(4095, 'a');
  const UnitCase cases[] = {
      {"diffl",
       ReadIgnoreLineEnds,
       head + "\r\nb\r\n",
       {head + "\r\n", "b\r\n"}},
      {"classes", ReadCharClasses, head + "\r\nb", {head, "\r\n", "b"}},
      {"lines",
       ReadLines,
       head + "\n" + head + "x\n",
       {head + "\n", head + "x\n"}},
  };
  for (const UnitCase& c : cases) ExpectUnits(c);
  Error e;
  auto spaced = Load("a", std::string(4094, 'x') + "  y \r\n",
                     ReadIgnoreSpaceChanges, &e);
  auto single =
      Load("b", std::string(4094, 'x') + " y\n", ReadIgnoreSpaceChanges, &e);
  EXPECT_TRUE(spaced->Equal(0, single.get(), 0));
  auto line = Load("c", head + "\n", ReadLines, &e);
  auto later = Load("d", "z\n" + head + "\n", ReadLines, &e);
  EXPECT_TRUE(line->Equal(0, later.get(), 1));
}

// The readers that scan their buffer for unit ends (lines, words, any
// line end, white space ignored in part or whole) against the cut by hand: line
// ends of every form, a last unit without an end, an empty file, and files read
// in 4096-byte chunks whose units, and CR LF pairs, straddle the chunk
// boundaries.
TEST_F(SequenceTest, ScanningReadersMatchTheCutByHand) {
  const std::string chunk(4095, 'c');
  std::vector<std::string> texts = {
      "",
      "\n",
      "a",
      "a\r",
      "\r\n",
      "a\r\nb\r\n",
      "a\rb\rc\r",
      "a\nb\r\nc\n\r\n\nd",
      "\r\r\n\n\r",
      "x y\t z\v\f",
      " x \t y \t\r\n \t\n\t",
      chunk.substr(1) + "x  \t" + "y  \n",  // a blank run across a boundary
      chunk + "\r\nb\n",                    // CR LF across the first boundary
      chunk + "\r" + "b\r",                 // a lone CR ending the first chunk
      chunk + "\r",         // the whole file one chunk, ending in CR
      chunk + "\n\n",       // LF the last byte of a chunk
      chunk + chunk + "z",  // one line over two boundaries, no end
  };
  std::mt19937 random(36);
  const char alphabet[] = "ab \t\r\n\v\xe9";
  for (int i = 0; i < 40; ++i) {
    std::string text(random() % 12000, '\0');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    texts.push_back(text);
  }
  for (bool chunked : {false, true}) {
    std::unique_ptr<ReadInChunks> inChunks;
    if (chunked) inChunks = std::make_unique<ReadInChunks>();
    for (int kind : {ReadLines, ReadWords, ReadIgnoreLineEnds,
                     ReadIgnoreSpaceChanges, ReadIgnoreAllSpace}) {
      for (size_t t = 0; t < texts.size(); ++t) {
        SCOPED_TRACE("text " + std::to_string(t) + " kind " +
                     std::to_string(kind) + (chunked ? " in chunks" : ""));
        Error e;
        auto seq = Load("f", texts[t], kind, &e);
        ASSERT_FALSE(e.Failed());
        EXPECT_EQ(seq->File()->IsMapped(), !chunked && !texts[t].empty());
        std::vector<CutUnit> units;
        for (const std::string& bytes : Units(seq.get(), texts[t]))
          units.push_back({bytes, seq->Hash(static_cast<int>(units.size()))});
        EXPECT_EQ(units, CutByHand(texts[t], kind));
        EXPECT_EQ(seq->EndOffset(), static_cast<int64_t>(texts[t].size()));
      }
    }
  }
}

TEST_F(SequenceTest, HashesCountWhatTheReaderCounts) {
  struct Case {
    int kind;
    std::string content;
    std::string counted;  // what the first unit hashes as
  } cases[] = {
      {ReadLines, "ab\n", "ab\n"},
      {ReadLines, "ab", "ab"},
      {ReadIgnoreLineEnds, "ab\r\n", "ab\n"},
      {ReadIgnoreLineEnds, "ab", "ab\n"},
      {ReadIgnoreSpaceChanges, " x \t y \t\r\n", " x y"},
      {ReadIgnoreSpaceChanges, "x  ", "x"},
      {ReadIgnoreAllSpace, " x \t y \t\n", "xy"},
      {ReadCharClasses, "\r\r\n", "\r\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Error e;
    auto seq = Load("f", c.content, c.kind, &e);
    ASSERT_GE(seq->Lines(), 1);
    EXPECT_EQ(seq->Hash(0), HashOf(c.counted));
  }
}

// Unit 0 of two one-line files, compared under every reader kind.
TEST_F(SequenceTest, EqualityUnderEachReader) {
  struct Case {
    std::string a, b;
    bool equal[5];  // kinds 0 to 4
  } cases[] = {
      {"a\r\n", "a\n", {false, true, true, true, true}},
      {"x  y\n", "x y\n", {false, false, false, true, true}},
      {"xy\n", "x y\n", {false, false, false, false, true}},
      {"x \n", "x\n", {false, false, false, true, true}},
      {"a", "a\n", {false, false, true, true, true}},
      {"a\r\n", "a", {false, false, true, true, true}},
      {"x\t y\n", "x y\n", {false, false, false, true, true}},
      {" x\n", "x\n", {false, false, false, false, true}},
      {"x\n", "y\n", {false, false, false, false, false}},
  };
  // Mapped, units are compared in memory. Read in chunks, the case
  // follows a line two chunks long and the buffer is moved back to the
  // start, so that the units are compared through the reader again.
  const std::string padding(2 * 4096 - 1, 'p');
  for (bool chunked : {false, true}) {
    std::unique_ptr<ReadInChunks> inChunks;
    if (chunked) inChunks = std::make_unique<ReadInChunks>();
    const std::string before = chunked ? padding + "\n" : "";
    const int unit = chunked ? 1 : 0;
    for (const Case& c : cases) {
      for (int kind = 0; kind <= ReadIgnoreAllSpace; ++kind) {
        if (kind == ReadWords) continue;
        SCOPED_TRACE("'" + c.a + "' vs '" + c.b + "' kind " +
                     std::to_string(kind) + (chunked ? " in chunks" : ""));
        Error e;
        auto a = Load("a", before + c.a, kind, &e);
        auto b = Load("b", before + c.b, kind, &e);
        ASSERT_FALSE(e.Failed());
        for (Sequence* seq : {a.get(), b.get()}) {
          if (chunked) seq->File()->SeekTo(0);
          const char* inMemory =
              seq->File()->BytesAt(seq->Offset(unit), seq->UnitLength(unit));
          ASSERT_EQ(inMemory == nullptr, chunked);
        }
        EXPECT_EQ(a->Equal(unit, b.get(), unit) != 0, c.equal[kind]);
        EXPECT_EQ(b->Equal(unit, a.get(), unit) != 0, c.equal[kind]);
      }
    }
  }
}

TEST_F(SequenceTest, CrLfFileAgainstLfFile) {
  for (int kind : {ReadLines, ReadIgnoreLineEnds, ReadIgnoreSpaceChanges,
                   ReadIgnoreAllSpace}) {
    Error e;
    auto a = Load("a", "a\r\nb\r\n", kind, &e);
    auto b = Load("b", "a\nb\n", kind, &e);
    ASSERT_EQ(a->Lines(), 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(a->Equal(i, b.get(), i) != 0, kind != ReadLines) << kind;
  }
}

// "\0c\n" and "c\n" hash alike; only the bytes tell them apart.
TEST_F(SequenceTest, EqualHashesWithDifferentBytesAreNotEqual) {
  for (int kind : {ReadLines, ReadIgnoreLineEnds, ReadIgnoreSpaceChanges,
                   ReadIgnoreAllSpace}) {
    Error e;
    auto a = Load("a", std::string("\0c\n", 3), kind, &e);
    auto b = Load("b", "c\n", kind, &e);
    EXPECT_TRUE(a->HashEqual(0, b.get(), 0)) << kind;
    EXPECT_FALSE(a->Equal(0, b.get(), 0)) << kind;
  }
}

TEST_F(SequenceTest, TableGrowth) {
  Error e;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\n";
  auto small = Load("ten", ten, ReadLines, &e);
  EXPECT_EQ(small->Growths(), 1);
  EXPECT_EQ(small->Capacity(), 200 + static_cast<int>(ten.size()) / 32);

  // 1000 lines of 2 bytes: 262 records first, then 1.3 times the size
  // over the average unit length (13 * 200 / 2).
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "x\n";
  auto big = Load("many", many, ReadLines, &e);
  EXPECT_EQ(big->Lines(), 1000);
  EXPECT_EQ(big->Growths(), 2);
  EXPECT_EQ(big->Capacity(), 1300);

  // Short units first make the second estimate too small: later growths
  // double, and nothing is lost.
  std::string skewed(300 * 2, 'y');
  for (int i = 0; i < 300; ++i) skewed[2 * i + 1] = '\n';
  for (int i = 0; i < 2000; ++i) skewed += "z\n";
  skewed.insert(0, std::string(4000, 'w') + "\n");
  auto grown = Load("skewed", skewed, ReadLines, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(grown->Lines(), 2301);
  EXPECT_GT(grown->Growths(), 2);
  EXPECT_EQ(grown->Offset(1), 4001);
}

TEST_F(SequenceTest, FailuresAreReported) {
  Error missing;
  files.push_back(File("nothing"));
  DiffOptions options;
  Sequence absent(files.back().get(), &options, &missing);
  EXPECT_TRUE(missing.Failed());
  EXPECT_EQ(absent.Lines(), 0);

  // Reading a directory fails after the open succeeded.
  Error unreadable;
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0777), 0);
  files.push_back(File("dir"));
  Sequence directory(files.back().get(), &options, &unreadable);
  EXPECT_TRUE(unreadable.Failed());

  Error refused;
  options.readerKind = 6;
  files.push_back(File("dir"));
  Sequence unknown(files.back().get(), &options, &refused);
  EXPECT_TRUE(refused.HasId(MsgClient::ProgrammingError));
}

TEST_F(SequenceTest, WriteLinesCopiesUnits) {
  Error e;
  const std::string content = "one\ntwo\nthree";
  auto seq = Load("f", content, ReadLines, &e);
  struct Case {
    int from, to;
    std::string bytes;
    int endsWithNewline;
  } cases[] = {
      {0, 2, "one\ntwo\n", 1}, {1, 3, "two\nthree", 0}, {2, 99, "three", 0},
      {3, 9, "", 1},           {2, 1, "", 1},
  };
  for (const Case& c : cases) {
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(seq->WriteLines(out, c.from, c.to, 0), c.endsWithNewline);
    rewind(out);
    std::string got(64, '\0');
    got.resize(fread(&got[0], 1, got.size(), out));
    fclose(out);
    EXPECT_EQ(got, c.bytes) << c.from << ".." << c.to;
  }
}

// Units longer than the read buffer are cut, compared and copied whole.
TEST_F(SequenceTest, UnitsLongerThanTheBuffer) {
  Error e;
  std::string line(3 * FileSys::IoChunkSize() + 17, 'q');
  auto a = Load("a", "x\n" + line + "\n", ReadLines, &e);
  auto b = Load("b", line + "\n", ReadIgnoreLineEnds, &e);
  ASSERT_EQ(a->Lines(), 2);
  ASSERT_EQ(b->Lines(), 1);
  EXPECT_EQ(a->UnitLength(1), static_cast<int64_t>(line.size() + 1));
  auto c = Load("c", line + "\n", ReadLines, &e);
  EXPECT_TRUE(a->Equal(1, c.get(), 0));
  FILE* out = tmpfile();
  a->WriteLines(out, 1, 2, 0);
  EXPECT_EQ(ftell(out), static_cast<long>(line.size() + 1));
  fclose(out);
}

}  // namespace
