// A directory as a file object. It has no content: open, write, close,
// sync and seek do nothing and reads deliver nothing. Marked
// delete-on-close, it removes its whole tree when discarded, by its name
// in the directory held for it.
#ifndef FILES_FILEIODIR_H
#define FILES_FILEIODIR_H

#include "files/fileio.h"

namespace q9 {

class FileIODir : public FileIOBinary {
 public:
  FileIODir() = default;
  ~FileIODir() override;

  void Open(FileAccessMode, Error*) override {}
  void Write(const char*, int, Error*) override {}
  int Read(char*, int, Error*) override { return 0; }
  void Close(Error*) override {}
  void Sync(Error*) override {}
  void Seek(int64_t, Error*) override {}
  int GetDescriptor() override { return -1; }
  int64_t GetLength() override { return 0; }
  int64_t Tell() override { return 0; }
  void ReportSize(int64_t* out) override { *out = 0; }
  // Neither opened nor closed: what is claimed for it stays as made.
  int ModeMadeForWriting() const override {
    return FileSys::ModeMadeForWriting();
  }
  // Removes the tree at the path when marked delete-on-close.
  void CloseAndDiscard() override;
  // A tree cannot be walked with async-signal-safe calls alone: only an
  // empty directory goes, by its name in the directory held.
  void UnlinkOnInterrupt() override;
};

}  // namespace q9

#endif  // FILES_FILEIODIR_H
