/*
 * Checks the incremental UTF-8 validator CharSetUTF8Valid. Each Scan call returns kValid, kInvalid
 * or kPartial and sets an end pointer. A kPartial result carries the unfinished character into the
 * next call, and Restart starts over. Fixed cases pin the end offset for each result, a split-call
 * test checks that the carried state still applies the lead byte's limits, and a fuzz test
 * compares the validator, fed in up to three pieces, with Python's strict decoder run through
 * peer::Python.
 */
#include "charset/charsetvalid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/charset/peer.h"

using namespace q9;

namespace {

// One fixed input. endOffset is where Scan should leave the end pointer, counted in bytes from the
// start: the full length for kValid, or the first byte of the bad or unfinished character
// otherwise; for example, "ab" followed by a rejected sequence gives 2.
struct ScanCase {
  const char* bytes;
  int result;
  int endOffset;
};

TEST(CharSetUTF8Valid, ScanResultsAndEnds) {
  const ScanCase cases[] = {
      {"\xF0\x9F\x98\x80", CharSetValid::kValid, 4},
      {"a\xC3\xA9z", CharSetValid::kValid, 4},
      {"ab\xED\xA0\x80", CharSetValid::kInvalid, 2},    // surrogate
      {"\xF4\x90\x80\x80", CharSetValid::kInvalid, 0},  // above U+10FFFF
      {"x\xC0\x80", CharSetValid::kInvalid, 1},         // overlong
      {"\xE0\x80\x80", CharSetValid::kInvalid, 0},      // overlong
      {"\xC3(", CharSetValid::kInvalid, 0},
      {"\x80", CharSetValid::kInvalid, 0},
      {"\xFF", CharSetValid::kInvalid, 0},
      {"ok\xE2\x82", CharSetValid::kPartial, 2},
      {"\xF4\x8F\xBF\xBF", CharSetValid::kValid, 4},  // U+10FFFF
      {"\xED\x9F\xBF", CharSetValid::kValid, 3},      // U+D7FF
  };
  // A fresh validator for each case, so partial state left by one input cannot affect the next.
  for (const ScanCase& c : cases) {
    CharSetUTF8Valid valid;
    const char* end = nullptr;
    // The length is found by stopping at the first zero byte, so no case may hold a zero byte
    // inside its text.
    int length = static_cast<int>(std::string(c.bytes).size());
    EXPECT_EQ(c.result, valid.Scan(c.bytes, length, &end))
        << peer::Hex(c.bytes);
    EXPECT_EQ(c.endOffset, end - c.bytes) << peer::Hex(c.bytes);
  }
}

TEST(CharSetUTF8Valid, CharacterSplitAcrossCalls) {
  CharSetUTF8Valid valid;
  const char first[] = "\xE2\x82";
  const char* end = nullptr;
  // Only two bytes of the character have arrived, so the result is kPartial and end stays at the
  // start of this piece: nothing in it is finished yet.
  EXPECT_EQ(CharSetValid::kPartial, valid.Scan(first, 2, &end));
  EXPECT_EQ(first, end);
  const char second[] = "\xAC";
  // The one remaining byte completes the character carried over from the last call, so this call
  // succeeds.
  EXPECT_EQ(CharSetValid::kValid, valid.Scan(second, 1, &end));
  // A split first continuation byte must still meet the lead's rule.
  valid.Restart();
  EXPECT_EQ(CharSetValid::kPartial, valid.Scan("\xED", 1, &end));
  // Valid continuation bytes in general, but the lead seen in the previous call does not allow A0
  // next (ED 9F BF passes in the table above), so only carried state can reject it.
  EXPECT_EQ(CharSetValid::kInvalid, valid.Scan("\xA0\x80", 2, &end));
}

// Random byte strings built from fragments near the edges of well-formed
// UTF-8, judged by Python's strict decoder and by the validator fed in up
// to three pieces at random split points.
TEST(CharSetUTF8Valid, AgreesWithPythonOnFuzzedCorpus) {
  const char* const fragments[] = {"a",
                                   "\n",
                                   "\xC2\x80",
                                   "\xDF\xBF",
                                   "\xC1\xBF",
                                   "\xE0\xA0\x80",
                                   "\xE0\x9F\xBF",
                                   "\xED\x9F\xBF",
                                   "\xED\xA0\x80",
                                   "\xEF\xBF\xBF",
                                   "\xF0\x90\x80\x80",
                                   "\xF0\x8F\xBF\xBF",
                                   "\xF4\x8F\xBF\xBF",
                                   "\xF4\x90\x80\x80",
                                   "\xF5\x80\x80\x80",
                                   "\x80",
                                   "\xBF",
                                   "\xC2",
                                   "\xE1\x80",
                                   "\xF1\x80\x80",
                                   "\xFE",
                                   "\xFF",
                                   "\xF8\x88\x80\x80\x80"};
  // A fixed seed gives the same corpus and cut points on every run, so a failure can be
  // reproduced.
  std::mt19937 random(20261214);
  std::vector<std::string> corpus;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Zero to seven fragments per text. An empty text is written as "-" so that every text still
    // sends the script exactly one line.
    int pieces = static_cast<int>(random() % 8);
    for (int p = 0; p < pieces; ++p) {
      text += fragments[random() % (sizeof fragments / sizeof *fragments)];
    }
    corpus.push_back(text);
    input += (text.empty() ? "-" : peer::Hex(text)) + "\n";
  }
  // Python prints "1 length" for valid data; on error it prints the offset of the first bad byte,
  // led by 3 for a truncated end and 0 otherwise. These codes are compared as text with the
  // validator's results, so they must match kValid, kPartial and kInvalid.
  const std::string script = R"(
import sys
for line in sys.stdin:
    data = bytes.fromhex(line.strip().replace('-', ''))
    try:
        data.decode('utf-8', 'strict')
        print(1, len(data))
    except UnicodeDecodeError as e:
        truncated = e.reason == 'unexpected end of data'
        print(3 if truncated else 0, e.start)
)";
  std::vector<std::string> expected = peer::Python(script, input);
  // Fewer answer lines than texts means the script did not run at all.
  ASSERT_EQ(corpus.size(), expected.size()) << "python3 is needed";
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string& text = corpus[i];
    std::vector<std::string> want = peer::Fields(expected[i]);
    // 0 <= cut1 <= cut2 <= size, so any of the three pieces may be empty. For example, with size 5
    // and cut1 2, cut2 is 2 plus a value from 0 to 3.
    size_t cut1 = text.empty() ? 0 : random() % (text.size() + 1);
    size_t cut2 =
        cut1 + (text.size() == cut1 ? 0 : random() % (text.size() - cut1 + 1));
    CharSetUTF8Valid valid;
    int result = CharSetValid::kValid;
    long end = 0;
    long pieceStart = 0;
    size_t cuts[] = {0, cut1, cut2, text.size()};
    // The loop stops at the first kInvalid, so end and pieceStart describe the piece that failed.
    for (int piece = 0; piece < 3 && result != CharSetValid::kInvalid;
         ++piece) {
      const char* start = text.data() + cuts[piece];
      const char* stop = nullptr;
      result = valid.Scan(
          start, static_cast<int>(cuts[piece + 1] - cuts[piece]), &stop);
      // The end pointer, turned into an offset in the whole text, can be compared with Python's
      // position.
      end = stop - text.data();
      pieceStart = static_cast<long>(cuts[piece]);
    }
    EXPECT_EQ(want[0], std::to_string(result)) << peer::Hex(text);
    // A character carried over from an earlier piece starts, as far as the
    // validator can tell, at the start of the piece that ends it.
    long want_end = std::stol(want[1]);
    // Suppose a three-byte character is cut after its lead and fails in piece two, which starts at
    // offset 4. Python reports the lead at 3, but the validator can point no earlier than 4, so
    // the expected value is raised to 4.
    if (result != CharSetValid::kValid)
      want_end = std::max(want_end, pieceStart);
    EXPECT_EQ(want_end, end)
        << peer::Hex(text) << " cut " << cut1 << "," << cut2;
  }
}

}  // namespace
