#include "charset/charsetcvtunicode.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/charset/peer.h"

using namespace q9;

namespace {

// Converts the whole text with the converter's kernel into a large enough
// buffer; the converter's error is left for the caller to read.
std::string Kernel(CharSetCvt& cvt, const std::string& in, int room = 4096,
                   size_t* consumed = nullptr) {
  std::string out(room, '\0');
  const char* source = in.data();
  char* target = &out[0];
  cvt.Convert(source, in.data() + in.size(), target, &out[0] + room);
  if (consumed) *consumed = source - in.data();
  out.resize(target - out.data());
  return out;
}

std::string ToNew(CharSetCvt& cvt, const std::string& in) {
  int length = -1;
  std::unique_ptr<char[]> block =
      cvt.ConvertToNew(in.data(), static_cast<int>(in.size()), &length);
  if (!block) return "<null>";
  return std::string(block.get(), length);
}

std::unique_ptr<CharSetCvt> Make(CharSetId from, CharSetId to) {
  std::unique_ptr<CharSetCvt> cvt = CharSetCvt::MakeConverter(from, to);
  EXPECT_TRUE(cvt) << from << " -> " << to;
  return cvt;
}

const CharSetId kUtf8 = CharSetApi::kUtf8;

// Sets by the Python codec of their body; the mark, when the set writes
// one, is that of the body's byte order.
struct UnicodeSet {
  CharSetId id;
  const char* codec;
  bool marked;
};
const UnicodeSet kSets[] = {
    {3, "utf-16-le", false},  {13, "utf-16-le", false},
    {14, "utf-16-be", false}, {15, "utf-16-le", true},
    {16, "utf-16-be", true},  {17, "utf-16-le", true},
    {19, "utf-32-le", false}, {20, "utf-32-le", false},
    {21, "utf-32-be", false}, {22, "utf-32-le", true},
    {23, "utf-32-be", true},  {24, "utf-32-le", true},
};

std::string MarkOf(const UnicodeSet& set) {
  if (!set.marked) return "";
  bool big = std::string(set.codec).find("be") != std::string::npos;
  if (set.id < 19) return big ? "\xFE\xFF" : "\xFF\xFE";
  return big ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
}

// Random texts over every plane (no U+FEFF or U+FFFE, which a mark check
// would take for a mark, and none of U+FDD0-U+FDEF, which the decoders
// refuse), with Python's encodings of each.
const char kCorpusScript[] = R"(
import random
random.seed(1214)
ranges = [(0x20, 0x7e), (0x0a, 0x0a), (0xa0, 0x7ff), (0x800, 0xd7ff),
          (0xe000, 0xfdcf), (0xfdf0, 0xfefe), (0xff00, 0xfffd),
          (0x10000, 0x10ffff)]
codecs = ['utf-16-le', 'utf-16-be', 'utf-32-le', 'utf-32-be', 'utf-16', 'utf-32']
for i in range(400):
    s = ''.join(chr(random.randint(*random.choice(ranges)))
                for _ in range(random.randint(0, 40)))
    print(' '.join([s.encode('utf-8').hex() or '-'] +
                   [s.encode(c).hex() or '-' for c in codecs]))
)";

struct Corpus {
  std::vector<std::string> utf8;
  std::map<std::string, std::vector<std::string>> encoded;  // by codec
};

const Corpus& PythonCorpus() {
  static Corpus* corpus = [] {
    auto* c = new Corpus;
    const char* codecs[] = {"utf-16-le", "utf-16-be", "utf-32-le",
                            "utf-32-be", "utf-16",    "utf-32"};
    for (const std::string& line : peer::Python(kCorpusScript)) {
      std::vector<std::string> f = peer::Fields(line);
      c->utf8.push_back(peer::Unhex(f.at(0)));
      for (int i = 0; i < 6; ++i)
        c->encoded[codecs[i]].push_back(peer::Unhex(f.at(i + 1)));
    }
    return c;
  }();
  return *corpus;
}

TEST(UnicodeConverters, EncodeAndDecodeAsPythonCodecsDo) {
  const Corpus& corpus = PythonCorpus();
  ASSERT_EQ(400u, corpus.utf8.size()) << "python3 is needed";
  for (const UnicodeSet& set : kSets) {
    std::unique_ptr<CharSetCvt> encode = Make(kUtf8, set.id);
    std::unique_ptr<CharSetCvt> decode = Make(set.id, kUtf8);
    for (size_t i = 0; i < corpus.utf8.size(); ++i) {
      std::string body = corpus.encoded.at(set.codec)[i];
      std::string marked = MarkOf(set) + body;
      encode->ArmBomCheck();
      EXPECT_EQ(peer::Hex(marked), peer::Hex(ToNew(*encode, corpus.utf8[i])))
          << "set " << set.id << " text " << i;
      // Unarmed: no mark is written.
      EXPECT_EQ(peer::Hex(body), peer::Hex(ToNew(*encode, corpus.utf8[i])));
      decode->ArmBomCheck();
      EXPECT_EQ(peer::Hex(corpus.utf8[i]), peer::Hex(ToNew(*decode, marked)))
          << "set " << set.id << " text " << i;
    }
  }
  // Python's marked codecs agree with the default-order marked sets.
  auto utf16 = Make(kUtf8, 17), utf32 = Make(kUtf8, 24);
  for (size_t i = 0; i < corpus.utf8.size(); ++i) {
    utf16->ArmBomCheck();
    utf32->ArmBomCheck();
    EXPECT_EQ(corpus.encoded.at("utf-16")[i], ToNew(*utf16, corpus.utf8[i]));
    EXPECT_EQ(corpus.encoded.at("utf-32")[i], ToNew(*utf32, corpus.utf8[i]));
  }
}

TEST(UnicodeConverters, EncodeAsIconvDoes) {
  const Corpus& corpus = PythonCorpus();
  std::string text;
  for (const std::string& s : corpus.utf8) text += s + "\n";
  peer::WriteFile("corpus.utf8", text);
  struct {
    CharSetId id;
    const char* iconvName;
    bool armed;
  } const cases[] = {{13, "UTF-16LE", false}, {14, "UTF-16BE", false},
                     {17, "UTF-16", true},    {20, "UTF-32LE", false},
                     {21, "UTF-32BE", false}, {24, "UTF-32", true}};
  for (const auto& c : cases) {
    std::string want = peer::Run(std::string("iconv -f UTF-8 -t ") +
                                 c.iconvName + " corpus.utf8");
    ASSERT_FALSE(want.empty()) << "iconv is needed";
    std::unique_ptr<CharSetCvt> encode = Make(kUtf8, c.id);
    if (c.armed) encode->ArmBomCheck();
    EXPECT_TRUE(want == ToNew(*encode, text)) << c.iconvName;
    std::unique_ptr<CharSetCvt> decode = Make(c.id, kUtf8);
    decode->ArmBomCheck();
    EXPECT_TRUE(text == ToNew(*decode, want)) << c.iconvName;
  }
}

TEST(UnicodeConverters, ByteOrderMarks) {
  auto le = Make(kUtf8, 15);
  le->ArmBomCheck();
  EXPECT_EQ(std::string("\xFF\xFE"
                        "A\0",
                        4),
            Kernel(*le, "A"));
  auto plain = Make(kUtf8, 15);
  EXPECT_EQ(std::string("A\0", 2), Kernel(*plain, "A"));

  // A mark in the input switches the default order; U+FEFF first in UTF-8
  // input is not written twice.
  auto utf16 = Make(17, kUtf8);
  utf16->ArmBomCheck();
  EXPECT_EQ("A", Kernel(*utf16, std::string("\xFE\xFF\0A", 4)));
  EXPECT_EQ(CharSetCvt::kNoError, utf16->GetError());
  auto marked = Make(kUtf8, 17);
  marked->ArmBomCheck();
  EXPECT_EQ(std::string("\xFF\xFE"
                        "A\0",
                        4),
            Kernel(*marked,
                   "\xEF\xBB\xBF"
                   "A"));
  auto utf32 = Make(24, kUtf8);
  utf32->ArmBomCheck();
  EXPECT_EQ("A", Kernel(*utf32, std::string("\0\0\xFE\xFF\0\0\0A", 8)));

  // A mark written into a stream whose first piece is empty is not written
  // again with the next piece.
  auto stream = Make(kUtf8, 15);
  stream->ArmBomCheck();
  std::string out = Kernel(*stream, "") + Kernel(*stream, "A");
  EXPECT_EQ(std::string("\xFF\xFE"
                        "A\0",
                        4),
            out);
}

TEST(UnicodeConverters, SurrogatePairs) {
  auto be = Make(14, kUtf8);
  const std::string pair("\xD8\x3D\xDE\x00", 4);
  EXPECT_EQ("\xF0\x9F\x98\x80", Kernel(*be, pair));
  auto to16 = Make(kUtf8, 14);
  EXPECT_EQ(pair, Kernel(*to16, "\xF0\x9F\x98\x80"));
  auto to16le = Make(kUtf8, 13);
  EXPECT_EQ("\xFF\xDB\xFF\xDF", Kernel(*to16le, "\xF4\x8F\xBF\xBF"));
}

// Input that a decoder must refuse, with the offset where it stops.
struct BadInput {
  CharSetId from;
  std::string bytes;
  int error;
  size_t stop;
};

TEST(UnicodeConverters, MalformedInputStopsAtTheCharacter) {
  using S = std::string;
  const BadInput cases[] = {
      // UTF-16, big-endian.
      {14, S("\xD8\x3D\x00\x41", 4), CharSetCvt::kInvalid, 0},
      {14, S("\x00\x41\xDC\x00", 4), CharSetCvt::kInvalid, 2},
      {14, S("\x00\x41\xFD\xD0", 4), CharSetCvt::kInvalid, 2},
      {14, S("\x00\x41\xD8\x3D", 4), CharSetCvt::kPartial, 2},
      {13, S("A\0B", 3), CharSetCvt::kPartial, 2},
      // UTF-32, little-endian.
      {20, S("A\0\0\0\x00\xD8\0\0", 8), CharSetCvt::kInvalid, 4},
      {20, S("A\0\0\0\x00\x00\x11\0", 8), CharSetCvt::kInvalid, 4},
      {20, S("A\0\0\0\xFF\xFF\xFF\xFF", 8), CharSetCvt::kInvalid, 4},
      {20, S("A\0\0\0\xEF\xFD\0\0", 8), CharSetCvt::kInvalid, 4},
      {20, S("A\0\0\0\0\0", 6), CharSetCvt::kPartial, 4},
  };
  for (const BadInput& c : cases) {
    auto cvt = Make(c.from, kUtf8);
    size_t consumed = 99;
    std::string out = Kernel(*cvt, c.bytes, 64, &consumed);
    EXPECT_EQ(c.error, cvt->GetError()) << c.from << " " << peer::Hex(c.bytes);
    EXPECT_EQ(c.stop, consumed) << c.from << " " << peer::Hex(c.bytes);
    EXPECT_EQ(c.stop == 0 ? "" : "A", out);
  }
}

// The decoder takes runs of plain characters in bulk and the rest one at a
// time: the values at the edges of each UTF-8 length and of the refused
// ranges, a run cut by the target's room, and a run after a mark that
// switched the order.
TEST(UnicodeConverters, Utf16DecodingAtTheEdgesOfTheBulkPath) {
  using S = std::string;
  struct Case {
    CharSetId from;
    bool armed;
    S in;
    int room;
    S out;
    int error;
    size_t consumed;
  } const cases[] = {
      {13, false, S("\x7F\0\x80\0\xFF\x07\0\x08", 8), 64,
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", CharSetCvt::kNoError, 8},
      {13, false, S("\xFF\xD7\0\xE0\xCF\xFD\xF0\xFD\xFF\xFF", 10), 64,
       "\xED\x9F\xBF\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBF",
       CharSetCvt::kNoError, 10},
      {13, false, S("a\0\xEF\xFD", 4), 64, "a", CharSetCvt::kInvalid, 2},
      {13, false, S("a\0\xFF\xDF", 4), 64, "a", CharSetCvt::kInvalid, 2},
      // U+FEFF is a character when the stream is not armed.
      {13, false,
       S("\xFF\xFE"
         "a\0",
         4),
       64,
       "\xEF\xBB\xBF"
       "a",
       CharSetCvt::kNoError, 4},
      // Room for "a" and two bytes of the next three-byte character.
      {13, false, S("a\0\xE5\x65\xE5\x65", 6), 3, "a", CharSetCvt::kPartial, 2},
      {13, false, S("a\0\xE5\x65", 4), 4, "a\xE6\x97\xA5", CharSetCvt::kNoError,
       4},
      {13, false, S("a\0\x3D\xD8\0\xDE", 6), 4, "a", CharSetCvt::kPartial, 2},
      {17, true, S("\xFE\xFF\0a\x00\xE9\x65\xE5", 8), 64,
       "a\xC3\xA9\xE6\x97\xA5", CharSetCvt::kNoError, 8},
  };
  for (const Case& c : cases) {
    auto cvt = Make(c.from, kUtf8);
    if (c.armed) cvt->ArmBomCheck();
    size_t consumed = 99;
    EXPECT_EQ(peer::Hex(c.out),
              peer::Hex(Kernel(*cvt, c.in, c.room, &consumed)))
        << peer::Hex(c.in);
    EXPECT_EQ(c.error, cvt->GetError()) << peer::Hex(c.in);
    EXPECT_EQ(c.consumed, consumed) << peer::Hex(c.in);
  }
  // Line feeds between non-ASCII characters are counted in the bulk run.
  auto lines = Make(14, kUtf8);
  Kernel(*lines, S("\x00\xE9\x00\n\x65\xE5\x00x\x00\n\x00\n\x01\x00", 14));
  EXPECT_EQ(4, lines->LineNumber());
  EXPECT_EQ(1, lines->CharInLine());
}

TEST(UnicodeConverters, MalformedUtf8IsRefusedByEveryEncoder) {
  const char* const bad[] = {
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\x80",
      "\xC3(",
      "\xE2\x28\xA1",
      "\xFF",
  };
  for (CharSetId to : {13, 14, 20, 21}) {
    for (const char* text : bad) {
      auto cvt = Make(kUtf8, to);
      size_t consumed = 99;
      std::string in = std::string("ab") + text;
      Kernel(*cvt, in, 64, &consumed);
      EXPECT_EQ(CharSetCvt::kInvalid, cvt->GetError())
          << to << " " << peer::Hex(text);
      EXPECT_EQ(2u, consumed) << to << " " << peer::Hex(text);
    }
    auto cvt = Make(kUtf8, to);
    size_t consumed = 99;
    Kernel(*cvt, "ab\xE2\x82", 64, &consumed);
    EXPECT_EQ(CharSetCvt::kPartial, cvt->GetError());
    EXPECT_EQ(2u, consumed);
  }
}

TEST(UnicodeConverters, TargetRoom) {
  auto cvt = Make(kUtf8, 13);
  size_t consumed = 99;
  EXPECT_EQ("", Kernel(*cvt, "\xF0\x9F\x98\x80", 3, &consumed));
  EXPECT_EQ(CharSetCvt::kPartial, cvt->GetError());
  EXPECT_EQ(0u, consumed);
  // Exactly full is not an error.
  auto full = Make(kUtf8, 13);
  EXPECT_EQ(std::string("a\0", 2), Kernel(*full, "ab", 2, &consumed));
  EXPECT_EQ(CharSetCvt::kNoError, full->GetError());
  EXPECT_EQ(1u, consumed);
  auto decode = Make(13, kUtf8);
  EXPECT_EQ("", Kernel(*decode, "\xE9\x00", 1, &consumed));
  EXPECT_EQ(CharSetCvt::kPartial, decode->GetError());
}

TEST(UnicodeConverters, LineCounting) {
  auto cvt = Make(13, kUtf8);
  std::string in("o\0n\0e\0\n\0t\0w\0o\0\n\0x\0\n\0y\0z\0", 24);
  EXPECT_EQ("one\ntwo\nx\nyz", Kernel(*cvt, in));
  EXPECT_EQ(4, cvt->LineNumber());
  EXPECT_EQ(2, cvt->CharInLine());
  cvt->ResetLineCount();
  EXPECT_EQ(1, cvt->LineNumber());
  EXPECT_EQ(0, cvt->CharInLine());
}

TEST(UnicodeConverters, DuplicateAndReverseKeepTheSettings) {
  auto encode = Make(kUtf8, 16);  // big-endian with a mark
  std::unique_ptr<CharSetCvt> copy = encode->Duplicate();
  std::unique_ptr<CharSetCvt> decode = encode->MakeReverse();
  copy->ArmBomCheck();
  std::string marked = ToNew(*copy, "hi");
  EXPECT_EQ(std::string("\xFE\xFF\0h\0i", 6), marked);
  decode->ArmBomCheck();
  EXPECT_EQ("hi", ToNew(*decode, marked));
  EXPECT_NE(nullptr, dynamic_cast<CharSetCvtUTF168*>(decode.get()));
  auto utf32 = Make(23, kUtf8);
  auto back = utf32->MakeReverse();
  ASSERT_NE(nullptr, dynamic_cast<CharSetCvtUTF832*>(back.get()));
  EXPECT_EQ(std::string("\0\0\0A", 4), ToNew(*back, "A"));
}

TEST(Utf8Utf8, MarksAndValidation) {
  auto in = Make(18, kUtf8);
  in->ArmBomCheck();
  EXPECT_EQ("a", Kernel(*in,
                        "\xEF\xBB\xBF"
                        "a"));
  auto bad = Make(18, kUtf8);
  size_t consumed = 99;
  EXPECT_EQ("x", Kernel(*bad, "x\xC3(", 64, &consumed));
  EXPECT_EQ(CharSetCvt::kInvalid, bad->GetError());
  EXPECT_EQ(1u, consumed);

  auto out = Make(kUtf8, 18);
  out->ArmBomCheck();
  EXPECT_EQ(
      "\xEF\xBB\xBF"
      "a",
      Kernel(*out, "a"));
  // A mark already in the text is not doubled.
  out->ArmBomCheck();
  EXPECT_EQ(
      "\xEF\xBB\xBF"
      "a",
      Kernel(*out,
             "\xEF\xBB\xBF"
             "a"));

  // Unchecked with a mark: nothing is validated.
  auto unchecked = Make(26, kUtf8);
  EXPECT_EQ("\xC3(", Kernel(*unchecked, "\xC3("));
  EXPECT_EQ(CharSetCvt::kNoError, unchecked->GetError());
}

TEST(Utf8Utf8, StreamingCarriesSplitCharacters) {
  auto in = Make(18, kUtf8);
  in->ArmBomCheck();
  // Only two bytes of a possible mark: wait for more.
  size_t consumed = 99;
  EXPECT_EQ("", Kernel(*in, "\xEF\xBB", 64, &consumed));
  EXPECT_EQ(CharSetCvt::kPartial, in->GetError());
  EXPECT_EQ(0u, consumed);
  in->ClearError();
  EXPECT_EQ("a\n", Kernel(*in,
                          "\xEF\xBB\xBF"
                          "a\n\xE2\x82",
                          64, &consumed));
  EXPECT_EQ(CharSetCvt::kPartial, in->GetError());
  EXPECT_EQ(5u, consumed);
  in->ClearError();
  EXPECT_EQ("\xE2\x82\xAC\n", Kernel(*in, "\xE2\x82\xAC\n"));
  EXPECT_EQ(CharSetCvt::kNoError, in->GetError());
  EXPECT_EQ(3, in->LineNumber());
}

TEST(BufferOperations, ConvertToNew) {
  CharSetCvt copier;
  int length = -1;
  std::unique_ptr<char[]> empty = copier.ConvertToNew("", 0, &length);
  ASSERT_TRUE(empty);
  EXPECT_EQ(0, length);
  EXPECT_EQ(0, empty[0]);
  EXPECT_EQ(0, empty[1]);

  // UTF-16 output needs several retries; the mark and the line count must
  // come out as if converted once.
  auto cvt = Make(kUtf8, 15);
  cvt->ArmBomCheck();
  std::string text = "line one\nline two\n";
  std::string out = ToNew(*cvt, text);
  ASSERT_EQ(2 + 2 * text.size(), out.size());
  EXPECT_EQ("\xFF\xFE", out.substr(0, 2));
  EXPECT_EQ(3, cvt->LineNumber());

  auto truncated = Make(kUtf8, 13);
  EXPECT_EQ("<null>", ToNew(*truncated, "abc\xE2\x82"));
  EXPECT_EQ(CharSetCvt::kPartial, truncated->GetError());
  EXPECT_EQ("<null>", ToNew(*truncated, "abc\xFF"));
  EXPECT_EQ(CharSetCvt::kInvalid, truncated->GetError());
}

TEST(BufferOperations, ConvertToOwnBuffer) {
  auto cvt = Make(kUtf8, 21);
  int length = -1;
  EXPECT_EQ(nullptr, cvt->ConvertToOwnBuffer("abc\xE2\x82", 5, &length));
  EXPECT_EQ(nullptr, cvt->ConvertToOwnBuffer("\xF0\x9F", 2, &length));
  // Four bytes out for each byte in: the buffer grows and the result is
  // complete and NUL-terminated twice.
  std::string text(1000, 'x');
  const char* out = cvt->ConvertToOwnBuffer(text.data(), 1000, &length);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(4000, length);
  EXPECT_EQ(std::string("\0\0\0x", 4), std::string(out + 3996, 4));
  EXPECT_EQ(0, out[4000]);
  EXPECT_EQ(0, out[4001]);
}

TEST(BufferOperations, ConvertReplacing) {
  int length = -1;
  auto cvt = Make(kUtf8, 13);
  // A character cut by the end of the text is still a failure.
  EXPECT_EQ(nullptr, cvt->ConvertReplacing("a\xFF\xE2\x82", 4, &length));
  // '?' goes out as a UTF-16 unit.
  const char* out = cvt->ConvertReplacing(
      "a\xFF"
      "b",
      3, &length);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(std::string("a\0?\0b\0", 6), std::string(out, length));
  // UTF-16 input skips one unit at a time.
  auto decode = Make(14, kUtf8);
  out = decode->ConvertReplacing(std::string("\0a\xDC\0\0b", 6).data(), 6,
                                 &length);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ("a?b", std::string(out, length));
}

// Random bytes with random room, through every converter in both
// directions: the cursors stay in bounds (the sanitizers watch the bytes),
// and a stop without an error means the source or the target ran out.
TEST(UnicodeConverters, HostileInputKeepsTheKernelContract) {
  std::mt19937 random(42);
  const char pool[] = {'\0',   'a',    '\n',   '\x80', '\xBF', '\xC3', '\xD8',
                       '\xDC', '\xE0', '\xED', '\xEF', '\xBB', '\xF0', '\xF4',
                       '\xFE', '\xFF', '\xFD', '\xD0', '\x10', '\x11'};
  for (CharSetId set :
       {1, 3, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}) {
    for (int direction = 0; direction < 2; ++direction) {
      auto cvt = direction ? Make(set, kUtf8) : Make(kUtf8, set);
      for (int i = 0; i < 300; ++i) {
        size_t size = random() % 24;
        std::unique_ptr<char[]> in(new char[size + 1]);
        for (size_t k = 0; k < size; ++k) in[k] = pool[random() % sizeof pool];
        size_t room = random() % 40;
        std::unique_ptr<char[]> out(new char[room + 1]);
        if (random() % 2) cvt->ArmBomCheck();
        cvt->ClearError();
        const char* source = in.get();
        char* target = out.get();
        cvt->Convert(source, in.get() + size, target, out.get() + room);
        ASSERT_GE(source, in.get());
        ASSERT_LE(source, in.get() + size);
        ASSERT_GE(target, out.get());
        ASSERT_LE(target, out.get() + room);
        int error = cvt->GetError();
        ASSERT_TRUE(error >= 0 && error <= 2);
        if (error == CharSetCvt::kNoError && source != in.get() + size) {
          // Stopped for want of room: the target holds no further character.
          EXPECT_LT(out.get() + room - target, 4) << set << "/" << direction;
        }
        int length = 0;
        cvt->ConvertToOwnBuffer(in.get(), static_cast<int>(size), &length);
        cvt->ConvertReplacing(in.get(), static_cast<int>(size), &length);
        cvt->ConvertToNew(in.get(), static_cast<int>(size), &length);
      }
    }
  }
}

}  // namespace
