/*
 * Drives gzip packing and unpacking as a state machine that can stop whenever the caller's input
 * or output window runs out, and resume on the next call. Pack and Unpack loop one step per state:
 * a step returns kContinue to move on at once, 1 to hand control back for more room or input, or 0
 * to end. Header and trailer bytes pass through the small work buffer. Packing drains it into out
 * before any step runs, and unpacking fills it from in before the step that reads it. The CRC-32
 * is kept over the uncompressed bytes, and the z_stream holds zlib's state between calls.
 */
#include "files/gzipstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace q9 {

namespace {

// Raised where they happen; no catalogue records.
const MessageId kUnexpectedEof = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                  "Unexpected end of file"};
const MessageId kTrailerWrong = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                 "Gzip trailer wrong!"};

// Fixed header: magic, deflate, no flags, no time, no extra flags, Unix.
const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
const int kHeaderSize = 10;
const int kTrailerSize = 8;

// Header flag bits.
const int kFlagHeaderCrc = 2;
const int kFlagExtra = 4;
const int kFlagName = 8;
const int kFlagComment = 16;
// Bits that no version of the format defines: a member with any of them
// set may carry fields a reader cannot know to skip.
const int kFlagsReserved = 0xe0;

// Writes value least significant byte first, the order the gzip trailer uses.
void PutLittleEndian32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

// Reads from the last byte down so earlier bytes end up lower: bytes 01 02 03 04 give 0x04030201.
uint32_t GetLittleEndian32(const char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

// Keep going inside Pack or Unpack rather than returning.
const int kContinue = -1;

}  // namespace

// The product is taken in size_t so items times size cannot wrap in unsigned; a zero-byte request
// still gets one byte, and a failed allocation returns null, which zlib takes as out of memory.
void* GzipAlloc(void* /*opaque*/, unsigned items, unsigned size) {
  size_t bytes = static_cast<size_t>(items) * size;
  return new (std::nothrow) char[bytes ? bytes : 1];
}

void GzipFree(void* /*opaque*/, void* address) {
  delete[] static_cast<char*>(address);
}

GzipStream::GzipStream() : z(new z_stream_s()) {
  z->zalloc = GzipAlloc;
  z->zfree = GzipFree;
  z->opaque = nullptr;
}

// Each flag is set when its init is attempted, and FinishDeflate clears the deflate one before its
// own deflateEnd, so the destructor ends only a stream still open.
GzipStream::~GzipStream() {
  if (inflateStarted) inflateEnd(z.get());
  if (deflateStarted) deflateEnd(z.get());
}

bool GzipStream::Finished() const {
  return state == kUnpacked || (state == kPacked && pending == pendingEnd);
}

void GzipStream::SetPending(char* from, int length) {
  pending = from;
  pendingEnd = from + length;
}

bool GzipStream::DeliverPending() {
  int n = static_cast<int>(std::min(pendingEnd - pending, outEnd - out));
  if (n > 0) {
    std::memcpy(out, pending, n);
    out += n;
    pending += n;
  }
  return pending == pendingEnd;
}

// A null in supplies nothing, so the pending area stays short and Unpack turns to WantInput.
bool GzipStream::CollectPending() {
  long available = in ? inEnd - in : 0;
  int n = static_cast<int>(std::min<long>(pendingEnd - pending, available));
  if (n > 0) {
    std::memcpy(pending, in, n);
    in += n;
    pending += n;
  }
  return pending == pendingEnd;
}

// Packing

int GzipStream::Pack(Error* e) {
  for (;;) {
    // A full output window hands control back with 1, even when the trailer exactly filled it; the
    // next call then finds kPacked and returns 0.
    if (!DeliverPending() || out == outEnd) return 1;
    int result = PackStep(e);
    if (result != kContinue) return result;
  }
}

int GzipStream::PackStep(Error* e) {
  switch (state) {
    case kStart:
      return StartDeflate(e);
    case kDeflating:
      // A non-null in, even an empty window, means more input may come; only a null in starts the
      // finish.
      if (in) return DeflateInput(e);
      state = kFinishing;
      return kContinue;
    case kFinishing:
      return FinishDeflate(e);
    case kTrailer:
      PutLittleEndian32(work, crc);
      PutLittleEndian32(work + 4, static_cast<uint32_t>(z->total_in));
      SetPending(work, kTrailerSize);
      state = kPacked;
      return kContinue;
    default:
      return 0;
  }
}

int GzipStream::StartDeflate(Error* e) {
  deflateStarted = 1;
  crc = crc32(0, Z_NULL, 0);
  // Negative window bits ask zlib for raw deflate without its own wrapper, because the gzip header
  // and trailer are written here by hand.
  int level = Configurables::Get("zlib.compression.level");
  if (deflateInit2(z.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    e->Set(MsgSupp::DeflateInit);
    return 0;
  }
  std::memcpy(work, kHeader, kHeaderSize);
  SetPending(work, kHeaderSize);
  state = kDeflating;
  return kContinue;
}

int GzipStream::DeflateInput(Error* e) {
  const char* start = in;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z->avail_in = static_cast<uInt>(inEnd - in);
  z->next_out = reinterpret_cast<Bytef*>(out);
  z->avail_out = static_cast<uInt>(outEnd - out);
  int r = deflate(z.get(), Z_NO_FLUSH);
  // Z_BUF_ERROR only says that no progress was possible (no input left).
  if (r != Z_OK && r != Z_BUF_ERROR) {
    e->Set(MsgSupp::Deflate);
    return 0;
  }
  in = reinterpret_cast<const char*>(z->next_in);
  out = reinterpret_cast<char*>(z->next_out);
  // Only the bytes deflate consumed in this call enter the CRC, so input left for the next call is
  // not counted twice.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(start),
              static_cast<uInt>(in - start));
  return 1;
}

int GzipStream::FinishDeflate(Error* e) {
  z->next_in = Z_NULL;
  z->avail_in = 0;
  z->next_out = reinterpret_cast<Bytef*>(out);
  z->avail_out = static_cast<uInt>(outEnd - out);
  int r = deflate(z.get(), Z_FINISH);
  out = reinterpret_cast<char*>(z->next_out);
  // Z_OK under Z_FINISH means output ran out before the stream ended; the state stays kFinishing
  // so the next call carries on with the finish.
  if (r == Z_OK) return 1;
  if (r != Z_STREAM_END) {
    e->Set(MsgSupp::Deflate);
    return 0;
  }
  deflateStarted = 0;
  if (deflateEnd(z.get()) != Z_OK) {
    e->Set(MsgSupp::DeflateEnd);
    return 0;
  }
  state = kTrailer;
  return kContinue;
}

// Unpacking

int GzipStream::Unpack(Error* e) {
  for (;;) {
    if (!CollectPending()) return WantInput(e);
    int result = UnpackStep(e);
    if (result != kContinue) return result;
  }
}

int GzipStream::WantInput(Error* e) {
  if (in) return 1;
  e->Set(kUnexpectedEof);
  return 0;
}

int GzipStream::UnpackStep(Error* e) {
  switch (state) {
    case kStart:
      return StartInflate(e);
    case kMagic:
      return CheckMagic(e);
    case kHeaderFields:
      NextHeaderField();
      return kContinue;
    case kExtraLength:
      // The extra field's length is little-endian: bytes 0x05 0x01 give 261 bytes to skip.
      skip = static_cast<unsigned char>(work[10]) |
             static_cast<unsigned char>(work[11]) << 8;
      state = kExtraSkip;
      return kContinue;
    case kExtraSkip:
      return SkipExtra() ? kContinue : WantInput(e);
    case kZeroEnded:
      return SkipZeroEnded() ? kContinue : WantInput(e);
    case kInflating:
      return Inflate(e);
    case kTrailerCheck:
      return CheckTrailer(e);
    case kMemberEnd:
    case kPadding:
      return AfterMember(e);
    default:
      return 0;
  }
}

int GzipStream::StartInflate(Error* e) {
  inflateStarted = 1;
  crc = crc32(0, Z_NULL, 0);
  if (inflateInit2(z.get(), -15) != Z_OK) {
    e->Set(MsgSupp::InflateInit);
    return 0;
  }
  SetPending(work, kHeaderSize);
  state = kMagic;
  return kContinue;
}

int GzipStream::CheckMagic(Error* e) {
  const unsigned char* h = reinterpret_cast<const unsigned char*>(work);
  if (h[0] != 0x1f || h[1] != 0x8b || h[2] != Z_DEFLATED ||
      (h[3] & kFlagsReserved)) {
    e->Set(MsgSupp::GzipMagic);
    return 0;
  }
  flags = h[3];
  state = kHeaderFields;
  return kContinue;
}

// Takes the optional fields in the order the format puts them after the header: extra, name,
// comment, header CRC. For the header CRC the state stays kHeaderFields, so the two bytes are
// collected into work and the next round moves on.
void GzipStream::NextHeaderField() {
  if (flags & kFlagExtra) {
    flags &= ~kFlagExtra;
    SetPending(work + 10, 2);
    state = kExtraLength;
  } else if (flags & kFlagName) {
    flags &= ~kFlagName;
    state = kZeroEnded;
  } else if (flags & kFlagComment) {
    flags &= ~kFlagComment;
    state = kZeroEnded;
  } else if (flags & kFlagHeaderCrc) {
    flags &= ~kFlagHeaderCrc;
    SetPending(work + 10, 2);  // read and dropped
  } else {
    state = kInflating;
  }
}

bool GzipStream::SkipExtra() {
  long available = in ? inEnd - in : 0;
  // A field longer than the window is skipped across calls: with skip 261 and 100 bytes available,
  // 161 are left for the next window.
  if (available < skip) {
    skip -= static_cast<int>(available);
    in = inEnd;
    return false;
  }
  in += skip;
  skip = 0;
  state = kHeaderFields;
  return true;
}

bool GzipStream::SkipZeroEnded() {
  long available = in ? inEnd - in : 0;
  // Without a zero byte in the window, the whole window is dropped and the field goes on in the
  // next one.
  const void* zero = available > 0 ? std::memchr(in, 0, available) : nullptr;
  if (!zero) {
    in = inEnd;
    return false;
  }
  in = static_cast<const char*>(zero) + 1;
  state = kHeaderFields;
  return true;
}

int GzipStream::Inflate(Error* e) {
  char* start = out;
  long available = in ? inEnd - in : 0;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z->avail_in = static_cast<uInt>(available);
  z->next_out = reinterpret_cast<Bytef*>(out);
  z->avail_out = static_cast<uInt>(outEnd - out);
  int r = inflate(z.get(), Z_NO_FLUSH);
  // A null in stays null, so WantInput still sees that the input has ended.
  if (in) in = reinterpret_cast<const char*>(z->next_in);
  out = reinterpret_cast<char*>(z->next_out);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(start),
              static_cast<uInt>(out - start));
  if (r == Z_OK) return 1;
  if (r == Z_STREAM_END) {
    SetPending(work, kTrailerSize);
    state = kTrailerCheck;
    return kContinue;
  }
  // No progress was possible because a window was used up: more room or
  // more input is wanted, which is not a failure while input may come.
  if (r == Z_BUF_ERROR && out == outEnd) return 1;
  if (r == Z_BUF_ERROR && available == 0) return WantInput(e);
  e->Set(MsgSupp::Inflate);
  return 0;
}

int GzipStream::CheckTrailer(Error* e) {
  if (GetLittleEndian32(work) != crc ||
      GetLittleEndian32(work + 4) != static_cast<uint32_t>(z->total_out)) {
    e->Set(kTrailerWrong);
    return 0;
  }
  state = kMemberEnd;
  return kContinue;
}

int GzipStream::AfterMember(Error* e) {
  if (!in) {
    state = kUnpacked;
    return 0;
  }
  // In padding, zero bytes are dropped; an emptied window asks for more with 1, and a nonzero byte
  // fails.
  if (state == kPadding)
    while (in < inEnd && *in == 0) ++in;
  if (in == inEnd) return 1;
  if (state == kPadding) {
    // Only zero bytes may pad the stream after its last member.
    e->Set(MsgSupp::GzipMagic);
    return 0;
  }
  // A zero byte right after a member starts padding, and after that no further member is accepted.
  if (*in == 0) {
    state = kPadding;
    return kContinue;
  }
  // Another member: the same inflater starts over.
  if (inflateReset(z.get()) != Z_OK) {
    e->Set(MsgSupp::InflateInit);
    return 0;
  }
  crc = crc32(0, Z_NULL, 0);
  SetPending(work, kHeaderSize);
  state = kMagic;
  return kContinue;
}

}  // namespace q9
