// The mapped file reader, both mapped and reading in chunks.
#include "files/mappedfilereader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "files/filesys.h"
#include "support/configurables.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// Matches the filesys.bufsize that SetUp sets, so offsets built from kChunk land in known chunks:
// 3 * kChunk + 50, for example, is 50 bytes into the fourth chunk.
const int kChunk = 4096;  // the smallest filesys.bufsize

class MappedFileReaderTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // The chunk size is fixed here so that the kChunk offsets used by the tests line up with the
    // reader's chunk boundaries.
    Configurables::SetList("filesys.bufsize=4096");
  }
  // Resets every configurable, so the maxmap and bufsize values set by one test do not carry into
  // the next.
  void TearDown() override { Configurables::ResetAll(); }

  // A reader attached to a new file of the content; mapped unless
  // chunked.
  std::unique_ptr<MappedFileReader> Attach(const std::string& name,
                                           const std::string& content,
                                           bool chunked) {
    // A maxmap of 0 forces chunked reading, and the large limit lets every test file be mapped.
    Configurables::SetList(chunked ? "filesys.maxmap=0"
                                   : "filesys.maxmap=1073741824");
    std::string p = Path(name);
    Put(p, content);
    // files_ keeps each FileSys alive for the fixture's lifetime, because the reader is given only
    // a raw pointer to it.
    files_.emplace_back(FileSys::Make(KindBinary));
    files_.back()->SetPath(StrPtr(p.c_str()));
    auto reader = std::make_unique<MappedFileReader>();
    Error e;
    reader->Attach(files_.back().get(), &e);
    EXPECT_FALSE(e.Failed());
    // An empty file is expected to stay unmapped even when mapping is allowed.
    EXPECT_EQ(reader->IsMapped(), !chunked && !content.empty());
    return reader;
  }

  static std::string ReadRest(MappedFileReader* r) {
    std::string out;
    // NextByte returns a negative value at the end of the data, which stops the loop; other bytes
    // come back as non-negative ints and are narrowed back to char.
    for (int c; (c = r->NextByte()) >= 0;) out += static_cast<char>(c);
    return out;
  }

  // A content of several chunks whose bytes tell their offset.
  static std::string Pattern(int length) {
    // Byte i is 'a' + (7 * i) % 26; for i = 4 that is 'a' + 2 = 'c'. Because 7 and 26 share no
    // factor, the letters repeat only every 26 bytes.
    std::string s(length, 0);
    for (int i = 0; i < length; ++i)
      s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
  }

  std::vector<std::unique_ptr<FileSys>> files_;
};

TEST_F(MappedFileReaderTest, MapsUpToMaxMapAndChunksBeyond) {
  std::string p = Path("f");
  Put(p, Pattern(10000));
  const struct {
    const char* maxmap;
    bool mapped;
  } cases[] = {{"filesys.maxmap=10000", true}, {"filesys.maxmap=9999", false}};
  for (const auto& c : cases) {
    Configurables::SetList(c.maxmap);
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(p.c_str()));
    MappedFileReader r;
    Error e;
    r.Attach(f.get(), &e);
    EXPECT_EQ(r.IsMapped(), c.mapped) << c.maxmap;
    EXPECT_EQ(r.Size(), 10000);
    EXPECT_EQ(ReadRest(&r), Pattern(10000)) << c.maxmap;
    r.Detach();
    // ReadError is checked after Detach to confirm the whole read through the file saw no failure.
    EXPECT_FALSE(r.ReadError().Failed());
  }
}

TEST_F(MappedFileReaderTest, EmptyAndMissingFiles) {
  auto r = Attach("empty", "", false);
  EXPECT_EQ(r->NextByte(), -1);
  char buffer[8];
  EXPECT_EQ(r->CopyOut(buffer, 8), 0);
  // On an empty file FindByte searches nothing and returns a count of 0.
  EXPECT_EQ(r->FindByte('x', -1), 0);

  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(Path("missing").c_str()));
  MappedFileReader missing;
  Error e;
  missing.Attach(f.get(), &e);
  // Attaching a missing file reports the failure through e, and the reader then yields only end of
  // data.
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(missing.NextByte(), -1);
}

TEST_F(MappedFileReaderTest, SeekCopyAndFindAcrossChunks) {
  std::string data = Pattern(3 * kChunk + 100);
  data[3 * kChunk + 50] = '#';
  for (bool chunked : {false, true}) {
    auto r = Attach(chunked ? "c" : "m", data, chunked);
    SCOPED_TRACE(chunked ? "chunked" : "mapped");

    // Everything left, the byte in the last chunk.
    EXPECT_EQ(r->FindByte('#', -1), 3 * kChunk + 50);
    // FindByte leaves the position on the byte it found, so the next NextByte returns '#'.
    EXPECT_EQ(r->Position(), 3 * kChunk + 50);
    EXPECT_EQ(r->NextByte(), '#');
    // Not found within n: the position moves past the searched bytes.
    r->SeekTo(10);
    // From offset 10 with n = 100 the '#' is out of reach, so FindByte returns the 100 bytes it
    // searched and the position becomes 10 + 100 = 110.
    EXPECT_EQ(r->FindByte('#', 100), 100);
    EXPECT_EQ(r->Position(), 110);

    // Back to an offset before the buffered chunk, then across chunks.
    r->SeekTo(kChunk - 5);
    std::vector<char> out(20);
    EXPECT_EQ(r->CopyOut(out.data(), 20), 20);
    EXPECT_EQ(std::string(out.data(), 20), data.substr(kChunk - 5, 20));
    // Within the buffered chunk.
    r->SeekTo(kChunk + 2);
    // NextByte yields the byte as an unsigned value, so the expected byte is cast to unsigned char
    // before comparing.
    EXPECT_EQ(r->NextByte(), static_cast<unsigned char>(data[kChunk + 2]));

    std::vector<char> upTo(2 * kChunk);
    r->SeekTo(kChunk);
    // From kChunk the '#' at 2 * kChunk + 50 is beyond the 2 * kChunk limit, so the full limit is
    // copied.
    EXPECT_EQ(r->CopyUpTo(upTo.data(), '#', 2 * kChunk), 2 * kChunk);
    r->SeekTo(2 * kChunk + 10);
    // From 2 * kChunk + 10 the '#' is kChunk + 40 bytes ahead, and CopyUpTo copies it too: kChunk
    // + 41 bytes, with '#' at index kChunk + 40.
    EXPECT_EQ(r->CopyUpTo(upTo.data(), '#', 2 * kChunk), kChunk + 41);
    EXPECT_EQ(upTo[kChunk + 40], '#');
    // The position is now 3 * kChunk + 51, leaving (3 * kChunk + 100) - (3 * kChunk + 51) = 49
    // bytes to the end.
    EXPECT_EQ(r->CopyOut(upTo.data(), 2 * kChunk), 49);
    EXPECT_EQ(r->NextByte(), -1);
  }
}

TEST_F(MappedFileReaderTest, CompareWith) {
  std::string data = Pattern(2 * kChunk + 300);
  std::string longer = data + "more";
  std::string changed = data;
  changed[kChunk + 7] = '!';
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "mapped");
    auto a = Attach("a", data, chunked);
    // b is attached in the opposite mode, so every comparison mixes a mapped reader with a chunked
    // one.
    auto b = Attach("b", longer, !chunked);
    // a is four bytes shorter than b, and the test expects 0 when a runs out before the limit with
    // no byte differing.
    EXPECT_EQ(a->CompareWith(b.get(), static_cast<int64_t>(longer.size())), 0);

    auto c = Attach("c", changed, chunked);
    a->SeekTo(0);
    // At kChunk + 7, c holds '!', which sorts below every lowercase letter of the pattern, so c
    // compares as less.
    EXPECT_LT(c->CompareWith(a.get(), static_cast<int64_t>(data.size())), 0);
    c->SeekTo(kChunk + 8);
    a->SeekTo(kChunk + 8);
    // Both readers start past the changed byte, so the next 100 bytes agree.
    EXPECT_EQ(c->CompareWith(a.get(), 100), 0);
  }
}

TEST_F(MappedFileReaderTest, CopyTextOutTranslatesLineEnds) {
  // A CR LF split across the chunk boundary, a lone CR and a CR at the end.
  std::string data = std::string(kChunk - 1, 'x') + "\r\nab\rc\r\n\r";
  // NewlineCr turns every CR into LF, so a CR LF gives two LFs. The CrLf modes join CR LF into one
  // LF and leave a lone CR as is, including the CR at the end. The unknown mode 7 copies bytes
  // unchanged.
  const struct {
    int mode;
    std::string expected;
  } cases[] = {
      {NewlineAsIs, data},
      {NewlineCr, std::string(kChunk - 1, 'x') + "\n\nab\nc\n\n\n"},
      {NewlineCrLf, std::string(kChunk - 1, 'x') + "\nab\rc\n\r"},
      {NewlineLfOrCrLf, std::string(kChunk - 1, 'x') + "\nab\rc\n\r"},
      {7, data},
  };
  for (bool chunked : {false, true}) {
    for (const auto& c : cases) {
      // A fresh reader for each case starts every conversion at offset 0 of a rewritten file.
      auto r = Attach("t", data, chunked);
      std::vector<char> out(data.size() + 10);
      // The output buffer is 10 bytes larger than the source, so capacity never limits these
      // conversions.
      int64_t n = r->CopyTextOut(out.data(), out.size(), data.size(), c.mode);
      EXPECT_EQ(std::string(out.data(), n), c.expected)
          << "mode " << c.mode << (chunked ? " chunked" : " mapped");
    }
  }
}

TEST_F(MappedFileReaderTest, CopyTextOutLimits) {
  auto r = Attach("t", "a\r\nb\r\nc", true);
  char out[16];
  // maxSource counts the consumed LF; capacity counts only what is written.
  EXPECT_EQ(r->CopyTextOut(out, 16, 3, NewlineCrLf), 2);
  EXPECT_EQ(std::string(out, 2), "a\n");
  // A capacity of 2 exactly fits "b\n" while three source bytes are consumed, which moves the
  // position from 3 to 6.
  EXPECT_EQ(r->CopyTextOut(out, 2, 16, NewlineCrLf), 2);
  EXPECT_EQ(std::string(out, 2), "b\n");
  EXPECT_EQ(r->Position(), 6);
  // A CR at the end of maxSource keeps its LF for later.
  r->SeekTo(0);
  // With maxSource 2 the source ends at "a\r"; the LF lies past the limit, so the CR is written
  // unchanged.
  EXPECT_EQ(r->CopyTextOut(out, 16, 2, NewlineCrLf), 2);
  EXPECT_EQ(std::string(out, 2), "a\r");
}

// Bytes that vanish after attaching end the data where the file ends.
TEST_F(MappedFileReaderTest, ChunkedReaderOfShrunkenFile) {
  auto r = Attach("s", Pattern(3 * kChunk), true);
  // The file shrinks after attaching, so only kChunk + 10 bytes remain for the chunked reader.
  ASSERT_EQ(truncate(Path("s").c_str(), kChunk + 10), 0);
  std::vector<char> out(3 * kChunk);
  // CopyOut asks for 3 * kChunk bytes but gets only the kChunk + 10 that still exist.
  EXPECT_EQ(r->CopyOut(out.data(), 3 * kChunk), kChunk + 10);
  EXPECT_EQ(r->NextByte(), -1);
}

}  // namespace
