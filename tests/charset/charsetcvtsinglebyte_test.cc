#include "charset/charsetcvtsinglebyte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>

#include "charset/charsetcvteastasian.h"
#include "tests/charset/cvttesting.h"
#include "tests/charset/peer.h"

using namespace q9;

namespace {

using cvttesting::ExpectGeneratedFileCurrent;
using cvttesting::ExpectKernelCases;
using cvttesting::Iconv;
using cvttesting::Kernel;
using cvttesting::KernelCase;
using cvttesting::KernelRun;
using cvttesting::Lines;
using cvttesting::Make;
using cvttesting::Own;
using cvttesting::Replacing;
using cvttesting::Utf8;

const CharSetId kUtf8 = CharSetApi::kUtf8;

struct SingleByteSet {
  CharSetId id;
  const char* iconvName;
  bool iso;  // an ISO 8859 set: 0x80-0x9F are not read as C1 controls
};
const SingleByteSet kSets[] = {
    {2, "ISO-8859-1", true},  {6, "CP1252", false},
    {7, "CP437", false},      {8, "MACINTOSH", false},
    {9, "ISO-8859-15", true}, {10, "ISO-8859-5", true},
    {11, "KOI8-R", false},    {12, "CP1251", false},
    {30, "CP850", false},     {31, "CP858", false},
    {32, "CP1253", false},    {33, "CP737", false},
    {34, "ISO-8859-7", true}, {35, "CP1250", false},
    {36, "CP852", false},     {37, "ISO-8859-2", true},
};

bool IsC1(unsigned code) { return code >= 0x80 && code <= 0x9F; }

// Where glibc's MACINTOSH follows an older edition of Apple's mapping than
// the published one (0xC6 INCREMENT, 0xF0 the Apple logo), which Python's
// mac_roman agrees with.
struct PeerDifference {
  unsigned byte;
  unsigned published;
  unsigned iconv;
};
const PeerDifference kMacDifferences[] = {{0xC6, 0x2206, 0x0394},
                                          {0xF0, 0xF8FF, 0xE01E}};
const CharSetId kMacRoman = 8;

TEST(SingleByte, MacDifferencesFromIconvAreThePublishedMapping) {
  std::vector<std::string> py = peer::Python(
      "for b in (0xC6, 0xF0): print('%04X' % ord(bytes([b]).decode('mac_roman')))");
  ASSERT_EQ(2u, py.size());
  EXPECT_EQ("2206", py[0]);
  EXPECT_EQ("F8FF", py[1]);
}

// iconv's answer for a byte of `set` read as text, corrected for the known
// differences.
std::string ExpectedRead(const SingleByteSet& set, unsigned byte,
                         const std::string& iconv) {
  if (set.iso && set.id != 2 && IsC1(byte)) return "?";
  for (const PeerDifference& d : kMacDifferences) {
    if (set.id == kMacRoman && byte == d.byte) return Utf8(d.published);
  }
  return iconv.empty() ? "?" : iconv;
}

// iconv's answer for a code point written in `set`, corrected likewise.
std::string ExpectedWrite(const SingleByteSet& set, unsigned cp,
                          const std::string& iconv) {
  if (set.iso && set.id != 2 && IsC1(cp)) return "?";
  for (const PeerDifference& d : kMacDifferences) {
    if (set.id != kMacRoman) continue;
    if (cp == d.published) return std::string(1, char(d.byte));
    if (cp == d.iconv) return "?";
  }
  return iconv.empty() ? "?" : iconv;
}

// Every byte from 0x80 up, one per line, read by our converter and by
// iconv: the same character, or '?' from us where iconv has nothing. The
// ISO sets leave 0x80-0x9F unmapped where iconv reads C1 controls (the
// 8859-1 converter, being arithmetic, reads them).
TEST(SingleByte, EveryByteMatchesIconv) {
  std::string text;
  for (unsigned b = 0x80; b <= 0xFF; ++b)
    text += std::string(1, char(b)) + "\n";
  for (const SingleByteSet& set : kSets) {
    auto cvt = Make(set.id, kUtf8);
    ASSERT_TRUE(cvt) << set.iconvName;
    std::vector<std::string> ours = Lines(Replacing(*cvt, text));
    std::vector<std::string> theirs =
        Lines(Iconv(set.iconvName, "UTF-8", text));
    ASSERT_EQ(128u, ours.size()) << set.iconvName;
    ASSERT_EQ(128u, theirs.size()) << set.iconvName;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      EXPECT_EQ(ExpectedRead(set, b, theirs[b - 0x80]), ours[b - 0x80])
          << set.iconvName << " byte " << std::hex << b;
    }
  }
}

// Every code point of the Basic Multilingual Plane from U+0080 up, one per
// line, written by our converter and by iconv.
TEST(SingleByte, EveryCodePointMatchesIconv) {
  std::string text;
  for (unsigned cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) text += Utf8(cp) + "\n";
  }
  for (const SingleByteSet& set : kSets) {
    auto cvt = Make(kUtf8, set.id);
    ASSERT_TRUE(cvt) << set.iconvName;
    std::vector<std::string> ours = Lines(Replacing(*cvt, text));
    std::vector<std::string> theirs =
        Lines(Iconv("UTF-8", set.iconvName, text));
    ASSERT_EQ(ours.size(), theirs.size()) << set.iconvName;
    int mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      unsigned cp = i + 0x80 + (i + 0x80 >= 0xD800 ? 0x800 : 0);
      std::string expected = ExpectedWrite(set, cp, theirs[i]);
      if (expected != ours[i] && ++mismatches < 10) {
        ADD_FAILURE() << set.iconvName << " U+" << std::hex << cp << " ours "
                      << peer::Hex(ours[i]) << " iconv " << peer::Hex(expected);
      }
    }
    EXPECT_EQ(0, mismatches) << set.iconvName;
  }
}

TEST(SingleByte, KernelCases) {
  const KernelCase cases[] = {
      {2, kUtf8, "e9", "c3a9", 0, 1},
      {2, kUtf8, "80ff", "c280c3bf", 0, 2},
      {kUtf8, 2, "c3a9c280", "e980", 0, 4},
      {kUtf8, 2, "41c480", "41", 1, 1},  // U+0100 is not in Latin-1
      {kUtf8, 2, "c328", "", 1, 0},      // not a continuation byte
      {kUtf8, 2, "c1a9", "", 1, 0},      // overlong form of U+0069
      {kUtf8, 2, "41c3", "41", 2, 1},    // ends inside a character
      {6, kUtf8, "80", "e282ac", 0, 1},  // winansi: the euro sign
      {kUtf8, 6, "e282ac", "80", 0, 3},
      {6, kUtf8, "4181", "41", 1, 1},   // undefined in Windows-1252
      {34, kUtf8, "d1", "cea1", 0, 1},  // iso8859-7
      {kUtf8, 34, "cea1", "d1", 0, 2},
      {34, kUtf8, "41d2", "41", 1, 1},
      {34, kUtf8, "a4a5aa", "e282ace282afcdba", 0, 3},  // the 2003 additions
      {9, kUtf8, "85", "", 1, 0},  // iso8859-15: no C1 controls
      {kUtf8, 9, "c285", "", 1, 0},
      {kUtf8, 11, "f09f9880", "", 1, 0},  // four bytes: never in a code page
      {kUtf8, 11, "f09f", "", 1, 0},
      {kUtf8, 2, "f09f9880", "", 1, 0},
      {kUtf8, 11, "41e0a080", "41", 1, 1},  // U+0800: not in koi8-r
      {kUtf8, 11, "e0", "", 2, 0},
      {kUtf8, 11, "e080", "", 1, 0},      // overlong
      {kUtf8, 11, "eda080", "", 1, 0},    // an encoded surrogate
      {kUtf8, 11, "80", "", 1, 0},        // a stray continuation byte
      {kUtf8, 11, "efbbbf41", "", 1, 0},  // not armed: the mark is a character
  };
  ExpectKernelCases(cases);
}

TEST(SingleByte, ArmedReaderDropsOnlyALeadingMark) {
  for (CharSetId set : {2, 11}) {
    auto cvt = Make(kUtf8, set);
    cvt->ArmBomCheck();
    KernelRun run = Kernel(*cvt, peer::Unhex("efbbbf41efbbbf42"));
    EXPECT_EQ("41", peer::Hex(run.out)) << set;
    EXPECT_EQ(1, run.error) << set;
    EXPECT_EQ(4u, run.consumed) << set;
  }
}

// Every cut of a text inside a multi-byte character is partial, converts
// what came before it, and is refused by the buffer operations.
TEST(SingleByte, TruncatedInputAtEveryEnd) {
  const std::string text = peer::Unhex("41c3a9e282ac");  // A, e-acute, euro
  const struct {
    size_t cut;
    int error;
    size_t consumed;
  } cuts[] = {{0, 0, 0}, {1, 0, 1}, {2, 2, 1}, {3, 0, 3},
              {4, 2, 3}, {5, 2, 3}, {6, 0, 6}};
  auto cvt = Make(kUtf8, 6);
  for (const auto& c : cuts) {
    // An exact copy, so that the sanitizer sees any read past the end.
    std::unique_ptr<char[]> head(new char[c.cut + 1]);
    std::memcpy(head.get(), text.data(), c.cut);
    const char* source = head.get();
    char out[16];
    char* target = out;
    cvt->ClearError();
    cvt->Convert(source, head.get() + c.cut, target, out + sizeof out);
    EXPECT_EQ(c.error, cvt->GetError()) << c.cut;
    EXPECT_EQ(c.consumed, size_t(source - head.get())) << c.cut;
    EXPECT_EQ(c.error != 0, Own(*cvt, text.substr(0, c.cut)) == "<null>")
        << c.cut;
  }
}

// The kernel fills the target exactly and stops without error when it is
// full; with some room but too little for the next character it reports a
// partial result.
TEST(SingleByte, TargetRoom) {
  auto toUtf8 = Make(6, kUtf8);
  const std::string euros = peer::Unhex("80802e");
  const struct {
    size_t room;
    const char* out;
    int error;
  } rooms[] = {{0, "", 0},
               {2, "", 2},
               {3, "e282ac", 0},
               {5, "e282ac", 2},
               {6, "e282ace282ac", 0},
               {7, "e282ace282ac2e", 0}};
  for (const auto& r : rooms) {
    KernelRun run = Kernel(*toUtf8, euros, r.room);
    EXPECT_EQ(r.out, peer::Hex(run.out)) << r.room;
    EXPECT_EQ(r.error, run.error) << r.room;
  }
  auto latin = Make(2, kUtf8);
  KernelRun run = Kernel(*latin, peer::Unhex("41e9"), 2);
  EXPECT_EQ("41", peer::Hex(run.out));
  EXPECT_EQ(2, run.error);
  auto fromUtf8 = Make(kUtf8, 6);
  run = Kernel(*fromUtf8, peer::Unhex("e282ace282ac"), 1);
  EXPECT_EQ("80", peer::Hex(run.out));
  EXPECT_EQ(0, run.error);
  EXPECT_EQ(3u, run.consumed);
}

TEST(SingleByte, BufferOperations) {
  auto cvt = Make(11, kUtf8);  // koi8-r
  // Cyrillic text grows to twice its length and more: retries must not lose it.
  std::string text(1000, char(0xC1));
  std::string out = Own(*cvt, text);
  ASSERT_EQ(2000u, out.size());
  EXPECT_EQ(peer::Unhex("d0b0"), out.substr(0, 2));
  auto back = cvt->MakeReverse();
  EXPECT_EQ(text, Own(*back, out));
  EXPECT_EQ("?a?",
            Replacing(*Make(kUtf8, 11), peer::Unhex("e282ac61f09f9880")));
  EXPECT_EQ("<null>", Own(*Make(kUtf8, 11), peer::Unhex("61e282ac")));
}

TEST(SingleByte, DuplicateAndReverseKeepThePage) {
  CharSetCvtSimpletoUTF8 greek(10);
  EXPECT_EQ(10, static_cast<CharSetCvtSimpletoUTF8&>(*greek.Duplicate())
                    .CodePageNumber());
  auto reverse = greek.MakeReverse();
  auto* writer = dynamic_cast<CharSetCvtUTF8toSimple*>(reverse.get());
  ASSERT_NE(nullptr, writer);
  EXPECT_EQ(10, writer->CodePageNumber());
  EXPECT_NE(nullptr, dynamic_cast<CharSetCvt8859_1toUTF8*>(
                         CharSetCvtUTF8to8859_1().MakeReverse().get()));
}

TEST(SingleByte, CountsLines) {
  for (CharSetId set : {2, 7}) {
    auto cvt = Make(set, kUtf8);
    Kernel(*cvt, "ab\ncd\n\xe9x");
    EXPECT_EQ(3, cvt->LineNumber()) << set;
    EXPECT_EQ(2, cvt->CharInLine()) << set;
    auto back = Make(kUtf8, set);
    Kernel(*back, "ab\n\xc3\xa9");
    EXPECT_EQ(2, back->LineNumber()) << set;
    EXPECT_EQ(1, back->CharInLine()) << set;
  }
}

TEST(SingleByte, GeneratedTableIsCurrent) {
  ExpectGeneratedFileCurrent("codepages.py", "codepages.cc");
}

// The factory's class for each single-byte and East Asian set, with the
// code page it passes; both directions.
TEST(MakeConverter, TableDrivenSets) {
  const struct {
    CharSetId set;
    int page;  // -1: not a code page
    const std::type_info& from;
    const std::type_info& to;
  } sets[] = {
      {2, -1, typeid(CharSetCvtUTF8to8859_1), typeid(CharSetCvt8859_1toUTF8)},
      {4, -1, typeid(CharSetCvtUTF8toShiftJis),
       typeid(CharSetCvtShiftJistoUTF8)},
      {5, -1, typeid(CharSetCvtUTF8toEUCJP), typeid(CharSetCvtEUCJPtoUTF8)},
      {6, 6, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {7, 0, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {8, 1, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {9, 2, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {10, 3, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {11, 4, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {12, 5, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {27, -1, typeid(CharSetCvtUTF8toCp949), typeid(CharSetCvtCp949toUTF8)},
      {28, -1, typeid(CharSetCvtUTF8toCp936), typeid(CharSetCvtCp936toUTF8)},
      {29, -1, typeid(CharSetCvtUTF8toCp950), typeid(CharSetCvtCp950toUTF8)},
      {30, 7, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {31, 8, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {32, 9, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {33, 11, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {34, 10, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {35, 12, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {36, 13, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
      {37, 14, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
  };
  for (const auto& s : sets) {
    auto from = Make(kUtf8, s.set);
    auto to = Make(s.set, kUtf8);
    ASSERT_TRUE(from && to) << s.set;
    EXPECT_EQ(s.from, typeid(*from)) << s.set;
    EXPECT_EQ(s.to, typeid(*to)) << s.set;
    if (s.page >= 0) {
      EXPECT_EQ(s.page,
                static_cast<CharSetCvtUTF8toSimple&>(*from).CodePageNumber());
      EXPECT_EQ(s.page,
                static_cast<CharSetCvtSimpletoUTF8&>(*to).CodePageNumber());
    }
    EXPECT_FALSE(Make(s.set, 2)) << "two sets other than UTF-8";
  }
}

}  // namespace
