// Incremental MD5, SHA-1 and SHA-256 digests over OpenSSL's EVP interface.

#include "support/digester.h"

#include <openssl/evp.h>

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/strtools.h"

namespace q9 {

void DigestContextFree::operator()(void* context) const {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

namespace {

EVP_MD_CTX* Raw(const DigestContext& ctx) {
  return static_cast<EVP_MD_CTX*>(ctx.get());
}

// The algorithm's implementation, fetched from OpenSSL once for the
// process: a fetch by name costs thousands of instructions, which every
// context initialised by EVP_md5() and the like would pay again. Null when
// OpenSSL has none. Kept until the process ends.
const EVP_MD* Fetched(const char* algorithm) {
  return EVP_MD_fetch(nullptr, algorithm, nullptr);
}

const EVP_MD* Md5() {
  static const EVP_MD* const md = Fetched("MD5");
  return md;
}

// A fresh context initialised for md; null on failure, reported to e when
// one is given.
DigestContext MakeContext(const EVP_MD* md, const char* algorithm, Error* e) {
  DigestContext ctx(md ? EVP_MD_CTX_new() : nullptr);
  if (ctx && EVP_DigestInit_ex2(Raw(ctx), md, nullptr) != 1) ctx.reset();
  if (!ctx && e) e->Set(MsgSupp::DigestInit) << algorithm;
  return ctx;
}

void Add(const DigestContext& ctx, const void* bytes, size_t length) {
  if (ctx && length) EVP_DigestUpdate(Raw(ctx), bytes, length);
}

// Finishes into size bytes; an unusable context gives zeros.
void Finish(const DigestContext& ctx, unsigned char* digest, int size) {
  std::memset(digest, 0, size);
  if (!ctx) return;
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(Raw(ctx), full, &length) == 1 &&
      length == static_cast<unsigned int>(size))
    std::memcpy(digest, full, size);
}

}  // namespace

Md5Hasher::Md5Hasher() : Md5Hasher(nullptr) {}

Md5Hasher::Md5Hasher(Error* e)
    : ctx(MakeContext(Md5(), "MD5", e)), byteCount(0) {}

Md5Hasher::~Md5Hasher() = default;

void Md5Hasher::Reset() {
  byteCount = 0;
  if (!ctx) {
    ctx = MakeContext(Md5(), "MD5", nullptr);
  } else if (EVP_DigestInit_ex2(Raw(ctx), nullptr, nullptr) != 1) {
    ctx.reset();
  }
}

Md5Hasher& Md5Hasher::operator=(const Md5Hasher& other) {
  if (this == &other) return *this;
  if (!other.ctx) {
    ctx.reset();
  } else {
    if (!ctx) ctx.reset(EVP_MD_CTX_new());
    if (ctx && EVP_MD_CTX_copy_ex(Raw(ctx), Raw(other.ctx)) != 1) ctx.reset();
  }
  byteCount = other.byteCount;
  return *this;
}

void Md5Hasher::Update(const StrPtr& bytes) {
  Update(bytes.Text(), bytes.Length());
}

void Md5Hasher::Update(const void* bytes, int length) {
  if (length <= 0) return;
  Add(ctx, bytes, static_cast<size_t>(length));
  byteCount += static_cast<uint64_t>(length);
}

void Md5Hasher::Final(unsigned char digest[DigestSize]) {
  Finish(ctx, digest, DigestSize);
}

void Md5Hasher::FinalHex(StrBuf& out) {
  out.Clear();
  unsigned char digest[DigestSize];
  Final(digest);
  StrTools::HexEncode(digest, DigestSize, out);
}

namespace {

// The digest and its name in messages, by digest size.
template <int Size>
struct ShaAlgorithm;

template <>
struct ShaAlgorithm<20> {
  static const EVP_MD* Md() {
    static const EVP_MD* const md = Fetched("SHA1");
    return md;
  }
  static const char* Name() { return "SHA1"; }
};

template <>
struct ShaAlgorithm<32> {
  static const EVP_MD* Md() {
    static const EVP_MD* const md = Fetched("SHA256");
    return md;
  }
  static const char* Name() { return "SHA256"; }
};

}  // namespace

template <int Size>
void ShaHasher<Size>::Init(Error* e) {
  ctx = MakeContext(ShaAlgorithm<Size>::Md(), ShaAlgorithm<Size>::Name(), e);
}

template <int Size>
void ShaHasher<Size>::Update(const StrPtr& bytes) {
  Add(ctx, bytes.Text(), static_cast<size_t>(bytes.Length()));
}

template <int Size>
void ShaHasher<Size>::Final(unsigned char digest[Size]) {
  Finish(ctx, digest, Size);
}

template <int Size>
void ShaHasher<Size>::FinalHex(StrBuf& out) {
  unsigned char digest[Size];
  Final(digest);
  BytesToHex(digest, out);
}

template <int Size>
void ShaHasher<Size>::HexToBytes(const StrPtr& hex, unsigned char* bytes) {
  StrTools::HexDecode(hex.Text(), bytes, hex.Length() / 2);
}

template <int Size>
void ShaHasher<Size>::BytesToHex(const unsigned char digest[Size],
                                 StrBuf& out) {
  out.Clear();
  StrTools::HexEncodeLower(digest, Size, out);
}

template <int Size>
bool ShaHasher<Size>::IsNonZero(const unsigned char digest[Size]) {
  for (int i = 0; i < Size; ++i)
    if (digest[i]) return true;
  return false;
}

template class ShaHasher<20>;
template class ShaHasher<32>;

}  // namespace q9
