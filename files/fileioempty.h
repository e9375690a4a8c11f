// The inert file: every operation does nothing and reports nothing; reads
// deliver no bytes and the status is StatEmpty alone.
#ifndef FILES_FILEIOEMPTY_H
#define FILES_FILEIOEMPTY_H

#include "files/filesys.h"

namespace q9 {

class FileIOEmpty : public FileSys {
 public:
  ~FileIOEmpty() override { UnregisterCleanup(); }

  void Open(FileAccessMode, Error*) override {}
  void Write(const char*, int, Error*) override {}
  int Read(char*, int, Error*) override { return 0; }
  void Close(Error*) override {}
  int GetStatus() override { return StatEmpty; }
  int GetModTime() override { return 0; }
  int GetAccessTime() override { return 0; }
  void TruncateAll(Error*) override {}
  void TruncateTo(int64_t, Error*) override {}
  void Remove(Error*) override {}
  void RenameTo(FileSys*, Error*) override {}
  void SetPerms(PermChoice, Error*) override {}
  void ApplyStoredModTime(Error*) override {}
  // Holds the place of FileIO::SetModTime.
  virtual void SetModTime(int, Error*) {}
};

}  // namespace q9

#endif  // FILES_FILEIOEMPTY_H
