// The rules on their own: ignore files read by their path's text. Kept
// apart from the rules themselves, so that no object of theirs holds a
// read by a path (a compiler may inline a reader it sees beside a call).
#include <memory>

#include "files/filesys.h"
#include "text/ignorerules.h"

namespace q9 {

namespace {

// Reads by the path's text, links followed, only what stands there as a
// regular file: never for a path a server names, as nothing guards it.
class PlainIgnoreFileReader : public IgnoreFileReader {
 public:
  bool Read(const StrPtr& path, bool, StrBuf* text) override {
    std::unique_ptr<FileSys> f(FileSys::Make(kFileKind));
    f->SetPath(path);
    int status = f->GetStatus();
    if (!(status & StatExists) || (status & StatNotRegular)) return false;
    return ReadWhole(f.get(), text);
  }
};

}  // namespace

IgnoreRules::IgnoreRules()
    : IgnoreRules(std::make_unique<PlainIgnoreFileReader>()) {}

}  // namespace q9
