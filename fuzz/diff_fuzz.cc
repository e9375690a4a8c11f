// The diff engine on two inputs, in every output format and unit reader
// the flag text chooses.
//
// Input: flags NUL first file NUL second file.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseSmallFileBuffers();
  static FILE* sink = fopen("/dev/null", "w");
  static const std::string pathA = ScratchPath("diff-a");
  static const std::string pathB = ScratchPath("diff-b");
  std::vector<std::string> parts = SplitInput(data, size, 3);
  WriteScratchFile(pathA, parts[1]);
  WriteScratchFile(pathB, parts[2]);
  std::string flags = parts[0].substr(0, 8);

  std::unique_ptr<FileSys> a(FileSys::Make(KindText));
  std::unique_ptr<FileSys> b(FileSys::Make(KindText));
  a->SetPath(StrPtr(pathA.c_str()));
  b->SetPath(StrPtr(pathB.c_str()));
  DiffOptions options(flags.c_str());
  DiffWriter writer;
  Error e;
  writer.SetInputs(a.get(), b.get(), &options, &e);
  writer.AttachStream(sink);
  if (!e.Failed()) writer.Write(&options);
  writer.WriteAllDeleted(a.get(), &e);
  return 0;
}
