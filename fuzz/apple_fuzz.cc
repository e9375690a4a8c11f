// AppleSingle and AppleDouble streams: the stream is written in pieces
// through a file with Apple metadata (split into a data file and a header
// file), and the pair is read back as one stream.
//
// Input: a byte choosing the piece size and text or binary, then the stream.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseSmallFileBuffers();
  if (size < 1) return 0;
  size_t piece = 1 + (data[0] >> 1) * 11;
  FileKind kind = (data[0] & 1 ? KindText : KindBinary) | KindApple;
  std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string path = ScratchPath("apple");
  static const std::string header = ScratchPath("%apple");
  unlink(path.c_str());
  unlink(header.c_str());
  Error e;
  WriteThrough(kind, path, stream, piece, &e);
  if (e.Failed()) return 0;
  Error r;
  ReadThrough(kind, path, 1 + piece * 3, &r);
  return 0;
}
