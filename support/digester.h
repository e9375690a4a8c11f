// Incremental MD5, SHA-1 and SHA-256 digests.
//
// The MD5 result text is upper-case hexadecimal; the SHA texts are lower
// case. Only initialisation can fail; the forms taking an Error report it
// with "Failed to initialise %algo% digester!". Each algorithm is looked up
// in OpenSSL once for the process; a hasher that digests one text after
// another (Reset) keeps its context too.

#ifndef Q9_SUPPORT_DIGESTER_H
#define Q9_SUPPORT_DIGESTER_H

#include <cstdint>
#include <memory>

namespace q9 {

class Error;
class StrBuf;
class StrPtr;

// Frees an OpenSSL digest context.
struct DigestContextFree {
  void operator()(void* context) const;
};
typedef std::unique_ptr<void, DigestContextFree> DigestContext;

class Md5Hasher {
 public:
  enum { DigestSize = 16 };

  Md5Hasher();
  explicit Md5Hasher(Error* e);
  ~Md5Hasher();

  Md5Hasher(const Md5Hasher&) = delete;
  // Copies the digest state and the byte count.
  Md5Hasher& operator=(const Md5Hasher& other);

  // Starts a new digest in the same context, as a new hasher would.
  void Reset();
  void Update(const StrPtr& bytes);
  void Update(const void* bytes, int length);

  void Final(unsigned char digest[DigestSize]);
  // out becomes 32 upper-case hexadecimal digits.
  void FinalHex(StrBuf& out);

  uint64_t ByteCount() const { return byteCount; }

 private:
  DigestContext ctx;
  uint64_t byteCount;
};

// The SHA digesters: Size is the digest length in bytes (20 for SHA-1,
// 32 for SHA-256). Instantiated for those two sizes only.
template <int Size>
class ShaHasher {
 public:
  enum { DigestSize = Size };

  ShaHasher() { Init(nullptr); }
  explicit ShaHasher(Error* e) { Init(e); }

  ShaHasher(const ShaHasher&) = delete;
  ShaHasher& operator=(const ShaHasher&) = delete;

  // (Re)allocates and initialises the context.
  void Init(Error* e);
  void Update(const StrPtr& bytes);
  void Final(unsigned char digest[Size]);
  // out becomes 2 * Size lower-case hexadecimal digits.
  void FinalHex(StrBuf& out);

  // Hexadecimal text to length / 2 bytes.
  static void HexToBytes(const StrPtr& hex, unsigned char* bytes);
  static void BytesToHex(const unsigned char digest[Size], StrBuf& out);
  static bool IsNonZero(const unsigned char digest[Size]);

 private:
  DigestContext ctx;
};

class Sha1Hasher : public ShaHasher<20> {
 public:
  using ShaHasher::ShaHasher;
};

class Sha256Hasher : public ShaHasher<32> {
 public:
  using ShaHasher::ShaHasher;
};

}  // namespace q9

#endif  // Q9_SUPPORT_DIGESTER_H
