#include "files/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "files/descriptorname.h"
#include "files/directorywalk.h"
#include "files/helddirectory.h"
#include "files/pathsys.h"
#include "files/placepin.h"
#include "files/stddescriptors.h"
#include "files/tempname.h"
#include "support/configurables.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strarray.h"
#include "support/strdict.h"
#include "support/strtools.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

// Indexed by PermChoice: the exact bits HasExactPerms compares with.
const int kExactPerms[] = {0222, 0666, 0400, 0500, 0600, 0700};

// Extended-attribute buffers start at this size and double on ERANGE up
// to the largest size the system allows for a value or a list.
const int kXattrStart = 1024;
const int kXattrLimit = 1 << 20;

void Report(Error* e, const char* operation, const StrPtr& arg) {
  if (e) e->SetSystemError(operation, arg.Text());
}

// Access time now, modification time as given, for utimensat and futimens.
void ModTimeOnly(int seconds, struct timespec* times) {
  times[0].tv_sec = Timestamp::Now();
  times[0].tv_nsec = 0;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
}

// Calls fill(buffer, size) with a growing buffer while it fails with
// ERANGE; returns its result and leaves the bytes in buf.
template <typename Fill>
ssize_t FillGrowing(StrBuf* buf, Fill fill) {
  for (int size = kXattrStart;; size *= 2) {
    buf->Clear();
    char* p = buf->Alloc(size);
    ssize_t n = fill(p, size);
    if (n >= 0 || errno != ERANGE || size >= kXattrLimit) {
      buf->SetLength(n > 0 ? static_cast<int>(n) : 0);
      buf->Terminate();
      return n;
    }
  }
}

}  // namespace

int StatFlags(const struct stat& st) {
  int flags = StatExists;
  if (st.st_mode & S_IWUSR) flags |= StatWritable;
  if (st.st_mode & S_IXUSR) flags |= StatExec;
  if (S_ISDIR(st.st_mode))
    flags |= StatIsDir | StatNotRegular;
  else if (!S_ISREG(st.st_mode))
    flags |= StatNotRegular;
  if (st.st_size == 0) flags |= StatEmpty;
  return flags;
}

// FileIO: path-based operations.

FileIO::FileIO() { CachedUmask(); }

int FileIO::CachedUmask() {
  // Reading the umask means setting it; doing that once, under call_once,
  // keeps two threads from restoring each other's temporary zero.
  static std::once_flag once;
  static int cached = -1;
  std::call_once(once, [] {
    cached = umask(0);
    umask(cached);
  });
  return cached;
}

bool FileIO::StatAtName(struct stat* st, bool followLink) const {
  int flags = followLink ? 0 : AT_SYMLINK_NOFOLLOW;
  // What stands there now is looked at only when it is the place the
  // object holds: another file put at the name is not this one's to tell.
  return fstatat(AtDirectory(), AtName(), st, flags) == 0 &&
         ShowsPlaceHeld(*st, followLink);
}

int FileIO::GetStatus() {
  struct stat st;
  if (!StatAtName(&st, false)) return 0;
  if (!S_ISLNK(st.st_mode)) return StatFlags(st);
  if (!StatAtName(&st, true)) return StatIsLink;
  return StatIsLink | StatFlags(st);
}

int FileIO::GetModTime() {
  struct stat st;
  return StatAtName(&st, true) ? static_cast<int>(st.st_mtime) : 0;
}

int FileIO::GetAccessTime() {
  struct stat st;
  return StatAtName(&st, true) ? static_cast<int>(st.st_atime) : 0;
}

void FileIO::GetModTimeNs(PreciseTime* out) {
  struct stat st;
  if (!StatAtName(&st, true)) {
    *out = PreciseTime(0, 0);
    return;
  }
  *out = PreciseTime(static_cast<int>(st.st_mtim.tv_sec),
                     static_cast<int>(st.st_mtim.tv_nsec));
}

int FileIO::GetOwnerUid() {
  struct stat st;
  if (!StatAtName(&st, false)) return 0;
  if (S_ISLNK(st.st_mode) && !StatAtName(&st, true)) return 0;
  return static_cast<int>(st.st_uid);
}

bool FileIO::HasExactPerms(PermChoice perms) {
  struct stat st;
  if (!StatAtName(&st, true)) return false;
  int wanted = (perms >= 0 && perms < 6) ? kExactPerms[perms] : 0;
  return static_cast<int>(st.st_mode & 0777) == wanted;
}

int FileIO::ModeOfPerms(PermChoice perms) const {
  int base = (kind & KindExec) ? 0777 : 0666;
  int mode;
  switch (perms) {
    case PermReadOnly:
      mode = (base & 0155) | 0400;
      break;
    case PermOwnerRead:
      mode = (base & 0111) | 0400;
      break;
    case PermOwnerReadExec:
      mode = 0500;
      break;
    case PermOwnerReadWrite:
      mode = 0600;
      break;
    case PermOwnerAll:
      mode = 0700;
      break;
    default:
      mode = base;
      break;
  }
  return mode & ~CachedUmask();
}

// What stands at a file's name, held by a path-only descriptor opened
// without following a link there and proved to be the place the file
// object holds (files/filesys.h), so that a step taken through it acts on
// that place whatever the name comes to stand for meanwhile. Such a
// descriptor needs no permission on the file; the step goes through its
// name in /proc/self/fd, which names the inode itself (a link's own).
class ProvedPlace {
 public:
  explicit ProvedPlace(const FileSys& f)
      : pin(PlacePin::At(f.AtDirectory(), f.AtName(), false)) {
    struct stat st;
    if (!pin) return;
    if (!pin->Status(&st) || !f.ShowsPlaceHeld(st, false)) {
      pin.reset();
      replaced = true;
      return;
    }
    link = S_ISLNK(st.st_mode);
    procName = DescriptorName(pin->Descriptor());
  }

  // The name of the place proved; null when there is none (errno tells
  // why, unless Replaced()).
  const char* Name() const { return pin ? procName.Text() : nullptr; }
  // Something other than the place held stands at the name.
  bool Replaced() const { return replaced; }
  // The place proved is a link (its own inode).
  bool IsLink() const { return link; }

 private:
  std::shared_ptr<const PlacePin> pin;
  bool replaced = false;
  bool link = false;
  DescriptorName procName{-1};
};

// Reports a step that failed on a place: replaced, or errno.
void ReportOnPlace(Error* e, const ProvedPlace& place, const char* operation,
                   const StrPtr& path) {
  if (e && place.Replaced())
    e->Set(MsgSupp::ReplacedSinceChecked) << path;
  else
    Report(e, operation, path);
}

void FileIO::SetPerms(PermChoice perms, Error* e) {
  if ((kind & 0xf) == KindSymlink) return;
  // A link at the name is not followed: what it leads to is not this
  // file's to re-permission (a link's own permission cannot be set).
  ProvedPlace place(*this);
  if (!place.Name() || chmod(place.Name(), ModeOfPerms(perms)) < 0)
    ReportOnPlace(e, place, "chmod", Path());
}

void FileIO::SetModTime(int seconds, Error* e) {
  struct timespec times[2];
  ModTimeOnly(seconds, times);
  SetTimesOfPlace(times, "utime", e);
}

void FileIO::SetTimesOfPlace(const struct timespec* times,
                             const char* operation, Error* e) {
  ProvedPlace place(*this);
  if (!place.Name() || utimensat(AT_FDCWD, place.Name(), times, 0) < 0)
    ReportOnPlace(e, place, operation, Path());
}

void FileIO::ApplyStoredModTime(Error* e) {
  if (modTimeOnClose) SetModTime(modTimeOnClose, e);
}

void FileIO::SetTimesNs(const PreciseTime& modTime, Error* e) {
  PreciseTime now;
  now.SetNow();
  struct timespec times[2];
  times[0].tv_sec = now.Seconds();
  times[0].tv_nsec = now.Nanoseconds();
  times[1].tv_sec = modTime.Seconds();
  times[1].tv_nsec = modTime.Nanoseconds();
  SetTimesOfPlace(times, "utimensat", e);
}

void FileIO::TruncateAll(Error* e) { TruncateTo(0, e); }

void FileIO::TruncateTo(int64_t length, Error* e) {
  // Through the open descriptor, else the place held, proved at its name
  // without opening it (a FIFO or device put there is never opened), is
  // cut through its name in /proc/self/fd: that very file, never one a
  // link leads to; the system cuts nothing but a regular file.
  int fd = GetDescriptor();
  if (fd >= 0) {
    if (ftruncate(fd, static_cast<off_t>(length)) < 0)
      Report(e, "truncate", Path());
    return;
  }
  ProvedPlace place(*this);
  if (!place.Name() && !place.Replaced() && errno == ENOENT) return;
  if (!place.Name() || truncate(place.Name(), static_cast<off_t>(length)) < 0)
    ReportOnPlace(e, place, "truncate", Path());
}

void FileIO::Remove(Error* e) {
  if (Path().IsEmpty()) return;
  if (!NameHoldsOwnFile()) {
    // Something else stands where this file was: it is not ours to remove.
    if (e) e->Set(MsgSupp::ReplacedWhileOpen) << Path();
    return;
  }
  if (unlinkat(AtDirectory(), AtName(), 0) < 0) {
    Report(e, "unlink", Path());
    return;
  }
  PlaceRemoved();
}

// Where a file's extended attributes are read and written: its open
// descriptor, else the place held, proved at its name without opening it
// (ProvedPlace) and reached by its name in /proc/self/fd, never through a
// link at the name (a link there is refused as a descriptor opened
// without following it would be).
class XattrPlace {
 public:
  explicit XattrPlace(FileSys* f) : fd(f->GetDescriptor()) {
    if (fd >= 0) return;
    place.reset(new ProvedPlace(*f));
    if (place->Name() && place->IsLink()) {
      place.reset();
      errno = ELOOP;
    } else if (place->Replaced()) {
      errno = ESTALE;
    }
  }
  // Whether the attributes can be reached; errno tells why not.
  bool Reached() const { return fd >= 0 || (place && place->Name()); }
  ssize_t Get(const char* name, void* value, size_t size) const {
    return fd >= 0 ? fgetxattr(fd, name, value, size)
                   : getxattr(place->Name(), name, value, size);
  }
  int Set(const char* name, const void* value, size_t size) const {
    return fd >= 0 ? fsetxattr(fd, name, value, size, 0)
                   : setxattr(place->Name(), name, value, size, 0);
  }
  int Remove(const char* name) const {
    return fd >= 0 ? fremovexattr(fd, name) : removexattr(place->Name(), name);
  }
  ssize_t List(char* names, size_t size) const {
    return fd >= 0 ? flistxattr(fd, names, size)
                   : listxattr(place->Name(), names, size);
  }

 private:
  int fd;
  std::unique_ptr<ProvedPlace> place;
};

void FileIO::SetXattr(const char* name, const StrPtr* value, Error* e) {
  XattrPlace place(this);
  if (value && !value->IsEmpty()) {
    if (!place.Reached() || place.Set(name, value->Text(), value->Length()) < 0)
      Report(e, "setxattr", Path());
  } else if (!place.Reached() || place.Remove(name) < 0) {
    Report(e, "removexattr", Path());
  }
}

void FileIO::GetXattr(const char* name, StrBuf* out, Error* e) {
  XattrPlace place(this);
  ssize_t n = !place.Reached() ? -1 : FillGrowing(out, [&](char* p, int size) {
    return place.Get(name, p, size);
  });
  if (n <= 0) {
    if (!place.Reached()) out->Clear();
    if (n == 0) errno = ENODATA;
    Report(e, "getxattr", Path());
  }
}

void FileIO::ListXattrs(StrDict* out, Error* e) {
  out->Clear();
  StrBuf names;
  XattrPlace place(this);
  ssize_t n =
      !place.Reached() ? -1 : FillGrowing(&names, [&](char* p, int size) {
        return place.List(p, size);
      });
  if (n < 0) {
    Report(e, "listxattr", Path());
    return;
  }
  StrBuf value;
  for (const char* p = names.Text(); p < names.End(); p += strlen(p) + 1) {
    Error own;
    GetXattr(p, &value, &own);
    if (!own.Failed()) out->Store(StrPtr(p), value);
  }
}

namespace {

// Renames fromName in fromDir onto toName in toDir, a name judged
// missing: only while nothing stands there. A filesystem that cannot
// refuse to replace renames as it can; the name was judged just before.
int RenameOntoMissing(int fromDir, const char* fromName, int toDir,
                      const char* toName) {
  int renamed = renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE);
  if (renamed < 0 && errno == EINVAL)
    renamed = renameat(fromDir, fromName, toDir, toName);
  return renamed;
}

// Tells e that what stood at path is left at scratch, a name in the
// directory of besideScratch.
void SayLeftAt(const StrPtr& path, const char* scratch,
               const StrPtr& besideScratch, Error* e) {
  StrBuf at = DirectoryPart(besideScratch, LastNameOf(besideScratch));
  std::unique_ptr<PathSys> left(PathSys::Make());
  left->SetFromLocal(at, StrPtr(scratch));
  e->Set(MsgSupp::LeftAtTempName) << path << *left;
}

// Renames what was moved aside to scratch in scratchDir back to name in
// dir, where it stood as path. When it cannot go back, it stays at
// scratch, and e names both.
void PutBack(int scratchDir, const char* scratch, int dir, const char* name,
             const StrPtr& path, const StrPtr& besideScratch, Error* e) {
  if (RenameOntoMissing(scratchDir, scratch, dir, name) == 0) return;
  SayLeftAt(path, scratch, besideScratch, e);
}

}  // namespace

FileIO::Renamed FileIO::RenameOnto(int fromDir, const char* fromName,
                                   FileSys* target, Error* e) {
  if (!target->NameHoldsOwnFile()) {
    // What stands at the target is not what was judged there.
    e->Set(MsgSupp::ReplacedSinceChecked) << target->Path();
    return Renamed::Refused;
  }
  if (target->RefusesReplacement(e)) return Renamed::Refused;
  // A name judged empty is not renamed over should something stand
  // there by now.
  bool missing = target->PlaceHeld().kind == NamePlace::Kind::Missing;
  int renamed = missing
                    ? RenameOntoMissing(fromDir, fromName,
                                        target->AtDirectory(), target->AtName())
                    : renameat(fromDir, fromName, target->AtDirectory(),
                               target->AtName());
  return renamed == 0 ? Renamed::Yes : Renamed::Failed;
}

void FileIO::RenameTo(FileSys* target, Error* e) {
  if (!NameHoldsOwnFile()) {
    // The file written was moved away and something else put in its place.
    e->Set(MsgSupp::ReplacedWhileOpen) << Path();
    return;
  }
  // A file onto a directory fails here (the system refuses it) and is
  // left to the steps below, which empty the directory of this file.
  Renamed renamed = RenameOnto(AtDirectory(), AtName(), target, e);
  if (renamed == Renamed::Refused) return;
  if (renamed == Renamed::Yes) {
    UnmarkDeleteOnClose();
    PlaceMovedTo(target);
    return;
  }
  int renameErrno = errno;
  // A file that acts by its path (one the program named itself) holds its
  // directory for the steps below.
  if (AtDirectory() == AT_FDCWD) HoldDirectory();
  if (target->AtDirectory() == AT_FDCWD) target->HoldDirectory();
  if (HoldsDirectory() &&
      (RenameBelowItself(target, e) || RenameOverOwnDirectory(target, e)))
    return;
  errno = renameErrno;
  Report(e, "rename", target->Path());
}

bool FileIO::LevelsBelowItself(const StrPtr& fromPath, const StrPtr& toPath,
                               std::vector<StrBuf>* names) {
  names->clear();
  int length = fromPath.Length();
  if (toPath.Length() <= length + 1 || toPath[length] != '/' ||
      memcmp(toPath.Text(), fromPath.Text(), length) != 0)
    return false;
  *names = StrTools::Pieces(
      StrPtr(toPath.Text() + length + 1, toPath.Length() - length - 1), '/');
  for (const StrBuf& name : *names) {
    if (name == "." || name == "..") {
      names->clear();
      return false;
    }
  }
  return !names->empty();
}

bool FileIO::MovesBelowItself(int fromDirFd, const char* fromName,
                              int intoDirFd, const StrPtr& fromPath,
                              const StrPtr& toPath,
                              std::vector<StrBuf>* names) {
  if (!LevelsBelowItself(fromPath, toPath, names)) return false;
  PlaceId moved;
  bool isDir = false;
  bool below = PlaceId::At(fromDirFd, fromName, false, &moved, &isDir) &&
               (isDir ? intoDirFd >= 0 &&
                            Contains(HeldDirectory::ChainOf(intoDirFd), moved)
                      : intoDirFd < 0);
  if (!below) names->clear();
  return below;
}

bool FileIO::RenameBelowItself(FileSys* target, Error* e) {
  // The names between this file's and the target's last.
  std::vector<StrBuf> names;
  if (!MovesBelowItself(AtDirectory(), AtName(), target->AtDirectory(), Path(),
                        target->Path(), &names))
    return false;
  char scratch[kTempNameSize];
  MakeTempName(scratch);
  if (RenameOntoMissing(AtDirectory(), AtName(), AtDirectory(), scratch) < 0) {
    e->Set(MsgSupp::RenameToTemp) << Path();
    return true;
  }
  MadeDirectories made;
  std::shared_ptr<HeldDirectory> at = HeldDirectoryHere();
  StrBuf dirName(AtName());
  for (size_t i = 0; at && i < names.size(); ++i) {
    at = made.MakeIn(at, dirName);
    dirName.Set(names[i]);
  }
  if (!at || RenameOntoMissing(AtDirectory(), scratch, at->Descriptor(),
                               dirName.Text()) < 0) {
    made.RemoveAll();
    e->Set(MsgSupp::RenameMkdir) << Path();
    PutBack(AtDirectory(), scratch, AtDirectory(), AtName(), Path(), Path(), e);
    return true;
  }
  made.Keep();
  target->HoldDirectoryAt(at);
  UnmarkDeleteOnClose();
  PlaceMovedTo(target);
  return true;
}

bool FileIO::RenameOverOwnDirectory(FileSys* target, Error* e) {
  if (!target->HoldsDirectory()) return false;
  int targetDir = target->AtDirectory();
  std::shared_ptr<HeldDirectory> top =
      HeldDirectory::OpenIn(targetDir, target->AtName());
  std::vector<PlaceId> chain = HeldDirectory::ChainOf(AtDirectory());
  PlaceId topPlace;
  if (!top || !PlaceId::At(top->Descriptor(), ".", false, &topPlace) ||
      !Contains(chain, topPlace))
    return false;
  // The directories to remove, each by its name in the one above, from
  // the target down to this file's own; each must hold only the next.
  std::vector<std::pair<std::shared_ptr<HeldDirectory>, StrBuf>> emptied;
  std::shared_ptr<HeldDirectory> level = top;
  for (size_t depth = 0;; ++depth) {
    StrBuf sole;
    PlaceId here;
    bool mine = PlaceId::At(level->Descriptor(), ".", false, &here) &&
                here == chain.front();
    std::vector<StrBuf> names;
    bool single =
        DirectoryWalk::Names(level->Descriptor(), &names) && names.size() == 1;
    if (single) sole = names.front();
    if (mine && single && sole == AtName()) break;
    std::shared_ptr<HeldDirectory> next;
    if (!mine && single)
      next = HeldDirectory::OpenIn(level->Descriptor(), sole.Text());
    if (!next || depth >= chain.size()) {
      e->Set(MsgSupp::RenameDirNotEmpty) << target->Path();
      return true;
    }
    emptied.emplace_back(level, sole);
    level = std::move(next);
  }
  char scratch[kTempNameSize];
  MakeTempName(scratch);
  if (RenameOntoMissing(AtDirectory(), AtName(), targetDir, scratch) < 0) {
    e->Set(MsgSupp::RenameToTemp) << Path();
    return true;
  }
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
    if (unlinkat(it->first->Descriptor(), it->second.Text(), AT_REMOVEDIR) <
        0) {
      e->Set(MsgSupp::RenameRmdir) << Path();
      PutBack(targetDir, scratch, AtDirectory(), AtName(), Path(),
              target->Path(), e);
      return true;
    }
  }
  if (unlinkat(targetDir, target->AtName(), AT_REMOVEDIR) < 0 ||
      RenameOntoMissing(targetDir, scratch, targetDir, target->AtName()) < 0) {
    // The directories it stood in are gone: there is no going back.
    Report(e, "rename", target->Path());
    SayLeftAt(Path(), scratch, target->Path(), e);
    return true;
  }
  UnmarkDeleteOnClose();
  PlaceMovedTo(target);
  return true;
}

// FileIOBinary: descriptor I/O.

namespace {

// Whether an open with these flags only reads: read-only access, nothing
// created or truncated.
bool IsPlainRead(int flags) {
  return (flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC));
}

// Whether an open with these flags writes a new empty file, so that the
// file claimed at the name may serve.
bool WritesClaimedFile(int flags) {
  const int replacing = O_CREAT | O_TRUNC;
  return (flags & O_ACCMODE) == O_WRONLY && (flags & replacing) == replacing &&
         !(flags & (O_EXCL | O_APPEND));
}

}  // namespace

FileIOBinary::~FileIOBinary() {
  CloseAndDiscard();
  UnregisterCleanup();
}

void FileIOBinary::BeginOpen(FileAccessMode mode) {
  // Opening again without a close would leak the old descriptor.
  if (fd >= 0 && !isStdStream) LetGoOfDescriptor();
  fd = -1;
  accessMode = mode;
  openErrno = 0;
  isStdStream = 0;
  position = 0;
  provedLength = -1;
  endMet = false;
}

void FileIOBinary::OpenStdStream(int descriptor) {
  fd = descriptor;
  RepairStdDescriptors(fd);
  isStdStream = 1;
}

bool FileIOBinary::OpenDescriptor(int flags, const char* failureText,
                                  Error* e) {
  // A file created in a held directory is never created through a link.
  if (HoldsDirectory() && (flags & O_CREAT)) flags |= O_NOFOLLOW;
  // The empty file claimed at this name is written through the descriptor
  // that made it: it is the file this object made, and needs no opening.
  if (WritesClaimedFile(flags)) {
    fd = TakeClaimedDescriptor(&fdPin);
    if (fd >= 0) return true;
  }
  // The place held, read once already, is read again from the start
  // through the same descriptor: what is read twice is one file.
  if (IsPlainRead(flags) && ReadAgain()) {
    NoteProvedLength();
    return true;
  }
  // Only a regular file is read: a FIFO or device the guard found is
  // never opened, as its reads could wait or never end.
  bool reads = IsPlainRead(flags);
  if (reads && RefusesContentRead(e)) {
    openErrno = EINVAL;
    return false;
  }
  // Made with the permission it gets on close, which then needs no change
  // (a log appended to stays writable: read-only tells it was rotated).
  int mode = accessMode == AccessWrite && !(flags & O_APPEND)
                 ? ModeOfPerms(static_cast<PermChoice>(permsOnClose))
                 : 0666;
  bool replaced = false;
  bool regular = true;  // a file never judged is read as it stands
  fd = PlaceHeld().kind == NamePlace::Kind::Unjudged
           ? OpenAsItStands(flags, mode)
           : OpenPlaceHeld(flags, mode, &replaced, &regular);
  if (fd >= 0 && reads && !regular) {
    RefuseOpenedNonRegular(e);
    return false;
  }
  if (fd >= 0) {
    if (reads && PlaceHeld().kind != NamePlace::Kind::Unjudged)
      NoteProvedLength();
    return true;
  }
  openErrno = errno;
  if (replaced)
    e->Set(MsgSupp::ReplacedSinceChecked) << Path();
  else
    e->SetSystemError(failureText, ReportedPath().Text());
  return false;
}

int FileIOBinary::LetGoOfDescriptor() {
  int closed = 0;
  if (fdPin)
    fdPin.reset();
  else
    closed = close(fd);
  fd = -1;
  return closed;
}

void FileIOBinary::RefuseOpenedNonRegular(Error* e) {
  LetGoOfDescriptor();
  openErrno = EINVAL;
  e->Set(MsgSupp::NotRegularFile) << Path();
}

int FileIOBinary::OpenAsItStands(int flags, int mode) {
  // Opened without waiting, so that a FIFO with no peer fails (or reads
  // as empty) instead of holding the process; its I/O blocks as usual.
  int opened = KeepAboveStdDescriptors(
      openat(AtDirectory(), AtName(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  // The status flags are the ones just opened with: no need to read them
  // back (F_SETFL leaves the access mode and creation flags alone).
  if (opened >= 0) fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  return opened;
}

int FileIOBinary::MakeAtName(int flags, int mode) {
  int made = KeepAboveStdDescriptors(
      openat(AtDirectory(), AtName(),
             flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (made < 0) return made;
  // A file let go of with its transfer is pinned by the descriptor that
  // made it, which its close hands over to the pin instead of closing: no
  // copy of it to make and close.
  if (pinsByCopy) fdPin = std::make_shared<const PlacePin>(made);
  NoteMadeFile(made, fdPin);
  return made;
}

int FileIOBinary::OpenPlaceHeld(int flags, int mode, bool* replaced,
                                bool* regular) {
  const NamePlace& held = PlaceHeld();
  bool creates = flags & O_CREAT;
  // A file this object makes is its own, whatever was judged: it is new.
  if (held.kind == NamePlace::Kind::Missing || (flags & O_EXCL)) {
    if (!creates) {
      errno = ENOENT;
      *replaced = (flags & O_EXCL) == 0 && !NameHoldsOwnFile();
      return -1;
    }
    int made = MakeAtName(flags, mode);
    *replaced = made < 0 && errno == EEXIST && !(flags & O_EXCL);
    return made;
  }
  if (held.kind == NamePlace::Kind::Link && !held.leads) {
    errno = ENOENT;
    *replaced = !NameHoldsOwnFile();
    return -1;
  }
  bool followLink = held.kind == NamePlace::Kind::Link;
  struct stat st;
  // Read within the call that judged it, the pin is the very file judged
  // (its kind and identity proved by the pin's own status, the protected
  // places looked at in this call): a look at the name now would only
  // tell whether the name was changed after the pin, which a change just
  // after the read cannot be told from. Its kind is the judged one.
  bool asJudged = readsAsJudged && held.pin && IsPlainRead(flags);
  if (asJudged) {
    *regular = !(held.status & StatNotRegular);
  } else {
    // Proved before anything is opened: the name must hold what was
    // judged (the file itself, never through a link; a link by what it
    // led to). Then the pinned file itself is opened, never the name:
    // nothing put there since the look (a FIFO, a device) is opened even
    // for a moment.
    if (fstatat(AtDirectory(), AtName(), &st,
                followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && creates) return MakeAtName(flags, mode);
      int failure = errno;
      *replaced = failure == ELOOP || !NameHoldsOwnFile();
      errno = failure;
      return -1;
    }
    if (!ShowsPlaceHeld(st, followLink)) {
      errno = ESTALE;
      *replaced = true;
      return -1;
    }
    *regular = S_ISREG(st.st_mode);
  }
  // Waiting or not means nothing to a regular file's reads and writes:
  // another kind, judged as such, is opened without waiting and then left
  // to block as usual.
  bool seen = !asJudged;
  int opened = held.pin->Reopen(flags | (*regular ? 0 : O_NONBLOCK));
  if (opened < 0 && errno == ENOENT) {
    opened = OpenAtNameProved(flags, followLink, &st, replaced);
    seen = opened >= 0;
    if (seen) *regular = S_ISREG(st.st_mode);
  }
  if (opened < 0) return -1;
  if (!*regular) fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  // What a read finds is what the proof just saw (taken as judged: what
  // the judgement saw, noted then).
  if (seen && IsPlainRead(flags)) NoteSeenStatus(st);
  return opened;
}

int FileIOBinary::OpenAtNameProved(int flags, bool followLink, struct stat* st,
                                   bool* replaced) {
  // Whatever stands at the name now is opened before the proof: without
  // waiting (a FIFO), and never taken as the controlling terminal (a
  // terminal put there by another process).
  int opened = KeepAboveStdDescriptors(
      openat(AtDirectory(), AtName(),
             (flags & ~(O_CREAT | O_TRUNC)) | (followLink ? 0 : O_NOFOLLOW) |
                 O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (opened < 0) {
    int failure = errno;
    *replaced = failure == ELOOP || !NameHoldsOwnFile();
    errno = failure;
    return -1;
  }
  if (fstat(opened, st) != 0 || !ShowsPlaceHeld(*st, followLink)) {
    close(opened);
    errno = ESTALE;
    *replaced = true;
    return -1;
  }
  if ((flags & O_TRUNC) && ftruncate(opened, 0) < 0) {
    int saved = errno;
    close(opened);
    errno = saved;
    return -1;
  }
  return opened;
}

void FileIOBinary::NoteProvedLength() {
  int64_t length;
  int modTime;
  if (LastSeenLengthAndTime(&length, &modTime)) provedLength = length;
}

bool FileIOBinary::ReadAgain() {
  int kept = TakeReadDescriptor();
  if (kept < 0) return false;
  if (lseek(kept, 0, SEEK_SET) == 0) {
    fd = kept;
    return true;
  }
  close(kept);  // not a file that reads again (a FIFO): opened anew
  return false;
}

void FileIOBinary::Open(FileAccessMode mode, Error* e) {
  BeginOpen(mode);
  if (handler) {
    handler->Open(Path(), mode, e);
    return;
  }
  const FileAccessRow& row = FileAccessInfo(mode);
  if (NamesStdStream()) {
    if (mode == AccessWrite) fflush(stdout);
    OpenStdStream(row.stdDescriptor);
    return;
  }
  int flags = row.openFlags;
  if (kind & KindExclusive) flags |= O_EXCL;
  if (!OpenDescriptor(flags, row.failureText, e) &&
      (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    UnmarkDeleteOnClose();
}

void FileIOBinary::WriteAll(const char* bytes, int length, Error* e) {
  int done = 0;
  while (done < length) {
    ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      e->SetSystemError("write", ReportedPath().Text());
      break;
    }
    done += static_cast<int>(n);
  }
  position += done;
  if (digest && done > 0) digest->Update(bytes, done);
}

void FileIOBinary::Write(const char* bytes, int length, Error* e) {
  if (handler) {
    handler->Write(bytes, length, e);
    return;
  }
  WriteAll(bytes, length, e);
}

int FileIOBinary::Read(char* buffer, int size, Error* e) {
  if (handler) return handler->Read(buffer, size, e);
  if (endMet && size > 0) return 0;
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    e->SetSystemError("read", Path().Text());
    return -1;
  }
  position += n;
  // Short of what was asked, exactly at the length proved: the end. A
  // file grown since reads on; one cut short reads on to its end too.
  endMet = n < size && position == provedLength;
  if (digest && n > 0) digest->Update(buffer, static_cast<int>(n));
  return static_cast<int>(n);
}

void FileIOBinary::Close(Error* e) {
  if (handler) {
    handler->Close(e);
    return;
  }
  if (isStdStream || fd < 0) return;
  if (kind & KindSyncOnClose) Sync(e);
  if (dropCache && Configurables::Get("filesys.cachehint"))
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Time and permission go to the file written, through its descriptor,
  // whatever its name leads to by now.
  if (accessMode == AccessWrite) {
    if (modTimeOnClose) {
      struct timespec times[2];
      ModTimeOnly(modTimeOnClose, times);
      if (futimens(fd, times) < 0) Report(e, "utime", ReportedPath());
    }
    // A file made with its permission keeps it.
    int wanted = ModeOfPerms(static_cast<PermChoice>(permsOnClose));
    int mode = -1;
    if (HoldsDirectory()) RememberOwnFile(fd, &mode);
    if (mode != wanted && fchmod(fd, wanted) < 0)
      Report(e, "chmod", ReportedPath());
  }
  if (accessMode == AccessRead && !fdPin &&
      PlaceHeld().kind != NamePlace::Kind::Unjudged) {
    KeepReadDescriptor(fd);  // a second read takes it up again
    fd = -1;
  } else if (LetGoOfDescriptor() < 0) {
    e->SetSystemError("close", ReportedPath().Text());
  }
}

int FileIOBinary::GetLinkCount() {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) < 0) return -1;
  return static_cast<int>(st.st_nlink);
}

void FileIOBinary::Sync(Error* e) {
  if (fd >= 0 && fsync(fd) < 0)
    e->SetSystemError("fsync", ReportedPath().Text());
}

int64_t FileIOBinary::GetLength() {
  struct stat st;
  bool known = fd >= 0 ? fstat(fd, &st) == 0 : StatAtName(&st, true);
  return known ? static_cast<int64_t>(st.st_size) : -1;
}

bool FileIOBinary::LastSeenLengthAndTime(int64_t* length, int* modTime) const {
  const NamePlace& held = PlaceHeld();
  bool reached = held.kind == NamePlace::Kind::File ||
                 (held.kind == NamePlace::Kind::Link && held.leads);
  if (!reached || held.length < 0) return false;
  *length = held.length;
  *modTime = static_cast<int>(held.modTime);
  return true;
}

void FileIOBinary::Seek(int64_t offset, Error* e) {
  if (handler) {
    handler->Seek(offset, e);
    return;
  }
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    e->SetSystemError("seek", Path().Text());
  position = offset;
  endMet = false;
}

bool FileIOBinary::OpenFailedAsExisting() { return openErrno == EEXIST; }

int FileIOBinary::ModeMadeForWriting() const {
  if (handler) return FileIO::ModeMadeForWriting();
  return ModeOfPerms(static_cast<PermChoice>(permsOnClose));
}

}  // namespace q9
