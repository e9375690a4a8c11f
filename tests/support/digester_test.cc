/*
 * Checks the MD5, SHA-1 and SHA-256 hashers against the system md5sum, sha1sum and sha256sum
 * tools, and also checks copying, resetting, per-byte updates and the static hex helpers. Each
 * digest check feeds a hasher through Update, reads FinalHex or Final, and compares the result
 * with ToolDigest. ToolDigest writes the same bytes to a scratch file and runs the tool on it. MD5
 * results are passed through Upper first, because the MD5 hasher's hex text is compared in upper
 * case while the SHA texts are compared exactly as the tools print them.
 */
#include "support/digester.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/strbuf.h"

using namespace q9;

namespace {

// The digest that an outside tool (md5sum, sha1sum, sha256sum) prints for
// the bytes, read back from a scratch file.
std::string ToolDigest(const char* tool, const std::string& bytes) {
  // Each call overwrites this one fixed file in the working directory, so each tool run reads only
  // the bytes of the latest call.
  const char* path = "digest-input.bin";
  FILE* f = std::fopen(path, "wb");
  EXPECT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string command = std::string(tool) + " " + path;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, p);
  char line[200] = {};
  EXPECT_NE(nullptr, std::fgets(line, sizeof line, p));
  pclose(p);
  std::string text(line);
  // The tools print the digest, a space, then the file name; only the part before the first space
  // is kept.
  return text.substr(0, text.find(' '));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

// Feeds bytes to fn in random chunk sizes, empty chunks included.
template <typename Fn>
void FeedInChunks(const std::string& bytes, std::mt19937& rng, Fn fn) {
  size_t at = 0;
  while (at < bytes.size()) {
    // Chunk sizes run from 0 to 5000, so some Update calls get an empty chunk, which must leave
    // the digest unchanged.
    size_t n = std::uniform_int_distribution<size_t>(0, 5000)(rng);
    // Clamping to what remains makes the last chunk end exactly at the end of the bytes, which
    // stops the loop; with no bytes, fn is never called.
    if (n > bytes.size() - at) n = bytes.size() - at;
    fn(StrPtr(bytes.data() + at, static_cast<int>(n)));
    at += n;
  }
}

TEST(Digester, AgreesWithOutsideToolsOnRandomChunks) {
  std::mt19937 rng(12345);
  // Sizes 63, 64 and 65 sit around the 64-byte block these hashes work in, 0 and 1 exercise
  // padding-only input, and 100000 spans many random chunks.
  for (size_t size : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65),
                      size_t(100000)}) {
    std::string bytes(size, 0);
    for (char& c : bytes) c = static_cast<char>(rng());

    Md5Hasher md5;
    Sha1Hasher sha1;
    Sha256Hasher sha256;
    FeedInChunks(bytes, rng, [&](const StrPtr& s) {
      md5.Update(s);
      sha1.Update(s);
      sha256.Update(s);
    });
    StrBuf hex;
    md5.FinalHex(hex);
    EXPECT_EQ(Upper(ToolDigest("md5sum", bytes)), hex.Text()) << size;
    // ByteCount counts every byte passed to Update, however the chunks fell.
    EXPECT_EQ(size, md5.ByteCount());
    sha1.FinalHex(hex);
    EXPECT_EQ(ToolDigest("sha1sum", bytes), hex.Text()) << size;
    sha256.FinalHex(hex);
    EXPECT_EQ(ToolDigest("sha256sum", bytes), hex.Text()) << size;
  }
}

TEST(Digester, Md5CopyContinuesIndependently) {
  Md5Hasher original;
  original.Update(StrPtr("hello "));
  Md5Hasher copy;
  copy.Update(StrPtr("something else entirely"));
  // Assignment replaces the copy's earlier state entirely: its count drops from the 23 bytes of
  // "something else entirely" to the 6 of "hello ".
  copy = original;
  EXPECT_EQ(6u, copy.ByteCount());

  // After the copy the two hashers go on separately, so each digest covers only its own tail.
  original.Update(StrPtr("world"));
  copy.Update(StrPtr("there"));
  StrBuf a, b;
  original.FinalHex(a);
  copy.FinalHex(b);
  EXPECT_EQ(Upper(ToolDigest("md5sum", "hello world")), a.Text());
  EXPECT_EQ(Upper(ToolDigest("md5sum", "hello there")), b.Text());
}

// A hasher reset starts again from nothing, after a finished digest or in
// the middle of one, as a new hasher would.
TEST(Digester, Md5ResetStartsANewDigest) {
  Md5Hasher md5;
  StrBuf hex;
  md5.Update(StrPtr("first text"));
  md5.FinalHex(hex);
  EXPECT_EQ(Upper(ToolDigest("md5sum", "first text")), hex.Text());
  md5.Reset();
  md5.Update(StrPtr("second"));
  md5.FinalHex(hex);
  EXPECT_EQ(Upper(ToolDigest("md5sum", "second")), hex.Text());
  md5.Reset();
  md5.Update(StrPtr("abandoned half"));
  md5.Reset();
  EXPECT_EQ(0u, md5.ByteCount());
  md5.Update(StrPtr("third"));
  md5.FinalHex(hex);
  EXPECT_EQ(Upper(ToolDigest("md5sum", "third")), hex.Text());
}

TEST(Digester, Md5ByteOrientedUpdates) {
  Md5Hasher whole, bytewise;
  whole.Update(StrPtr("abc"));
  bytewise.Update("a", 1);
  bytewise.Update("b", 1);
  bytewise.Update("c", 1);
  // A zero-length update adds nothing to the count.
  bytewise.Update("", 0);
  EXPECT_EQ(3u, bytewise.ByteCount());
  unsigned char a[16], b[16];
  whole.Final(a);
  bytewise.Final(b);
  EXPECT_EQ(0, std::memcmp(a, b, 16));
}

TEST(Digester, HexHelpers) {
  unsigned char bytes[Sha1Hasher::DigestSize] = {};
  EXPECT_FALSE(Sha1Hasher::IsNonZero(bytes));
  // HexToBytes accepts upper and lower case, taking two digits per byte, so 40 digits fill all 20
  // bytes.
  Sha1Hasher::HexToBytes(StrPtr("00ff10000000000000000000000000000000abCD"),
                         bytes);
  EXPECT_TRUE(Sha1Hasher::IsNonZero(bytes));
  EXPECT_EQ(0xff, bytes[1]);
  EXPECT_EQ(0xcd, bytes[19]);
  StrBuf hex;
  Sha1Hasher::BytesToHex(bytes, hex);
  // BytesToHex writes lower case, so the "abCD" input comes back as "abcd".
  EXPECT_STREQ("00ff10000000000000000000000000000000abcd", hex.Text());

  unsigned char wide[Sha256Hasher::DigestSize] = {};
  wide[31] = 1;
  EXPECT_TRUE(Sha256Hasher::IsNonZero(wide));
  // 32 bytes give 64 hex digits, and only the last byte is 1, so only the last digit is '1'.
  Sha256Hasher::BytesToHex(wide, hex);
  EXPECT_EQ(64, hex.Length());
  EXPECT_EQ('1', hex.Text()[63]);
}

}  // namespace
