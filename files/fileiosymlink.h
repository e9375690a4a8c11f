// A symbolic link, transferred as its target text.
//
// Reading delivers the target followed by a newline; writing collects the
// target text, and closing an object opened with AccessWrite creates the
// link (the text up to its first newline is the target), replacing what
// stood at the name; an object told to hold its link keeps the target at
// close and makes the link only when told (MakeHeldLink). Everything that
// concerns file content (length, truncation, permissions, sync, seek) does
// nothing; status, removal and renaming are FileIO's.
#ifndef FILES_FILEIOSYMLINK_H
#define FILES_FILEIOSYMLINK_H

#include "files/fileio.h"
#include "support/strbuf.h"

namespace q9 {

class FileIOSymlink : public FileIO {
 public:
  FileIOSymlink() = default;
  ~FileIOSymlink() override;

  void Open(FileAccessMode mode, Error* e) override;
  void Write(const char* bytes, int length, Error* e) override;
  int Read(char* buffer, int size, Error* e) override;
  void Close(Error* e) override;
  bool PendingLinkTarget(StrBuf* out) const override;
  void HoldLinkAtClose() override { holdsLink = true; }
  void MakeHeldLink(Error* e) override;
  // Times of the link itself, not of its target.
  int GetModTime() override;
  int GetAccessTime() override;

  void TruncateAll(Error*) override {}
  void TruncateTo(int64_t, Error*) override {}
  void SetPerms(PermChoice, Error*) override {}
  void Sync(Error*) override {}
  void SetModTime(int, Error*) override {}
  void ReportSize(int64_t*) override {}
  void Seek(int64_t, Error*) override {}

 private:
  // Makes the link with the collected target at the file's name.
  void MakeLink(Error* e);

  StrBuf linkValue;  // the target read, or the text written so far
  int readOffset = 0;
  bool holdsLink = false;  // a close keeps the target in heldTarget
  bool held = false;       // heldTarget is a link still to make
  StrBuf heldTarget;
};

}  // namespace q9

#endif  // FILES_FILEIOSYMLINK_H
