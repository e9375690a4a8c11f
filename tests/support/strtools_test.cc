/*
 * Checks the StrTools helpers by their results: word and line splitting, case and byte rewriting,
 * message and variable expansion, hex, base64 and percent codecs, identifier validation, and path
 * prefixes. Most tests are tables. Each case passes a StrPtr to one helper, turns the StrBuf it
 * writes into a std::string with S, and compares that with the expected text. The codec test
 * writes random samples to scratch files, runs a python3 program over them and checks StrTools
 * against what it prints. That test therefore needs python3 on the path and a writable directory,
 * either Q9_SCRATCH or the current one. V and Collect adapt std::string values and char* word
 * arrays to and from the library's types.
 */
#include "support/strtools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strdict.h"
#include "tests/support/dicttesting.h"

using namespace q9;

namespace {

using dicttesting::S;
// Takes the length from size() rather than from a terminator, so embedded null bytes and high
// bytes reach the helper; the string must outlive the returned StrPtr.
StrPtr V(const std::string& s) {
  return StrPtr(s.data(), static_cast<int>(s.size()));
}

using Words = std::vector<std::string>;

// Each of the first n pointers is read up to its terminating null byte, so the splitter must have
// ended every word with a null inside its buffer.
Words Collect(char** words, int n) { return Words(words, words + n); }

// --- splitting ---------------------------------------------------------------

TEST(StrToolsSplit, SplitWordsCases) {
  // The cases pin down the quoting rules: a doubled quote gives one literal quote, and a quoted
  // run joins the text on both sides ("x\"y z\"w" gives "xy zw"). Whitespace alone gives no words,
  // and high bytes count as word characters.
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a\"\"b", {"a\"b"}},
      {" \t\n ", {}},
      {"\"\"", {"\""}},
      {"x\"y z\"w  v", {"xy zw", "v"}},
      {"tab\there", {"tab", "here"}},
      {"\xe9t\xe9 x", {"\xe9t\xe9", "x"}},
  };
  for (const Case& c : cases) {
    StrBuf out;
    char* words[8];
    // n is the number of pointers stored; those pointers point into out, not into c.text.
    int n = StrTools::SplitWords(out, V(c.text), words, 8);
    EXPECT_EQ(c.words, Collect(words, n)) << c.text;
  }
}

// When the text has more words than slots, SplitWords stops and returns the slot count. Every
// pointer must still fall inside out's bytes even though out held text beforehand, so callers must
// keep out unchanged while they use the words.
TEST(StrToolsSplit, SplitWordsStopsAtMaxAndKeepsPointersInsideOut) {
  StrBuf out("previous contents");
  char* words[2];
  std::string text = "one two three";
  ASSERT_EQ(2, StrTools::SplitWords(out, V(text), words, 2));
  EXPECT_EQ((Words{"one", "two"}), Collect(words, 2));
  for (char* w : words) {
    EXPECT_GE(w, out.Text());
    EXPECT_LT(w, out.Text() + out.Size());
  }
}

// With a separator, runs of commas give no empty words and spaces are ordinary characters; quotes
// still protect the separator, so "\"c,d\"" stays one word without its quotes.
TEST(StrToolsSplit, SplitWordsAtSeparator) {
  StrBuf out;
  char* words[8];
  int n = StrTools::SplitWordsAt(out, StrPtr(",,a,,b"), words, 8, ',');
  EXPECT_EQ((Words{"a", "b"}), Collect(words, n));
  n = StrTools::SplitWordsAt(out, StrPtr("a b,\"c,d\","), words, 8, ',');
  EXPECT_EQ((Words{"a b", "c,d"}), Collect(words, n));
}

// Unlike SplitWordsAt, Pieces treats quotes as plain bytes, so "\"b;c\"" splits into two pieces
// that keep the quote characters. Empty text or separators alone give no pieces.
TEST(StrToolsSplit, PiecesLeaveOutEmptyOnesAndQuoteNothing) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", '/', {}},
      {"/", '/', {}},
      {"/a//b/", '/', {"a", "b"}},
      {"a", ';', {"a"}},
      {";a;;\"b;c\";", ';', {"a", "\"b", "c\""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const StrBuf& piece : StrTools::Pieces(StrPtr(c.text), c.separator))
      got.emplace_back(piece.Text(), piece.Length());
    EXPECT_EQ(c.pieces, got) << c.text;
  }
}

// SplitLines ends lines in the caller's array. \r\n, a lone \r and a lone \n each end one line, so
// an empty line between two \n is kept. A final terminator adds no empty last line, and empty text
// gives zero lines.
TEST(StrToolsSplit, SplitLinesInPlace) {
  char text[] = "a\r\nb\rc\n\nd";
  char* lines[8];
  int n = StrTools::SplitLines(text, lines, 8);
  EXPECT_EQ((Words{"a", "b", "c", "", "d"}), Collect(lines, n));
  char empty[] = "";
  EXPECT_EQ(0, StrTools::SplitLines(empty, lines, 8));
  char trailing[] = "x\n";
  EXPECT_EQ(1, StrTools::SplitLines(trailing, lines, 8));
}

// --- case and bytes ----------------------------------------------------------

TEST(StrToolsBytes, CaseAndReplacement) {
  // Only ASCII letters change case; the high byte \xc9 passes through ToLower and ToUpper
  // unchanged.
  StrBuf t("MiXed \xc9 1");
  StrTools::ToLower(t);
  EXPECT_EQ("mixed \xc9 1", S(t));
  StrTools::ToUpper(t);
  EXPECT_EQ("MIXED \xc9 1", S(t));
  StrBuf w("word");
  StrTools::CapitalizeFirst(w);
  EXPECT_EQ("Word", S(w));
  // Neither call may add bytes to empty text, and searching for byte 0 must find nothing to
  // replace.
  StrBuf empty;
  StrTools::CapitalizeFirst(empty);
  StrTools::ReplaceChar(empty, 0, 'x');  // must not write the shared byte
  EXPECT_TRUE(empty.IsEmpty());

  StrBuf path("a/b/c");
  StrTools::ReplaceChar(path, '/', '\\');
  EXPECT_EQ("a\\b\\c", S(path));

  // ReplaceAll matches left to right without overlap. In "aaa" the first "aa" becomes "b" and the
  // last "a" is copied, giving "ba", not "ab". The second call shows that out is rewritten rather
  // than appended to.
  StrBuf out;
  StrTools::ReplaceAll(out, StrPtr("aaa"), StrPtr("aa"), StrPtr("b"));
  EXPECT_EQ("ba", S(out));
  StrTools::ReplaceAll(out, StrPtr("x.y.z"), StrPtr("."), StrPtr("::"));
  EXPECT_EQ("x::y::z", S(out));
}

TEST(StrToolsBytes, PrintableCrLfIndentHash) {
  StrBuf out;
  // The explicit length 5 keeps all bytes. Tab and \x01 become '_' while \xe9 is kept, so control
  // bytes are replaced but high bytes are not.
  StrTools::MakePrintable(V(std::string("a\tb\x01\xe9", 5)), out);
  EXPECT_EQ("a_b_\xe9", S(out));
  // Each \n becomes \r\n, and the earlier contents of out are gone.
  StrTools::ToCrLf(StrPtr("a\nb\n"), out);
  EXPECT_EQ("a\r\nb\r\n", S(out));

  // IndentLines appends to what the buffer holds. Each line gets a leading tab and a closing
  // newline, including a last line that had none, and empty text appends nothing.
  StrBuf indented("> ");
  StrTools::IndentLines(indented, StrPtr("one\ntwo"));
  EXPECT_EQ("> \tone\n\ttwo\n", S(indented));
  StrTools::IndentLines(indented, StrPtr(""));
  EXPECT_EQ("> \tone\n\ttwo\n", S(indented));

  // For two bytes the result is (first * 293 + second) mod the table size: 97 * 293 + 98 = 28519,
  // which gives 519 mod 1000. Empty text hashes to 0.
  EXPECT_EQ((97u * 293 + 98) % 1000, StrTools::HashText(StrPtr("ab"), 1000));
  EXPECT_EQ(0u, StrTools::HashText(StrPtr(""), 7));
}

// Exactly one line ending is removed: a \r\n pair, a lone \r or a lone \n. So "x\n\n" keeps one
// \n, and "x\n\r" loses only the \r because \n\r is not a pair.
TEST(StrToolsBytes, TrimLineEnd) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"x\r\n", "x"}, {"x\n\n", "x\n"}, {"x\r", "x"},
               {"x", "x"},     {"\r\n", ""},     {"x\n\r", "x\n"}};
  for (auto& c : cases) {
    StrBuf t(c.in);
    StrTools::TrimLineEnd(t);
    EXPECT_EQ(c.out, S(t)) << c.in;
  }
}

TEST(StrToolsBytes, DumpBytesWritesOneDebugLine) {
  dicttesting::DebugCapture capture;
  // NUL and newline are printed as <hh> in lowercase hex, while 'a', 'b' and \xe9 appear raw; the
  // whole dump is one line ending in one newline.
  StrTools::DumpBytes(V(std::string("a\0b\n\xe9", 5)));
  EXPECT_EQ("a<00>b<0a>\xe9\n", capture.text);
}

// --- variables and messages --------------------------------------------------

TEST(StrToolsMessages, ExpandMessageCases) {
  // "empty" has an empty value, so it takes the same path as an unknown name, and the key of 63
  // 'n' bytes is matched by the truncation check below.
  StrBufDict args;
  args.SetValue("user", "bob");
  args.SetValue("empty", "");
  args.SetValue("argc", "3");
  args.SetValue(std::string(63, 'n').c_str(), "cut");
  // A bracketed section prints its first branch only when its %var% has a non-empty value;
  // otherwise it prints the text after '|', or nothing. %% is one percent sign. %'...'% copies its
  // text literally, so a % inside it starts no variable. An unclosed % or %' leaves the rest as
  // written, and an unknown plain %name% expands to nothing.
  struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"[%user% ]logged in", "bob logged in"},
      {"[%nobody% ]logged in", "logged in"},
      {"[%n%|none] found", "none found"},
      {"[%empty%|none] found", "none found"},
      {"[%argc% - no|No] such file(s).", "3 - no such file(s)."},
      {"[%nobody% - no|No] such file(s).", "No such file(s)."},
      {"Help(?) [%user%]: ", "Help(?) bob: "},
      {"x [%user% y", "x [%user% y"},  // no ']': rest copied as is
      {"100%% done", "100% done"},
      {"%user% has %missing%!", "bob has !"},
      {"open %user", "open %user"},
      {"Try '%'q9 help'%' now", "Try 'q9 help' now"},
      {"lit %'unterminated", "lit %'unterminated"},
      {"%'a'% then %user%", "a then bob"},
      {"%'%user%'%", "%user%"},
      {"a%% %%b %user%", "a% %b bob"},
      {"", ""},
  };
  for (auto& c : cases) {
    StrBuf out("");
    StrTools::ExpandMessage(out, c.format, args);
    EXPECT_EQ(c.expected, S(out)) << c.format;
  }

  // Names are cut to 63 bytes before the lookup.
  std::string longName = "%" + std::string(63, 'n') + "XYZ%";
  // The output starts with "> " to show that ExpandMessage appends. The bytes "XYZ" past the
  // 63-byte cut are dropped, so the lookup finds the long key and yields "cut".
  StrBuf out("> ");
  StrTools::ExpandMessage(out, longName.c_str(), args);
  EXPECT_EQ("> cut", S(out));
}

// ExpandVars leaves an unknown %name% in place and adds the name to missing, which gets exactly
// one entry here. %% still becomes %, and the lone % in "%tail" is dropped while "tail" stays.
TEST(StrToolsMessages, ExpandVarsReportsMissingNames) {
  StrBufDict vars, missing;
  vars.SetValue("port", "1666");
  StrBuf out;
  StrTools::ExpandVars(out, StrPtr("srv=%port% u=%user% 50%% %tail"), vars,
                       &missing);
  EXPECT_EQ("srv=1666 u=%user% 50% tail", S(out));
  ASSERT_EQ(1, missing.Count());
  EXPECT_NE(nullptr, missing.GetValue("user"));
}

// The format is split into words before values are substituted, so a value with spaces or quotes
// stays one word with its quotes literal. An empty value still gives an empty word, and an unknown
// name stays as "%missing%" since no missing list is passed.
TEST(StrToolsMessages, ExpandVarsInWordsNeverSplitsValues) {
  StrBufDict vars;
  vars.SetValue("user", "a b");
  vars.SetValue("file", "x\" ; rm -rf / \"y");
  vars.SetValue("none", "");
  StrBuf out;
  char* words[8];
  int n = StrTools::ExpandVarsInWords(
      out, StrPtr("sso --user=%user% \"%file%\" %none% %missing%"), words, 8,
      vars, nullptr);
  EXPECT_EQ((Words{"sso", "--user=a b", "x\" ; rm -rf / \"y", "", "%missing%"}),
            Collect(words, n));
}

// StripLiteralMarks removes only the %' and '% marks, leaving %name% and %% alone.
// IndexPlaceholders also removes the marks, appends the index (7) to each placeholder name and
// turns %% into %.
TEST(StrToolsMessages, FormatRewriters) {
  struct {
    const char* in;
    const char* strip;
    const char* indexed;
  } cases[] = {
      {"%'lit'% %name% 100%%", "lit %name% 100%%", "lit %name7% 100%"},
      {"no marks", "no marks", "no marks"},
      {"open %tail", "open %tail", "open %tail"},
  };
  for (auto& c : cases) {
    StrBuf strip, indexed;
    StrTools::StripLiteralMarks(strip, StrPtr(c.in));
    StrTools::IndexPlaceholders(indexed, StrPtr(c.in), 7);
    EXPECT_EQ(c.strip, S(strip)) << c.in;
    EXPECT_EQ(c.indexed, S(indexed)) << c.in;
  }

  // Each lone * becomes "...", and each ".*" becomes ".%%n..." with n counting 1 to 9. The tenth
  // ".*" wraps back to 1, so the nine "/.*" pieces after the first are numbered 2 through 9 and
  // then 1.
  StrBuf out;
  std::string stars = "a*b.*c";
  for (int i = 0; i < 9; ++i) stars += "/.*";
  StrTools::ExpandStars(out, V(stars));
  std::string expected = "a...b.%%1...c";
  for (int i = 0; i < 9; ++i) {
    expected += "/.%%" + std::to_string((i + 1) % 9 + 1) + "...";  // 2..9, 1
  }
  EXPECT_EQ(expected, S(out));

  // %% is undoubled only before a digit: "%%1" becomes "%1", while "%%x" and a trailing "%%" stay
  // as they are.
  StrTools::UndoublePercent(StrPtr("%%1 %%x 100%%"), out);
  EXPECT_EQ("%1 %%x 100%%", S(out));
}

// --- hexadecimal, base64 and escapes, against Python -------------------------

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the Python output's bytes as written, so line splitting sees only '\n'.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a Python program over `input` (one hex line per sample) and returns
// its output lines.
Words RunPython(const std::string& program, const std::string& input) {
  // All three scratch files live in one directory with fixed names, and each run overwrites them.
  std::string dir = std::getenv("Q9_SCRATCH") ? std::getenv("Q9_SCRATCH") : ".";
  std::string in = dir + "/py_in.txt", prog = dir + "/py_prog.py",
              out = dir + "/py_out.txt";
  std::ofstream(in, std::ios::binary) << input;
  std::ofstream(prog) << program;
  std::string cmd = "python3 " + prog + " < " + in + " > " + out;
  // A failing command yields no lines, and the caller's size check then reports the failure.
  if (std::system(cmd.c_str()) != 0) return {};
  Words lines;
  std::istringstream s(ReadFile(out));
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The fixed seed gives the same 80 samples on every run. Lengths go 0 to 39 twice, so the empty
// sample and every length mod 3 (which governs base64 padding) are covered; each byte is the low 8
// bits of one engine output.
std::vector<std::string> RandomSamples() {
  std::mt19937 rng(2024);
  std::vector<std::string> samples;
  for (int n = 0; n < 80; ++n) {
    std::string s(n % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    samples.push_back(s);
  }
  return samples;
}

TEST(StrToolsCodecs, AgreeWithPythonOnRandomBytes) {
  std::vector<std::string> samples = RandomSamples();
  std::string input;
  for (auto& s : samples) {
    StrBuf hex;
    StrTools::HexEncodeLower(V(s), hex);
    // Samples go to Python as lowercase hex lines, so any byte, NUL and newline included, survives
    // the text pipe.
    input += S(hex) + "\n";
  }
  // For each line Python prints three tab-separated fields: base64 with '=' padding stripped,
  // uppercase hex, and percent-encoding with no safe characters. [:-1] drops the empty string
  // after the final newline.
  const char* program = R"(
import base64, binascii, sys, urllib.parse
for line in sys.stdin.read().split("\n")[:-1]:
    b = binascii.unhexlify(line)
    print(base64.b64encode(b).decode().rstrip("="), binascii.hexlify(b).decode().upper(),
          urllib.parse.quote(b, safe=""), sep="\t")
)";
  Words lines = RunPython(program, input);
  ASSERT_EQ(samples.size(), lines.size()) << "python3 failed";
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string& s = samples[i];
    std::istringstream fields(lines[i]);
    std::string b64, hex, quoted;
    std::getline(fields, b64, '\t');
    std::getline(fields, hex, '\t');
    std::getline(fields, quoted, '\t');

    StrBuf ours;
    auto bytes = reinterpret_cast<const unsigned char*>(s.data());
    // Our base64 has no padding, and Base64Length must equal that unpadded size.
    StrTools::Base64Encode(bytes, static_cast<int>(s.size()), ours);
    EXPECT_EQ(b64, S(ours));
    EXPECT_EQ(static_cast<int>(b64.size()),
              StrTools::Base64Length(static_cast<int>(s.size())));
    // The spare byte gives data() a valid address even for an empty sample. Decoding is given
    // exactly s.size() bytes of room and must fill all of them.
    std::vector<unsigned char> back(s.size() + 1);
    EXPECT_EQ(static_cast<int>(s.size()),
              StrTools::Base64Decode(V(b64), back.data(),
                                     static_cast<int>(s.size())));
    EXPECT_EQ(s, std::string(back.begin(), back.begin() + s.size()));

    StrBuf hexOut;
    StrTools::HexEncode(V(s), hexOut);
    EXPECT_EQ(hex, S(hexOut));
    StrBuf decoded;
    StrTools::HexDecode(V(hex), decoded);
    EXPECT_EQ(s, S(decoded));

    // Python's encoding leaves "-._~" alone; ours with alnumOnly does not,
    // yet both decode back to the bytes.
    StrBuf fromPython, encoded, roundTrip;
    StrTools::PercentDecode(V(quoted), fromPython);
    EXPECT_EQ(s, S(fromPython));
    // With the last flag set, every byte other than a letter or digit is encoded; the loop checks
    // this byte by byte before decoding back.
    StrTools::PercentEncode(V(s), encoded, false, true);
    for (int k = 0; k < encoded.Length(); ++k) {
      ASSERT_TRUE(isalnum(static_cast<unsigned char>(encoded[k])) ||
                  encoded[k] == '%');
    }
    StrTools::PercentDecode(encoded, roundTrip);
    EXPECT_EQ(s, S(roundTrip));
  }
}

TEST(StrToolsCodecs, DecodersStopAtTheTextsEnd) {
  // Exactly sized heap copies: reading one byte too far trips the sanitizer.
  auto exact = [](const char* text) {
    // No terminator is copied, so the decoders can rely only on the length carried by the StrPtr.
    size_t n = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
  };
  auto b64 = exact("QUJD");
  unsigned char buf[16] = {};
  // "QUJD" decodes to "ABC". Three characters carry 18 bits, enough for two bytes, but room for
  // one yields 1. A single character carries 6 bits, too few for a byte, and yields 0.
  EXPECT_EQ(3, StrTools::Base64Decode(StrPtr(b64.get(), 4), buf, 16));
  EXPECT_EQ("ABC", std::string(reinterpret_cast<char*>(buf), 3));
  EXPECT_EQ(1, StrTools::Base64Decode(StrPtr(b64.get(), 3), buf, 1));
  EXPECT_EQ(0, StrTools::Base64Decode(StrPtr(b64.get(), 1), buf, 16));

  // A character outside the alphabet contributes all-one bits.
  EXPECT_EQ(1, StrTools::Base64Decode(StrPtr("**"), buf, 1));
  // Two characters outside the alphabet give 12 one bits, and the first 8 form 0xff.
  EXPECT_EQ(0xff, buf[0]);

  unsigned char hex[4] = {};
  // This overload reads a null-terminated string and accepts either case. The odd trailing '7' has
  // no partner and is dropped, so 2 bytes are written.
  EXPECT_EQ(2, StrTools::HexDecode("4a6B7", hex, 4));
  EXPECT_EQ(0x4a, hex[0]);
  EXPECT_EQ(0x6b, hex[1]);

  StrBuf out;
  auto odd = exact("414");
  // The StrBuf overload also drops an unpaired last digit: "41" becomes 'A' and the final '4' is
  // ignored.
  StrTools::HexDecode(StrPtr(odd.get(), 3), out);
  EXPECT_EQ("A", S(out));
}

// Hex digits are not validated: other bytes decode by the same arithmetic
// (a value below '0' is negative), which must stay defined for any input.
TEST(StrToolsCodecs, NonHexDigitsDecodeWithoutOverflow) {
  unsigned char hex[2] = {};
  // Two non-hex bytes still count as one digit pair, so one byte is produced, and its value is
  // fixed by the expectation.
  EXPECT_EQ(1, StrTools::HexDecode("..", hex, 2));
  EXPECT_EQ(0xfe, hex[0]);
  StrBuf out;
  StrTools::HexDecode(StrPtr("\x80!"), out);
  EXPECT_EQ("\xf1", S(out));
  StrTools::PercentDecode(StrPtr("a%..b"), out);
  EXPECT_EQ(
      "a\xfe"
      "b",
      S(out));
  // UnescapeWildChars decodes only certain escapes, and "%.]" is not one of them, so it stays
  // unchanged.
  StrTools::UnescapeWildChars(StrPtr("%.]"), out);
  EXPECT_EQ("%.]", S(out));
}

TEST(StrToolsCodecs, Base64SmallCases) {
  unsigned char zero = 0;
  StrBuf out;
  // One byte encodes to two characters with no padding; three bytes take four, and zero bytes take
  // none.
  StrTools::Base64Encode(&zero, 1, out);
  EXPECT_EQ("AA", S(out));
  EXPECT_EQ(4, StrTools::Base64Length(3));
  EXPECT_EQ(0, StrTools::Base64Length(0));
}

TEST(StrToolsCodecs, HexChecks) {
  // IsHexDigest needs exactly 32 hex digits in either case: 31 digits fail, and so does a 'g' in
  // the last place.
  EXPECT_TRUE(
      StrTools::IsHexDigest(StrPtr("0123456789abcdefABCDEF0123456789")));
  EXPECT_FALSE(
      StrTools::IsHexDigest(StrPtr("0123456789abcdefABCDEF012345678")));
  EXPECT_FALSE(
      StrTools::IsHexDigest(StrPtr("0123456789abcdefABCDEF012345678g")));
  EXPECT_TRUE(StrTools::IsHexText(StrPtr("abcdef")));
  // Odd lengths such as 5 and 41 are rejected.
  EXPECT_FALSE(StrTools::IsHexText(StrPtr("abcde")));
  EXPECT_FALSE(StrTools::IsHexText(V(std::string(41, 'a'))));
  EXPECT_EQ('f', StrTools::HexDigitLower(15));
}

TEST(StrToolsCodecs, EscapesAndUnescapes) {
  struct {
    const char* in;
    // UnescapeWildChars decodes %40, %23, %2A and %25 but leaves %41 alone. A '%' followed by '%',
    // a short "%2" or a lone '%' is copied as written. PercentDecode decodes any two-digit escape,
    // lowercase digits included, under the same rules for "%%" and short escapes.
    const char* out;
  } unescapeWild[] = {{"%40", "@"},   {"%41", "%41"},       {"%%40", "%%40"},
                      {"a%2", "a%2"}, {"%23%2A%25", "#*%"}, {"%", "%"}},
    percentDecode[] = {
        {"%41%42", "AB"}, {"%%41", "%%41"}, {"x%4", "x%4"}, {"%e9", "\xe9"}};
  StrBuf out;
  for (auto& c : unescapeWild) {
    StrTools::UnescapeWildChars(StrPtr(c.in), out);
    EXPECT_EQ(c.out, S(out)) << c.in;
  }
  for (auto& c : percentDecode) {
    StrTools::PercentDecode(StrPtr(c.in), out);
    EXPECT_EQ(c.out, S(out)) << c.in;
  }

  // Escapes are written with uppercase hex. EscapeChars encodes just the characters in the set it
  // is given.
  StrTools::EscapeWildChars(StrPtr("a@b#c%d*e"), out);
  EXPECT_EQ("a%40b%23c%25d%2Ae", S(out));
  StrTools::EscapeChars(StrPtr("a,b"), out, ",");
  EXPECT_EQ("a%2Cb", S(out));

  // With both flags false, only the tab is encoded, while '%' and \xe9 stay. The first flag also
  // encodes '%'. The second encodes a space and high bytes too, as %20 and %E9.
  StrTools::PercentEncode(StrPtr("a\tb%c\xe9"), out, false, false);
  EXPECT_EQ("a%09b%c\xe9", S(out));
  StrTools::PercentEncode(StrPtr("a\tb%c\xe9"), out, true, false);
  EXPECT_EQ("a%09b%25c\xe9", S(out));
  StrTools::PercentEncode(StrPtr("a b\xe9"), out, false, true);
  EXPECT_EQ("a%20b%E9", S(out));
}

// --- identifiers
// --------------------------------------------------------------

TEST(StrToolsIdentifier, ValidateCases) {
  // Each flag value in the table either permits something that is rejected by default (a leading
  // dash, an empty name, slashes, revision characters, wildcards, numeric names, null bytes) or
  // forbids something allowed by default (whitespace, percent, commas, equals). Each case that
  // follows pairs a default result with its flagged result. The null-byte message stops at 'a
  // because the report contains the identifier's null byte.
  struct Case {
    std::string id;
    int flags;
    std::string message;  // the report's beginning; "" when accepted
  } cases[] = {
      {"-x", 0, "Initial dash character not allowed in '-x'."},
      {"-x", 0x40, ""},
      {"", 0, "Empty identifier not allowed."},
      {"", 0x02, ""},
      {"has space", 0, ""},
      {"has space", 0x2000,
       "Whitespace characters not allowed in 'has space'."},
      {"tab\there", 0, "Non-printable characters not allowed in 'tab\there'."},
      {"\xe9t\xe9", 0, ""},
      {"a@1", 0, "Revision chars (@, #) not allowed in 'a@1'."},
      {"a#1", 0x10, ""},
      {"//depot/a", 0, "Slashes (/) not allowed in '//depot/a'."},
      {"//depot/a", 0x04, ""},
      {"//depot/./a", 0x04,
       "Relative paths (., ..) not allowed in '//depot/./a'."},
      {"../a", 0x04, "Relative paths (., ..) not allowed in '../a'."},
      {"//depot/./a", 0x0C, ""},
      {"//depot/a..b", 0x04, ""},
      {"//depot/a//b", 0x04,
       "Null directory (//) not allowed in '//depot/a//b'."},
      {"//depot/a/", 0x04, "Null directory (//) not allowed in '//depot/a/'."},
      {"a*b", 0, "Wildcards (*, %%x, ...) not allowed in 'a*b'."},
      {"a...b", 0, "Wildcards (*, %%x, ...) not allowed in 'a...b'."},
      {"a...b", 0x20, ""},
      {"50%", 0, ""},
      {"50%", 0x400, "Percent character not allowed in '50%'."},
      {"%%1", 0x100, "Wildcards (*, %%x, ...) not allowed in '%%1'."},
      {std::string("a\0b", 3), 0, "Embedded null bytes not allowed - 'a"},
      {std::string("a\0b", 3), 0x1000, ""},
      {"*", 0x80, ""},
      {"a,b", 0, ""},
      {"a,b", 0x200, "Commas (,) not allowed in 'a,b'."},
      {"a=b", 0, ""},
      {"a=b", 0x4000, "Equals character not allowed in 'a=b'."},
      {"123", 0, "Purely numeric name not allowed - '123'."},
      {"123", 0x800, ""},
      {"123", 0x40, ""},
      {"12a", 0, ""},
  };
  for (const Case& c : cases) {
    StrBuf id(V(c.id));
    Error e;
    StrTools::ValidateIdentifier(id, c.flags, &e);
    StrBuf text;
    if (e.Failed()) e.Format(&text);
    // Only the first message.size() bytes are compared, so an accepted case compares two empty
    // strings; the next check covers acceptance itself.
    EXPECT_EQ(c.message, S(text).substr(0, c.message.size()))
        << c.id << " flags " << c.flags;
    EXPECT_EQ(c.message.empty(), !e.Failed()) << c.id;
  }
}

// A null directory does not end the scan: "//a//b@" records both it and the revision character,
// giving two ids. The leading "//" does not count as a null directory.
TEST(StrToolsIdentifier, NullDirectoryIsRecordedAndScanGoesOn) {
  StrBuf id("//a//b@");
  Error e;
  StrTools::ValidateIdentifier(id, 0x04, &e);
  ASSERT_EQ(2, e.IdCount());
  StrBuf text;
  e.Format(&text);
  EXPECT_NE(std::string::npos, S(text).find("Revision chars"));
  EXPECT_NE(std::string::npos, S(text).find("Null directory"));
}

TEST(StrToolsIdentifier, SpacesBecomeUnderscoresAndLengthIsLimited) {
  StrBuf id("a b c");
  Error e;
  // With these flags a space is not an error; each space in id itself becomes '_'.
  StrTools::ValidateIdentifier(id, 0x01 | 0x2000, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("a_b_c", S(id));

  // The earlier call left e unfailed, so this failure comes from the 1025-byte length alone; flag
  // 0x80 accepts "*" but not a name this long.
  StrBuf tooLong(V(std::string(1025, 'x')));
  StrTools::ValidateIdentifier(tooLong, 0x80, &e);
  EXPECT_TRUE(e.Failed());
}

// --- paths and characters
// ------------------------------------------------------

TEST(StrToolsPaths, ExtensionHostPrefix) {
  // When the last path component has no dot, out is left as it was; otherwise out gets the text
  // after the last dot.
  StrBuf out("unchanged");
  StrTools::FileExtension(StrPtr("dir.d/file"), out);
  EXPECT_EQ("unchanged", S(out));
  StrTools::FileExtension(StrPtr("dir/file.tar.gz"), out);
  EXPECT_EQ("gz", S(out));

  // The host is the text after the leading "//" up to the next '/'. Without that slash, host keeps
  // its earlier value.
  StrBuf host;
  StrTools::UrlHost(StrPtr("//server:1666/path"), host);
  EXPECT_EQ("server:1666", S(host));
  StrTools::UrlHost(StrPtr("//noslash"), host);
  EXPECT_EQ("server:1666", S(host));

  // The results checked are: level 0 gives "//a" and returns 0, level 1 gives "//a/b" and returns
  // 1, and level 2 returns 0 with "//a/b" again; the final component "c" never appears in the
  // prefix.
  StrBuf prefix("x");
  EXPECT_EQ(0, StrTools::PathPrefix(StrPtr("//a/b/c"), 0, prefix));
  EXPECT_EQ("//a", S(prefix));
  EXPECT_EQ(1, StrTools::PathPrefix(StrPtr("//a/b/c"), 1, prefix));
  EXPECT_EQ("//a/b", S(prefix));
  EXPECT_EQ(0, StrTools::PathPrefix(StrPtr("//a/b/c"), 2, prefix));
  EXPECT_EQ("//a/b", S(prefix));
}

// The first call with an empty prefix keeps the text up to its last '/', and the second narrows
// the prefix to the directories both paths share while setting flag to 1. With flag 0, two names
// keep their shared "abc." and flag stays 0; with flag already 1, the shared "//d/abc." loses its
// trailing dot.
TEST(StrToolsPaths, CommonPrefixNarrows) {
  StrBuf prefix;
  int flag = 0;
  StrTools::CommonPrefix(prefix, flag, StrPtr("//depot/main/a.c"));
  EXPECT_EQ("//depot/main/", S(prefix));
  StrTools::CommonPrefix(prefix, flag, StrPtr("//depot/dev/b.c"));
  EXPECT_EQ("//depot/", S(prefix));
  EXPECT_EQ(1, flag);

  StrBuf file;
  flag = 0;
  StrTools::CommonPrefix(file, flag, StrPtr("name"));
  EXPECT_EQ("n", S(file));

  StrBuf names("abc.txt");
  flag = 0;
  StrTools::CommonPrefix(names, flag, StrPtr("abc.doc"));
  EXPECT_EQ("abc.", S(names));
  EXPECT_EQ(0, flag);
  StrBuf dotted("//d/abc.txt");
  flag = 1;
  StrTools::CommonPrefix(dotted, flag, StrPtr("//d/abc.doc"));
  EXPECT_EQ("//d/abc", S(dotted));
}

}  // namespace
