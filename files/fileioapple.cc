#include "files/fileioapple.h"

#include <algorithm>
#include <vector>

#include "files/fileioapplefork.h"
#include "files/fileioappleformat.h"
#include "files/fileioapplesplitter.h"
#include "files/pathsys.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

// Raised where they happen; no catalogue records.
const MessageId kReadHeaderFailed = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                     "Unable to read AppleDouble Header."};
const MessageId kReadDataFailed = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                   "Unable to read AppleDouble Data."};
const MessageId kWriteHeaderFailed = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                      "Unable to write AppleDouble Header."};

// Hands everything read(buffer, size, e) delivers to sink, in chunks of
// the I/O size, until it returns 0 or fails.
template <typename Read, typename Sink>
void Pump(Read read, Sink sink, Error* e) {
  std::vector<char> chunk(std::max(FileSys::IoChunkSize(), 1));
  int n;
  while (!e->Failed() &&
         (n = read(chunk.data(), static_cast<int>(chunk.size()), e)) > 0)
    sink(chunk.data(), n);
}

// Opens one half of the pair, adding the step's message on failure.
bool OpenPart(FileSys* part, FileAccessMode mode, const MessageId& failure,
              Error* e) {
  part->Open(mode, e);
  if (!e->Failed()) return true;
  e->Set(failure);
  return false;
}

// Reads the open file to its end into sink and closes it.
template <typename Sink>
void DrainFile(FileSys* file, Sink sink, Error* e) {
  Pump([&](char* b, int n, Error* err) { return file->Read(b, n, err); }, sink,
       e);
  file->Close(e);
}

}  // namespace

FileIOApple::FileIOApple()
    : dataFile(new FileIOBinary),
      headerFile(new FileIOBinary),
      splitter(new AppleStreamSplitter),
      combine(new AppleForkCombine) {}

FileIOApple::~FileIOApple() {
  CloseAndDiscard();
  UnregisterCleanup();
}

void FileIOApple::PathChanged() {
  dataFile->SetPath(Path());
  std::unique_ptr<PathSys> header(PathSys::Make());
  header->Set(Path());
  StrBuf leaf;
  header->UpOneLevel(&leaf);
  StrBuf dir(*header);
  header->SetFromLocal(dir, StrPtr("%", 1));
  header->Append(leaf);
  headerFile->SetPath(*header);
}

void FileIOApple::DirectoryHeld() {
  dataFile->HoldDirectoryOf(*this);
  headerFile->HoldDirectoryOf(*this);
}

void FileIOApple::PlaceMoved() { dataFile->NoteAdmittedPlace(PlaceHeld()); }

void FileIOApple::SetPartKinds() {
  FileKind partKind = KindBinary | (kind & KindExec);
  dataFile->kind = partKind;
  headerFile->kind = partKind;
}

void FileIOApple::Open(FileAccessMode mode, Error* e) {
  accessMode = mode;
  SetPartKinds();
  // Every open starts a new stream.
  splitter->Reset();
  combine.reset(new AppleForkCombine);
  dataFork.reset();
  if (mode == AccessRead)
    OpenForRead(e);
  else if (mode == AccessWrite)
    OpenForWrite();
}

void FileIOApple::OpenForRead(Error* e) {
  splitter->AddHandler(combine.get());
  if (!OpenPart(headerFile.get(), AccessRead, kReadHeaderFailed, e)) return;
  DrainFile(
      headerFile.get(),
      [&](const char* bytes, int n) { splitter->Write(bytes, n, e); }, e);
  splitter->End(e);
  if (e->Failed() || combine->SawDataFork()) return;
  AppendDataFork(e);
}

void FileIOApple::AppendDataFork(Error* e) {
  if (!OpenPart(dataFile.get(), AccessRead, kReadDataFailed, e)) return;
  combine->BeginEntry(kAppleDataForkId, e);
  DrainFile(
      dataFile.get(),
      [&](const char* bytes, int n) { combine->WriteEntry(bytes, n, e); }, e);
  combine->EndEntry(e);
}

void FileIOApple::ShareCloseSettings() {
  for (FileIOBinary* part : {dataFile.get(), headerFile.get()}) {
    part->permsOnClose = permsOnClose;
    part->modTimeOnClose = modTimeOnClose;
  }
}

void FileIOApple::OpenForWrite() {
  // The data file closes when its entry ends, inside the stream.
  ShareCloseSettings();
  dataFork.reset(new DataFork(dataFile.get()));
  splitter->AddHandler(dataFork.get());
  splitter->AddHandler(combine.get());
}

void FileIOApple::Write(const char* bytes, int length, Error* e) {
  splitter->Write(bytes, length, e);
}

int FileIOApple::Read(char* buffer, int size, Error* e) {
  return combine->ReadBack(buffer, size, e);
}

void FileIOApple::Close(Error* e) {
  if (accessMode != AccessWrite) return;
  accessMode = AccessRead;
  ShareCloseSettings();
  bool failedBefore = splitter->Failed();
  splitter->End(e);
  // A stream that failed may have left the data file open.
  dataFile->Close(e);
  if (failedBefore || e->Failed()) return;
  WriteHeaderFile(e);
  // The pair's name is its data file's: what it wrote there is the place
  // it holds from now on, as for any other file written.
  if (!e->Failed()) NoteAdmittedPlace(dataFile->PlaceHeld());
}

void FileIOApple::WriteHeaderFile(Error* e) {
  if (!OpenPart(headerFile.get(), AccessWrite, kWriteHeaderFailed, e)) return;
  Pump([&](char* b, int n, Error* err) { return combine->ReadBack(b, n, err); },
       [&](const char* b, int n) { headerFile->Write(b, n, e); }, e);
  headerFile->Close(e);
}

int FileIOApple::GetStatus() {
  return headerFile->GetStatus() | dataFile->GetStatus();
}

int FileIOApple::GetModTime() {
  return std::max(headerFile->GetModTime(), dataFile->GetModTime());
}

int FileIOApple::GetAccessTime() {
  return std::max(headerFile->GetAccessTime(), dataFile->GetAccessTime());
}

void FileIOApple::GetModTimeNs(PreciseTime* out) {
  PreciseTime headerTime;
  headerFile->GetModTimeNs(&headerTime);
  dataFile->GetModTimeNs(out);
  if (headerTime > *out) *out = headerTime;
}

void FileIOApple::TruncateAll(Error* e) {
  headerFile->TruncateAll(e);
  dataFile->TruncateAll(e);
}

void FileIOApple::UnlinkOnInterrupt() {
  headerFile->UnlinkOnInterrupt();
  dataFile->UnlinkOnInterrupt();
}

void FileIOApple::Remove(Error* e) {
  headerFile->Remove(e);
  dataFile->Remove(e);
}

void FileIOApple::SetPerms(PermChoice perms, Error* e) {
  SetPartKinds();
  headerFile->SetPerms(perms, e);
  dataFile->SetPerms(perms, e);
}

void FileIOApple::SetModTime(int seconds, Error* e) {
  headerFile->SetModTime(seconds, e);
  dataFile->SetModTime(seconds, e);
}

void FileIOApple::SetTimesNs(const PreciseTime& modTime, Error* e) {
  headerFile->SetTimesNs(modTime, e);
  dataFile->SetTimesNs(modTime, e);
}

bool FileIOApple::HasExactPerms(PermChoice perms) {
  return headerFile->HasExactPerms(perms) && dataFile->HasExactPerms(perms);
}

void FileIOApple::RenameTo(FileSys* target, Error* e) {
  FileIOApple* pair =
      (target->kind & KindApple) ? dynamic_cast<FileIOApple*>(target) : nullptr;
  std::unique_ptr<FileIOApple> named;
  if (!pair) {
    named.reset(new FileIOApple);
    named->kind = kind;
    named->SetPath(target->Path());
    named->HoldDirectoryOf(*target);
    pair = named.get();
  }
  // Neither half is renamed onto a name that holds something else than
  // was judged there; a failed header rename leaves both where they were.
  if (!pair->dataFile->NameHoldsOwnFile()) {
    e->Set(MsgSupp::ReplacedSinceChecked) << pair->Path();
    return;
  }
  headerFile->RenameTo(pair->headerFile.get(), e);
  if (e->Failed()) return;
  dataFile->RenameTo(pair->dataFile.get(), e);
  if (e->Failed()) return;
  UnmarkDeleteOnClose();
  // Each pair's name is its data file's: the places follow the rename.
  pair->NoteAdmittedPlace(pair->dataFile->PlaceHeld());
  NoteAdmittedPlace(dataFile->PlaceHeld());
}

}  // namespace q9
