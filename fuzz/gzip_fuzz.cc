// The gzip reader: the resumable codec fed in pieces, a gzip stream
// written through a file that lands plain, and a gzip file read plain.
//
// Input: a byte choosing the piece sizes, then the gzip bytes.
#include <cstdint>
#include <string>

#include "files/gzipstream.h"
#include "fuzz/fuzzsupport.h"

using namespace q9;

namespace {

void UnpackInPieces(const std::string& gz, size_t inPiece, size_t outPiece) {
  GzipStream codec;
  Error e;
  std::string out(outPiece, '\0');
  size_t at = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    size_t n = std::min(inPiece, gz.size() - at);
    codec.in = gz.data() + at;
    codec.inEnd = codec.in + n;
    codec.out = &out[0];
    codec.outEnd = codec.out + outPiece;
    int more = codec.Unpack(&e);
    at += codec.in - (gz.data() + at);
    if (!more || e.Failed() || codec.Finished()) break;
    if (at == gz.size() && codec.out == &out[0]) break;  // starved
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseSmallFileBuffers();
  if (size < 1) return 0;
  size_t inPiece = 1 + (data[0] & 15) * 7;
  size_t outPiece = 1 + (data[0] >> 4) * 97;
  std::string gz(reinterpret_cast<const char*>(data) + 1, size - 1);
  UnpackInPieces(gz, inPiece, outPiece);

  static const std::string plain = ScratchPath("gzip-plain");
  static const std::string packed = ScratchPath("gzip-packed");
  Error e;
  WriteThrough(KindBinary | KindGzipStream, plain, gz, inPiece, &e);
  WriteScratchFile(packed, gz);
  Error r;
  ReadThrough(KindBinary | KindGzipFile, packed, outPiece, &r);
  Error t;
  ReadThrough(KindText | KindGzipFile | KindNewlineCrLf, packed, outPiece, &t);
  return 0;
}
