// The bulk ASCII path that the converters keeping ASCII share: long runs
// broken by letters of the set at every offset, against Python's codecs.
#include "charset/charsetcvt.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/charset/cvttesting.h"
#include "tests/charset/peer.h"

using namespace q9;

namespace {

using cvttesting::Kernel;
using cvttesting::KernelRun;
using cvttesting::Make;
using cvttesting::Windowed;

const CharSetId kUtf8 = CharSetApi::kUtf8;

struct AsciiSet {
  CharSetId id;
  const char* codec;   // Python's
  const char* letter;  // UTF-8 of a character of the set beyond ASCII
};

const AsciiSet kSets[] = {
    {2, "latin-1", "\xC3\xA9"},     // iso8859-1
    {7, "cp437", "\xC3\xA9"},       // winoem
    {4, "cp932", "\xE6\x97\xA5"},   // shiftjis
    {5, "euc_jp", "\xE6\x97\xA5"},  // eucjp
    {27, "cp949", "\xED\x95\x9C"},  // cp949
    {28, "gbk", "\xE4\xB8\xAD"},    // cp936
    {29, "cp950", "\xE4\xB8\xAD"},  // cp950
};

// Runs of every length up to 40, with line feeds, tabs and a control
// byte inside, each followed by the letter.
std::string MixedText(const std::string& letter) {
  const std::string filler =
      "The quick\tbrown fox\njumps over\x01 the lazy dog\n";
  std::string text;
  for (size_t length = 0; length <= 40; ++length) {
    text += filler.substr(0, length) + letter;
  }
  return text + filler.substr(0, 13);
}

// Python's encoding of the mixed text of every set, in one run.
std::vector<std::string> EncodedBySets() {
  std::string input;
  for (const AsciiSet& set : kSets) {
    input +=
        std::string(set.codec) + " " + peer::Hex(MixedText(set.letter)) + "\n";
  }
  std::vector<std::string> out = peer::Python(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    codec, text = line.split()\n"
      "    print(bytes.fromhex(text).decode('utf-8').encode(codec).hex())\n",
      input);
  for (std::string& line : out) line = peer::Unhex(line);
  out.resize(std::size(kSets));
  return out;
}

// Line number and characters since the last line feed of UTF-8 text.
void ExpectLinesOf(const std::string& utf8, const CharSetCvt& cvt,
                   const char* what) {
  int lines = 1;
  int chars = 0;
  for (unsigned char c : utf8) {
    if (c == '\n') {
      ++lines;
      chars = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++chars;
    }
  }
  EXPECT_EQ(lines, cvt.LineNumber()) << what;
  EXPECT_EQ(chars, cvt.CharInLine()) << what;
}

TEST(AsciiRuns, LongMixedTextMatchesPythonBothWaysAndCountsLines) {
  const std::vector<std::string> encodedBySets = EncodedBySets();
  for (const AsciiSet& set : kSets) {
    const std::string text = MixedText(set.letter);
    const std::string& encoded = encodedBySets[&set - kSets];
    auto writer = Make(kUtf8, set.id);
    auto reader = Make(set.id, kUtf8);
    ASSERT_TRUE(writer && reader) << set.codec;

    KernelRun written = Kernel(*writer, text, 8192);
    EXPECT_EQ(0, written.error) << set.codec;
    EXPECT_EQ(text.size(), written.consumed) << set.codec;
    EXPECT_EQ(peer::Hex(encoded), peer::Hex(written.out)) << set.codec;
    ExpectLinesOf(text, *writer, set.codec);

    KernelRun read = Kernel(*reader, encoded, 8192);
    EXPECT_EQ(0, read.error) << set.codec;
    EXPECT_EQ(text, read.out) << set.codec;
    ExpectLinesOf(text, *reader, set.codec);

    // Targets that end inside runs and before letters.
    for (size_t window : {4, 7, 9}) {
      writer->ResetLineCount();
      reader->ResetLineCount();
      EXPECT_EQ(peer::Hex(encoded), peer::Hex(Windowed(*writer, text, window)))
          << set.codec << " window " << window;
      EXPECT_EQ(text, Windowed(*reader, encoded, window))
          << set.codec << " window " << window;
      ExpectLinesOf(text, *reader, set.codec);
    }
  }
}

// EUC-JP keeps ASCII only up to 7E: 7F starts no code, and U+007F has
// none. Runs long enough for the bulk path stop there all the same.
TEST(AsciiRuns, EucJpStopsAt7F) {
  const CharSetId kEucJp = 5;
  const std::string run = "abcdefghijklmnopq";
  KernelRun read = Kernel(*Make(kEucJp, kUtf8), run + "\x7F");
  EXPECT_EQ(run, read.out);
  EXPECT_EQ(run.size(), read.consumed);
  EXPECT_EQ(CharSetCvt::kInvalid, read.error);

  KernelRun written = Kernel(*Make(kUtf8, kEucJp), run + "\x7F" + run);
  EXPECT_EQ(run, written.out);
  EXPECT_EQ(run.size(), written.consumed);
  EXPECT_EQ(CharSetCvt::kInvalid, written.error);
}

}  // namespace
