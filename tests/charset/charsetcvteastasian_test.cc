#include "charset/charsetcvteastasian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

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
using cvttesting::Windowed;

const CharSetId kUtf8 = CharSetApi::kUtf8;

struct EastAsianSet {
  CharSetId id;
  const char* iconvName;
};
const EastAsianSet kSets[] = {
    {4, "CP932"}, {5, "EUC-JP-MS"}, {27, "CP949"}, {28, "CP936"}, {29, "CP950"},
};

// Every candidate code of a set: single bytes from 0x80, pairs of a lead
// from 0x81 and a trail from 0x40, and 8F triples for EUC-JP.
std::vector<std::string> Candidates(CharSetId set) {
  std::vector<std::string> codes;
  for (unsigned b = 0x80; b <= 0xFF; ++b)
    codes.push_back(std::string(1, char(b)));
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      codes.push_back(std::string{char(lead), char(trail)});
    }
  }
  if (set == 5) {
    for (unsigned row = 0xA1; row <= 0xFE; ++row) {
      for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
        codes.push_back(std::string{char(0x8F), char(row), char(cell)});
      }
    }
  }
  return codes;
}

// The Shift-JIS code of a JIS X 0208 code given as its EUC-JP bytes.
std::string EucToShiftJis(unsigned char high, unsigned char low) {
  unsigned j1 = high - 0x80, j2 = low - 0x80;
  unsigned s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
  unsigned s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
  return std::string{char(s1), char(s2)};
}

// iconv's code page 932 reading of every two-byte code of EUC-JP rows
// F9-FC, moved to its Shift-JIS code.
std::map<std::string, std::string> NecSelectedReadings() {
  std::vector<std::string> codes;
  std::string text;
  for (unsigned row = 0xF9; row <= 0xFC; ++row) {
    for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
      codes.push_back(std::string{char(row), char(cell)});
      text += EucToShiftJis(row, cell) + "\n";
    }
  }
  std::vector<std::string> lines = Lines(Iconv("CP932", "UTF-8", text));
  std::map<std::string, std::string> readings;
  for (size_t i = 0; i < codes.size() && i < lines.size(); ++i) {
    if (!lines[i].empty()) readings[codes[i]] = lines[i];
  }
  return readings;
}

// Where our reading of a code knowingly differs from iconv's, the expected
// UTF-8 (or "" when iconv's answer holds).
std::string KnownRead(CharSetId set, const std::string& code) {
  const unsigned char first = code[0];
  if (set == 4 && code.size() == 1 && (first == 0xA0 || first >= 0xFD)) {
    // Vendor single bytes of code page 932, which glibc does not read.
    return Utf8(first == 0xA0 ? 0xF8F0 : 0xF8F1 + (first - 0xFD));
  }
  if (set == 5 && code == "\x8E\xA0") return Utf8(0xF8F0);
  if (set == 5 && code == "\x8F\xA2\xB7") return "~";  // JIS X 0212 tilde
  if (set == 5 && code.size() == 2 && first >= 0xF9 && first <= 0xFC) {
    // Rows F9-FC hold the NEC-selected IBM extensions, as code page 932
    // rows ED-EE do; glibc's EUC-JP-MS reads them as user-defined.
    static const std::map<std::string, std::string> readings =
        NecSelectedReadings();
    auto it = readings.find(code);
    return it == readings.end() ? "" : it->second;
  }
  return "";
}

// Where our writing of a code point knowingly differs from iconv's.
std::string KnownWrite(CharSetId set, unsigned cp) {
  if (set == 4 && cp >= 0xF8F0 && cp <= 0xF8F3) {
    return std::string(1, char(cp == 0xF8F0 ? 0xA0 : 0xFD + (cp - 0xF8F1)));
  }
  if (set == 5 && cp == 0xF8F0) return "\x8E\xA0";
  if ((set == 4 || set == 5) && cp == 0x2014) return "?";  // glibc's best fit
  if (set == 5 && cp >= 0x80 && cp <= 0x9F) return "?";    // no C1 controls
  if (set == 29 && (cp == 0x80 || (cp >= 0xF6B1 && cp <= 0xF848))) {
    return "?";  // rows C6A1-C8FE are left to user-defined characters
  }
  const struct {
    unsigned cp;
    const char* code;
  } higher[] = {{0x2550, "\xF9\xF9"}, {0x255E, "\xF9\xE9"},
                {0x2561, "\xF9\xEB"}, {0x256A, "\xF9\xEA"},
                {0x256D, "\xF9\xFA"}, {0x256E, "\xF9\xFB"},
                {0x256F, "\xF9\xFD"}, {0x2570, "\xF9\xFC"}};
  for (const auto& h : higher) {
    if (set == 29 && cp == h.cp) return h.code;  // the higher of two codes
  }
  return "";
}

// glibc's EUC-JP-MS reads 80-8D and 90-A0 as C1 controls; ours does not.
bool IsEucC1(CharSetId set, const std::string& code) {
  const unsigned char first = code[0];
  return set == 5 && first >= 0x80 && first <= 0xA0 && first != 0x8E &&
         first != 0x8F;
}

// cp950 rows C6A1-C8FE are left to user-defined characters, which glibc
// reads as private-use code points.
bool IsCp950UserRow(CharSetId set, const std::string& code) {
  if (set != 29 || code.size() != 2) return false;
  const unsigned key = (unsigned char)code[0] << 8 | (unsigned char)code[1];
  return key >= 0xC6A1 && key <= 0xC8FE;
}

// Text of ASCII and C1 controls only: what iconv makes of a trail byte it
// reads by itself.
bool IsControlOrAscii(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = utf8[i];
    if (c < 0x80) continue;
    if (c != 0xC2 || i + 1 == utf8.size() ||
        (unsigned char)utf8[i + 1] > 0x9F) {
      return false;
    }
    ++i;
  }
  return true;
}

TEST(EastAsian, DecodingMatchesIconv) {
  for (const EastAsianSet& set : kSets) {
    auto cvt = Make(set.id, kUtf8);
    ASSERT_TRUE(cvt);
    std::vector<std::string> valid, ours;
    std::string invalidText;
    std::vector<std::string>
        invalidTails;  // our reading of all but the first byte
    for (const std::string& code : Candidates(set.id)) {
      cvt->ResetLineCount();
      KernelRun run = Kernel(*cvt, code);
      if (run.error == 0 && run.consumed == code.size() &&
          cvt->CharInLine() == 1) {
        valid.push_back(code);
        ours.push_back(run.out);
      } else if (run.error == 1 && run.consumed == 0 && code.size() > 1 &&
                 !IsEucC1(set.id, code) && !IsCp950UserRow(set.id, code) &&
                 !(set.id == 27 && code == "\xA2\xE8")) {  // glibc emits NULs
        invalidText += code + "\n";
        invalidTails.push_back(Kernel(*cvt, code.substr(1)).out);
      }
    }
    std::string text;
    for (const std::string& code : valid) text += code + "\n";
    std::vector<std::string> theirs =
        Lines(Iconv(set.iconvName, "UTF-8", text));
    ASSERT_EQ(valid.size(), theirs.size()) << set.iconvName;
    int mismatches = 0;
    for (size_t i = 0; i < valid.size(); ++i) {
      std::string known = KnownRead(set.id, valid[i]);
      std::string expected = known.empty() ? theirs[i] : known;
      if (ours[i] != expected && ++mismatches < 20) {
        ADD_FAILURE() << set.iconvName << " " << peer::Hex(valid[i]) << " ours "
                      << peer::Hex(ours[i]) << " expected "
                      << peer::Hex(expected);
      }
    }
    EXPECT_EQ(0, mismatches) << set.iconvName << " of " << valid.size();
    // What we refuse as a code of two or three bytes, iconv refuses too: it
    // gives nothing or U+FFFD, or drops the first byte and reads the rest.
    std::vector<std::string> refused =
        Lines(Iconv(set.iconvName, "UTF-8", invalidText));
    ASSERT_EQ(refused.size(), invalidTails.size()) << set.iconvName;
    int accepted = 0;
    for (size_t i = 0; i < refused.size(); ++i) {
      const std::string& line = refused[i];
      if (!line.empty() && line != invalidTails[i] && line != Utf8(0xFFFD) &&
          !IsControlOrAscii(line) && ++accepted < 20) {
        ADD_FAILURE() << set.iconvName << " reads " << peer::Hex(refused[i]);
      }
    }
    EXPECT_EQ(0, accepted) << set.iconvName;
  }
}

TEST(EastAsian, EncodingMatchesIconv) {
  std::string text;
  std::vector<unsigned> points;
  for (unsigned cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    points.push_back(cp);
    text += Utf8(cp) + "\n";
  }
  for (const EastAsianSet& set : kSets) {
    auto cvt = Make(kUtf8, set.id);
    ASSERT_TRUE(cvt);
    std::vector<std::string> ours = Lines(Replacing(*cvt, text));
    std::vector<std::string> theirs =
        Lines(Iconv("UTF-8", set.iconvName, text));
    ASSERT_EQ(points.size(), ours.size()) << set.iconvName;
    ASSERT_EQ(points.size(), theirs.size()) << set.iconvName;
    int mismatches = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      std::string expected = KnownWrite(set.id, points[i]);
      if (expected.empty()) expected = theirs[i].empty() ? "?" : theirs[i];
      if (ours[i] != expected && ++mismatches < 20) {
        ADD_FAILURE() << set.iconvName << " U+" << std::hex << points[i]
                      << " ours " << peer::Hex(ours[i]) << " expected "
                      << peer::Hex(expected);
      }
    }
    EXPECT_EQ(0, mismatches) << set.iconvName;
  }
}

TEST(EastAsian, KernelCases) {
  const KernelCase cases[] = {
      {4, kUtf8, "82a0", "e38182", 0, 2},  // Shift-JIS hiragana a
      {kUtf8, 4, "e38182", "82a0", 0, 3},
      {4, kUtf8, "5c", "5c", 0, 1},
      {kUtf8, 4, "c2a5", "5c", 0, 2},      // yen sign as JIS X 0201
      {4, kUtf8, "f040", "ee8080", 0, 2},  // user-defined area
      {kUtf8, 4, "ee9d97", "f9fc", 0, 3},  // U+E757
      {4, kUtf8, "f07f", "", 1, 0},        // 7F is no trail byte
      {4, kUtf8, "4182", "41", 2, 1},      // ends after a lead byte
      {4, kUtf8, "8540", "", 1, 0},        // no entry
      {4, kUtf8, "8100", "", 1, 0},        // a NUL is no trail byte
      {kUtf8, 4, "e285b0", "fa40", 0, 3},  // U+2170: IBM row wins over NEC
      {4, kUtf8, "a0fd", "efa3b0efa3b1", 0,
       2},  // vendor single bytes read back
      {kUtf8, 4, "efa3b0", "a0", 0, 3},
      {5, kUtf8, "8eb1", "efbdb1", 0, 2},  // EUC-JP half-width katakana
      {5, kUtf8, "a4a2", "e38182", 0, 2},
      {5, kUtf8, "8fb0a1", "e4b882", 0, 3},  // JIS X 0212
      {5, kUtf8, "f5a1", "ee8080", 0, 2},    // user-defined rows
      {5, kUtf8, "8ff5a1", "ee8eac", 0, 3},
      {kUtf8, 5, "ee8080", "f5a1", 0, 3},
      {kUtf8, 5, "ee8eac", "8ff5a1", 0, 3},
      {kUtf8, 5, "e285b0", "8ff3f3", 0, 3},  // U+2170: IBM extension
      {kUtf8, 5, "c2a6", "8fa2c3", 0, 2},    // broken bar
      {5, kUtf8, "8fa2c3", "efbfa4", 0, 3},
      {5, kUtf8, "a1c1", "efbd9e", 0, 2},  // wave dash as code page 932
      {kUtf8, 5, "e3809c", "a1c1", 0, 3},
      {5, kUtf8, "f9a1", "e7ba8a", 0, 2},    // NEC-selected IBM extension
      {kUtf8, 5, "e7ba8a", "8fd4e3", 0, 3},  // JIS X 0212 wins over F9-FC
      {5, kUtf8, "8ea0", "efa3b0", 0, 2},
      {kUtf8, 5, "efa3b0", "8ea0", 0, 3},  // and back the same way
      {kUtf8, 5, "efa3b1", "", 1, 0},      // no byte sequence for U+F8F1
      {5, kUtf8, "8efd", "", 1, 0},
      {5, kUtf8, "8e41", "", 1, 0},  // 8E takes katakana only
      {5, kUtf8, "8e0a", "", 1, 0},
      {5, kUtf8, "8f2243", "", 1, 0},  // 8F takes row bytes only
      {5, kUtf8, "8fa2", "", 2, 0},
      {5, kUtf8, "41a4", "41", 2, 1},
      {kUtf8, 5, "7e", "7e", 0, 1},
      {kUtf8, 5, "c2a5", "5c", 0, 2},
      {28, kUtf8, "80", "e282ac", 0, 1},  // cp936 euro sign
      {kUtf8, 28, "e282ac", "80", 0, 3},
      {27, kUtf8, "c9a1", "", 1, 0},  // C9 is no cp949 lead byte
      {27, kUtf8, "b0a1", "eab080", 0, 2},
      {29, kUtf8, "f9f9", "e29590", 0, 2},  // cp950 box drawing
      {kUtf8, 29, "e29590", "f9f9", 0, 3},
      {29, kUtf8, "a2a4", "e29590", 0, 2},  // the lower code reads too
      {kUtf8, 29, "e58d81", "a451", 0, 3},
      {29, kUtf8, "c6a1", "", 1, 0},  // user-defined rows
      {29, kUtf8, "c7", "", 1, 0},
      {29, kUtf8, "a4", "", 2, 0},
  };
  ExpectKernelCases(cases);
}

// Invalid UTF-8 and characters beyond the BMP stop every writer.
TEST(EastAsian, WritersRefuseWhatTheyCannotRepresent) {
  const struct {
    const char* inHex;
    int error;
  } inputs[] = {
      {"f09f9880", 1}, {"f09f98", 1}, {"c328", 1}, {"eda080", 1},
      {"e080af", 1},   {"80", 1},     {"c2", 2},   {"e381", 2},
  };
  for (CharSetId set : {4, 5, 27, 28, 29}) {
    auto cvt = Make(kUtf8, set);
    for (const auto& in : inputs) {
      KernelRun run = Kernel(*cvt, "A" + peer::Unhex(in.inHex));
      EXPECT_EQ("41", peer::Hex(run.out)) << set << " " << in.inHex;
      EXPECT_EQ(in.error, run.error) << set << " " << in.inHex;
      EXPECT_EQ(1u, run.consumed) << set << " " << in.inHex;
    }
  }
}

// glibc's verdict on each input of a prefix and one last byte, 00 to FF,
// for input lines of a set's name and the prefix in hex ("-" for none);
// one line of 256 digits per input line: 0 a character, 1 no character can
// start so (EILSEQ), 2 more bytes are wanted (EINVAL).
const char kLastByteScript[] = R"(
import ctypes, ctypes.util, errno, sys
libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
for line in sys.stdin.read().splitlines():
    name, prefix = line.split()
    prefix = b'' if prefix == '-' else bytes.fromhex(prefix)
    verdicts = ''
    for byte in range(0x100):
        cd = libc.iconv_open(b'UTF-8', name.encode())
        text = prefix + bytes([byte])
        source = ctypes.create_string_buffer(text, len(text))
        target = ctypes.create_string_buffer(16)
        sp = ctypes.c_void_p(ctypes.addressof(source))
        tp = ctypes.c_void_p(ctypes.addressof(target))
        sl, tl = ctypes.c_size_t(len(text)), ctypes.c_size_t(16)
        r = libc.iconv(cd, ctypes.byref(sp), ctypes.byref(sl),
                       ctypes.byref(tp), ctypes.byref(tl))
        e = ctypes.get_errno()
        libc.iconv_close(ctypes.c_void_p(cd))
        if r != ctypes.c_size_t(-1).value:
            verdicts += '0'
        else:
            verdicts += {errno.EILSEQ: '1', errno.EINVAL: '2'}.get(e, '?')
    print(verdicts)
)";

// Where our verdict on a lone last byte knowingly differs from glibc's.
int KnownLoneByte(CharSetId set, unsigned byte, int theirs) {
  // Vendor single bytes of code page 932, which glibc does not read.
  if (set == 4 && (byte == 0xA0 || byte >= 0xFD)) return 0;
  // Our EUC-JP has no code for 7F or the C1 controls, which glibc reads;
  // and glibc awaits a second byte after A0, then refuses every one.
  if (set == 5 && (byte == 0x7F || IsEucC1(set, std::string(1, char(byte)))))
    return 1;
  // cp950: 80 is no character of ours; C7 and C8 lead only the rows left
  // to user-defined characters.
  if (set == 29 && (byte == 0x80 || byte == 0xC7 || byte == 0xC8)) return 1;
  return theirs;
}

// A byte that no character starts with is invalid even as the last byte
// of the input; only a lead byte waits for more.
TEST(EastAsian, LoneLastByteAgreesWithIconv) {
  std::string inputs;
  for (const EastAsianSet& set : kSets)
    inputs += std::string(set.iconvName) + " -\n";
  const std::vector<std::string> theirs = peer::Python(kLastByteScript, inputs);
  ASSERT_EQ(std::size(kSets), theirs.size());
  for (size_t i = 0; i < std::size(kSets); ++i) {
    const EastAsianSet& set = kSets[i];
    auto cvt = Make(set.id, kUtf8);
    ASSERT_EQ(0x100u, theirs[i].size()) << set.iconvName;
    for (unsigned byte = 0x7F; byte <= 0xFF; ++byte) {
      const int iconv = theirs[i][byte] - '0';
      KernelRun run = Kernel(*cvt, std::string{'A', char(byte)});
      EXPECT_EQ(KnownLoneByte(set.id, byte, iconv), run.error)
          << set.iconvName << " " << std::hex << byte << " iconv " << iconv;
      EXPECT_EQ(run.error == 0 ? 2u : 1u, run.consumed)
          << set.iconvName << " " << std::hex << byte;
    }
  }
}

// EUC-JP 8F and one more byte at the end of the input: only a byte that a
// three-byte character can go on with (A1-FE) waits for the third; any
// other is refused at once, as glibc refuses 8F 00 to 8F A0. glibc also
// awaits a third byte after 8F FF, then refuses every one.
TEST(EastAsian, EucJpThreeByteLeadWithOneMoreByteAgreesWithIconv) {
  const std::vector<std::string> theirs =
      peer::Python(kLastByteScript, "EUC-JP-MS 8f\n");
  ASSERT_EQ(1u, theirs.size());
  ASSERT_EQ(0x100u, theirs[0].size());
  auto cvt = Make(5, kUtf8);
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const int iconv = byte == 0xFF ? 1 : theirs[0][byte] - '0';
    KernelRun run = Kernel(*cvt, std::string{'A', char(0x8F), char(byte)});
    EXPECT_EQ(iconv, run.error) << std::hex << byte;
    EXPECT_EQ(1u, run.consumed) << std::hex << byte;
  }
}

// A text cut at every byte: the readers stop at the cut character with a
// partial result and never read past the cut.
TEST(EastAsian, TruncatedInputAtEveryEnd) {
  const struct {
    CharSetId set;
    const char* hex;
  } texts[] = {
      {4, "4182a0f040"}, {5, "418eb1a4a28fb0a1"}, {27, "41b0a1"},
      {28, "41b0a1"},    {29, "41a451"},          {kUtf8, "41e38182c3a9"},
  };
  for (const auto& t : texts) {
    const std::string text = peer::Unhex(t.hex);
    auto cvt = t.set == kUtf8 ? Make(kUtf8, 5) : Make(t.set, kUtf8);
    size_t wholeEnd = 0;  // the end of the last whole character seen
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::unique_ptr<char[]> head(new char[cut + 1]);
      std::memcpy(head.get(), text.data(), cut);
      const char* source = head.get();
      char out[32];
      char* target = out;
      cvt->ClearError();
      cvt->Convert(source, head.get() + cut, target, out + sizeof out);
      const size_t consumed = source - head.get();
      if (cvt->GetError() == 0) {
        EXPECT_EQ(cut, consumed) << t.hex << " cut " << cut;
        wholeEnd = cut;
      } else {
        EXPECT_EQ(CharSetCvt::kPartial, cvt->GetError())
            << t.hex << " cut " << cut;
        EXPECT_EQ(wholeEnd, consumed) << t.hex << " cut " << cut;
        EXPECT_EQ("<null>", Own(*cvt, text.substr(0, cut)))
            << t.hex << " cut " << cut;
      }
    }
    EXPECT_EQ(text.size(), wholeEnd) << t.hex;
  }
}

TEST(EastAsian, TargetRoom) {
  // Reading: a character that does not fit stops with a partial result,
  // unless the target is exactly full.
  auto reader = Make(4, kUtf8);
  const std::string text = peer::Unhex("82a082a0");
  const struct {
    size_t room;
    const char* out;
    int error;
  } reads[] = {{0, "", 0},
               {2, "", 2},
               {3, "e38182", 0},
               {4, "e38182", 2},
               {6, "e38182e38182", 0}};
  for (const auto& r : reads) {
    KernelRun run = Kernel(*reader, text, r.room);
    EXPECT_EQ(r.out, peer::Hex(run.out)) << r.room;
    EXPECT_EQ(r.error, run.error) << r.room;
  }
  // Writing: a two-byte code asks for three bytes of room, a three-byte
  // one for four.
  const struct {
    CharSetId set;
    const char* in;
    size_t room;
    const char* out;
    int error;
  } writes[] = {{4, "e38182", 2, "", 2},      {4, "e38182", 3, "82a0", 0},
                {5, "e4b882", 3, "", 2},      {5, "e4b882", 4, "8fb0a1", 0},
                {27, "41eab080", 2, "41", 2}, {4, "41", 1, "41", 0}};
  for (const auto& w : writes) {
    auto writer = Make(kUtf8, w.set);
    KernelRun run = Kernel(*writer, peer::Unhex(w.in), w.room);
    EXPECT_EQ(w.out, peer::Hex(run.out)) << w.set << " " << w.room;
    EXPECT_EQ(w.error, run.error) << w.set << " " << w.room;
  }
}

TEST(EastAsian, ArmedWritersDropOnlyALeadingMark) {
  for (CharSetId set : {4, 5, 27, 28, 29}) {
    auto cvt = Make(kUtf8, set);
    cvt->ArmBomCheck();
    KernelRun run = Kernel(*cvt, peer::Unhex("efbbbf41efbbbf"));
    EXPECT_EQ("41", peer::Hex(run.out)) << set;
    EXPECT_EQ(1, run.error) << set;
    EXPECT_EQ(4u, run.consumed) << set;
  }
}

TEST(EastAsian, ReplacingStepsOverWholeCharacters) {
  // An unknown two-byte code becomes one '?', and its trail byte is not
  // read as a character of its own.
  EXPECT_EQ("?A", Replacing(*Make(4, kUtf8), peer::Unhex("854041")));
  EXPECT_EQ("?A", Replacing(*Make(5, kUtf8), peer::Unhex("a9a141")));
  EXPECT_EQ("?" + peer::Unhex("eab080"),
            Replacing(*Make(27, kUtf8), peer::Unhex("c9b0a1")));
  EXPECT_EQ("?A", Replacing(*Make(29, kUtf8), peer::Unhex("c6a141")));
  EXPECT_EQ("?" + peer::Unhex("82a0"),
            Replacing(*Make(kUtf8, 4), peer::Unhex("f09f9880e38182")));
}

TEST(EastAsian, CountsLines) {
  for (CharSetId set : {4, 5, 27, 28, 29}) {
    auto reader = Make(set, kUtf8);
    Kernel(*reader, "a\nbc\nd");
    EXPECT_EQ(3, reader->LineNumber()) << set;
    EXPECT_EQ(1, reader->CharInLine()) << set;
    auto writer = Make(kUtf8, set);
    Kernel(*writer, "a\n\xe4\xb8\x80x");
    EXPECT_EQ(2, writer->LineNumber()) << set;
    EXPECT_EQ(2, writer->CharInLine()) << set;
  }
}

TEST(EastAsian, DuplicateAndReverse) {
  for (CharSetId set : {4, 5, 27, 28, 29}) {
    auto reader = Make(set, kUtf8);
    auto writer = reader->MakeReverse();
    // The reverse writes what the reader reads; the duplicate reads alike.
    EXPECT_EQ(peer::Hex(Own(*writer, Own(*reader, "ab"))), "6162");
    auto copy = reader->Duplicate();
    EXPECT_EQ(typeid(*reader), typeid(*copy)) << set;
    EXPECT_EQ(typeid(*Make(kUtf8, set)), typeid(*writer)) << set;
    EXPECT_EQ(typeid(*reader), typeid(*writer->MakeReverse())) << set;
  }
}

TEST(EastAsian, Dumps) {
  const struct {
    CharSetId from, to;
    int a, b, c;
    const char* mapping;
    const char* roundTrip;
  } dumps[] = {
      {4, kUtf8, 0x82a0, 0x3042, 0x82a0, "82a0 -> U+3042\n",
       "82a0 -> U+3042 -> 82a0\n"},
      {kUtf8, 29, 0x2550, 0xf9f9, 0xfffe, "U+2550 -> f9f9\n",
       "U+2550 -> f9f9 -> unknown\n"},
      {5, kUtf8, 0x3021, 0x4e02, 0xfffe, "8fb0a1 -> U+4e02\n",
       "8fb0a1 -> U+4e02 -> unknown\n"},
      {5, kUtf8, 0xb1, 0xff71, 0xb1, "  8eb1 -> U+ff71\n",
       "  8eb1 -> U+ff71 ->   8eb1\n"},
      {kUtf8, 5, 0x3042, 0xa4a2, 0x3042, "U+3042 ->   a4a2\n",
       "U+3042 ->   a4a2 -> U+3042\n"},
  };
  for (const auto& d : dumps) {
    auto cvt = Make(d.from, d.to);
    testing::internal::CaptureStdout();
    cvt->DumpMapping(d.a, d.b);
    cvt->DumpRoundTrip(d.a, d.b, d.c);
    EXPECT_EQ(std::string(d.mapping) + d.roundTrip,
              testing::internal::GetCapturedStdout());
  }
}

// Japanese-heavy texts, built from characters whose codes iconv gives
// one per line, so that the expected conversion of any text (and of any
// prefix) is known: whole, through small targets that end inside every
// character, and stopped by a bad code or a cut at a random place.
TEST(EastAsian, JapaneseTextMatchesIconvWholeAndStoppedAnywhere) {
  const unsigned common[] = {0x3042, 0x3093, 0x30AB, 0x30F3, 0x65E5, 0x672C,
                             0x8A9E, 0x6F22, 0x3001, 0x3002, 0x300C, 0x300D,
                             0xFF76, 0xFF9D, 0xFF61, 0xFF9F, 0x00A7, 0x00D7,
                             0x2170, 0xE000, 0xE757, 0xFF5E};
  const struct {
    CharSetId set;
    const char* iconvName;
    std::vector<unsigned> only;  // characters beyond the common ones
    const char* badCode;         // a code the reader refuses
  } sets[] = {{4, "CP932", {0x2252}, "\x85\x40"},
              {5, "EUC-JP-MS", {0x4E02, 0x9ED1, 0xE3AC}, "\xA9\xA1"}};
  std::mt19937 random(31);
  for (const auto& set : sets) {
    // ASCII first, then the characters iconv is asked about.
    std::vector<std::string> utf8 = {"a", "1", " ", "\n"};
    std::vector<std::string> coded = utf8;
    std::string oneALine;
    for (unsigned cp : common) utf8.push_back(Utf8(cp));
    for (unsigned cp : set.only) utf8.push_back(Utf8(cp));
    for (size_t i = coded.size(); i < utf8.size(); ++i) {
      oneALine += utf8[i] + "\n";
    }
    for (const std::string& line :
         Lines(Iconv("UTF-8", set.iconvName, oneALine))) {
      ASSERT_FALSE(line.empty()) << set.iconvName;
      coded.push_back(line);
    }
    ASSERT_EQ(utf8.size(), coded.size()) << set.iconvName;
    auto writer = Make(kUtf8, set.set);
    auto reader = Make(set.set, kUtf8);
    for (int round = 0; round < 40; ++round) {
      std::string text, encoded;
      std::vector<size_t> textEnds{0}, encodedEnds{0};
      const size_t length = random() % 400;
      for (size_t i = 0; i < length; ++i) {
        // Mostly Japanese: ASCII one time in eight.
        size_t pick =
            random() % 8 == 0 ? random() % 4 : 4 + random() % (utf8.size() - 4);
        text += utf8[pick];
        encoded += coded[pick];
        textEnds.push_back(text.size());
        encodedEnds.push_back(encoded.size());
      }
      writer->ResetLineCount();
      reader->ResetLineCount();
      KernelRun written = Kernel(*writer, text, 4 * text.size() + 4);
      EXPECT_EQ(peer::Hex(encoded), peer::Hex(written.out)) << set.iconvName;
      EXPECT_EQ(0, written.error) << set.iconvName;
      KernelRun read = Kernel(*reader, encoded, 4 * encoded.size() + 4);
      EXPECT_EQ(peer::Hex(text), peer::Hex(read.out)) << set.iconvName;
      EXPECT_EQ(0, read.error) << set.iconvName;
      const size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
      EXPECT_EQ(int(lines), reader->LineNumber()) << set.iconvName;
      EXPECT_EQ(int(lines), writer->LineNumber()) << set.iconvName;
      const size_t lastLine =
          std::find(textEnds.rbegin(), textEnds.rend(), text.rfind('\n') + 1) -
          textEnds.rbegin();
      EXPECT_EQ(int(lastLine), reader->CharInLine()) << set.iconvName;
      EXPECT_EQ(int(lastLine), writer->CharInLine()) << set.iconvName;
      const size_t window = 4 + random() % 5;  // a code takes up to 4
      EXPECT_EQ(peer::Hex(encoded), peer::Hex(Windowed(*writer, text, window)))
          << set.iconvName << " window " << window;
      EXPECT_EQ(peer::Hex(text), peer::Hex(Windowed(*reader, encoded, window)))
          << set.iconvName << " window " << window;

      // A bad character after a random whole one, or a text cut inside
      // its last character: the kernel stops there with what came before.
      const size_t at = random() % (length + 1);
      const bool cut = random() % 2 == 0;
      // Beyond the BMP, an overlong U+00A5 (which has a code), a
      // surrogate, a lone continuation byte.
      const char* const refused[] = {"\xF0\x9F\x98\x80", "\xE0\x82\xA5",
                                     "\xC1\xA5", "\xED\xA0\x80", "\xA5"};
      const std::string badUtf8 = cut ? std::string("\xE6\x97")
                                      : refused[random() % std::size(refused)];
      KernelRun stopped = Kernel(*writer,
                                 text.substr(0, textEnds[at]) + badUtf8 +
                                     (cut ? "" : text.substr(textEnds[at])),
                                 4 * text.size() + 16);
      EXPECT_EQ(peer::Hex(encoded.substr(0, encodedEnds[at])),
                peer::Hex(stopped.out))
          << set.iconvName << " at " << at;
      EXPECT_EQ(textEnds[at], stopped.consumed) << set.iconvName;
      EXPECT_EQ(cut ? 2 : 1, stopped.error) << set.iconvName;
      const std::string badCode = cut ? encoded.substr(0, encodedEnds[at]) +
                                            std::string(1, set.badCode[0])
                                      : encoded.substr(0, encodedEnds[at]) +
                                            set.badCode +
                                            encoded.substr(encodedEnds[at]);
      stopped = Kernel(*reader, badCode, 4 * badCode.size() + 16);
      EXPECT_EQ(peer::Hex(text.substr(0, textEnds[at])), peer::Hex(stopped.out))
          << set.iconvName << " at " << at;
      EXPECT_EQ(encodedEnds[at], stopped.consumed) << set.iconvName;
      EXPECT_EQ(cut ? 2 : 1, stopped.error) << set.iconvName;
    }
  }
}

TEST(EastAsian, GeneratedTablesAreCurrent) {
  ExpectGeneratedFileCurrent("eastasiantables.py", "eastasiantables.cc");
}

}  // namespace
