// The file layer's one abstract file object.
//
// Every file the library touches is handled through FileSys: a caller asks
// FileSys::Make for an object of a FileKind, names it with SetPath, and then
// opens, reads, writes, closes, stats, renames or removes it. The kind
// decides the concrete class (descriptor I/O, buffered text with line-end
// translation, directories, an inert empty file, ...).
//
//   std::unique_ptr<FileSys> f = FileSys::Make(KindText | KindNewlineCrLf);
//   f->SetPath(StrPtr("notes.txt"));
//   f->Open(AccessWrite, &e);
//   f->Write(text, n, &e);
//   f->Close(&e);   // applies modTimeOnClose, then permsOnClose
//
// Objects marked delete-on-close remove their file when destroyed, and
// also when SIGINT ends the process (they register with the process-wide
// interrupt handler while the file-cleanup switch is on).
#ifndef FILES_FILESYS_H
#define FILES_FILESYS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "files/placeid.h"
#include "support/strbuf.h"

struct stat;

namespace q9 {

class CharSetCvt;
class HeldDirectory;
class Error;
class Md5Hasher;
class PlacePin;
class PreciseTime;
class StrArray;
class StrDict;

// File-type code: a base kind in the low bits, modifier bits and a
// newline field.
using FileKind = int;

enum : FileKind {
  KindText = 1,
  KindBinary = 2,
  KindDirectory = 5,
  KindSymlink = 6,
  KindResource = 7,
  KindSpecial = 8,      // returned by content detection only
  KindMissing = 9,      // detection only
  KindUnreadable = 10,  // detection only
  KindEmpty = 11,
  KindUnicode = 12,
  KindUtf16 = 14,
  KindUtf8 = 15,
  KindAppend = 17,

  KindExclusive = 0x20,    // open creates exclusively (O_EXCL)
  KindSyncOnClose = 0x40,  // close syncs first
  KindExec = 0x100,        // permissions start from 0777, not 0666
  KindApple = 0x200,       // with text or binary: an AppleDouble pair
  KindStoreUncompressed = 0x400,
  KindGzipFile = 0x800,    // on disk gzip, caller plain
  KindGzipStream = 0xc00,  // on disk plain, caller gzip

  KindNewlineLf = 0x1000,
  KindNewlineCr = 0x2000,
  KindNewlineCrLf = 0x3000,
  KindNewlineLfOrCrLf = 0x4000,

  KindClassMask = 0x21f,  // the bits that choose the class
  KindCompressMask = 0xc00,
  KindNewlineMask = 0xf000,
};

// The buffered layer's form of the newline field; the caller always sees
// LF.
enum NewlineMode {
  NewlineAsIs = 0,
  NewlineCr = 1,
  NewlineCrLf = 2,
  NewlineLfOrCrLf = 3,
};

NewlineMode NewlineModeOfKind(FileKind kind);

enum FileAccessMode {
  AccessRead = 0,
  AccessWrite = 1,
  AccessReadWrite = 2,
  AccessRawWrite = 3,  // as AccessWrite; closing applies no time or permission
};

// One row per FileAccessMode.
struct FileAccessRow {
  const char* failureText;  // e.g. "open for read"
  int openFlags;
  int appendFlags;    // the flags FileIOAppend opens with
  int stdDescriptor;  // the descriptor the path "-" means
};
const FileAccessRow& FileAccessInfo(FileAccessMode mode);

enum PermChoice {
  PermReadOnly = 0,
  PermReadWrite = 1,
  PermOwnerRead = 2,
  PermOwnerReadExec = 3,   // 0500
  PermOwnerReadWrite = 4,  // 0600
  PermOwnerAll = 5,        // 0700
};

// "rw" gives PermReadWrite, anything else PermReadOnly.
PermChoice PermFromText(const char* text);

// Result flags of FileSys::GetStatus.
enum StatBit {
  StatExists = 0x01,
  StatWritable = 0x02,  // owner-write bit
  StatIsDir = 0x04,
  StatIsLink = 0x08,
  StatNotRegular = 0x10,  // also set with StatIsDir
  StatExec = 0x20,        // owner-execute bit
  StatEmpty = 0x40,       // size 0
};

// What stood at a file's name when the path guard admitted it: nothing, a
// file (any inode but a link), or a link and what it led to. A file
// object proves it at every open and every look at the name; only what
// the object itself does at the name (a file it makes, a rename onto it,
// a removal) moves it. What a proof compares (the file, or where the link
// led) is pinned (files/placepin.h) from the look on: while any copy of
// the place lives, no other file can show its device and inode number.
struct NamePlace {
  enum class Kind {
    Unjudged,  // not admitted by the guard: the name is taken as it stands
    Missing,
    File,
    Link,
  };
  Kind kind = Kind::Unjudged;
  PlaceId at;          // the name's own inode (File, Link)
  bool leads = false;  // Link: it led to something that exists
  PlaceId target;      // Link: where it led
  int status = 0;      // GetStatus flags as admitted (0: Missing)
  // The length and modification time of the file (Link: where it led) as
  // last seen: by the look that pinned it, or by the proof of an open of
  // it since; -1 when not seen (a file the object made or wrote).
  int64_t length = -1;
  int64_t modTime = -1;
  // File: the file; Link: where it led. Shared by the copies.
  std::shared_ptr<const PlacePin> pin;
  // File: at is not read yet. A file this object made is pinned by the
  // descriptor that made it, and its identity is read from that descriptor
  // when first wanted (the status read at its close, else a look at the
  // pin then), not at its making.
  bool atUnread = false;

  static NamePlace Missing() {
    NamePlace p;
    p.kind = Kind::Missing;
    return p;
  }
  // The empty regular file just made and pinned by the descriptor that
  // made it, its identity left unread (atUnread).
  static NamePlace OfMade(std::shared_ptr<const PlacePin> pin);
  // Whether the file (Link: the name's own inode) is id. A file whose
  // identity is unread is asked by its pin's status: an fstat, safe in a
  // signal handler.
  bool IsAt(const PlaceId& id) const;
  // What stands at name in the directory dirFd now, pinned. Missing when
  // nothing stands there or it cannot be held (errno says which).
  static NamePlace At(int dirFd, const char* name);
  // The file (no link) pinned, as its status st shows it.
  static NamePlace OfPinned(std::shared_ptr<const PlacePin> pin,
                            const struct stat& st);
  // Whether other names the same inodes (pins aside).
  bool SameAs(const NamePlace& other) const;
  // Takes length and modTime from st, a status of the file (or where the
  // link led).
  void NoteSeen(const struct stat& st);
};

// What stands at the name of a file the client handed a program of the
// user's own (an editor, a merge tool) once that program has ended, as
// one look at the name in the held directory shows it, never through a
// link there (FileSys::LookAtSave). Many programs save by putting a new
// file at the name (GNU sed -i, an editor's rename to a backup and write
// anew, a safe save renamed over it, a remove and re-create): a regular
// file with one name, of the process's own user, is such a save. Any
// other node is none, whoever put it there.
enum class SavedNode {
  Nothing,     // the name holds nothing
  Same,        // the place held: written in place, or not written
  NewFile,     // another regular file, with one name, of the process's user
  Link,        // a symbolic link
  OtherNames,  // a regular file with other names (a hard link)
  OtherOwner,  // a regular file of another user
  Directory,
  Fifo,
  Socket,
  Device,  // a character or block device, or any other node
  // A regular file the door keeps from the server: told by the door,
  // never by LookAtSave.
  Protected,
};

// How a message names the node: "a symbolic link", "a directory", ...
const char* SavedNodeText(SavedNode node);
// Whether it is the user's save, to take as the file: Same or NewFile.
inline bool IsUserSave(SavedNode node) {
  return node == SavedNode::Same || node == SavedNode::NewFile;
}

// An optional object that takes over a descriptor file's I/O. Owned by the
// file it is given to.
class FileIoHandler {
 public:
  virtual ~FileIoHandler() = default;
  virtual void Write(const char* bytes, int length, Error* e) = 0;
  virtual int Read(char* buffer, int size, Error* e) = 0;
  virtual void Close(Error* e) = 0;
  virtual void Seek(int64_t /*offset*/, Error* /*e*/) {}

 protected:
  // Opened at the path of the file it serves, by that file only: no
  // other caller can point it at a path (.ci/check-door).
  virtual void Open(const StrPtr& path, FileAccessMode mode, Error* e) = 0;

 private:
  friend class FileIOBinary;
};

class FileSys {
 public:
  FileSys();
  FileSys(const FileSys&) = delete;
  FileSys& operator=(const FileSys&) = delete;

  // Factory: a new object of the class the kind chooses, or null for a
  // kind without a class.
  static std::unique_ptr<FileSys> Make(FileKind kind,
                                       FileIoHandler* handler = nullptr);
  // Make without a handler, for callers that hold the object themselves.
  static FileSys* MakeByKind(FileKind kind) {
    return Make(kind, nullptr).release();
  }
  // A delete-on-close object named after a fresh name in the temporary
  // directory.
  static FileSys* MakeTempFile(FileKind kind);

  // filesys.bufsize: the buffer and chunk size of all file I/O.
  static int IoChunkSize();

  // The one way to name the object: releases the directory held for the
  // old path, then lets the class follow the new one (PathChanged).
  void SetPath(const StrPtr& p);
  // A copy of the name SetPath gave. No accessor hands out the text the
  // file acts at: a cast of what it returns names nothing anew.
  StrBuf Path() const { return path; }
  // The name failures to open, write or close the file tell of: the file
  // a temporary claimed beside it stands for (the one the user knows,
  // which it is to replace), else the path. A copy too.
  StrBuf ReportedPath() const { return standsFor.IsEmpty() ? path : standsFor; }

  // Virtual operations, in slot order.
  virtual void ResizeIoBuffer(int /*size*/) {}
  virtual void DropCacheOnClose() { dropCache = 1; }
  virtual void AttachDigest(Md5Hasher* d) { digest = d; }
  virtual Md5Hasher* AttachedDigest() { return digest; }
  virtual ~FileSys();
  virtual void PlaceholderHookA() {}
  // Path() in the virtual table; no class overrides it.
  virtual StrBuf GetPath() const { return path; }
  virtual bool IsDirectIO() { return !handler; }
  virtual void SetContentConverter(CharSetCvt* /*cvt*/) {}

  virtual void Open(FileAccessMode mode, Error* e) = 0;
  virtual void Write(const char* bytes, int length, Error* e) = 0;
  // The count read, 0 at the end, negative on failure.
  virtual int Read(char* buffer, int size, Error* e) = 0;
  virtual void Close(Error* e) = 0;

  virtual int GetStatus() = 0;
  virtual int GetLinkCount() { return -1; }
  virtual int GetModTime() = 0;
  virtual int GetAccessTime() = 0;
  virtual void GetModTimeNs(PreciseTime* out);
  virtual void TruncateAll(Error* e) = 0;
  virtual void TruncateTo(int64_t length, Error* e) = 0;
  virtual void Remove(Error* e) = 0;  // e may be null
  virtual void RenameTo(FileSys* target, Error* e) = 0;
  virtual void SetPerms(PermChoice perms, Error* e) = 0;  // e may be null
  virtual void ApplyStoredModTime(Error* e) = 0;
  virtual void SetTimesNs(const PreciseTime& /*modTime*/, Error* /*e*/) {}
  virtual void PlaceholderHookB() {}
  // A null or empty value removes the attribute.
  virtual void SetXattr(const char* /*name*/, const StrPtr* /*value*/,
                        Error* /*e*/) {}
  virtual void GetXattr(const char* /*name*/, StrBuf* /*out*/, Error* /*e*/) {}
  virtual void ListXattrs(StrDict* /*out*/, Error* /*e*/) {}
  virtual void Sync(Error* /*e*/) {}
  virtual bool HasExactPerms(PermChoice /*perms*/) { return true; }
  virtual int GetDescriptor() { return -1; }
  virtual int GetOwnerUid() { return 0; }
  virtual int64_t GetLength() { return 0; }
  virtual int64_t GetLiveLength() { return 0; }
  virtual void Seek(int64_t /*offset*/, Error* /*e*/) {}
  virtual int64_t Tell() { return 0; }
  virtual void ReportSize(int64_t* out) { *out = -1; }
  // Marks the object for removal on close; an object made while the
  // file-cleanup switch was on joins the interrupt clean-up then, so that
  // a SIGINT removes it too.
  virtual void MarkDeleteOnClose();
  virtual void UnmarkDeleteOnClose() { deleteOnClose = 0; }
  // The last open failed because an exclusive create found the file.
  virtual bool OpenFailedAsExisting() { return false; }
  // The target a link object opened for write will make at its close, or
  // holds to make (HoldLinkAtClose), as it will make it (cut at the first
  // line end); false for other objects and when no link is pending.
  virtual bool PendingLinkTarget(StrBuf* /*out*/) const { return false; }
  // A link object opened for write makes its link as it closes; told to
  // hold it, it keeps the target at close instead, made nowhere and read
  // back as the made link would read, until MakeHeldLink makes it at the
  // object's name (or the object goes): a merge of links makes only the
  // link its outcome writes, once judged. Other objects ignore both.
  virtual void HoldLinkAtClose() {}
  virtual void MakeHeldLink(Error* /*e*/) {}
  // Entry names of the directory at the path ("." and ".." left out), or
  // null with a report. Owned by the caller.
  virtual StrArray* ListDirectory(Error* e);
  // 1 when a line end ended the line, -1 when the line was cut, 0 at the
  // end of the file.
  virtual int ReadOneLine(StrBuf* out, Error* e);
  virtual void DigestMD5(StrBuf* out, Error* e);
  // Close, discarding failures, then remove when marked delete-on-close.
  virtual void CloseAndDiscard();
  // What the SIGINT clean-up may do inside the signal handler: remove the
  // file's name with async-signal-safe calls only (no flush, no Error, no
  // allocation). The process exits right after, which closes descriptors.
  virtual void UnlinkOnInterrupt();
  virtual void DigestOfKind(int digestKind, StrBuf* out, Error* e);

  // The functions that take a path of their own are not virtual, so that
  // every call of one is a call to its symbol (.ci/check-door follows it).
  //
  // Names this object after a fresh temporary name claimed (made empty,
  // files/tempname.h) in the directory of the given path.
  void MakeTempBeside(const char* target);
  // Makes the missing parent directories of target: the nearest that
  // exists is taken as the path names it, and each below it is made by
  // its name in the one above, held by descriptor, and held in turn
  // without following a link at its name.
  void MakeParentDirs(const StrPtr& target, Error* e);
  // Removes the directory dir and everything in it (a link at dir as
  // itself): the directory above dir is held, and each directory below
  // is entered by descriptor without following a link at its name and
  // emptied by the names in it.
  void RemoveTree(const char* dir, Error* e);
  // Removes the target's emptied parent directories, walking up by
  // descriptor from the directory held for this file (target being its
  // path) or the target's directory: each is removed by its name in its
  // parent only while that name still stands for it, and the walk stops at
  // a permitted root, stopDir, keptDirectories and (keepCwd) the current
  // directory.
  void RemoveEmptyParents(const StrPtr& target, Error* e);

  // Names this object after a fresh name in the temporary directory
  // (TEMP, else TMP, else /tmp).
  void MakeTempInTempDir();
  // The same beside a file object: in the directory the target holds when
  // it holds one, which this object then shares.
  void MakeTempBeside(FileSys* target);
  // The same for a file written once, through the descriptor that claimed
  // it, and closed: it is made with the mode it gets on close
  // (ModeMadeForWriting), so that closing it changes no permission. Set
  // permsOnClose and the kind first.
  void MakeTempToWriteBeside(FileSys* target);
  // The mode MakeTempToWriteBeside makes a file with: 0600 unless the class
  // writes a claimed file through the descriptor that made it.
  virtual int ModeMadeForWriting() const { return 0600; }
  // Keeps the descriptor of the empty file just claimed at this object's
  // name (-1: none), for the next open for writing to use instead of
  // opening the name again. Dropped when the path or directory changes.
  void KeepClaimedDescriptor(int descriptor);
  // Keeps the descriptor of the place held, just read to its end, for the
  // next open for reading to read again (a digest, then the bytes sent:
  // one file). Dropped when the object acts at the name, or the path or
  // directory changes.
  void KeepReadDescriptor(int descriptor);

  // Holds the directory of the path open, so that opening, closing,
  // timing, re-permissioning, truncating, renaming and removing act on the
  // file's name in that directory from now on, wherever the path leads
  // later. False when the path does not end in a plain name or its
  // directory cannot be opened; the file then has no way to act at all
  // (every such step fails) until it holds again, say once the missing
  // directories are made. A class made of several files holds the
  // directory for each of them (DirectoryHeld). A new path releases what
  // is held. Not virtual: it opens by the path's text, so the services
  // may not call it (.ci/check-door), and every call leaves its symbol.
  bool HoldDirectory();
  bool HoldsDirectory() const { return held != nullptr; }
  // The second file of a class made of two (the header half of a pair),
  // for a guard that judges both; null for a single file.
  virtual FileSys* HeaderPart() { return nullptr; }
  // Holds the directory that other holds, for a file named in that same
  // directory (a part of a pair); holds nothing when other holds nothing.
  void HoldDirectoryOf(const FileSys& other);
  // A file whose directories are missing keeps the nearest directory on
  // its path that exists, held when the file was admitted, and the number
  // of the path's directory names that lead there: its missing directories
  // are made from that one. A new path or hold releases it.
  void KeepNearestDirectory(std::shared_ptr<HeldDirectory> dir, int names);
  const std::shared_ptr<HeldDirectory>& NearestDirectory() const {
    return nearest;
  }
  int NearestDirectoryNames() const { return nearestNames; }
  // What the path guard found at the held name as it admitted the file,
  // as moved since by what this object did at the name. Every open of the
  // name and every look at it proves it (files/fileio.h); a new path or
  // hold forgets it.
  const NamePlace& PlaceHeld() const { return place; }
  void NoteAdmittedPlace(const NamePlace& admitted) { MovePlace(admitted); }
  // Whether what an open descriptor or a look at the name shows (st, links
  // followed or not) is the place held: always for a file never judged,
  // never for a file or link target the place does not pin.
  bool ShowsPlaceHeld(const struct stat& st, bool followed) const;
  // The GetStatus flags of what the guard found at the name (0 for
  // nothing), so that the step it was admitted for acts on what was
  // judged; -1 when it did not look. It tells of that moment, not of now.
  int StatusWhenAdmitted() const {
    return place.kind == NamePlace::Kind::Unjudged ? -1 : place.status;
  }
  // The length and modification time GetLength and GetModTime would tell
  // of the place held, as last seen (NamePlace::length), so that a step
  // taken right after the guard's look or an open needs no look of its
  // own; false when not seen, or not what this class tells of (it then
  // looks itself). Like StatusWhenAdmitted, it tells of that moment.
  virtual bool LastSeenLengthAndTime(int64_t* length, int* modTime) const {
    (void)length;
    (void)modTime;
    return false;
  }
  // Names this object after other and holds the directory other holds: a
  // second object for a file already held (a merge's workspace file),
  // holding the place other holds, with other's character sets.
  void NameAfter(const FileSys& other);
  // Gives this object the sets of names and content other carries, which
  // the client that made other gave it, whatever the process's default.
  // Given before a path, so that a class whose set follows its path
  // (UTF-16, UTF-8) keeps its own.
  void TakeCharSets(const FileSys& other);
  // Holds dir, a directory held already (one just made for the file, or
  // one a walk holds: files/directorywalk.h), as the directory of the
  // path's last name; holds nothing when the path does not end in a plain
  // name.
  void HoldDirectoryAt(std::shared_ptr<HeldDirectory> dir);
  void ReleaseDirectory();
  // The directory and name the *at system calls take: the held directory
  // and the last name, else the current directory and the whole path for
  // a file that never held one. The name points into the file's own text,
  // so the services may ask for neither (.ci/check-door).
  int AtDirectory() const;
  const char* AtName() const;
  // Whether the name, looked at without following a link, still holds the
  // place held (PlaceHeld: what the door found there, as moved since by
  // what this object did at the name). True for a file never judged and
  // when nothing stands at the name (the step finds that out itself);
  // false when something stands at a name noted as missing, or another
  // file or link than the one noted. A rename or removal at the name is
  // refused when it is false, and an open that failed then reports the
  // name replaced.
  bool NameHoldsOwnFile() const;
  // Whether a rename onto the file's name is refused (e says "can't
  // overwrite existing file"): a FIFO, socket or device stands there,
  // which no rename replaces. A link there is replaced itself, never
  // followed; a directory is left to the system's rename, which replaces
  // only an empty one, and only by a directory. Told by what the door
  // found at the name, which NameHoldsOwnFile proves still stands there,
  // else (a file no door judged) by a look at the name.
  bool RefusesReplacement(Error* e) const;
  // Keeps the file this object wrote at its own name (a commit in place:
  // it is no longer removed on close) when the name still holds it (both
  // halves of a pair); else e says the name was replaced and the file
  // stays marked. Nothing at the name fails too: the bytes written went
  // with what was put there.
  void KeepAtName(Error* e);
  // Looks once at what stands at the name now, in the directory held and
  // never through a link there, and pins it in found by its own inode
  // (as NamePlace::At pins a file: what is looked at is what stays held):
  // what a program of the user's own that was handed this file left
  // there when it ended. Nothing for a name that holds nothing, or that
  // cannot be looked at.
  SavedNode LookAtSave(NamePlace* found) const;
  // Takes found, a save LookAtSave found there (IsUserSave), as the place
  // held from now on: the file read, compared, moved and removed as this
  // object's own, its length and time as seen then. What was kept from the
  // file held before (a descriptor claimed or read) goes.
  void TakeSave(const NamePlace& found);
  // Refuses the node LookAtSave found at the name (found, no save): the
  // object no longer holds anything there, nor removes anything as it
  // goes. The node is removed at the name itself, never followed, while
  // that name still holds it, so a link's target and a file's other
  // names stay; a directory, and a file the door keeps from the server,
  // are left as they stand. True when it was removed.
  bool RefuseSave(const NamePlace& found, SavedNode node);
  // The modification time of the file this object last wrote, as its
  // descriptor showed it when closed; for a file that wrote none, that of
  // what stands at the name (GetModTime).
  int WrittenModTime();

  // Copies this file's content into target and gives it the permission.
  void CopyTo(FileSys* target, PermChoice perms, Error* e);

  // The kind a new file with this content should get. maxBytes is the
  // sample size (negative: filesys.binaryscan, which also wins when set
  // explicitly); no more than the file's length and 16 MiB are read, so a
  // size from a server costs nothing beyond them. Reports nothing: failures
  // become KindUnreadable or KindEmpty. May set contentCharSet to utf16-nobom.
  FileKind DetectKind(int maxBytes);
  // Whether the content of what the path guard found at the name is not
  // to be read: it was no regular file (a directory, FIFO, socket or
  // device, or a link to one), whose reads could wait or never end. The
  // refusal names the file in e. False for a file no guard judged, which
  // is read as it stands, and for a link object (KindSymlink), whose
  // content is the link's own text. Every open for reading asks it first.
  bool RefusesContentRead(Error* e) const;
  // A link object (KindSymlink) reads, makes and replaces the link at its
  // name itself, and never acts through it.
  bool IsLinkObject() const { return (kind & KindClassMask) == KindSymlink; }
  // Opens for read and leaves the whole content in out (NUL-terminated).
  void ReadAll(StrBuf* out, Error* e);
  // Reads what is left of an open file into out, replacing its content;
  // with atMost, no more than that many bytes.
  void ReadRest(StrBuf* out, Error* e);
  void ReadRest(StrBuf* out, int atMost, Error* e);
  // Opens for write, writes the text and closes, so the stored time and
  // permission apply.
  void WriteAll(const StrPtr& text, Error* e);
  // True when the two files' contents differ. A file that cannot be
  // opened or read counts as no difference; the failure is left in e.
  bool ContentsDiffer(FileSys* other, Error* e);
  // SetPerms, and when that fails, replaces the file by a copy with the
  // permission; the chmod failure is then cleared from e.
  void ChmodOrReplace(PermChoice perms, Error* e);

  // The deepest directory the path names above its last name, up to top
  // (compared in the server's case mode; the path's root when the path
  // does not name it), that is a symbolic link as the path names it: true
  // with its path in at. Each is asked of its path without following a
  // link at it.
  bool LinkedDirectoryOnPath(const StrPtr& top, StrBuf* at);
  // The target of the link at the file's name, read whole (the held
  // directory's name when it holds one; files/linktarget.h): false, out
  // empty, when no link stands there or it cannot be read whole.
  bool ReadLinkAtName(StrBuf* out);
  // Folds the path to lower case; as any new path, it releases the
  // directory held.
  void LowerCasePath();
  // The file's place and other's are one, or one lies inside the other
  // (compared as SameLocation compares): the file may not be touched
  // without touching what other names.
  bool ReachesLocation(const StrPtr& other);
  // The file lies under one of the directories of a ";"-separated list.
  // Paths are compared after resolving symbolic links.
  bool InsidePermittedPaths(const StrPtr& list);
  // The file's path and other reach the same file: one existing file
  // (device and inode, links followed), or one place once symbolic links,
  // ".", ".." and repeated slashes are worked out, relative paths taken
  // from the current directory.
  bool SameLocation(const StrPtr& other);

  static bool ExistsAtPath(const char* p);
  static bool ExistsAt(const char* p) { return p && ExistsAtPath(p); }
  // Whether opening the path read/write (creating it) would fail; on
  // failure the last component goes to leafOut.
  static bool CreateWouldFail(const StrPtr& p, StrBuf* leafOut);
  // The interrupt clean-up callback (data is the FileSys).
  static void InterruptCleanup(void* file);

  // Fields, public as the client services read and set them directly.
  int accessMode = AccessRead;
  int permsOnClose = PermReadOnly;
  int modTimeOnClose = 0;
  int64_t expectedSize = 0;
  FileKind kind = KindText;
  Md5Hasher* digest = nullptr;  // not owned
  int dropCache = 0;
  // Set for a file written and let go of within one transfer (a received
  // file or its temporary): the file it makes is pinned by the very
  // descriptor that made it, kept open past the close, and one it writes
  // otherwise by a copy of its descriptor (PlacePin::CopyOf); either is
  // cheaper than a path-only pin but keeps the file open for writing until
  // the object goes.
  int pinsByCopy = 0;
  // Set for a file read within the server call whose judgement admitted
  // it (a file checked or reconciled): a read open takes up the
  // pinned file as judged, with no look at its name again (files/fileio.cc
  // tells why that look would prove nothing more).
  int readsAsJudged = 0;
  std::unique_ptr<FileIoHandler> handler;
  int deleteOnClose = 0;
  int keepCwd = 0;
  StrBuf stopDir;
  // ";"-separated directories emptied parents are removed below, never at
  // or above (empty: no bound).
  StrBuf permittedRoots;
  // Directories the removal of emptied parents stops at too (those holding
  // a place the settings files are read from).
  std::vector<StrBuf> keptDirectories;
  // The sets of the name and of the content: DefaultFileCharSet when made;
  // a client sets its own on the files it makes, and a file made for one
  // of those takes that file's (TakeCharSets).
  int nameCharSet;
  int contentCharSet;

 protected:
  // RemoveTree of what stands at the file's name in its held directory
  // (by path when it holds none; nothing when it has let it go).
  void RemoveTreeAtName(Error* e);
  // Leaves the interrupt clean-up list. Concrete classes call it at the
  // end of their destructors, while the object can still close itself.
  void UnregisterCleanup();
  // The descriptor kept from claiming the name, now the caller's; -1 when
  // none is kept. pin is set to the pin holding it (pinsByCopy: the
  // descriptor is then the pin's, and the caller lets go of the pin
  // instead of closing it), else cleared.
  int TakeClaimedDescriptor(std::shared_ptr<const PlacePin>* pin);
  // The descriptor kept from the last read, now the caller's; -1 when none
  // is kept.
  int TakeReadDescriptor();
  // Notes the identity (device, inode) of the open descriptor as the
  // file this object wrote, now the place it holds; false when it cannot
  // be read. mode: its permission bits, when given.
  bool RememberOwnFile(int descriptor, int* mode = nullptr);
  // The file this object just made at its name (open descriptor): the
  // place it holds from now on, pinned by pin when given (one holding that
  // descriptor). A pin that is the descriptor itself needs no look at the
  // file now: its identity is read when first wanted (NamePlace::atUnread).
  void NoteMadeFile(int descriptor,
                    std::shared_ptr<const PlacePin> pin = nullptr);
  // This object's file was moved onto target's name (renamed there), or
  // removed: the places held follow.
  void PlaceMovedTo(FileSys* target);
  void PlaceRemoved();
  // The directory held, shared with what is made in it.
  const std::shared_ptr<HeldDirectory>& HeldDirectoryHere() const {
    return held;
  }
  // The place held is now moved: what was kept from reading the old one
  // goes.
  void MovePlace(const NamePlace& now);
  // An open just proved by its status st to reach the place held: its
  // length and modification time are the ones last seen.
  void NoteSeenStatus(const struct stat& st);
  // The file open at the descriptor (st, its status) is the place held
  // now, pinned: by the pin held already when it is that file, else by
  // pin when given.
  void NotePlaceOf(int descriptor, const struct stat& st,
                   std::shared_ptr<const PlacePin> pin = nullptr);
  // Claims a fresh temporary of the mode beside target (MakeTempBeside).
  void ClaimBeside(FileSys* target, int mode);
  // Called when the object has come to hold a directory; a class made of
  // several files passes it on to each of them.
  virtual void DirectoryHeld() {}
  // Called when the place held has moved (MovePlace); a class made of
  // several files passes it on to the part that acts at its name.
  virtual void PlaceMoved() {}
  // Called by SetPath once the path is set and the old directory released:
  // a class with state of its own that follows the path resets it here.
  virtual void PathChanged() {}

 private:
  StrBuf path;                 // set by SetPath only
  StrBuf standsFor;            // ReportedPath of the file a temporary is beside
  bool cleanupWanted = false;  // made with the file-cleanup switch on
  bool registered = false;     // in the interrupt clean-up list
  std::shared_ptr<HeldDirectory> held;  // shared with temporaries
  // The name the file acts at in its held directory: a name of its own
  // when a claim gave one (files/tempname.cc), else the path's last name,
  // which starts at lastNameAt (at the path's end when it has none).
  StrBuf heldName;
  int lastNameAt = 0;
  bool actsInHeldDirectory = false;  // since HoldDirectory, never by path
  std::shared_ptr<HeldDirectory> nearest;
  int nearestNames = 0;
  NamePlace place;
  bool wrote = false;  // place is the file this object wrote
  int ownModTime = 0;
  int claimedFd = -1;
  std::shared_ptr<const PlacePin> claimedPin;  // set: claimedFd is its
  int readFd = -1;

  // NameHoldsOwnFile, with nothing at the name counted as absentIsOwn says.
  bool OwnFileAtName(bool absentIsOwn) const;
};

// The file-cleanup switch, on from start-up: an object FileSys::Make makes
// while it is set is registered for interrupt clean-up once it is marked
// delete-on-close (the clean-up removes only such objects). Library
// start-up and shut-down code turns it off and on; set it before files are
// made.
extern char FileCleanupSwitch;

// The path equals dir (its first dirLength bytes) or lies under it; a dir
// beginning with "." is taken relative to the current directory.
bool PathUnderDir(const char* p, const char* dir, int dirLength);
// The text does not begin with "/".
bool PathIsRelative(const StrPtr* p);
// A component of the path is "..".
bool HasDotDotComponent(const StrPtr& p);
// The directory the path names its last name (name, the path's tail) in:
// "." or "/" when it has no other.
StrBuf DirectoryPart(const StrPtr& p, const StrPtr& name);
// The text after the path's last "/" (all of it when there is none).
StrBuf LastNameOf(const StrPtr& p);
// Where the path leads once symbolic links, ".", ".." and repeated slashes
// are worked out, as far as it exists (a relative path from the current
// directory).
StrBuf ResolvedLocation(const StrPtr& p);
// A resolved location lies under one of the directories of a
// ";"-separated list, each resolved too.
bool ResolvedUnderPermittedRoots(const StrBuf& resolved, const StrPtr& list);

}  // namespace q9

#endif  // FILES_FILESYS_H
