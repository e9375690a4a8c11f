// Unicode text files, checked against Python's codecs.
#include "files/fileiounicode.h"

#include <memory>
#include <string>

#include "charset/charsetcvtunicode.h"
#include "support/configurables.h"
#include "tests/charset/peer.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileIOUnicodeTest : public FileTest {
 protected:
  // Puts filesys.utf8bom back to 1 after each test, because Utf8MarkFollowsTheTunable changes it
  // and later tests would otherwise read files under the last value it set.
  void TearDown() override { Configurables::SetList("filesys.utf8bom=1"); }

  std::unique_ptr<FileSys> Make(const std::string& p, FileKind kind) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    f->permsOnClose = PermReadWrite;
    return f;
  }

  // Writes in 1000-byte slices, so a 200000-byte text takes 200 Write calls and a multi-byte
  // character can be split across two calls. It stops writing at the first failure but still
  // closes, so error tests can check the message that Close leaves.
  void WriteWith(FileSys* f, const std::string& text, Error* e) {
    f->Open(AccessWrite, e);
    for (size_t at = 0; at < text.size() && !e->Failed(); at += 1000) {
      std::string part = text.substr(at, 1000);
      f->Write(part.data(), static_cast<int>(part.size()), e);
    }
    f->Close(e);
  }

  // 999-byte reads match no character width, so characters are regularly split between calls;
  // reading ends at zero bytes or at the first error.
  std::string ReadWith(FileSys* f, Error* e) {
    f->Open(AccessRead, e);
    std::string out;
    char chunk[999];
    for (int n; !e->Failed() && (n = f->Read(chunk, sizeof chunk, e)) > 0;)
      out.append(chunk, n);
    f->Close(e);
    return out;
  }

  // The bytes Python's codec makes of the UTF-8 text, after a prefix.
  std::string Encode(const std::string& utf8, const std::string& codec,
                     const std::string& prefix = "") {
    Put(Path("enc.in"), utf8);
    Put(Path("enc.py"),
        "import sys\n"
        "t = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
        "open(sys.argv[2], 'wb').write(t.encode(sys.argv[3]))\n");
    peer::Run("python3 '" + Path("enc.py") + "' '" + Path("enc.in") + "' '" +
              Path("enc.out") + "' " + codec);
    return prefix + Get(Path("enc.out"));
  }

  // Mixed text: ASCII, two-, three- and four-byte characters, line ends.
  static std::string Sample(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
      s += "line " + std::to_string(i) +
           " caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n";
    return s;
  }
};

TEST_F(FileIOUnicodeTest, Utf16SingleLetterAndRoundTripWithPython) {
  std::string p = Path("u16");
  auto f = Make(p, KindUtf16);
  EXPECT_EQ(f->contentCharSet, 17);
  Error e;
  WriteWith(f.get(), "a", &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  // The same layout as the "\xff\xfe" prefix plus utf-16-le used below: the mark first, then the
  // letter as two bytes.
  EXPECT_EQ(peer::Hex(Get(p)), "fffe6100");
  EXPECT_EQ(ReadWith(f.get(), &e), "a");

  // Larger than one buffer, with CRLF line ends on disk.
  std::string text = Sample(200000);
  auto crlf = Make(p, KindUtf16 | KindNewlineCrLf);
  WriteWith(crlf.get(), text, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  std::string withCrLf;
  // Builds the expected disk text by widening each \n to \r\n before encoding; reading it back
  // must narrow them again to match text.
  for (char c : text)
    withCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(Get(p) == Encode(withCrLf, "utf-16-le", "\xff\xfe"));
  EXPECT_TRUE(ReadWith(crlf.get(), &e) == text);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

TEST_F(FileIOUnicodeTest, Utf16ReadsOtherByteOrdersAndOddLengthFails) {
  std::string text = Sample(70000);
  // "utf-16" carries a mark in native order; "utf-16-le" carries none, so the reader must also
  // handle a file with no mark.
  const char* codecs[] = {"utf-16", "utf-16-le"};
  for (const char* codec : codecs) {
    Put(Path("in"), Encode(text, codec));
    Error e;
    EXPECT_TRUE(ReadWith(Make(Path("in"), KindUtf16).get(), &e) == text)
        << codec;
    EXPECT_FALSE(e.Failed()) << codec << ": " << Formatted(e);
  }
  // Big-endian with its mark.
  Put(Path("in"), Encode(text, "utf-16-be", "\xfe\xff"));
  Error e;
  EXPECT_TRUE(ReadWith(Make(Path("in"), KindUtf16).get(), &e) == text);

  Put(Path("odd"), peer::Unhex("fffe6100620063"));
  Error odd;
  ReadWith(Make(Path("odd"), KindUtf16).get(), &odd);
  EXPECT_TRUE(odd.Failed());
  EXPECT_NE(
      Formatted(odd).find("Translation of file content failed near line 1"),
      std::string::npos)
      << Formatted(odd);
}

TEST_F(FileIOUnicodeTest, Utf8MarkFollowsTheTunable) {
  const struct {
    int setting;
    int charSet;
    const char* prefix;
  } cases[] = {{1, 18, "efbbbf"}, {0, 1, ""}, {2, 1, ""}};
  for (const auto& c : cases) {
    Configurables::SetList(
        ("filesys.utf8bom=" + std::to_string(c.setting)).c_str());
    std::string p = Path("u8");
    auto f = Make(p, KindUtf8);
    EXPECT_EQ(f->contentCharSet, c.charSet);
    Error e;
    WriteWith(f.get(), "caf\xc3\xa9\n", &e);
    EXPECT_EQ(peer::Hex(Get(p)),
              std::string(c.prefix) + peer::Hex("caf\xc3\xa9\n"));
    EXPECT_EQ(ReadWith(f.get(), &e), "caf\xc3\xa9\n");
    EXPECT_FALSE(e.Failed()) << Formatted(e);
  }
  // A mark written by someone else is dropped on reading.
  Put(Path("m"), peer::Unhex("efbbbf") + "x");
  Error e;
  EXPECT_EQ(ReadWith(Make(Path("m"), KindUtf8).get(), &e), "x");
  Put(Path("m"), peer::Unhex("efbbbf"));
  EXPECT_EQ(ReadWith(Make(Path("m"), KindUtf8).get(), &e), "");
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

TEST_F(FileIOUnicodeTest, Utf8InvalidSequenceNamesItsLine) {
  std::string p = Path("bad");
  Put(p, "one\ntwo\nth\xc3\x28ree\n");
  Error e;
  std::string got = ReadWith(Make(p, KindUtf8).get(), &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Formatted(e).find(
                "Translation of file content failed near line 3 file " + p),
            std::string::npos)
      << Formatted(e);
}

// With "ab" first, the 4-byte characters start at offset 2; 65536 - 2 = 65534 is not a multiple of
// 4, so one character crosses the first refill boundary.
TEST_F(FileIOUnicodeTest, CharacterSplitByRefillIsDeliveredWhole) {
  // The four-byte characters straddle the 65536-byte refill boundaries.
  std::string text = "ab";
  while (text.size() < 300000) text += "\xf0\x9f\x98\x80";
  std::string p = Path("split");
  Put(p, text);
  Error e;
  EXPECT_TRUE(ReadWith(Make(p, KindUtf8).get(), &e) == text);
  EXPECT_FALSE(e.Failed()) << Formatted(e);

  // In UTF-16 "aab" takes 6 bytes and each character 4 (a surrogate pair); 65530 is not a multiple
  // of 4, so a pair is split at the boundary.
  Put(p, Encode("a" + text, "utf-16-le"));
  EXPECT_TRUE(ReadWith(Make(p, KindUtf16).get(), &e) == "a" + text);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

TEST_F(FileIOUnicodeTest, SuppliedConverterAndNoConverter) {
  // Without a converter: exactly the buffered text file.
  std::string p = Path("plain");
  auto f = Make(p, KindUnicode | KindNewlineCrLf);
  Error e;
  WriteWith(f.get(), "a\nb", &e);
  EXPECT_EQ(Get(p), "a\r\nb");
  EXPECT_EQ(ReadWith(f.get(), &e), "a\nb");

  // With a borrowed converter, here UTF-8 to UTF-32 with its mark.
  CharSetCvtUTF832 toUtf32(CharSetCvtUTF16::kDefaultOrder, true);
  auto u = Make(Path("u32"), KindUnicode);
  u->SetContentConverter(&toUtf32);
  WriteWith(u.get(), "x\xc3\xa9\n", &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(peer::Hex(Get(Path("u32"))),
            peer::Hex(Encode("x\xc3\xa9\n", "utf-32")));

  // Input the converter cannot take fails with the line of the fault.
  CharSetCvtUTF816 toUtf16(CharSetCvtUTF16::kDefaultOrder, false);
  auto bad = Make(Path("bad16"), KindUnicode);
  bad->SetContentConverter(&toUtf16);
  WriteWith(bad.get(), "ok\nbad \xff\n", &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Formatted(e).find("failed near line 2"), std::string::npos)
      << Formatted(e);
}

}  // namespace
