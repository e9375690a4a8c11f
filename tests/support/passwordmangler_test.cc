/*
 * Tests PasswordMangler, which enciphers 16-byte blocks under a key and turns text into hex and
 * back. The helpers decode hex test inputs into raw bytes. They then drive either Crypt, which
 * takes hex or raw input and writes hex, or CryptBlock directly on arrays of 128 single bits. The
 * tests check fixed vectors, that hex and raw input agree, and that Unmangle inverts Mangle for
 * texts below, at and above one block. They also check that keys are cut at 16 bytes, that size
 * limits are reported as BadMangleParams, and how XorHex behaves.
 */
#include "support/passwordmangler.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/strtools.h"

using namespace q9;

namespace {

// Keeps the decoded bytes in a std::string with the buffer's own length, so zero bytes inside the
// data survive.
std::string Bytes(const char* hex) {
  StrBuf out;
  StrTools::HexDecode(StrPtr(hex), out);
  return std::string(out.Text(), out.Length());
}

// The view carries an explicit length, so embedded zero bytes count, and it is valid only while s
// lives.
StrPtr View(const std::string& s) {
  return StrPtr(s.data(), static_cast<int>(s.size()));
}

// The last two Crypt arguments, 0 then 1, are the decipher and hex-input flags in the order
// SizeChecks names them. The block goes in as hex, while the key must already be raw bytes.
std::string EncipherHex(const PasswordMangler& m, const char* blockHex,
                        const char* keyHex) {
  std::string key = Bytes(keyHex);
  StrBuf out;
  Error e;
  // A failed Crypt is recorded as a test failure here, and the helper still returns whatever out
  // holds.
  EXPECT_TRUE(m.Crypt(StrPtr(blockHex), View(key), out, 0, 1, &e));
  return out.Text();
}

// Runs the block function with the bits of each byte expanded most
// significant bit first, the order of the cipher's published description.
std::string EncipherMsbFirst(const PasswordMangler& m, const char* blockHex,
                             const char* keyHex) {
  std::string block = Bytes(blockHex), key = Bytes(keyHex);
  int bits[128], keyBits[128];
  for (int i = 0; i < 128; ++i) {
    // Bit i is bit 7 - i % 8 of byte i / 8. For example, i = 0 takes the top bit of byte 0, and i
    // = 9 takes the second-highest bit of byte 1.
    bits[i] = (static_cast<unsigned char>(block[i / 8]) >> (7 - i % 8)) & 1;
    keyBits[i] = (static_cast<unsigned char>(key[i / 8]) >> (7 - i % 8)) & 1;
  }
  // CryptBlock rewrites the bit array in place, and the result is read back from the same array.
  m.CryptBlock(0, bits, keyBits);
  unsigned char out[16] = {};
  // Packs the bits with the same most-significant-first order, so out starts zeroed for the ORs.
  for (int i = 0; i < 128; ++i) out[i / 8] |= bits[i] << (7 - i % 8);
  StrBuf hex;
  StrTools::HexEncode(out, 16, hex);
  return hex.Text();
}

// The same block and key give one result through the MSB-first bit expansion and another through
// Crypt. So Crypt's own path into the block function does not expand bytes that way.
TEST(PasswordMangler, BlockFunctionMatchesKnownVectors) {
  PasswordMangler m;
  EXPECT_EQ("7C790EFDE03679E4BF28FE2D199E41A0",
            EncipherMsbFirst(m, "AAAAAAAAAAAAAAAABBBBBBBBBBBBBBBB",
                             "0123456789ABCDEFFEDCBA9876543210"));
  EXPECT_EQ("C1CF59C98EAD1E8E5132C49C04DF4F7A",
            EncipherHex(m, "AAAAAAAAAAAAAAAABBBBBBBBBBBBBBBB",
                        "0123456789ABCDEFFEDCBA9876543210"));
  EXPECT_EQ("5353535353535353F2F2F2F2F2F2F2F2",
            EncipherHex(m, "00000000000000000000000000000000",
                        "00000000000000000000000000000000"));
}

// The same 16 bytes, including one above 0x7F, are given once raw (hex flag 0) and once as
// lowercase hex (flag 1). They must encipher alike, and either way the result is 32 hex
// characters.
TEST(PasswordMangler, HexInputEqualsRawBytes) {
  PasswordMangler m;
  std::string key = "secret";
  std::string raw = Bytes("000102030405060708090A0B0C0D0EFF");
  StrBuf fromRaw, fromHex;
  Error e;
  ASSERT_TRUE(m.Crypt(View(raw), View(key), fromRaw, 0, 0, &e));
  ASSERT_TRUE(m.Crypt(StrPtr("000102030405060708090a0b0c0d0eff"), View(key),
                      fromHex, 0, 1, &e));
  EXPECT_EQ(std::string(fromRaw.Text()), fromHex.Text());
  EXPECT_EQ(32, fromRaw.Length());
}

TEST(PasswordMangler, UnmangleInvertsMangle) {
  PasswordMangler m;
  const char* texts[] = {"p", "sixteen-bytes-ab",
                         "a password of thirty-five bytes..", "x"};
  for (const char* text : texts) {
    StrBuf hex, back;
    Error e;
    m.Mangle(StrPtr(text), StrPtr("the key"), hex, &e);
    ASSERT_FALSE(e.Failed());
    // Every 16-byte block becomes 32 hex digits, so the output length is a multiple of 32 whatever
    // the text length.
    EXPECT_EQ(0, hex.Length() % 32);
    m.Unmangle(hex, StrPtr("the key"), back, &e);
    ASSERT_FALSE(e.Failed());
    // Compared as C strings, so bytes after a terminator in back are not checked.
    EXPECT_STREQ(text, back.Text());
  }
}

// Deciphering must leave no state behind in the object: the same text and key mangle to the same
// hex before and after an Unmangle.
TEST(PasswordMangler, DecipheringLeavesLaterEncipheringUnchanged) {
  PasswordMangler m;
  StrBuf before, after, text;
  Error e;
  m.Mangle(StrPtr("abc"), StrPtr("k"), before, &e);
  m.Unmangle(before, StrPtr("k"), text, &e);
  m.Mangle(StrPtr("abc"), StrPtr("k"), after, &e);
  EXPECT_EQ(std::string(before.Text()), after.Text());
}

// Only the first 16 key bytes count, so a 21-byte key whose first 16 bytes match the short key
// mangles alike.
TEST(PasswordMangler, KeyIsCutAtSixteenBytes) {
  PasswordMangler m;
  StrBuf shortKey, longKey;
  Error e;
  m.Mangle(StrPtr("data"), StrPtr("0123456789abcdef"), shortKey, &e);
  m.Mangle(StrPtr("data"), StrPtr("0123456789abcdefEXTRA"), longKey, &e);
  EXPECT_EQ(std::string(shortKey.Text()), longKey.Text());
}

// Crypt accepts raw input up to 16 bytes and hex input of exactly 32 digits, and rejects 31. When
// deciphering, it accepts empty input or 32 digits and rejects 4. Each failure must set
// BadMangleParams, and each success must leave it unset.
TEST(PasswordMangler, SizeChecks) {
  PasswordMangler m;
  struct Case {
    const char* input;
    int decipher, hexInput;
    bool ok;
  } cases[] = {
      {"12345678901234567", 0, 0, false},  // 17 bytes
      {"1234567890123456", 0, 0, true},
      {"", 0, 0, true},
      {"0123456789ABCDEF0123456789ABCDEF", 0, 1, true},
      {"0123456789ABCDEF0123456789ABCDE", 0, 1, false},
      {"", 1, 0, true},
      {"0123456789ABCDEF0123456789ABCDEF", 1, 0, true},
      {"0123", 1, 0, false},
  };
  for (const Case& c : cases) {
    StrBuf out;
    Error e;
    EXPECT_EQ(c.ok, m.Crypt(StrPtr(c.input), StrPtr("k"), out, c.decipher,
                            c.hexInput, &e))
        << c.input;
    // e is fresh for each case, so HasId reflects only this call.
    EXPECT_EQ(!c.ok, e.HasId(MsgSupp::BadMangleParams)) << c.input;
  }

  // Mangle cuts long data into blocks; Unmangle stops at a short piece.
  StrBuf out;
  Error e;
  // The same 17 bytes that Crypt rejects are split by Mangle into two blocks, giving 64 hex
  // digits.
  m.Mangle(StrPtr("12345678901234567"), StrPtr("k"), out, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(64, out.Length());
  // 36 digits are one whole block of 32 plus 4 left over, and the short piece is reported. e was
  // clear after the Mangle, so the id comes from Unmangle.
  m.Unmangle(StrPtr("0123456789ABCDEF0123456789ABCDEF0123"), StrPtr("k"), out,
             &e);
  EXPECT_TRUE(e.HasId(MsgSupp::BadMangleParams));
}

// XorHex combines two hex strings digit by digit. Equal values written in different case give all
// zeros, and the result is written in uppercase.
TEST(PasswordMangler, XorHex) {
  PasswordMangler m;
  Error e;
  StrBuf a("0123456789abcdef0123456789ABCDEF");
  m.XorHex(a, StrPtr("0123456789ABCDEF0123456789ABCDEF"), &e);
  EXPECT_STREQ("00000000000000000000000000000000", a.Text());

  a.Set("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0");
  m.XorHex(a, StrPtr("0FF00FF00FF00FF00FF00FF00FF00FF0"), &e);
  EXPECT_STREQ("FF00FF00FF00FF00FF00FF00FF00FF00", a.Text());
  EXPECT_FALSE(e.Failed());

  // An operand of only 2 digits is rejected with BadMangleParams, and the target keeps its
  // previous text.
  m.XorHex(a, StrPtr("0F"), &e);
  EXPECT_TRUE(e.HasId(MsgSupp::BadMangleParams));
  EXPECT_STREQ("FF00FF00FF00FF00FF00FF00FF00FF00", a.Text());
}

}  // namespace
