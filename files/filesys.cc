#include "files/filesys.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "charset/charsetapi.h"
#include "charset/utf8lower.h"
#include "files/fileio.h"
#include "files/fileioapple.h"
#include "files/fileiobuffer.h"
#include "files/fileiodir.h"
#include "files/fileioempty.h"
#include "files/fileiosymlink.h"
#include "files/fileiounicode.h"
#include "files/helddirectory.h"
#include "files/hostinfo.h"
#include "files/linktarget.h"
#include "files/pathsys.h"
#include "files/placefacts.h"
#include "files/placepin.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/interrupthandler.h"
#include "support/msgclient.h"
#include "support/msgsupp.h"
#include "support/strtools.h"
#include "support/timestamp.h"

namespace q9 {

char FileCleanupSwitch = 1;

namespace {

const FileAccessRow kAccessRows[] = {
    {"open for read", O_RDONLY, O_RDONLY, 0},
    {"open for write", O_WRONLY | O_CREAT | O_TRUNC,
     O_WRONLY | O_CREAT | O_APPEND, 1},
    {"open for read/write", O_RDWR | O_CREAT, O_RDWR | O_CREAT | O_APPEND, 1},
    {"open for untranslated write", O_WRONLY | O_CREAT | O_TRUNC,
     O_WRONLY | O_CREAT | O_APPEND, 1},
};

StrBuf CurrentDirectory() {
  StrBuf dir;
  HostInfo::CurrentDirectory(dir, nullptr);
  return dir;
}

// The most symbolic links one path is followed through, against loops.
const int kMostLinksFollowed = 40;

// The text of the link at p; false, with errno telling why, when p is no
// link (EINVAL), is missing (ENOENT, ENOTDIR) or cannot be read.
bool ReadLinkText(const std::string& p, std::string* text) {
  StrBuf target;
  if (!ReadLinkTarget(AT_FDCWD, p.c_str(), &target)) return false;
  text->assign(target.Text(), target.Length());
  return true;
}

// The path with symbolic links resolved, component by component, as far as
// the components exist, and its empty, "." and ".." components worked out
// on the way. A link is followed by its text even when what it names is
// missing, so a path through a link to nothing leads where a file made
// through it would land. Past kMostLinksFollowed links the rest is taken
// as text (a loop names nothing that could be made). A relative path
// starts from the working directory.
StrBuf ResolvePath(const StrPtr& p) {
  std::string done;  // resolved so far, without a trailing slash
  if (PathIsRelative(&p)) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return StrBuf(p);
    done = cwd;
    if (done == "/") done.clear();
  }
  std::string pending(p.Text(), p.Length());
  int links = 0;
  int missing = 0;  // trailing components of done known not to exist
  size_t at = 0;
  while (at < pending.size()) {
    size_t slash = pending.find('/', at);
    if (slash == std::string::npos) slash = pending.size();
    std::string part = pending.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t up = done.rfind('/');
      done.erase(up == std::string::npos ? 0 : up);
      if (missing > 0) --missing;
      continue;
    }
    done += "/" + part;
    // Below a missing component nothing exists to be a link.
    if (missing > 0) {
      ++missing;
      continue;
    }
    std::string target;
    if (links < kMostLinksFollowed && ReadLinkText(done, &target)) {
      ++links;
      done.erase(done.size() - part.size() - 1);
      if (at < pending.size()) target += "/" + pending.substr(at);
      pending.swap(target);
      at = 0;
      if (pending[0] == '/') done.clear();
      continue;
    }
    if (errno == ENOENT || errno == ENOTDIR) missing = 1;
  }
  return StrBuf(done.empty() ? "/" : done.c_str());
}

StrBuf AbsolutePath(const StrPtr& p) {
  if (!PathIsRelative(&p)) return StrBuf(p);
  StrBuf full = CurrentDirectory();
  if (!p.IsEmpty()) {
    full.Append("/", 1);
    full.Append(p);
  }
  return full;
}

}  // namespace

bool HasDotDotComponent(const StrPtr& p) {
  const char* s = p.Text();
  for (int i = 0; i + 1 < p.Length(); ++i) {
    bool starts = i == 0 || s[i - 1] == '/';
    bool ends = i + 2 == p.Length() || s[i + 2] == '/';
    if (starts && ends && s[i] == '.' && s[i + 1] == '.') return true;
  }
  return false;
}

StrBuf DirectoryPart(const StrPtr& p, const StrPtr& name) {
  int dirLength = p.Length() - name.Length();
  if (dirLength <= 0) return StrBuf(".");
  if (dirLength == 1) return StrBuf("/");
  return StrBuf(StrPtr(p.Text(), dirLength - 1));
}

namespace {

// The path's last name, a view of it (empty when the path ends in a
// slash).
StrPtr LastNameView(const StrPtr& p) {
  const char* slash = static_cast<const char*>(
      memrchr(p.Text(), '/', static_cast<size_t>(p.Length())));
  const char* name = slash ? slash + 1 : p.Text();
  return StrPtr(name, static_cast<int>(p.End() - name));
}

}  // namespace

StrBuf LastNameOf(const StrPtr& p) { return StrBuf(LastNameView(p)); }

StrBuf ResolvedLocation(const StrPtr& p) {
  return ResolvePath(AbsolutePath(p));
}

bool ResolvedUnderPermittedRoots(const StrBuf& resolved, const StrPtr& list) {
  for (const StrBuf& dir : PermittedRootPaths(list)) {
    StrBuf root = ResolvePath(dir);
    if (PathUnderDir(resolved.Text(), root.Text(), root.Length())) return true;
  }
  return false;
}

NewlineMode NewlineModeOfKind(FileKind kind) {
  switch (kind & KindNewlineMask) {
    case KindNewlineCr:
      return NewlineCr;
    case KindNewlineCrLf:
      return NewlineCrLf;
    case KindNewlineLfOrCrLf:
      return NewlineLfOrCrLf;
    default:
      return NewlineAsIs;
  }
}

const FileAccessRow& FileAccessInfo(FileAccessMode mode) {
  int i = (mode >= AccessRead && mode <= AccessRawWrite) ? mode : AccessRead;
  return kAccessRows[i];
}

PermChoice PermFromText(const char* text) {
  return text && std::strcmp(text, "rw") == 0 ? PermReadWrite : PermReadOnly;
}

FileSys::FileSys()
    : nameCharSet(DefaultFileCharSet.load(std::memory_order_relaxed)),
      contentCharSet(nameCharSet) {}

FileSys::~FileSys() {
  KeepClaimedDescriptor(-1);
  KeepReadDescriptor(-1);
  UnregisterCleanup();
}

void FileSys::KeepClaimedDescriptor(int descriptor) {
  if (claimedPin)
    claimedPin.reset();
  else if (claimedFd >= 0)
    close(claimedFd);
  claimedFd = descriptor;
  if (descriptor < 0) return;
  // Pinned by the descriptor itself, as a file made by opening is
  // (FileIOBinary::MakeAtName).
  if (pinsByCopy) claimedPin = std::make_shared<const PlacePin>(descriptor);
  NoteMadeFile(descriptor, claimedPin);
}

int FileSys::TakeClaimedDescriptor(std::shared_ptr<const PlacePin>* pin) {
  int descriptor = claimedFd;
  claimedFd = -1;
  *pin = std::move(claimedPin);
  claimedPin.reset();
  return descriptor;
}

void FileSys::KeepReadDescriptor(int descriptor) {
  if (readFd >= 0) close(readFd);
  readFd = descriptor;
}

int FileSys::TakeReadDescriptor() {
  int descriptor = readFd;
  readFd = -1;
  return descriptor;
}

void FileSys::MarkDeleteOnClose() {
  deleteOnClose = 1;
  // Registered only now: the clean-up acts on marked objects alone, and
  // most objects made (the files replaced, those read) never are.
  if (cleanupWanted && !registered) {
    GlobalInterruptHandler.AddCallback(&FileSys::InterruptCleanup, this);
    registered = true;
  }
}

void FileSys::UnregisterCleanup() {
  if (!registered) return;
  registered = false;
  GlobalInterruptHandler.RemoveCallback(this);
}

std::unique_ptr<FileSys> FileSys::Make(FileKind kind, FileIoHandler* handler) {
  NewlineMode mode = NewlineModeOfKind(kind);
  std::unique_ptr<FileSys> f;
  switch (kind & KindClassMask) {
    case KindText:
      f = std::make_unique<FileIOBuffer>(mode);
      break;
    case KindBinary:
      if (kind & KindCompressMask)
        f = std::make_unique<FileIOCompress>();
      else
        f = std::make_unique<FileIOBinary>();
      break;
    case KindDirectory:
      f = std::make_unique<FileIODir>();
      break;
    case KindSymlink:
      f = std::make_unique<FileIOSymlink>();
      break;
    case KindResource:
      f = std::make_unique<FileIOResource>();
      break;
    case KindEmpty:
      f = std::make_unique<FileIOEmpty>();
      break;
    case KindUnicode:
      f = std::make_unique<FileIOUnicode>(mode);
      break;
    case KindUtf16:
      f = std::make_unique<FileIOUTF16>(mode);
      break;
    case KindUtf8:
      f = std::make_unique<FileIOUTF8>(mode);
      break;
    case KindAppend:
      f = std::make_unique<FileIOAppend>(mode);
      break;
    case KindText | KindApple:
    case KindBinary | KindApple:
      f = std::make_unique<FileIOApple>();
      break;
    default:
      // The detection-only values have no class here.
      break;
  }
  if (!f) {
    delete handler;
    return nullptr;
  }
  f->kind = kind;
  f->handler.reset(handler);
  f->cleanupWanted = FileCleanupSwitch;
  return f;
}

FileSys* FileSys::MakeTempFile(FileKind kind) {
  std::unique_ptr<FileSys> f = Make(kind, nullptr);
  if (!f) return nullptr;
  f->MarkDeleteOnClose();
  f->MakeTempInTempDir();
  return f.release();
}

int FileSys::IoChunkSize() {
  // The row is found once; its value is read afresh at every call, so a
  // setting made later still counts.
  static const ConfigurableEntry* row =
      Configurables::EntryAt(Configurables::IndexOf("filesys.bufsize"));
  return row->value;
}

void FileSys::GetModTimeNs(PreciseTime* out) { *out = PreciseTime(0, 0); }

void FileSys::CloseAndDiscard() {
  Error ignored;
  Close(&ignored);
  if (deleteOnClose) {
    Remove(nullptr);
    // Removed once: a later file of the same name is not ours.
    deleteOnClose = 0;
  }
}

void FileSys::UnlinkOnInterrupt() {
  // Only the place noted: fstatat and a comparison, safe in a handler.
  if (!path.IsEmpty() && NameHoldsOwnFile())
    unlinkat(AtDirectory(), AtName(), 0);
}

void FileSys::InterruptCleanup(void* file) {
  FileSys* f = static_cast<FileSys*>(file);
  if (f->deleteOnClose) f->UnlinkOnInterrupt();
}

bool FileSys::ExistsAtPath(const char* p) {
  FileIOBinary probe;
  probe.SetPath(StrPtr(p));
  return probe.GetStatus() & StatExists;
}

bool FileSys::LinkedDirectoryOnPath(const StrPtr& top, StrBuf* at) {
  std::unique_ptr<PathSys> walk(PathSys::Make());
  walk->SetNameCharSet(nameCharSet);
  walk->Set(path);
  while (walk->UpOneLevel(nullptr)) {
    struct stat st;
    if (lstat(walk->Text(), &st) == 0 && S_ISLNK(st.st_mode)) {
      at->Set(*walk);
      return true;
    }
    if (StrPtr::CaseModeCompare(walk->Text(), top.Text()) == 0) break;
  }
  return false;
}

bool FileSys::ReadLinkAtName(StrBuf* out) {
  return ReadLinkTarget(AtDirectory(), AtName(), out);
}

void FileSys::LowerCasePath() {
  // Unicode names fold whole characters; malformed text and other sets
  // fold ASCII letters only.
  StrBuf folded;
  if (!CharSetApi::IsUnicodeSet(nameCharSet) || Utf8ToLower(path, folded)) {
    folded.Set(path);
    StrTools::ToLower(folded);
  }
  SetPath(folded);
}

bool FileSys::InsidePermittedPaths(const StrPtr& list) {
  PlaceFacts mine(path);
  return PlaceInsidePermittedPaths(&mine, list);
}

bool FileSys::SameLocation(const StrPtr& other) {
  if (path.IsEmpty() || other.IsEmpty()) return false;
  PlaceFacts mine(path), theirs(other);
  return SamePlace(&mine, &theirs);
}

bool FileSys::ReachesLocation(const StrPtr& other) {
  PlaceFacts mine(path), theirs(other);
  return PlaceReaches(&mine, &theirs);
}

void FileSys::SetPath(const StrPtr& p) {
  path.Set(p);
  standsFor.Clear();
  ReleaseDirectory();
  PathChanged();
}

bool FileSys::HoldDirectory() {
  ReleaseDirectory();
  actsInHeldDirectory = true;
  StrPtr name = LastNameView(path);
  if (!IsPlainName(name)) return false;
  lastNameAt = static_cast<int>(name.Text() - path.Text());
  held = HeldDirectory::Open(DirectoryPart(path, name));
  if (!held) return false;
  DirectoryHeld();
  return true;
}

void FileSys::HoldDirectoryOf(const FileSys& other) {
  ReleaseDirectory();
  actsInHeldDirectory = other.actsInHeldDirectory;
  StrPtr name = LastNameView(path);
  if (!IsPlainName(name)) return;
  lastNameAt = static_cast<int>(name.Text() - path.Text());
  held = other.held;
  if (held) DirectoryHeld();
}

void FileSys::NameAfter(const FileSys& other) {
  TakeCharSets(other);
  SetPath(other.path);
  HoldDirectoryOf(other);
  MovePlace(other.place);
}

void FileSys::TakeCharSets(const FileSys& other) {
  nameCharSet = other.nameCharSet;
  contentCharSet = other.contentCharSet;
}

void FileSys::HoldDirectoryAt(std::shared_ptr<HeldDirectory> dir) {
  ReleaseDirectory();
  actsInHeldDirectory = true;
  StrPtr name = LastNameView(path);
  if (!IsPlainName(name)) return;
  lastNameAt = static_cast<int>(name.Text() - path.Text());
  held = std::move(dir);
  if (held) DirectoryHeld();
}

void FileSys::KeepNearestDirectory(std::shared_ptr<HeldDirectory> dir,
                                   int names) {
  nearest = std::move(dir);
  nearestNames = names;
}

void FileSys::ReleaseDirectory() {
  held.reset();
  nearest.reset();
  heldName.Clear();
  lastNameAt = path.Length();
  actsInHeldDirectory = false;
  place = NamePlace();
  wrote = false;
  KeepClaimedDescriptor(-1);
  KeepReadDescriptor(-1);
}

int FileSys::AtDirectory() const {
  // -1 fails every *at call on the bare name: nothing is done by path.
  if (held) return held->Descriptor();
  return actsInHeldDirectory ? -1 : AT_FDCWD;
}

const char* FileSys::AtName() const {
  if (!held && !actsInHeldDirectory) return path.Text();
  // A name of its own (a claimed temporary's), else the path's last name.
  return heldName.IsEmpty() ? path.Text() + lastNameAt : heldName.Text();
}

NamePlace NamePlace::OfPinned(std::shared_ptr<const PlacePin> pin,
                              const struct stat& st) {
  NamePlace p;
  p.kind = Kind::File;
  p.at = PlaceId::OfStatus(st);
  p.status = StatFlags(st);
  p.pin = std::move(pin);
  return p;
}

NamePlace NamePlace::OfMade(std::shared_ptr<const PlacePin> pin) {
  NamePlace p;
  p.kind = Kind::File;
  p.atUnread = true;
  p.status = StatExists | StatEmpty;
  p.pin = std::move(pin);
  return p;
}

bool NamePlace::IsAt(const PlaceId& id) const {
  if (!atUnread) return at == id;
  struct stat st;
  return pin && pin->Status(&st) && PlaceId::OfStatus(st) == id;
}

void NamePlace::NoteSeen(const struct stat& st) {
  length = static_cast<int64_t>(st.st_size);
  modTime = static_cast<int64_t>(st.st_mtime);
}

bool NamePlace::SameAs(const NamePlace& other) const {
  return kind == other.kind && !other.atUnread && IsAt(other.at) &&
         leads == other.leads && (!leads || target == other.target);
}

void FileSys::MovePlace(const NamePlace& now) {
  place = now;
  KeepReadDescriptor(-1);
  PlaceMoved();
}

void FileSys::NoteSeenStatus(const struct stat& st) { place.NoteSeen(st); }

NamePlace NamePlace::At(int dirFd, const char* name) {
  // The identity is the pinned file's own status: what is judged is what
  // stays held.
  std::shared_ptr<const PlacePin> own = PlacePin::At(dirFd, name, false);
  struct stat st;
  if (!own || !own->Status(&st)) return Missing();
  if (!S_ISLNK(st.st_mode)) {
    NamePlace p = OfPinned(std::move(own), st);
    p.NoteSeen(st);
    return p;
  }
  NamePlace p;
  p.kind = Kind::Link;
  p.at = PlaceId::OfStatus(st);
  p.status = StatIsLink;
  std::shared_ptr<const PlacePin> target = PlacePin::At(dirFd, name, true);
  if (target && target->Status(&st)) {
    p.leads = true;
    p.target = PlaceId::OfStatus(st);
    p.status |= StatFlags(st);
    p.pin = std::move(target);
    p.NoteSeen(st);
  }
  return p;
}

void FileSys::NotePlaceOf(int descriptor, const struct stat& st,
                          std::shared_ptr<const PlacePin> pin) {
  // The descriptor that made the file and pins it is that file.
  bool held = place.atUnread ? place.pin->Descriptor() == descriptor ||
                                   place.IsAt(PlaceId::OfStatus(st))
                             : place.kind == NamePlace::Kind::File &&
                                   place.at == PlaceId::OfStatus(st);
  if (held) pin = place.pin;
  if (!pin)
    pin = pinsByCopy ? PlacePin::CopyOf(descriptor) : PlacePin::Of(descriptor);
  MovePlace(NamePlace::OfPinned(std::move(pin), st));
}

bool FileSys::RememberOwnFile(int descriptor, int* mode) {
  struct stat st;
  if (fstat(descriptor, &st) != 0) return false;
  NotePlaceOf(descriptor, st);
  wrote = true;
  ownModTime = static_cast<int>(st.st_mtime);
  if (mode) *mode = static_cast<int>(st.st_mode & 07777);
  return true;
}

void FileSys::NoteMadeFile(int descriptor,
                           std::shared_ptr<const PlacePin> pin) {
  // Pinned by the very descriptor, the file needs no look now: what asks
  // for its identity before the close reads it (NamePlace::IsAt).
  if (pin && pin->Descriptor() == descriptor) {
    MovePlace(NamePlace::OfMade(std::move(pin)));
    return;
  }
  struct stat st;
  if (fstat(descriptor, &st) == 0) NotePlaceOf(descriptor, st, std::move(pin));
}

bool FileSys::ShowsPlaceHeld(const struct stat& st, bool followed) const {
  switch (place.kind) {
    case NamePlace::Kind::Unjudged:
      return true;
    case NamePlace::Kind::Missing:
      return false;
    case NamePlace::Kind::File:
      return place.pin && place.IsAt(PlaceId::OfStatus(st));
    case NamePlace::Kind::Link:
      return followed ? place.pin && PlaceId::OfStatus(st) == place.target
                      : PlaceId::OfStatus(st) == place.at;
  }
  return false;
}

void FileSys::PlaceMovedTo(FileSys* target) {
  if (place.kind != NamePlace::Kind::Unjudged ||
      target->place.kind != NamePlace::Kind::Unjudged)
    target->MovePlace(place);
  PlaceRemoved();
}

void FileSys::PlaceRemoved() {
  if (place.kind != NamePlace::Kind::Unjudged) MovePlace(NamePlace::Missing());
  wrote = false;
}

const char* SavedNodeText(SavedNode node) {
  switch (node) {
    case SavedNode::Nothing:
      return "nothing";
    case SavedNode::Same:
    case SavedNode::NewFile:
      return "a file";
    case SavedNode::Link:
      return "a symbolic link";
    case SavedNode::OtherNames:
      return "a file with other names";
    case SavedNode::OtherOwner:
      return "a file of another user";
    case SavedNode::Directory:
      return "a directory";
    case SavedNode::Fifo:
      return "a FIFO";
    case SavedNode::Socket:
      return "a socket";
    case SavedNode::Device:
      return "a device";
    case SavedNode::Protected:
      return "a file the client keeps from the server";
  }
  return "a file";
}

SavedNode FileSys::LookAtSave(NamePlace* found) const {
  *found = NamePlace::Missing();
  if (path.IsEmpty()) return SavedNode::Nothing;
  // One look, at the pinned node itself: what is classed below is what
  // stays held, whatever the name comes to hold meanwhile.
  std::shared_ptr<const PlacePin> pin =
      PlacePin::At(AtDirectory(), AtName(), false);
  struct stat st;
  if (!pin || !pin->Status(&st)) return SavedNode::Nothing;
  *found = NamePlace::OfPinned(std::move(pin), st);
  found->NoteSeen(st);
  if (S_ISLNK(st.st_mode)) return SavedNode::Link;
  if (S_ISDIR(st.st_mode)) return SavedNode::Directory;
  if (S_ISFIFO(st.st_mode)) return SavedNode::Fifo;
  if (S_ISSOCK(st.st_mode)) return SavedNode::Socket;
  if (!S_ISREG(st.st_mode)) return SavedNode::Device;
  if (place.kind == NamePlace::Kind::File && ShowsPlaceHeld(st, false))
    return SavedNode::Same;
  if (st.st_nlink != 1) return SavedNode::OtherNames;
  if (st.st_uid != geteuid()) return SavedNode::OtherOwner;
  return SavedNode::NewFile;
}

void FileSys::TakeSave(const NamePlace& found) {
  KeepClaimedDescriptor(-1);
  MovePlace(found);
  wrote = false;
}

bool FileSys::RefuseSave(const NamePlace& found, SavedNode node) {
  bool removed = false;
  struct stat st;
  // Only the very node looked at, by its name: a link's target and a
  // file's other names stay.
  if (found.kind == NamePlace::Kind::File && node != SavedNode::Directory &&
      node != SavedNode::Protected &&
      fstatat(AtDirectory(), AtName(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode) && found.IsAt(PlaceId::OfStatus(st)))
    removed = unlinkat(AtDirectory(), AtName(), 0) == 0;
  // Whatever stands at the name now is none of this object's.
  UnmarkDeleteOnClose();
  KeepClaimedDescriptor(-1);
  PlaceRemoved();
  return removed;
}

int FileSys::WrittenModTime() { return wrote ? ownModTime : GetModTime(); }

bool FileSys::NameHoldsOwnFile() const {
  // Nothing at the name: the step finds that out for itself.
  return OwnFileAtName(true);
}

bool FileSys::OwnFileAtName(bool absentIsOwn) const {
  if (absentIsOwn && place.kind == NamePlace::Kind::Unjudged) return true;
  struct stat st;
  if (fstatat(AtDirectory(), AtName(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return absentIsOwn && errno == ENOENT;
  return place.kind != NamePlace::Kind::Missing && ShowsPlaceHeld(st, false);
}

bool FileSys::RefusesReplacement(Error* e) const {
  // What the door found there (NameHoldsOwnFile proves it), else a look.
  int status = place.status;
  struct stat st;
  if (place.kind == NamePlace::Kind::Unjudged)
    status = fstatat(AtDirectory(), AtName(), &st, AT_SYMLINK_NOFOLLOW) != 0
                 ? 0
                 : (S_ISLNK(st.st_mode) ? StatIsLink : StatFlags(st));
  if (!(status & StatNotRegular) || (status & (StatIsLink | StatIsDir)))
    return false;
  if (e) e->Set(MsgClient::CantOverwrite) << path;
  return true;
}

void FileSys::KeepAtName(Error* e) {
  // A later file renamed over the name has taken it: the one written here
  // has no name left to keep.
  FileSys* header = HeaderPart();
  if (!OwnFileAtName(false) || (header && !header->OwnFileAtName(false))) {
    e->Set(MsgSupp::ReplacedSinceChecked) << Path();
    return;
  }
  UnmarkDeleteOnClose();
}

bool PathUnderDir(const char* p, const char* dir, int dirLength) {
  std::unique_ptr<PathSys> tested(PathSys::Make());
  tested->Set(p);
  StrBuf base;
  if (dirLength > 0 && dir[0] == '.') {
    base = CurrentDirectory();
    base.Append(dir + 1, dirLength - 1);
  } else {
    base.Set(dir, dirLength);
  }
  return tested->IsWithin(base);
}

bool PathIsRelative(const StrPtr* p) { return p->IsEmpty() || (*p)[0] != '/'; }

bool FileSys::CreateWouldFail(const StrPtr& p, StrBuf* leafOut) {
  std::unique_ptr<PathSys> parent(PathSys::Make());
  parent->Set(p);
  StrBuf leaf;
  parent->UpOneLevel(&leaf);
  if (parent->IsEmpty()) return false;

  FileIOBinary probe;
  probe.SetPath(p);
  bool existed = probe.GetStatus() & StatExists;
  Error e;
  probe.Open(AccessReadWrite, &e);
  if (e.Failed()) {
    leafOut->Set(leaf);
    return true;
  }
  probe.Close(&e);
  if (!existed) probe.Remove(nullptr);
  if (!e.Failed()) return false;
  leafOut->Set(leaf);
  return true;
}

}  // namespace q9
