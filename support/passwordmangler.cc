// PasswordMangler: a 128-bit Lucifer block function and its hex framing.

#include "support/passwordmangler.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// The constructor copies these tables and kDecipherBox1 into each object's members, and Rounds
// reads only those member copies.
const int kDiffusion[8] = {7, 6, 2, 1, 5, 0, 3, 4};
const int kPermutation[8] = {2, 5, 4, 0, 3, 1, 7, 6};
// Every entry of both boxes lies in 0..15, so box0[x] + 16 * secondBox[y] in Rounds is a value
// 0..255 that fits the eight substituted bits.
const int kBox0[16] = {12, 15, 7, 10, 14, 13, 11, 0, 2, 6, 3, 1, 9, 4, 5, 8};
const int kBox1[16] = {7, 2, 14, 9, 3, 11, 0, 4, 12, 13, 1, 10, 6, 15, 8, 5};
// Entries 4..11 of the second box as deciphering uses them. They equal the
// enciphering entries, so that deciphering inverts enciphering.
const int kDecipherBox1[8] = {3, 11, 0, 4, 12, 13, 1, 10};

// Two hex digits per byte: 2 * 16 = 32.
const int kHexDigits = 2 * PasswordMangler::BlockBytes;

// Bit index of bit `bit` of byte `byte` in an expanded block.
inline int BitAt(int byte, int bit) { return byte * 8 + bit; }

// Fills BlockBits ints from BlockBytes bytes; the byte 0x05 gives bits 1, 0, 1, 0, 0, 0, 0, 0.
void ExpandBytes(const unsigned char* bytes, int* bits) {
  for (int byte = 0; byte < PasswordMangler::BlockBytes; ++byte)
    for (int bit = 0; bit < 8; ++bit)
      bits[BitAt(byte, bit)] = (bytes[byte] >> bit) & 1;
}

void PackBits(const int* bits, unsigned char* bytes) {
  for (int byte = 0; byte < PasswordMangler::BlockBytes; ++byte) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) value |= bits[BitAt(byte, bit)] << bit;
    bytes[byte] = static_cast<unsigned char>(value);
  }
}

void BadParameters(Error* e) { e->Set(MsgSupp::BadMangleParams); }

// The block is cleared first, so a text that is not exactly 32 digits leaves it all zero rather
// than half filled.
void DecodeBlock(const StrPtr& hex, unsigned char* bytes) {
  std::memset(bytes, 0, PasswordMangler::BlockBytes);
  if (hex.Length() == kHexDigits)
    StrTools::HexDecode(hex.Text(), bytes, PasswordMangler::BlockBytes);
}

}  // namespace

PasswordMangler::PasswordMangler() {
  std::memcpy(diffusion, kDiffusion, sizeof diffusion);
  std::memcpy(permutation, kPermutation, sizeof permutation);
  std::memcpy(box0, kBox0, sizeof box0);
  std::memcpy(box1, kBox1, sizeof box1);
  std::memcpy(decipherBox1, kDecipherBox1, sizeof decipherBox1);
}

void PasswordMangler::CryptBlock(int decipher, int* message,
                                 const int* key) const {
  // The deciphering replacement lives in a local copy, so the object's
  // tables never change.
  int secondBox[16];
  std::memcpy(secondBox, box1, sizeof secondBox);
  if (decipher) std::memcpy(secondBox + 4, decipherBox1, sizeof decipherBox1);
  Rounds(decipher, message, key, secondBox);
}

// Sixteen rounds. Each round reads the working half byte by byte and adds
// into the other half; the halves change roles after every round and are
// swapped at the end.
void PasswordMangler::Rounds(int decipher, int* m, const int* k,
                             const int* secondBox) const {
  int other = 0;    // half added into
  int working = 1;  // half read
  // Enciphering starts at key byte 0; deciphering starts at 8 and steps once before each round, so
  // its first round uses 9.
  int keyByte = decipher ? 8 : 0;
  for (int round = 0; round < 16; ++round) {
    if (decipher) keyByte = (keyByte + 1) & 15;
    // One key byte per round chooses, bit by bit, which nibble of each working byte goes through
    // box0 and which through the second box.
    int controlByte = keyByte;
    for (int byte = 0; byte < 8; ++byte) {
      const int* in = m + working * 64 + byte * 8;
      int low = in[7] * 8 + in[6] * 4 + in[5] * 2 + in[4];
      int high = in[3] * 8 + in[2] * 4 + in[1] * 2 + in[0];
      int value = k[BitAt(controlByte, byte)]
                      ? box0[high] + 16 * secondBox[low]
                      : box0[low] + 16 * secondBox[high];
      int substituted[8];
      for (int bit = 0; bit < 8; ++bit) substituted[bit] = (value >> bit) & 1;
      for (int bit = 0; bit < 8; ++bit) {
        int target = (diffusion[bit] + byte) & 7;
        int& out = m[other * 64 + BitAt(target, bit)];
        out ^=
            k[BitAt(keyByte, permutation[bit])] ^ substituted[permutation[bit]];
      }
      // Enciphering advances keyByte 7 times a round and deciphering 9, which is -7 modulo 16, so
      // deciphering walks the rounds backwards: enciphering round 15 starts at 7 * 15 & 15 = 9,
      // the byte deciphering round 0 uses. The & 15 keeps BitAt below 128.
      if (byte < 7 || decipher) keyByte = (keyByte + 1) & 15;
    }
    int swap = other;
    other = working;
    working = swap;
  }
  for (int i = 0; i < 64; ++i) {
    int swap = m[i];
    m[i] = m[64 + i];
    m[64 + i] = swap;
  }
}

bool PasswordMangler::Crypt(const StrPtr& input, const StrPtr& key,
                            StrBuf& output, int decipher, int hexInput,
                            Error* e) const {
  int length = input.Length();
  bool sizeOk = decipher
                    ? (length == 0 || length == kHexDigits)
                    : (hexInput ? length == kHexDigits : length <= BlockBytes);
  if (!sizeOk) {
    BadParameters(e);
    return false;
  }

  // The key is cut to 16 bytes and zero-padded, so key "abc" gives a, b, c and thirteen zero
  // bytes.
  unsigned char keyBytes[BlockBytes] = {};
  int keyLength = key.Length() < BlockBytes ? key.Length() : BlockBytes;
  std::memcpy(keyBytes, key.Text(), keyLength);
  int keyBits[BlockBits];
  ExpandBytes(keyBytes, keyBits);

  unsigned char block[BlockBytes] = {};
  // Deciphering always reads hex, whatever hexInput says; plain enciphering input is copied and
  // zero-padded to 16 bytes.
  if (decipher || hexInput)
    DecodeBlock(input, block);
  else
    std::memcpy(block, input.Text(), length);
  int bits[BlockBits];
  ExpandBytes(block, bits);

  CryptBlock(decipher, bits, keyBits);
  PackBits(bits, block);

  output.Clear();
  // Hex is written when enciphering, or when deciphering with hexInput; otherwise the deciphered
  // block is returned as text.
  if (!decipher || hexInput) {
    StrTools::HexEncode(block, BlockBytes, output);
    return true;
  }
  // The text ends at the first zero byte, so the zero padding of a short enciphered text is
  // dropped, and so is anything after a zero byte inside it.
  int textLength = 0;
  while (textLength < BlockBytes && block[textLength]) ++textLength;
  output.Set(reinterpret_cast<const char*>(block), textLength);
  return true;
}

void PasswordMangler::Mangle(const StrPtr& data, const StrPtr& key,
                             StrBuf& output, Error* e) const {
  CryptPieces(data, key, output, 0, BlockBytes, e);
}

void PasswordMangler::Unmangle(const StrPtr& hex, const StrPtr& key,
                               StrBuf& output, Error* e) const {
  CryptPieces(hex, key, output, 1, kHexDigits, e);
}

void PasswordMangler::CryptPieces(const StrPtr& input, const StrPtr& key,
                                  StrBuf& output, int decipher, int pieceSize,
                                  Error* e) const {
  output.Clear();
  StrBuf piece;
  // A 20-byte text given to Mangle becomes pieces of 16 and 4 bytes and 64 hex digits; an empty
  // input gives empty output.
  for (int at = 0; at < input.Length(); at += pieceSize) {
    int length = input.Length() - at;
    if (length > pieceSize) length = pieceSize;
    // On a failing piece the error is set and output keeps the pieces already appended: for 40 hex
    // digits, Unmangle deciphers the first 32, then the 8 that remain fail.
    if (!Crypt(StrPtr(input.Text() + at, length), key, piece, decipher, 0, e))
      return;
    output.Append(piece);
  }
}

void PasswordMangler::XorHex(StrBuf& a, const StrPtr& b, Error* e) const {
  if (a.Length() != kHexDigits || b.Length() != kHexDigits) {
    BadParameters(e);
    return;
  }
  unsigned char left[BlockBytes];
  unsigned char right[BlockBytes];
  // Both lengths were checked above, so DecodeBlock fills both blocks; a is rewritten only when
  // that check passes.
  DecodeBlock(a, left);
  DecodeBlock(b, right);
  for (int i = 0; i < BlockBytes; ++i) left[i] ^= right[i];
  a.Clear();
  StrTools::HexEncode(left, BlockBytes, a);
}

}  // namespace q9
