// A resumable gzip codec over zlib's raw deflate and inflate.
//
// The caller sets the input window [in, inEnd) and the output window
// [out, outEnd) before each call; the codec advances both. Packing writes
// a fixed ten-byte header, the deflate data and a trailer of the CRC-32 and
// the length of the input. Unpacking reads every member of the stream
// (as concatenated gzip files make): it accepts any header with the gzip
// magic, method 8 and no reserved flag bit (0x20, 0x40, 0x80), skips its
// optional fields, inflates the deflate data and checks the member's
// CRC-32 and length against the trailer. After the last member only zero
// bytes may follow. A null `in` tells the unpacker
// that the input has ended: inside a member that is "Unexpected end of
// file".
//
//   GzipStream codec;
//   codec.in = data; codec.inEnd = data + n;     // in = null: input ended
//   codec.out = buf; codec.outEnd = buf + size;
//   while (codec.Pack(&e)) { ...write [buf, codec.out), reset out... }
#ifndef FILES_GZIPSTREAM_H
#define FILES_GZIPSTREAM_H

#include <cstdint>
#include <memory>

struct z_stream_s;

namespace q9 {

class Error;

// zlib's allocation callbacks for every codec of the library.
void* GzipAlloc(void* opaque, unsigned items, unsigned size);
void GzipFree(void* opaque, void* address);

class GzipStream {
 public:
  GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // Compresses the input window into the output window; a null `in` means
  // the input has ended. 1: call again (output full or more input
  // wanted); 0: finished, or failed with a report.
  int Pack(Error* e);
  // Uncompresses the input window into the output window; a null `in`
  // means the input has ended. 1: call again (output full or input used
  // up); 0: the input ended after a whole member, or failed with a report.
  int Unpack(Error* e);

  // Everything is delivered: the trailer is out, or the input ended after
  // a whole member.
  bool Finished() const;

  const char* in = nullptr;
  const char* inEnd = nullptr;
  char* out = nullptr;
  char* outEnd = nullptr;

 private:
  enum State {
    kStart = 0,
    kDeflating = 1,
    kFinishing = 2,
    kTrailer = 3,
    kPacked = 4,
    kMagic = 5,
    kHeaderFields = 6,
    kExtraLength = 7,
    kExtraSkip = 8,
    kZeroEnded = 9,
    kInflating = 10,
    kUnpacked = 11,
    kTrailerCheck = 12,
    kMemberEnd = 13,
    kPadding = 14,
  };

  // Packing moves header and trailer bytes from the pending area to out;
  // unpacking fills the pending area from in. False when the windows ran
  // out first.
  bool DeliverPending();
  bool CollectPending();
  void SetPending(char* from, int length);

  int PackStep(Error* e);
  int UnpackStep(Error* e);
  int StartDeflate(Error* e);
  int DeflateInput(Error* e);
  int FinishDeflate(Error* e);
  int StartInflate(Error* e);
  int CheckMagic(Error* e);
  void NextHeaderField();
  // True when the field is skipped; false when the input ran out first.
  bool SkipExtra();
  bool SkipZeroEnded();
  int Inflate(Error* e);
  int CheckTrailer(Error* e);
  // Between members: the next member, zero padding, or the end.
  int AfterMember(Error* e);
  // The input window is used up: 1 to ask for more, or, when the input
  // has ended, a report of the cut stream and 0.
  int WantInput(Error* e);

  std::unique_ptr<z_stream_s> z;
  int inflateStarted = 0;
  int deflateStarted = 0;
  int state = kStart;
  char* pending = nullptr;
  char* pendingEnd = nullptr;
  uint32_t crc = 0;
  char work[12] = {};
  int flags = 0;
  int skip = 0;
};

}  // namespace q9

#endif  // FILES_GZIPSTREAM_H
