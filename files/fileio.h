// Real files: path-based operations (FileIO) and descriptor I/O
// (FileIOBinary).
//
// FileIO gives every real file its status, times, permissions,
// truncation, removal, extended attributes and renaming, including renames
// where one path contains the other. FileIOBinary adds plain descriptor
// I/O. Closing a file written with AccessWrite applies the stored
// modification time and then the stored permission (read-only unless the
// writer chose another). Every permission the layer sets is masked with
// the process umask, read once.
#ifndef FILES_FILEIO_H
#define FILES_FILEIO_H

#include <sys/stat.h>

#include "files/filesys.h"

namespace q9 {

class FileIO : public FileSys {
 public:
  FileIO();

  int GetStatus() override;
  int GetModTime() override;
  int GetAccessTime() override;
  void GetModTimeNs(PreciseTime* out) override;
  void TruncateAll(Error* e) override;
  void TruncateTo(int64_t length, Error* e) override;
  void Remove(Error* e) override;
  void RenameTo(FileSys* target, Error* e) override;
  void SetPerms(PermChoice perms, Error* e) override;
  void ApplyStoredModTime(Error* e) override;
  void SetTimesNs(const PreciseTime& modTime, Error* e) override;
  void SetXattr(const char* name, const StrPtr* value, Error* e) override;
  void GetXattr(const char* name, StrBuf* out, Error* e) override;
  void ListXattrs(StrDict* out, Error* e) override;
  bool HasExactPerms(PermChoice perms) override;
  int GetOwnerUid() override;
  void ReportSize(int64_t* /*out*/) override {}

  virtual void SetModTime(int seconds, Error* e);
  // The rename of this file to a path below its own: the file is moved
  // aside, directories are made from its name down and the file is put in
  // the last, all in the directory held. False when the rename does not
  // put the file below itself (MovesBelowItself).
  bool RenameBelowItself(FileSys* target, Error* e);
  // Whether the rename of what stands at fromName in fromDirFd (never
  // through a link there), at fromPath, to toPath, whose directory is held
  // by intoDirFd, puts it below itself, so that the system refuses it and
  // the levels above its new name are made anew (RenameBelowItself). A
  // directory must lie on the chain of places of intoDirFd
  // (HeldDirectory::ChainOf): a way below it that runs through a link to
  // elsewhere does not put it below itself, whatever the path texts say.
  // Anything else must stand where the way to the target's directory
  // meets it, so that none is held for the target (intoDirFd below 0).
  // The names of toPath below fromPath go into names, the last its new
  // name, the ones before it the levels made below a directory made at
  // fromPath's own name. False (and none) when it is not put below itself,
  // or toPath does not lie below fromPath or climbs on the way.
  static bool MovesBelowItself(int fromDirFd, const char* fromName,
                               int intoDirFd, const StrPtr& fromPath,
                               const StrPtr& toPath,
                               std::vector<StrBuf>* names);
  // The rename onto a directory that holds nothing but the chain of single
  // directories down to this file: the file is moved aside in the
  // target's directory, the chain removed and the file put in its place,
  // all in the directories held. False when the rename is not that one.
  bool RenameOverOwnDirectory(FileSys* target, Error* e);

  // The process umask, read once.
  static int CachedUmask();
  // The mode a permission choice gives this file, umask applied.
  int ModeOfPerms(PermChoice perms) const;

 protected:
  // Sets the times of the place held, proved at its name (never through
  // a link there); a failure reports the operation.
  void SetTimesOfPlace(const struct timespec* times, const char* operation,
                       Error* e);
  // The status of what stands at the file's name, read where the file
  // acts (its held directory), following a link there only when asked;
  // false when it cannot be read.
  bool StatAtName(struct stat* st, bool followLink) const;

  // How a rename onto a file's name went (RenameOnto).
  enum class Renamed { Yes, Refused, Failed };
  // Renames what stands at fromName in the directory fromDir onto
  // target's name, as the name allows: one judged missing only while it
  // still is (RENAME_NOREPLACE), any other only while it holds what was
  // judged there (Refused: e says it was replaced since it was checked),
  // and never a FIFO, socket or device (Refused: "can't overwrite
  // existing file"). A directory there goes only as the system's rename
  // lets one go: an empty one, replaced by a directory. Failed: the
  // system refused, errno tells why and e is left alone.
  static Renamed RenameOnto(int fromDir, const char* fromName, FileSys* target,
                            Error* e);

 private:
  // The names of toPath below fromPath (MovesBelowItself); false (and
  // none) when toPath does not lie below fromPath or climbs on the way.
  static bool LevelsBelowItself(const StrPtr& fromPath, const StrPtr& toPath,
                                std::vector<StrBuf>* names);
};

class FileIOBinary : public FileIO {
 public:
  FileIOBinary() = default;
  ~FileIOBinary() override;

  void Open(FileAccessMode mode, Error* e) override;
  void Write(const char* bytes, int length, Error* e) override;
  int Read(char* buffer, int size, Error* e) override;
  void Close(Error* e) override;
  int GetLinkCount() override;
  void Sync(Error* e) override;
  int GetDescriptor() override { return fd; }
  int64_t GetLength() override;
  bool LastSeenLengthAndTime(int64_t* length, int* modTime) const override;
  void Seek(int64_t offset, Error* e) override;
  int64_t Tell() override { return position; }
  void ReportSize(int64_t* out) override { *out = GetLength(); }
  bool OpenFailedAsExisting() override;
  // The mode it gets on close: an open for writing takes up the
  // descriptor that claimed the file, and a file with a handler keeps
  // 0600, as its handler opens it again.
  int ModeMadeForWriting() const override;

 protected:
  // Resets the open state for an open in the given mode.
  void BeginOpen(FileAccessMode mode);
  // Whether the path is "-", a standard stream's name.
  bool NamesStdStream() const {
    return Path().Length() == 1 && Path()[0] == '-';
  }
  // Opens the path "-": the standard descriptor, repaired when closed.
  void OpenStdStream(int descriptor);
  // Opens the path with the flags plus close-on-exec, keeping the
  // descriptor above 2; on failure records errno, reports failureText with
  // the path and returns false.
  bool OpenDescriptor(int flags, const char* failureText, Error* e);
  // Writes every byte, retrying short writes and interrupted calls.
  void WriteAll(const char* bytes, int length, Error* e);
  // Lets go of fd, leaving it -1: closed, unless a pin holds it on
  // (fdPin). The close's result; 0 when none was made.
  int LetGoOfDescriptor();

  int fd = -1;
  int isStdStream = 0;  // the path "-": the descriptor is never closed here
  // When set, fd is this pin's (a file made under pinsByCopy): letting go
  // of fd drops this hold on it, and the descriptor closes with the last
  // copy of the pin, the place held's among them.
  std::shared_ptr<const PlacePin> fdPin;
  int64_t position = 0;
  int openErrno = 0;
  // A read of the place held, a regular file: the length its open's proof
  // saw (-1: none). A read that comes short exactly there has met the end,
  // so that the next one is answered without asking the system again.
  int64_t provedLength = -1;
  bool endMet = false;

 private:
  // Closes the descriptor just opened for reading a place the guard
  // judged, which its proof showed is not a regular file's; e names the
  // file.
  void RefuseOpenedNonRegular(Error* e);
  // The descriptor opened at the name as it stands now (a file never
  // judged), or -1 with errno.
  int OpenAsItStands(int flags, int mode);
  // The descriptor of the place held (FileSys::PlaceHeld), proved by its
  // status, or of a file made afresh at the name; -1 with errno, and
  // replaced set when something else stands there now. regular tells
  // whether the descriptor is a regular file's, as the proof saw it.
  int OpenPlaceHeld(int flags, int mode, bool* replaced, bool* regular);
  // Where the process has no view to reopen the pin through (no /proc):
  // the name opened without waiting and never as the controlling
  // terminal, as a link judged by where it led is followed and nothing
  // else, and proved by the status st of what was opened before anything
  // is truncated, read or written; -1 with errno, replaced set when
  // something else stands there now.
  int OpenAtNameProved(int flags, bool followLink, struct stat* st,
                       bool* replaced);
  // Makes a new file at the name, never through a link: it is then the
  // place held.
  int MakeAtName(int flags, int mode);
  // Takes up the descriptor kept from the last read of the place held, at
  // its start; false when none is kept.
  bool ReadAgain();
  // Notes the length the proof of the place held saw, for a read.
  void NoteProvedLength();
};

// A resource-fork file; behaves as binary.
class FileIOResource : public FileIOBinary {};

// The StatBit flags of what a stat call found.
int StatFlags(const struct stat& st);

}  // namespace q9

#endif  // FILES_FILEIO_H
