// Shared fixture of the diff tests: the file tests' scratch directory,
// file objects on it, and a helper that runs the whole diff (load,
// search, write) into a string.
#ifndef TESTS_TEXT_DIFFTESTUTIL_H
#define TESTS_TEXT_DIFFTESTUTIL_H

#include <memory>
#include <string>

#include "files/filesys.h"
#include "support/error.h"
#include "tests/files/filetestutil.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

using namespace q9;

class DiffTest : public FileTest {
 protected:
  // A binary file object on a file of the test directory.
  std::unique_ptr<FileSys> File(const std::string& name,
                                FileKind kind = KindBinary) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(Path(name).c_str()));
    return f;
  }

  // Writes both texts and returns the diff of the flags' format.
  std::string Diff(const std::string& a, const std::string& b,
                   const char* flags) {
    Put(Path("a"), a);
    Put(Path("b"), b);
    std::unique_ptr<FileSys> fa = File("a"), fb = File("b");
    DiffOptions options(flags);
    DiffWriter writer;
    Error e;
    writer.SetInputs(fa.get(), fb.get(), &options, &e);
    EXPECT_FALSE(e.Failed());
    writer.OpenOutput(Path("out").c_str(), &e);
    writer.Write(&options);
    writer.FinishOutput(&e);
    EXPECT_FALSE(e.Failed());
    return Get(Path("out"));
  }

  // Runs a shell command in the test directory; its exit status.
  int Shell(const std::string& command) const {
    return WEXITSTATUS(std::system(("cd '" + dir + "' && " + command).c_str()));
  }
};

#endif  // TESTS_TEXT_DIFFTESTUTIL_H
