// q9diff: the library's diff as a command of its own, so that the diff
// benchmark can time it as a whole process, the way it times GNU diff.
//
//   q9diff FLAGS OLD NEW
//
// FLAGS is a diff flag text ("u", "c3", "n", "-" for none); the
// differences go to the standard output. Exit status as GNU diff's: 0 no
// differences, 1 differences, 2 trouble.
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/filesys.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

using namespace q9;

namespace {

std::unique_ptr<FileSys> Input(const char* path) {
  std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
  file->SetPath(StrPtr(path));
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: q9diff FLAGS OLD NEW\n");
    return 2;
  }
  const char* flags = std::strcmp(argv[1], "-") == 0 ? "" : argv[1];
  DiffOptions options(flags);
  std::unique_ptr<FileSys> a = Input(argv[2]), b = Input(argv[3]);
  Error e;
  DiffWriter writer;
  writer.SetInputs(a.get(), b.get(), &options, &e);
  if (e.Failed()) {
    StrBuf message;
    e.Format(&message, EF_NEWLINE);
    fprintf(stderr, "q9diff: %s", message.Text());
    return 2;
  }
  writer.AttachStream(stdout);
  writer.Write(&options);
  if (fflush(stdout) != 0 || ferror(stdout)) return 2;
  return writer.Identical() ? 0 : 1;
}
