// The merge objects driven directly: the three-way stream with its markers,
// counts and digests (digests checked with Python's hashlib), the automatic
// choices, the dialogues, and the two-way merge by digests.
#include "client/clientmerge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/charset/peer.h"
#include "tests/client/clientmergetesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The workspace file as the client's door hands it over: holding its
// directory.
std::unique_ptr<FileSys> Checked(const std::string& path) {
  // Builds a binary-kind file object for the path and holds its directory. Feed and Merge2 pass it
  // dereferenced to OpenFiles, so the unique_ptr and its object last only until the end of that
  // statement.
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(path.c_str()));
  f->HoldDirectory();
  return f;
}

// A piece of the merge stream: its selector (-1: sent without one).
using Piece = std::pair<int, std::string>;

// Conflict in the middle; the base part lacks its final newline.
const std::vector<Piece> ConflictStream = {
    {15, "a\n"}, {17, "b"}, {26, "t\n"}, {28, "y\n"}, {15, "z\n"}};

// Theirs changed one line, yours another.
const std::vector<Piece> BothSidesStream = {
    {15, "a\n"},   {5, "old1\n"},  {10, "new1\n"}, {15, "m\n"},
    {3, "old2\n"}, {12, "new2\n"}, {15, "z\n"}};

// Only theirs changed.
const std::vector<Piece> TheirsOnlyStream = {
    {15, "a\n"}, {5, "old\n"}, {10, "new\n"}, {15, "z\n"}};

// Each test gets its own directory, with yours at f.txt inside. Merge3 and Feed turn a list of
// pieces into a closed ClientMerge, and user records what the merge tells, asks and runs, and
// supplies the scripted replies.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory after the test keeps one test's files out of another's, and the
    // EntryCount checks depend on that.
    dir = Scratch() + "/m-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
    yours = dir + "/f.txt";
  }

  // A three-way merge of the stream, closed and ready to resolve.
  std::unique_ptr<ClientMerge> Merge3(const std::vector<Piece>& stream,
                                      bool showAll = false, bool names = true) {
    // Show-all and the marker names are set before Feed writes any data. With names false none are
    // set, and each marker then ends right after its label, as MarkerNamesDefaultToEmpty expects.
    std::unique_ptr<ClientMerge> m(
        ClientMerge::Create(&user, KindText, KindText, ClientMerge::ThreeWay));
    if (showAll) m->EnableShowAll();
    StrBuf b("B"), t("T"), y("Y");
    if (names) m->SetMarkerNames(&b, &t, &y);
    Feed(m.get(), stream);
    return m;
  }

  // Opens the merge on yours, writes each piece with its selector, then closes. The ASSERT at the
  // end returns only from Feed, so a caller keeps running after a failed close.
  void Feed(ClientMerge* m, const std::vector<Piece>& stream) {
    Error e;
    m->OpenFiles(*Checked(yours), &e, nullptr, 0);
    for (const Piece& piece : stream) {
      // The selector goes as its decimal text, so 15 is sent as "15". For -1 the text is still
      // built, but a null selector is passed instead.
      StrBuf bits(std::to_string(piece.first).c_str());
      m->WriteData(StrBuf(piece.second.c_str()),
                   piece.first < 0 ? nullptr : &bits, &e);
    }
    m->CloseFiles(&e);
    ASSERT_FALSE(e.Failed());
  }

  static std::string PathOf(FileSys* f) { return f->GetPath().Text(); }

  std::string dir;
  std::string yours;
  MergeUser user;
};

// --- the three-way stream ----------------------------------------------------

TEST_F(MergeTest, ConflictIsBracketedByMarkersEachOnItsOwnLine) {
  // Yours holds the yours side of ConflictStream, so the digests below can be checked against
  // known texts.
  WriteFile(yours, "a\ny\nz\n");
  auto m = Merge3(ConflictStream);
  // The base part "b" arrives without a newline, yet the result puts "b\n" before the THEIRS
  // marker so that each marker starts its own line. The base file keeps "bz" joined, just as the
  // pieces came.
  EXPECT_EQ(
      "a\n>>>> ORIGINAL B\nb\n==== THEIRS T\nt\n==== YOURS Y\ny\n<<<<\nz\n",
      ReadFile(PathOf(m->ResultFile())));
  EXPECT_EQ("a\nbz\n", ReadFile(PathOf(m->BaseFile())));
  EXPECT_EQ("a\nt\nz\n", ReadFile(PathOf(m->TheirsFile())));
  // One conflict, and none of the other three kinds.
  EXPECT_EQ(1, m->ConflictChunks());
  EXPECT_EQ(0, m->YoursChunks() + m->TheirsChunks() + m->BothChunks());
  // A remaining conflict leaves no merged digest. The theirs and yours digests are MD5 of the
  // whole texts: a t z and a y z.
  EXPECT_EQ(nullptr, m->MergedDigest());
  EXPECT_EQ(Md5Hex("a\nt\nz\n"), m->TheirsDigest()->Text());
  EXPECT_EQ(Md5Hex("a\ny\nz\n"), m->YoursDigest()->Text());
  EXPECT_FALSE(m->MarkersResolved());
}

TEST_F(MergeTest, ConflictAtTheVeryStartIsCountedAndMarked) {
  WriteFile(yours, "y\nz\n");
  // No common piece comes before the conflict, so the result opens straight with the ORIGINAL
  // marker.
  auto m = Merge3({{17, "b\n"}, {26, "t\n"}, {28, "y\n"}, {15, "z\n"}});
  EXPECT_EQ(1, m->ConflictChunks());
  EXPECT_EQ(">>>> ORIGINAL B\nb\n==== THEIRS T\nt\n==== YOURS Y\ny\n<<<<\nz\n",
            ReadFile(PathOf(m->ResultFile())));
  // AutoAccept skips here; in these tests only AutoForce turns a conflict into an edit.
  EXPECT_EQ(MergeSkip, m->ResolveAutomatically(ClientMerge::AutoAccept))
      << "a conflict must never resolve to theirs";
}

TEST_F(MergeTest, MarkerNamesDefaultToEmpty) {
  WriteFile(yours, "a\ny\nz\n");
  auto m = Merge3(ConflictStream, false, false);
  EXPECT_EQ("a\n>>>> ORIGINAL \nb\n==== THEIRS \nt\n==== YOURS \ny\n<<<<\nz\n",
            ReadFile(PathOf(m->ResultFile())));
}

// In BothSidesStream, 5 and 10 carry the base and new text of theirs' change, 3 and 12 the base
// and new text of yours' change, and 15 the common text.
TEST_F(MergeTest, ShowAllBracketsEveryChange) {
  WriteFile(yours, "a\nold1\nm\nnew2\nz\n");
  auto m = Merge3(BothSidesStream, true);
  // With show-all, base-only text goes to the result as well.
  EXPECT_EQ(
      "a\n>>>> ORIGINAL B\nold1\n==== THEIRS T\nnew1\n<<<<\nm\n"
      ">>>> ORIGINAL B\nold2\n==== YOURS Y\nnew2\n<<<<\nz\n",
      ReadFile(PathOf(m->ResultFile())));
  // With every change bracketed, the result holds markers, so there is no merged digest. The
  // automatic choices then act as on a conflict: force gives an edit and accept skips.
  EXPECT_EQ(nullptr, m->MergedDigest());
  EXPECT_EQ(MergeEdit, m->ResolveAutomatically(ClientMerge::AutoForce));
  EXPECT_EQ(MergeSkip, m->ResolveAutomatically(ClientMerge::AutoAccept));
}

TEST_F(MergeTest, UnmarkedPiecesReachTheResultOnlyWithShowAll) {
  WriteFile(yours, "a\n");
  // A piece sent without a selector is left out of the plain result.
  auto plain = Merge3({{15, "a\n"}, {-1, "note\n"}});
  EXPECT_EQ("a\n", ReadFile(PathOf(plain->ResultFile())));
  auto all = Merge3({{15, "a\n"}, {-1, "note\n"}}, true);
  // With show-all, the unmarked text appears after an ORIGINAL marker, and no closing marker
  // follows because the stream ends there.
  EXPECT_EQ("a\n>>>> ORIGINAL B\nnote\n", ReadFile(PathOf(all->ResultFile())));
}

// Each stream is resolved in all three automatic modes on the same merge. Each call tells the
// chunk counts once, so three equal info texts are expected.
TEST_F(MergeTest, AutomaticChoices) {
  struct Case {
    const char* name;
    const std::vector<Piece>* stream;
    MergeOutcome autoAccept, safe, force;
    const char* told;
  };
  const std::vector<Piece> nothing = {{15, "a\n"}};
  // Worked row: both sides has 1 yours and 1 theirs chunk, which AutoAccept and AutoForce merge
  // but AutoSafe skips. A conflict is skipped by AutoAccept and AutoSafe and becomes an edit only
  // under AutoForce.
  const Case cases[] = {
      {"no change", &nothing, MergeTheirs, MergeTheirs, MergeTheirs,
       "Diff chunks: 0 yours + 0 theirs + 0 both + 0 conflicting"},
      {"theirs only", &TheirsOnlyStream, MergeTheirs, MergeTheirs, MergeTheirs,
       "Diff chunks: 0 yours + 1 theirs + 0 both + 0 conflicting"},
      {"both sides", &BothSidesStream, MergeMerged, MergeSkip, MergeMerged,
       "Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting"},
      {"conflict", &ConflictStream, MergeSkip, MergeSkip, MergeEdit,
       "Diff chunks: 0 yours + 0 theirs + 0 both + 1 conflicting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Yours is reset to "a\n" for every case, not to the yours text each stream implies.
    WriteFile(yours, "a\n");
    // Clearing the events leaves only this case's three tellings for InfoTexts.
    user.events.clear();
    auto m = Merge3(*c.stream);
    EXPECT_EQ(c.autoAccept, m->ResolveAutomatically(ClientMerge::AutoAccept));
    EXPECT_EQ(c.safe, m->ResolveAutomatically(ClientMerge::AutoSafe));
    EXPECT_EQ(c.force, m->ResolveAutomatically(ClientMerge::AutoForce));
    EXPECT_THAT(InfoTexts(user), ElementsAre(c.told, c.told, c.told));
  }
}

TEST_F(MergeTest, NoBaseMergeTellsChunksBetweenYoursAndTheirs) {
  WriteFile(yours, "a\nold\nz\n");
  std::unique_ptr<ClientMerge> m(ClientMerge::Create(
      &user, KindText, KindText, ClientMerge::ThreeWayNoBase));
  Feed(m.get(), TheirsOnlyStream);
  EXPECT_EQ(MergeSkip, m->ResolveAutomatically(ClientMerge::AutoSafe));
  EXPECT_EQ(MergeTheirs, m->ResolveAutomatically(ClientMerge::AutoForce));
  EXPECT_THAT(InfoTexts(user),
              ElementsAre("Diff chunks: 1 between yours and theirs (no common "
                          "base)",
                          testing::_));
}

TEST_F(MergeTest, AcceptingMergedOrTheirsReplacesYoursAndCleansUp) {
  struct Case {
    MergeOutcome outcome;
    const char* expected;
  };
  // Merged takes new1 and new2; theirs takes new1 and keeps the base old2; yours and skip leave
  // the file as it was written.
  const Case cases[] = {{MergeMerged, "a\nnew1\nm\nnew2\nz\n"},
                        {MergeTheirs, "a\nnew1\nm\nold2\nz\n"},
                        {MergeYours, "a\nold1\nm\nnew2\nz\n"},
                        {MergeSkip, "a\nold1\nm\nnew2\nz\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    WriteFile(yours, "a\nold1\nm\nnew2\nz\n");
    // A read-only yours shows which outcomes rewrite the file: only a replaced file comes back
    // owner-writable.
    chmod(yours.c_str(), 0444);
    {
      // The braces end m's life before the checks below, so the file and the directory are
      // examined once the merge object is gone.
      auto m = Merge3(BothSidesStream);
      EXPECT_EQ(Md5Hex("a\nnew1\nm\nnew2\nz\n"), m->MergedDigest()->Text());
      Error e;
      m->ApplyOutcome(c.outcome, &e);
      EXPECT_FALSE(e.Failed());
    }
    EXPECT_EQ(c.expected, ReadFile(yours));
    bool replaced = c.outcome == MergeMerged || c.outcome == MergeTheirs;
    EXPECT_EQ(replaced, OwnerWritable(yours));
    // The one entry left is yours itself.
    EXPECT_EQ(1, EntryCount(dir)) << "temporary files are removed";
    // Removing yours keeps a file this case left read-only out of the next case's WriteFile.
    unlink(yours.c_str());
  }
}

// --- against GNU diff3 -------------------------------------------------------

// The lines of a text, each with its newline.
std::vector<std::string> Lines(const std::string& text) {
  // Splits text into lines that keep their newline. A last line without one is kept as it is, and
  // empty text gives no lines, so "a\nb" yields "a\n" and "b".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// One hunk of diff3's plain report on yours (1), base (2) and theirs (3):
// which file differs ('1', '2', '3', or 0 for all three) and each file's
// line range as [first, last) counted from 0.
struct Hunk {
  // Holds the character after "====", or 0 when the header ends there.
  char odd = 0;
  // Index 0 is yours, 1 base and 2 theirs, in the order the files are passed to diff3.
  int from[3] = {0, 0, 0};
  int to[3] = {0, 0, 0};
};

// Only header lines and range lines are read. diff3's quoted text lines start with spaces, so
// their second character is not a colon and they are skipped.
std::vector<Hunk> Diff3Hunks(const std::string& report) {
  std::vector<Hunk> hunks;
  for (const std::string& line : Lines(report)) {
    // A header opens a new hunk; the empty check ignores range lines that come before any header.
    if (line.compare(0, 4, "====") == 0) {
      hunks.emplace_back();
      hunks.back().odd = line[4] == '\n' ? 0 : line[4];
    } else if (line.size() > 2 && line[1] == ':' && !hunks.empty()) {
      // "F:Na" is empty after line N; "F:Nc" and "F:N,Mc" hold N to M.
      int file = line[0] - '1', first = 0, last = 0;
      char kind = 0;
      // For "2,3c" all three fields match. For "2c" or "2a" the comma fails, so the line is read
      // again as one number and a kind, with last equal to first.
      if (sscanf(line.c_str() + 2, "%d,%d%c", &first, &last, &kind) != 3) {
        sscanf(line.c_str() + 2, "%d%c", &first, &kind);
        last = first;
      }
      Hunk& h = hunks.back();
      h.from[file] = kind == 'a' ? first : first - 1;
      h.to[file] = kind == 'a' ? first : last;
    }
  }
  return hunks;
}

// The stream a server sends for the three texts, built from diff3's hunks:
// common text, and per hunk the old part then the new (a conflict: base,
// theirs, yours).  Empty parts are left out, as the server leaves out the
// new part of a deletion.
std::vector<Piece> StreamOf(const std::vector<Hunk>& hunks,
                            const std::vector<std::string> text[3]) {
  std::vector<Piece> stream;
  // Joins lines [from, to) of one text into a piece and drops the piece when empty, so a deletion
  // sends no new part.
  auto add = [&](int selector, int file, int from, int to) {
    std::string piece;
    for (int i = from; i < to; ++i) piece += text[file][i];
    if (!piece.empty()) stream.push_back({selector, piece});
  };
  const int yoursF = 0, baseF = 1, theirsF = 2;
  int common = 0;  // next base line not yet sent
  for (const Hunk& h : hunks) {
    add(15, baseF, common, h.from[baseF]);
    common = h.to[baseF];
    // Selectors, as in ConflictStream and BothSidesStream above: 3 and 12 are the base and new
    // text of a yours change, 5 and 10 of a theirs change, 1 and 14 of a change both sides made,
    // and 17, 26 and 28 are the base, theirs and yours of a conflict.
    switch (h.odd) {
      case '1':  // only yours changed
        add(3, baseF, h.from[baseF], h.to[baseF]);
        add(12, yoursF, h.from[yoursF], h.to[yoursF]);
        break;
      case '3':  // only theirs changed
        add(5, baseF, h.from[baseF], h.to[baseF]);
        add(10, theirsF, h.from[theirsF], h.to[theirsF]);
        break;
      case '2':  // the same change on both sides
        add(1, baseF, h.from[baseF], h.to[baseF]);
        add(14, yoursF, h.from[yoursF], h.to[yoursF]);
        break;
      default:
        add(17, baseF, h.from[baseF], h.to[baseF]);
        add(26, theirsF, h.from[theirsF], h.to[theirsF]);
        add(28, yoursF, h.from[yoursF], h.to[yoursF]);
        break;
    }
  }
  // Base lines after the last hunk close the stream as common text.
  add(15, baseF, common, static_cast<int>(text[baseF].size()));
  return stream;
}

// A merged text as common lines and conflict blocks, whatever the markers.
struct Block {
  // Common lines and conflict sides are kept verbatim, so two merges match only when their text
  // inside and outside the conflicts is equal byte for byte.
  std::string common;
  std::string sides[3];  // base, theirs, yours
  bool conflict = false;
  bool operator==(const Block& o) const {
    return conflict == o.conflict && common == o.common &&
           sides[0] == o.sides[0] && sides[1] == o.sides[1] &&
           sides[2] == o.sides[2];
  }
};

// Lets gtest print the blocks when two lists differ.
std::ostream& operator<<(std::ostream& out, const Block& b) {
  if (!b.conflict) return out << "common[" << b.common << "]";
  return out << "conflict[base:" << b.sides[0] << "|theirs:" << b.sides[1]
             << "|yours:" << b.sides[2] << "]";
}

// openers[i] starts section i (0 base, 1 theirs, 2 yours); `first` is the
// section that opens a block; `end` closes it.
std::vector<Block> Blocks(const std::string& text, const char* openers[3],
                          int first, const char* end) {
  std::vector<Block> blocks;
  // -1 outside a conflict; otherwise the side now being collected.
  int section = -1;
  for (const std::string& line : Lines(text)) {
    int opened = -1;
    for (int i = 0; i < 3; ++i)
      if (line.compare(0, strlen(openers[i]), openers[i]) == 0) opened = i;
    // A block opens only when the first section's marker comes outside a conflict: ">>>> ORIGINAL"
    // for these merges, "<<<<<<<" for diff3 -m, which lists yours first.
    if (opened == first && section < 0) {
      blocks.emplace_back();
      blocks.back().conflict = true;
    }
    // Inside a conflict, any opener switches the side. Outside, only the first opener enters a
    // conflict, so any other marker there counts as common text.
    if (opened >= 0 && (section >= 0 || opened == first)) {
      section = opened;
    } else if (section >= 0 && line.compare(0, strlen(end), end) == 0) {
      section = -1;
    } else if (section >= 0) {
      blocks.back().sides[section] += line;
    } else {
      // Consecutive common lines join one block, and common text after a conflict starts a new
      // one.
      if (blocks.empty() || blocks.back().conflict) blocks.emplace_back();
      blocks.back().common += line;
    }
  }
  return blocks;
}

// Streams made from diff3's hunks merge as `diff3 -m` does: the same common
// text and the same three sides of every conflict, the counts of diff3's
// hunk kinds, and the automatic choices keep every change diff3 keeps.
TEST_F(MergeTest, MergesAgreeWithGnuDiff3) {
  struct Fixture {
    const char* name;
    const char* base;
    const char* theirs;
    const char* yours;
  } fixtures[] = {
      {"theirs deletes, yours changes", "a\nb\nc\nd\ne\n", "a\nc\nd\ne\n",
       "a\nb\nc\nD\ne\n"},
      {"yours deletes, theirs changes", "a\nb\nc\nd\ne\n", "a\nb\nc\nD\ne\n",
       "a\nc\nd\ne\n"},
      {"theirs deletes only", "a\nb\nc\n", "a\nc\n", "a\nb\nc\n"},
      {"yours deletes only", "a\nb\nc\n", "a\nb\nc\n", "a\nc\n"},
      {"both delete apart", "a\nb\nc\nd\ne\n", "b\nc\nd\ne\n", "a\nb\nc\nd\n"},
      {"conflict at the end", "a\nb\nc\n", "a\nb\nc\nX\n", "a\nb\nc\nY\n"},
      {"theirs deletes what yours changes, at the end", "a\nb\nc\n", "a\nb\n",
       "a\nb\nC\n"},
      {"conflict at the start, deletion later", "a\nb\nc\nd\ne\n",
       "A1\nb\nc\ne\n", "A2\nb\nc\nd\ne\n"},
      {"yours deletes what theirs changes, then theirs adds at the end",
       "a\nb\nc\nd\n", "a\nB\nc\nd\nz\n", "a\nc\nd\n"},
  };
  const char* ours[3] = {">>>> ORIGINAL", "==== THEIRS", "==== YOURS"};
  const char* gnu[3] = {"|||||||", "=======", "<<<<<<<"};
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string b = dir + "/base", t = dir + "/theirs", y = dir + "/yours";
    WriteFile(b, f.base);
    WriteFile(t, f.theirs);
    WriteFile(y, f.yours);
    // The files go to diff3 as yours, base, theirs, so in its report 1 is yours, 2 base and 3
    // theirs. Each path is single-quoted for the shell.
    std::string files = " '" + y + "' '" + b + "' '" + t + "'";
    // -m gives the merged text with conflicts marked; the plain run gives the hunk report that
    // Diff3Hunks reads.
    std::string merged = peer::Run("diff3 -m" + files);
    std::vector<Hunk> hunks = Diff3Hunks(peer::Run("diff3" + files));
    // Same order as the files given to diff3, which is the order StreamOf indexes.
    std::vector<std::string> text[3] = {Lines(f.yours), Lines(f.base),
                                        Lines(f.theirs)};
    // Follows the order of the "Diff chunks" telling; any hunk that is not 1, 3 or 2 counts as
    // conflicting.
    int kinds[4] = {0, 0, 0, 0};  // yours, theirs, both, conflicting
    for (const Hunk& h : hunks)
      ++kinds[h.odd == '1' ? 0 : h.odd == '3' ? 1 : h.odd == '2' ? 2 : 3];

    WriteFile(yours, f.yours);
    auto m = Merge3(StreamOf(hunks, text));
    // Base and theirs, rebuilt from the stream, must equal the files diff3 read.
    EXPECT_EQ(ReadFile(b), ReadFile(PathOf(m->BaseFile())));
    EXPECT_EQ(ReadFile(t), ReadFile(PathOf(m->TheirsFile())));
    // diff3 -m lists yours before theirs; the sections are matched by name.
    EXPECT_EQ(Blocks(merged, gnu, 2, ">>>>>>>"),
              Blocks(ReadFile(PathOf(m->ResultFile())), ours, 0, "<<<<"))
        << "diff3 -m:\n"
        << merged << "ours:\n"
        << ReadFile(PathOf(m->ResultFile()));
    std::string told = "Diff chunks: " + std::to_string(kinds[0]) +
                       " yours + " + std::to_string(kinds[1]) + " theirs + " +
                       std::to_string(kinds[2]) + " both + " +
                       std::to_string(kinds[3]) + " conflicting";
    // Cleared so that exactly the two tellings below are seen.
    user.events.clear();
    MergeOutcome safe = m->ResolveAutomatically(ClientMerge::AutoSafe);
    MergeOutcome chosen = m->ResolveAutomatically(ClientMerge::AutoAccept);
    EXPECT_THAT(InfoTexts(user), ElementsAre(told, told));
    // Safe must skip exactly when both yours and theirs changed some hunk, and must take a side
    // otherwise.
    bool bothSides = kinds[0] && kinds[1];
    if (kinds[3]) {
      // With a conflict nothing is applied, because accepting skips.
      EXPECT_EQ(MergeSkip, chosen);
      continue;
    }
    EXPECT_EQ(bothSides, safe == MergeSkip);
    Error e;
    // With no conflict, applying the accepted outcome must leave yours equal to diff3 -m's output.
    m->ApplyOutcome(chosen, &e);
    ASSERT_FALSE(e.Failed());
    EXPECT_EQ(merged, ReadFile(yours)) << "outcome " << chosen;
  }
}

// --- the three-way dialogue --------------------------------------------------

TEST_F(MergeTest, DialogueWordsChooseAndOnlyTheFirstTwoCharactersCount) {
  struct Case {
    std::vector<std::string> replies;
    MergeOutcome expected;
  };
  // "atxx" counts as "at", and "at" asks for confirmation. With no reply left, that prompt fails,
  // giving MergeNothing and a failed error.
  const Case cases[] = {
      {{"ay"}, MergeYours},
      {{"am"}, MergeMerged},
      {{"a"}, MergeMerged},  // the suggestion
      {{""}, MergeMerged},   // the default word "am"
      {{"s"}, MergeSkip},
      {{"at"}, MergeNothing},  // asks to confirm; the prompt then fails
      {{"atxx", "y"}, MergeTheirs},
      {{"at", "maybe", "n", "ay"}, MergeYours},
      {{"x", "?", "s"}, MergeSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies[0]);
    WriteFile(yours, "a\nold1\nm\nnew2\nz\n");
    user.replies = c.replies;
    // Prompts and errors are cleared for each case, but helpLines is not.
    user.prompts.clear();
    user.errors.clear();
    auto m = Merge3(BothSidesStream);
    Error e;
    EXPECT_EQ(c.expected, m->ResolveInteractively(&e));
    EXPECT_EQ(c.expected == MergeNothing, e.Failed());
  }
  // After the loop, errors and prompts hold only the last case. "x" is its one unknown word, and
  // its "?" printed the three-way help.
  EXPECT_THAT(user.errors, ElementsAre("Unknown flag.  Try ? for help."));
  EXPECT_EQ(28u, user.helpLines.size());
  EXPECT_EQ("Three-way merge options:", user.helpLines[0]);
  EXPECT_EQ("Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) am: ",
            user.prompts[0]);
}

TEST_F(MergeTest, AcceptingEditsWithMarkersLeftAsksFirst) {
  WriteFile(yours, "a\ny\nz\n");
  // ConflictStream's result keeps markers, so the suggestion is e. Each "ae" asks to confirm; "n"
  // returns to the main prompt and "y" accepts the edit.
  user.replies = {"ae", "n", "ae", "y"};
  auto m = Merge3(ConflictStream);
  Error e;
  EXPECT_EQ(MergeEdit, m->ResolveInteractively(&e));
  EXPECT_THAT(user.prompts,
              ElementsAre(HasSubstr(") e: "),
                          "There are still change markers: confirm accept "
                          "(y/n)? ",
                          HasSubstr(") e: "), HasSubstr("confirm accept")));
}

// With the result edited to editTo, the next prompt's suggestion is worked out again: at when the
// result equals theirs, ae when it equals yours or has no markers left, and e while markers
// remain.
TEST_F(MergeTest, EditingTheResultRecomputesTheSuggestion) {
  struct Case {
    const char* name;
    std::string editTo;
    const char* nextDefault;
  };
  const Case cases[] = {
      {"equal to theirs", "a\nt\nz\n", ") at: "},
      {"equal to yours", "a\ny\nz\n", ") ae: "},
      {"markers resolved by hand", "a\nboth\nz\n", ") ae: "},
      {"markers left", "a\n<<<<\nz\n", ") e: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(yours, "a\ny\nz\n");
    user.replies = {"e", "s"};
    user.prompts.clear();
    user.editTo = c.editTo;
    auto m = Merge3(ConflictStream);
    Error e;
    EXPECT_EQ(MergeSkip, m->ResolveInteractively(&e));
    // One prompt before the edit and one after it, where "s" skips.
    ASSERT_EQ(2u, user.prompts.size());
    EXPECT_THAT(user.prompts[0], HasSubstr(") e: "));
    EXPECT_THAT(user.prompts[1], HasSubstr(c.nextDefault));
  }
}

TEST_F(MergeTest, DiffWordsCompareTheRightFilesWithTheDiffFlags) {
  WriteFile(yours, "a\ny\nz\n");
  // Each diff word runs one diff, "m" runs the merge, and "s" ends the dialogue by skipping.
  user.replies = {"d", "dm", "dt", "dy", "m", "s"};
  std::unique_ptr<ClientMerge> m(
      ClientMerge::Create(&user, KindText, KindText, ClientMerge::ThreeWay));
  // The flags reach every diff. The events must contain the four file pairs with -du and the
  // merge, in any order.
  m->UseDiffFlags(StrBuf("-du"));
  Feed(m.get(), ConflictStream);
  Error e;
  EXPECT_EQ(MergeSkip, m->ResolveInteractively(&e));
  std::string base = PathOf(m->BaseFile()), theirs = PathOf(m->TheirsFile()),
              result = PathOf(m->ResultFile());
  EXPECT_THAT(user.events,
              testing::IsSupersetOf({"diff:" + yours + "," + result + ",-du",
                                     "diff:" + base + "," + result + ",-du",
                                     "diff:" + base + "," + theirs + ",-du",
                                     "diff:" + base + "," + yours + ",-du",
                                     std::string("merge")}));
}

// --- the two-way merge -------------------------------------------------------

class Merge2Test : public MergeTest {
 protected:
  // Two-way merge. The base digest is set only when base is non-empty, so "" means no digest.
  // Theirs is written as one piece without a selector.
  std::unique_ptr<ClientMerge> Merge2(const std::string& base,
                                      const std::string& theirs,
                                      FileKind kind = KindBinary,
                                      const char* theirTime = nullptr) {
    std::unique_ptr<ClientMerge> m(
        ClientMerge::Create(&user, kind, kind, ClientMerge::TwoWay));
    Error e;
    if (theirTime) m->UseTheirTime(StrBuf(theirTime));
    if (!base.empty()) m->SetServerDigest(StrBuf(Md5Hex(base).c_str()), &e);
    m->OpenFiles(*Checked(yours), &e, nullptr, 0);
    m->WriteData(StrBuf(theirs.c_str()), nullptr, &e);
    m->CloseFiles(&e);
    EXPECT_FALSE(e.Failed());
    return m;
  }
};

TEST_F(Merge2Test, DigestsTellWhichSideChanged) {
  struct Case {
    const char* name;
    const char* yoursText;
    const char* theirsText;
    MergeOutcome expected;
    const char* told;
  };
  // Theirs changed when yours equals base; yours changed when theirs equals base; same change when
  // yours and theirs match each other but not base; conflict when all three differ.
  const Case cases[] = {
      {"theirs changed", "base", "new", MergeTheirs,
       "0 yours + 1 theirs + 0 both + 0"},
      {"yours changed", "mine", "base", MergeYours,
       "1 yours + 0 theirs + 0 both + 0"},
      {"same change", "new", "new", MergeTheirs,
       "0 yours + 1 theirs + 1 both + 0"},
      {"conflict", "mine", "new", MergeSkip, "0 yours + 1 theirs + 0 both + 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(yours, c.yoursText);
    user.events.clear();
    auto m = Merge2("base", c.theirsText);
    EXPECT_EQ(c.expected, m->ResolveAutomatically(ClientMerge::AutoSafe));
    EXPECT_THAT(InfoTexts(user), ElementsAre(std::string("Non-text diff: ") +
                                             c.told + " conflicting"));
    // The digests are MD5 of yours on disk and of the theirs text that was written.
    EXPECT_EQ(Md5Hex(c.yoursText), m->YoursDigest()->Text());
    EXPECT_EQ(Md5Hex(c.theirsText), m->TheirsDigest()->Text());
  }
}

TEST_F(Merge2Test, WithoutDigestOnlyEqualFilesAcceptTheirs) {
  WriteFile(yours, "same");
  // Equal files with no digest count as one both chunk and are accepted as theirs.
  EXPECT_EQ(MergeTheirs,
            Merge2("", "same")->ResolveAutomatically(ClientMerge::AutoSafe));
  EXPECT_EQ("Non-text diff: 0 yours + 0 theirs + 1 both + 0 conflicting",
            InfoTexts(user).back());
  // Different files with no digest: safe tells "Must resolve manually." and skips; force also
  // skips but tells "Non-text file merge."
  EXPECT_EQ(MergeSkip,
            Merge2("", "other")->ResolveAutomatically(ClientMerge::AutoSafe));
  EXPECT_EQ("Must resolve manually.", InfoTexts(user).back());
  EXPECT_EQ(MergeSkip,
            Merge2("", "other")->ResolveAutomatically(ClientMerge::AutoForce));
  EXPECT_EQ("Non-text file merge.", InfoTexts(user).back());
}

TEST_F(Merge2Test, UnreadableYoursIsNotTakenAsEqual) {
  WriteFile(yours, "same");
  auto m = Merge2("", "same");
  // Swapping yours for a directory after close makes it unreadable when resolving, so AutoAccept
  // skips instead of taking theirs, whose text matched.
  unlink(yours.c_str());
  mkdir(yours.c_str(), 0700);  // a directory cannot be read as the file
  EXPECT_EQ(MergeSkip, m->ResolveAutomatically(ClientMerge::AutoAccept));
  // Removes the directory so it does not stay in the test's directory.
  rmdir(yours.c_str());
}

TEST_F(Merge2Test, AcceptingTheirsReplacesYours) {
  WriteFile(yours, "base");
  chmod(yours.c_str(), 0444);
  {
    // The time string is checked below against st_mtime, as whole seconds.
    auto m = Merge2("base", "theirs", KindBinary, "1600000000");
    Error e;
    m->ApplyOutcome(MergeTheirs, &e);
    EXPECT_FALSE(e.Failed());
  }
  EXPECT_EQ("theirs", ReadFile(yours));
  EXPECT_TRUE(OwnerWritable(yours));
  // Only yours remains; no temporary is left.
  EXPECT_EQ(1, EntryCount(dir));
  struct stat st;
  ASSERT_EQ(0, stat(yours.c_str(), &st));
  EXPECT_EQ(1600000000, st.st_mtime);
}

TEST_F(Merge2Test, DialogueOffersEditsOnlyForTextKinds) {
  struct Case {
    FileKind kind;
    const char* prompt;
  };
  // Binary kinds offer only accept and skip, while text adds the et/ey edits. The suggestion is at
  // because the two files are equal.
  const Case cases[] = {
      {KindBinary, "Accept (at/ay) Skip (s) Help (?) at: "},
      {KindText, "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) at: "}};
  for (const Case& c : cases) {
    WriteFile(yours, "same");
    user.prompts.clear();
    // "?" shows the help, then "atfoo" counts as "at" and takes theirs without asking to confirm.
    user.replies = {"?", "atfoo"};
    auto m = Merge2("", "same", c.kind);
    Error e;
    EXPECT_EQ(MergeTheirs, m->ResolveInteractively(&e));
    EXPECT_EQ(c.prompt, user.prompts[0]);
  }
  // helpLines is not cleared, so 36 lines cover both cases' help.
  EXPECT_EQ(36u, user.helpLines.size());
  EXPECT_EQ("Two-way merge options:", user.helpLines[0]);
}

TEST_F(Merge2Test, DialogueEndsOnlyWhenThePromptFails) {
  WriteFile(yours, "mine");
  // None of the four replies ends the dialogue. The fifth prompt finds no reply and fails, giving
  // MergeNothing with a failed error.
  user.replies = {"d", "zz", "et", ""};
  auto m = Merge2("", "theirs");
  Error e;
  EXPECT_EQ(MergeNothing, m->ResolveInteractively(&e));
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(5u, user.prompts.size());
  // No suggestion follows "Help (?)" because the files differ and there is no digest. Two of the
  // replies are reported as unknown words.
  EXPECT_EQ("Accept (at/ay) Skip (s) Help (?) : ", user.prompts[0]);
  EXPECT_THAT(user.errors, ElementsAre("Unknown flag.  Try ? for help.",
                                       "Unknown flag.  Try ? for help."));
}

}  // namespace
