// PasswordMangler: the reversible scrambler of the login and password
// services.
//
// Short texts are enciphered under a key of up to 16 bytes, one 16-byte
// block at a time, with a 128-bit Lucifer block function (128-bit key,
// 16 rounds), and written as upper-case hexadecimal. Bytes are expanded
// into bits least significant bit first and packed back the same way.

#ifndef Q9_SUPPORT_PASSWORDMANGLER_H
#define Q9_SUPPORT_PASSWORDMANGLER_H

namespace q9 {

class Error;
class StrBuf;
class StrPtr;

class PasswordMangler {
 public:
  enum { BlockBytes = 16, BlockBits = 128 };

  PasswordMangler();

  // The block function over 128 message bits (one int 0/1 each, changed in
  // place) and 128 key bits.
  void CryptBlock(int decipher, int* message, const int* key) const;

  // One block. Enciphering takes at most 16 bytes, or exactly 32 hex digits
  // with hexInput; deciphering takes 0 or 32 hex digits. Otherwise "Bad
  // parameters passed to mangler!". Returns false on that failure.
  bool Crypt(const StrPtr& input, const StrPtr& key, StrBuf& output,
             int decipher, int hexInput, Error* e) const;

  // Enciphers data of any length, 16 bytes at a time, into hex digits.
  void Mangle(const StrPtr& data, const StrPtr& key, StrBuf& output,
              Error* e) const;

  // Deciphers hex text, 32 digits at a time.
  void Unmangle(const StrPtr& hex, const StrPtr& key, StrBuf& output,
                Error* e) const;

  // a becomes a XOR b, both 32 hex digits, as 32 upper-case digits.
  void XorHex(StrBuf& a, const StrPtr& b, Error* e) const;

 private:
  // Mangle and Unmangle: Crypt over pieces of pieceSize, appended.
  void CryptPieces(const StrPtr& input, const StrPtr& key, StrBuf& output,
                   int decipher, int pieceSize, Error* e) const;
  void Rounds(int decipher, int* message, const int* key,
              const int* secondBox) const;

  int diffusion[8];
  int permutation[8];
  int box0[16];
  int box1[16];
  int decipherBox1[8];  // replace entries 4..11 of box1 when deciphering
};

}  // namespace q9

#endif  // Q9_SUPPORT_PASSWORDMANGLER_H
