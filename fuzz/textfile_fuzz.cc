// Text files of every line-end and Unicode kind, and content detection.
// The input is read from disk through the kind, written through it, and
// the written file is classified by content.
//
// Input: a byte choosing the kind and the piece size, then the content.
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"

using namespace q9;

namespace {

const FileKind kKinds[] = {
    KindText,
    KindText | KindNewlineLf,
    KindText | KindNewlineCr,
    KindText | KindNewlineCrLf,
    KindText | KindNewlineLfOrCrLf,
    KindUnicode,
    KindUnicode | KindNewlineCrLf,
    KindUtf16,
    KindUtf16 | KindNewlineCrLf,
    KindUtf16 | KindNewlineCr,
    KindUtf8,
    KindUtf8 | KindNewlineCrLf,
    KindUtf8 | KindNewlineLfOrCrLf,
    KindText | KindGzipStream | KindNewlineCrLf,
    KindBinary,
    KindText | KindExec,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseSmallFileBuffers();
  if (size < 1) return 0;
  FileKind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  size_t piece = 1 + (data[0] / 16) * 37;
  std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string source = ScratchPath("text-in");
  static const std::string target = ScratchPath("text-out");
  WriteScratchFile(source, content);

  Error r;
  std::string read = ReadThrough(kind, source, piece, &r);
  Error w;
  WriteThrough(kind, target, content, piece, &w);

  for (const std::string* path : {&source, &target}) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(path->c_str()));
    f->DetectKind(1 + static_cast<int>(piece) * 13);
    f->DetectKind(-1);
  }
  return 0;
}
