// A file with Apple metadata, stored as an AppleDouble pair.
//
// The data fork lives in the file itself and every other entry in a
// header file named "%" + the leaf name, in the same directory. The caller
// writes an AppleSingle (or AppleDouble) stream, which is split into the
// two files when it arrives, the header file being written at close; the
// caller reads an AppleSingle stream rebuilt from the header file with
// the data file appended as the last entry. Path operations apply to
// both files.
//
//   std::unique_ptr<FileSys> f = FileSys::Make(KindBinary | KindApple);
//   f->SetPath(StrPtr("dir/icon"));  // also names dir/%icon
//   f->Open(AccessWrite, &e);
//   f->Write(stream, n, &e);
//   f->Close(&e);
#ifndef FILES_FILEIOAPPLE_H
#define FILES_FILEIOAPPLE_H

#include <memory>

#include "files/fileio.h"

namespace q9 {

class AppleForkCombine;
class AppleStreamSplitter;
class DataFork;

class FileIOApple : public FileIO {
 public:
  FileIOApple();
  ~FileIOApple() override;

  // The "%" + leaf half of the pair, for a guard that judges both halves.
  FileSys* HeaderPart() override { return headerFile.get(); }

  // Read and write start a new stream; other modes are only recorded.
  void Open(FileAccessMode mode, Error* e) override;
  void UnlinkOnInterrupt() override;
  void Write(const char* bytes, int length, Error* e) override;
  int Read(char* buffer, int size, Error* e) override;
  // After a write: reports a stream cut short, else writes the header
  // file. Otherwise nothing.
  void Close(Error* e) override;

  int GetStatus() override;
  int GetModTime() override;
  int GetAccessTime() override;
  void GetModTimeNs(PreciseTime* out) override;
  void TruncateAll(Error* e) override;
  void TruncateTo(int64_t /*length*/, Error* /*e*/) override {}
  void Remove(Error* e) override;
  // Renames both files; the header file first.
  void RenameTo(FileSys* target, Error* e) override;
  void SetPerms(PermChoice perms, Error* e) override;
  void SetModTime(int seconds, Error* e) override;
  void SetTimesNs(const PreciseTime& modTime, Error* e) override;
  bool HasExactPerms(PermChoice perms) override;

 protected:
  // Both parts act in the directory this pair holds.
  void DirectoryHeld() override;
  // The data file holds the place this pair holds at its name, so that
  // its opens prove it; the header file holds its own, judged apart.
  void PlaceMoved() override;
  // Names the parts after the new path: the data file and "%" + leaf.
  void PathChanged() override;

 private:
  void OpenForRead(Error* e);
  void OpenForWrite();
  // Appends the data file to the combined stream as entry 1.
  void AppendDataFork(Error* e);
  void WriteHeaderFile(Error* e);
  // The parts follow this file's executable bit.
  void SetPartKinds();
  // Each part applies this file's stored time and permission at its own
  // close, as every other kind does.
  void ShareCloseSettings();

  // The files outlive the handlers that point at them.
  std::unique_ptr<FileIOBinary> dataFile;
  std::unique_ptr<FileIOBinary> headerFile;
  std::unique_ptr<AppleStreamSplitter> splitter;
  std::unique_ptr<AppleForkCombine> combine;
  std::unique_ptr<DataFork> dataFork;  // made at a write open
};

}  // namespace q9

#endif  // FILES_FILEIOAPPLE_H
