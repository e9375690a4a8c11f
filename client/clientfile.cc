// Type codes, ClientFile, and the Client's making of file objects.
#include "client/clientfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "charset/charsetapi.h"
#include "charset/convertercache.h"
#include "client/client.h"
#include "client/clientuser.h"
#include "client/clientwalk.h"
#include "client/progresshandle.h"
#include "client/protocollevels.h"
#include "door/pathguard.h"
#include "files/carriedlinks.h"
#include "files/environment.h"
#include "files/fileio.h"
#include "files/linklead.h"
#include "files/lockfile.h"
#include "support/configurables.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strarray.h"
#include "support/strdict.h"
#include "support/threadlent.h"
#include "text/ignorerules.h"

namespace q9 {

const FileKind FileTypeCodes[27] = {
    0x0001, 0x0002, 0x0101, 0x0102, 0x0006, 0x0007, 0x0106, 0x0107, 0x000c,
    0x1001, 0x010c, 0x1101, 0x0201, 0x0202, 0x0301, 0x0302, 0x0002, 0x0002,
    0x0002, 0x0002, 0x000f, 0x0002, 0x010f, 0x0002, 0x000e, 0x0002, 0x010e,
};

namespace {

constexpr int kTypeCount = 27;
constexpr FileKind kLineEnds[] = {0, KindNewlineLf, KindNewlineCr,
                                  KindNewlineCrLf, KindNewlineLfOrCrLf};

// '0'-'9' are 0-9 and letters of either case 10-35; anything else is
// past every table entry.
int CodeDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 36;
}

void SetFlagError(Error* e, const MessageId& id, int flag, const StrPtr& code) {
  e->Set(id) << StrDecimal(flag) << code;
}

}  // namespace

FileKind DecodeTypeCode(const StrPtr* code, Error* e) {
  if (!code) return KindText;
  StrPtr used = *code;
  if (used.Length() > 3) {
    e->Set(MsgClient::BadFileType) << *code;
    if (used.HasPrefix("binary", 6)) return KindBinary;
    used = StrPtr(used.Text(), 3);
  }
  if (used.IsEmpty()) return KindText;
  int type = CodeDigit(used[0]);
  int lineEnd = used.Length() > 1 ? CodeDigit(used[1]) : 0;
  int uncompress = used.Length() > 2 ? CodeDigit(used[2]) : 0;
  if (uncompress > 1)
    SetFlagError(e, MsgClient::BadUncompress, uncompress, *code);
  if (lineEnd > 4) SetFlagError(e, MsgClient::BadLineEnding, lineEnd, *code);

  bool gzipStream = uncompress == 1;
  if (type >= kTypeCount)
    return gzipStream ? (KindGzipStream | KindBinary) : KindBinary;
  FileKind kind = FileTypeCodes[type];
  if (gzipStream) kind = (kind & ~KindCompressMask) | KindGzipStream;
  if (kind & KindNewlineMask) return kind;  // the code's own line ends
  if (lineEnd <= 4) kind |= kLineEnds[lineEnd];
  return kind;
}

int DigestTypeCode(const StrPtr* name) {
  if (!name) return 0;
  static const char* const kNames[] = {"md5", "GitText", "GitBinary", "sha256"};
  for (int i = 0; i < 4; ++i)
    if (StrPtr::CaseModeCompare(name->Text(), kNames[i]) == 0) return i + 1;
  return 0;
}

// --- ClientFile --------------------------------------------------------------

ClientFile::ClientFile(FileSys* f) : file(f) {}

ClientFile::~ClientFile() {
  file.reset();
  target.reset();
  digest.reset();
  vars.reset();
  progress.reset();
}

StrBuf ClientFile::ServerPath() const {
  if (target) return target->Path();
  if (isDiff) return diffName;
  return file->Path();
}

// --- Client: file objects ----------------------------------------------------

CharSetCvt* Client::FileContentConverter(int direction) {
  CharSetId set = FileContentCharset();
  if (direction == 0) return Converters()->Get(CharSetApi::kUtf8, set);
  if (direction == 1) return Converters()->Get(set, CharSetApi::kUtf8);
  return nullptr;
}

namespace {

// Whether a directory stands at the file's name in its held directory.
bool DirectoryAtName(const FileSys& f) {
  struct stat st;
  return f.HoldsDirectory() &&
         fstatat(f.AtDirectory(), f.AtName(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// Says why the door refused the file.
void ReportRefusal(PathGuard::Verdict verdict, const FileSys& f,
                   ClientSettings& s, Error* e) {
  switch (verdict) {
    case PathGuard::Verdict::Admitted:
      return;
    case PathGuard::Verdict::SettingsName:
      e->Set(DirectoryAtName(f) ? MsgClient::ConfigDirectory
                                : MsgClient::ConfigFileName)
          << f.Path() << s.Settings()->Get("Q9CONFIG");
      return;
    case PathGuard::Verdict::NotAName:
      e->Set(MsgClient::NotAFileName) << f.Path();
      return;
    case PathGuard::Verdict::Outside:
      e->Set(MsgClient::OutsidePath) << f.Path() << s.ClientPathList();
      return;
    case PathGuard::Verdict::Failed:
      return;  // the guard said what the system failed at
  }
}

}  // namespace

PathGuard& Client::DoorGuard(PathUse use) {
  bool write = use == PathUse::Write;
  return GuardOf(&doors[write], write, true);
}

PathGuard& Client::LinkGuard() { return GuardOf(&doors[2], true, false); }

PathGuard& Client::NamedFileGuard() { return GuardOf(&doors[3], false, false); }

PathGuard& Client::GuardOf(Door* door, bool forWrite, bool bounded) {
  ClientSettings& s = Setting();
  const StrPtr& clientPath = bounded ? s.ClientPathList() : StrPtr();
  const StrPtr* enviro = s.Settings()->DefaultEnviroPath();
  const StrPtr* configName = forWrite ? &s.ConfigNameSetting() : nullptr;
  const char* config =
      configName && !configName->IsEmpty() ? configName->Text() : nullptr;
  // The configuration files are looked for from the working directory up.
  const StrPtr from[] = {s.TicketFilePath(),
                         s.TrustFilePath(),
                         enviro ? *enviro : StrPtr(),
                         StrPtr(config ? config : ""),
                         config ? s.WorkingDir() : StrPtr(),
                         clientPath,
                         s.TempDir()};
  if (!door->guard || !std::equal(door->madeFrom.begin(), door->madeFrom.end(),
                                  std::begin(from), std::end(from))) {
    door->madeFrom.assign(std::begin(from), std::end(from));
    // The secrets are compared as places on disk: another spelling of the
    // path, a linked directory or a link to the file must not reach them
    // either, nor a directory that holds them or a path below them.
    door->guard = std::make_unique<PathGuard>();
    PathGuard& guard = *door->guard;
    const StrBuf& tickets = door->madeFrom[0];
    const StrBuf& trust = door->madeFrom[1];
    guard.Protect(tickets);
    guard.Protect(trust);
    guard.Protect(door->madeFrom[2]);
    guard.Protect(LockPathOf(tickets));
    guard.Protect(LockPathOf(trust));
    if (config) {
      // Planted there, a file would be obeyed by the next command: the
      // name is refused everywhere, and the places the settings lookup
      // reads, whatever spelling or link reaches them.
      guard.ProtectSettingsName(door->madeFrom[3]);
      guard.ProtectSettingsPlaces(Environment::ConfigFileCandidates(
          door->madeFrom[4], door->madeFrom[3]));
    }
    guard.Permit(clientPath);
    if (bounded) guard.Permit(s.TempDir());
  }
  return *door->guard;
}

namespace {

// The admitted leads of a move's links that climb out of it kept to
// judge the next ones by.
constexpr size_t kClearedLeadsKept = 8;

// Only a leading run of ".." means the same for as long as the link
// stands where it is made: a ".." after a name is refused.
bool RefusesClimbAfterName(const LinkLead::Climb& climb, const StrPtr& link,
                           const StrPtr& target, Error* e) {
  if (!climb.afterName) return false;
  e->Set(MsgClient::LinkClimbsAfterName) << link << target;
  return true;
}

}  // namespace

int Client::CheckLinkTarget(const FileSys& link, const StrPtr& target,
                            Error* e) {
  if (RefusesClimbAfterName(LinkLead::Climb::Of(target), link.Path(), target,
                            e))
    return 0;
  return JudgeLinkLead(link.AtDirectory(), target, link.Path(), target, e);
}

bool Client::MovesBelowItself(const FileSys& source, const FileSys& to) {
  std::vector<StrBuf> levels;
  return FileIO::MovesBelowItself(source.AtDirectory(), source.AtName(),
                                  to.AtDirectory(), source.Path(), to.Path(),
                                  &levels);
}

int Client::CheckCarriedLinks(const FileSys& source, const FileSys& to,
                              Error* e) {
  const StrBuf from = source.Path();
  const StrBuf toPath = to.Path();
  DirectoryMove move;
  std::vector<LinkLead> cleared;
  CarriedLinks::Failure failure;
  bool refused = false;
  // Each link is judged as it is found, from the directory it stands in,
  // which the walk holds: the directory moves whole, so that is where it
  // will stand.
  auto judge = [&](const CarriedLink& link, int standsIn) {
    StrBuf shown(toPath);
    shown << "/" << link.path;
    if (JudgeCarriedLink(link, standsIn, &move, &cleared, shown, e))
      return true;
    StrBuf standing(from);
    standing << "/" << link.path;
    e->Set(MsgClient::MoveCarriesLink)
        << from << toPath << standing << link.target;
    refused = true;
    return false;
  };
  if (!DirectoryMove::Of(source, to, &move)) {
    failure.call = "open";
  } else if (CarriedLinks::Each(source.AtDirectory(), source.AtName(), judge,
                                &failure)) {
    return 1;
  }
  if (refused) return 0;
  StrBuf where(from);
  if (!failure.path.IsEmpty()) where << "/" << failure.path;
  e->SetSystemError(failure.call, where.Text());
  e->Set(MsgClient::MoveLinksUnread) << from << toPath;
  return 0;
}

int Client::JudgeCarriedLink(const CarriedLink& link, int standsIn,
                             DirectoryMove* move,
                             std::vector<LinkLead>* cleared,
                             const StrPtr& shown, Error* e) {
  const StrBuf& target = link.target;
  LinkLead::Climb climb = LinkLead::Climb::Of(target);
  if (RefusesClimbAfterName(climb, shown, target, e)) return 0;
  // Its way is followed as the system will follow it once the directory
  // stands where it is moved, through the links the move carries with it.
  // A leading run of ".." climbs through the directories the walk came
  // down, which the move holds once, and out of the directory moved to
  // what lies above its new place, the same for every link it carries.
  LinkLead lead = LinkLead::FollowCarried(move, link, standsIn);
  bool relative = target[0] != '/';
  if (!relative || climb.leading <= link.depth) {
    // A relative way that climbs no further than the directory moved and
    // meets no link leads inside it, which moves whole, wherever it goes.
    bool inside = relative && lead.Refused() == LinkLead::Refusal::None &&
                  !lead.Failed() && lead.LinksMet().empty();
    return inside || JudgeLead(lead, shown, target, e);
  }
  for (const LinkLead& admitted : *cleared)
    if (lead.EndsAlike(admitted)) return 1;
  if (!JudgeLead(lead, shown, target, e)) return 0;
  if (!lead.LinksMet().empty()) return 1;
  if (cleared->size() == kClearedLeadsKept) cleared->erase(cleared->begin());
  cleared->push_back(std::move(lead));
  return 1;
}

int Client::JudgeLinkLead(int dirFd, const StrPtr& walked, const StrPtr& link,
                          const StrPtr& target, Error* e) {
  // Where the link leads is found from the directory the door held for it,
  // as the system follows it there.
  return JudgeLead(LinkLead::Follow(dirFd, walked), link, target, e);
}

int Client::JudgeLead(const LinkLead& lead, const StrPtr& link,
                      const StrPtr& target, Error* e) {
  switch (lead.Refused()) {
    case LinkLead::Refusal::LinkClimbsAfterName:
      e->Set(MsgClient::LinkThroughClimbingLink)
          << link << target << lead.RefusingLink() << lead.RefusingLinkText();
      return 0;
    case LinkLead::Refusal::EntersProcess:
      e->Set(MsgClient::LinkIntoProcess) << link << target;
      return 0;
    case LinkLead::Refusal::None:
      break;
  }
  if (lead.Failed()) {
    errno = lead.Error();
    StrBuf named(target);
    e->SetSystemError(lead.FailedCall(), named.Text());
    return 0;
  }
  // What is written through the link lands where it leads: judged against
  // the protected places alone, wherever the permitted roots lie.
  if (!LinkGuard().LinkLeadsClear(lead)) {
    e->Set(MsgClient::LinkToProtected) << link << target;
    return 0;
  }
  const StrPtr& clientPath = Setting().ClientPathList();
  if (clientPath.IsEmpty() || !Configurables::Get("filesys.restrictsymlinks") ||
      DoorGuard(PathUse::Read).LinkLeadsInside(lead))
    return 1;
  StrBuf where = lead.Where();
  e->Set(MsgClient::OutsidePath)
      << (where.IsEmpty() ? target : where) << clientPath;
  return 0;
}

std::vector<PlaceId> Client::KeptPlaces() {
  return DoorGuard(PathUse::Write).ProtectedPlaces();
}

SavedNode Client::JudgeSave(FileSys* f, const std::vector<PlaceId>& kept,
                            NamePlace* found) {
  SavedNode node = f->LookAtSave(found);
  // A file the client keeps from the server, moved there with its one
  // name, is no save, whoever owns it, and is never removed.
  bool oneName = node == SavedNode::NewFile || node == SavedNode::OtherOwner;
  if (oneName && Contains(kept, found->at)) return SavedNode::Protected;
  return node;
}

bool Client::TakeUserSave(FileSys* f, const std::vector<PlaceId>& kept,
                          Error* e) {
  NamePlace found;
  SavedNode node = JudgeSave(f, kept, &found);
  if (node == SavedNode::Nothing) return true;
  if (IsUserSave(node)) {
    f->TakeSave(found);
    return true;
  }
  bool removed = f->RefuseSave(found, node);
  e->Set(removed ? MsgClient::TempReplacedRemoved : MsgClient::TempReplacedLeft)
      << f->Path() << SavedNodeText(node);
  return false;
}

SavedNode Client::RemoveReplacedTemporary(FileSys* f,
                                          const std::vector<PlaceId>& kept,
                                          bool* removed) {
  *removed = false;
  if (!f->deleteOnClose || f->Path().IsEmpty() || !f->HoldsDirectory())
    return SavedNode::Same;
  NamePlace found;
  SavedNode node = JudgeSave(f, kept, &found);
  if (node == SavedNode::Same || node == SavedNode::Nothing) return node;
  *removed = f->RefuseSave(found, node);
  return node;
}

namespace {

std::mutex linksAndMoves;

}  // namespace

std::unique_lock<std::mutex> Client::HoldLinksAndMoves() {
  return std::unique_lock<std::mutex>(linksAndMoves);
}

void Client::BoundEmptiedParentRemoval(FileSys* f) {
  const StrPtr& clientPath = Setting().ClientPathList();
  f->permittedRoots.Clear();
  if (!clientPath.IsEmpty()) {
    f->permittedRoots << clientPath << ";" << Setting().TempDir();
  }
}

void Client::RemoveEmptiedParents(FileSys* f, Error* e) {
  const StrPtr& config = Setting().ConfigNameSetting();
  f->keptDirectories.clear();
  if (!config.IsEmpty()) {
    const StrPtr& cwd = Setting().WorkingDir();
    f->keptDirectories.emplace_back(cwd);
    for (const StrBuf& place : Environment::ConfigFileCandidates(cwd, config))
      f->keptDirectories.push_back(DirectoryPart(place, LastNameOf(place)));
  }
  f->RemoveEmptyParents(f->Path(), e);
}

void Client::ForgetDoors() {
  for (Door& door : doors) door.guard.reset();
}

int Client::CheckPermittedPath(FileSys* f, PathUse use, Error* e) {
  BoundEmptiedParentRemoval(f);
  PathGuard::Verdict verdict = DoorGuard(use).Admit(f, e);
  ReportRefusal(verdict, *f, Setting(), e);
  return verdict == PathGuard::Verdict::Admitted;
}

int Client::MakeMissingDirectories(FileSys* f, MadeDirectories* made,
                                   Error* e) {
  BoundEmptiedParentRemoval(f);
  PathGuard::Verdict verdict =
      DoorGuard(PathUse::Write).MakeDirectories(f, made, e);
  if (e->Failed()) {
    e->Set(MsgClient::MkdirFailed) << f->Path();
    return 0;
  }
  ReportRefusal(verdict, *f, Setting(), e);
  return verdict == PathGuard::Verdict::Admitted;
}

FileSys* Client::MakeFileObject(const StrPtr& path, FileKind kind,
                                const StrPtr* utf8bom, PathUse use, Error* e,
                                std::unique_ptr<FileSys>* refused) {
  std::unique_ptr<FileSys> f = MakeUnnamedFile(kind);
  if (!f) {
    e->Set(MsgClient::OpenFailed);
    ReportServiceError(e);
    return nullptr;
  }
  f->SetPath(path);
  if (RefusesNul(path, e)) {
    ReportServiceError(e);
    return nullptr;
  }
  if (!CheckPermittedPath(f.get(), use, e)) {
    if (refused) {
      *refused = std::move(f);
      return nullptr;
    }
    ReportServiceError(e);
    return nullptr;
  }
  if ((kind & 0x1f) == KindUtf8 && utf8bom &&
      StrPtr::IsInteger(utf8bom->Text()))
    f->contentCharSet =
        utf8bom->Atoi() == 1 ? CharSetApi::kUtf8Bom : CharSetApi::kUtf8;
  return f.release();
}

std::unique_ptr<FileSys> Client::MakeWalkRoot(const StrPtr& path, Error* e) {
  if (RefusesNul(path, e)) return nullptr;
  // The slashes that end a directory's path name no file of their own.
  int n = path.Length();
  while (n > 1 && path.Text()[n - 1] == '/') --n;
  std::unique_ptr<FileSys> root = MakeUnnamedFile(KindBinary);
  if (!root) return root;
  root->SetPath(StrPtr(path.Text(), n));
  if (!root->HoldDirectory()) root.reset();
  return root;
}

bool Client::RefusesNul(const StrPtr& name, Error* e) {
  if (!std::memchr(name.Text(), '\0', name.Length())) return false;
  // The system calls would see a shorter name than the one judged.
  e->Set(MsgClient::NulInFileName) << name.Text();
  return true;
}

FileSys* Client::FileFromVars(const char* pathVar, const char* typeVar,
                              PathUse use, Error* e,
                              std::unique_ptr<FileSys>* refused) {
  StrPtr* path = FileNamesView()->GetRequired(pathVar, e);
  StrPtr* type = typeVar ? GetValue(typeVar) : nullptr;
  StrPtr* utf8bom = GetValue("utf8bom");
  if (e->Failed()) return nullptr;
  FileKind kind = DecodeTypeCode(type, e);
  if (e->Failed()) {
    if (ServerProtocol() >= kLevelStrictFileTypes) return nullptr;
    e->Clear();
  }
  // The view's copy may change as the object is made: the path is copied
  // first, into the thread's buffer, which the next file reuses.
  ThreadLent<StrBuf> where;
  where->Set(*path);
  return MakeFileObject(*where, kind, utf8bom, use, e, refused);
}

// --- Client: ignore files ----------------------------------------------------

// The client's ignore files, read through its door.
class Client::DoorIgnoreFileReader : public IgnoreFileReader {
 public:
  explicit DoorIgnoreFileReader(Client* client) : client(client) {}
  bool Read(const StrPtr& path, bool named, StrBuf* text) override {
    return client->ReadIgnoreFile(path, named, text);
  }

 private:
  Client* client;  // not owned
};

std::unique_ptr<IgnoreFileReader> Client::MakeIgnoreFileReader() {
  return std::make_unique<DoorIgnoreFileReader>(this);
}

namespace {

// Whether anything stands where the name of a refused file leads, in the
// directory it holds: only then is there a file to tell of.
bool StandsAtName(const FileSys& f) {
  struct stat st;
  return f.HoldsDirectory() &&
         fstatat(f.AtDirectory(), f.AtName(), &st, 0) == 0;
}

// The place an admitted file's name leads to: the file, or where its link
// led; false when nothing stands there.
bool PlaceReached(const NamePlace& at, PlaceId* place) {
  bool file = at.kind == NamePlace::Kind::File;
  if (!file && !(at.kind == NamePlace::Kind::Link && at.leads)) return false;
  *place = file ? at.at : at.target;
  return true;
}

}  // namespace

bool Client::ReadIgnoreFile(const StrPtr& path, bool named, StrBuf* text) {
  Error e;
  if (RefusesNul(path, &e)) return false;
  std::unique_ptr<FileSys> f = MakeUnnamedFile(IgnoreFileReader::kFileKind);
  if (!f) return false;
  f->SetPath(path);
  // Judged first as a read the server names: inside the permitted roots
  // every way is the door's to judge, whoever named the file.
  PathGuard::Verdict verdict = DoorGuard(PathUse::Read).Admit(f.get(), &e);
  if (verdict == PathGuard::Verdict::Outside && StandsAtName(*f))
    f = IgnoreFileOutsideRoots(path, named);
  else if (verdict != PathGuard::Verdict::Admitted)
    return false;
  return f && ReadAdmittedIgnoreFile(f.get(), text);
}

std::unique_ptr<FileSys> Client::IgnoreFileOutsideRoots(const StrPtr& path,
                                                        bool named) {
  // One the setting names by its path too is read, or told of, as such.
  if (!named && IgnoreSettingNames(path)) return nullptr;
  std::unique_ptr<FileSys> f = MakeUnnamedFile(IgnoreFileReader::kFileKind);
  if (!f) return nullptr;
  f->SetPath(path);
  Error e;
  PathGuard::Verdict verdict = NamedFileGuard().Admit(f.get(), &e);
  if (verdict != PathGuard::Verdict::Admitted) {
    if (verdict == PathGuard::Verdict::Outside)
      TellIgnoreFileSkipped(path, MsgClient::IgnoreFileProtected);
    return nullptr;
  }
  PlaceId place;
  if (!PlaceReached(f->PlaceHeld(), &place)) return nullptr;
  // A file the user names may lie outside the roots, where the user's own
  // text leads; one looked for above a path may not.
  if (!named) {
    TellIgnoreFileSkipped(path, MsgClient::IgnoreFileOutside, true);
    return nullptr;
  }
  // Where its way enters a root, the server may have made the links it
  // takes from there: the rest is judged as a read the server names, and
  // must reach the very file admitted here.
  StrBuf rest;
  switch (DoorGuard(PathUse::Read).WayOfNamedFile(path, place, &rest)) {
    case PathGuard::NamedWay::AvoidsRoots:
      return f;
    case PathGuard::NamedWay::EntersRoots:
      break;
    case PathGuard::NamedWay::Unfollowed:
      TellIgnoreFileSkipped(path, MsgClient::IgnoreFileWayUnfollowed);
      return nullptr;
  }
  std::unique_ptr<FileSys> inside =
      MakeUnnamedFile(IgnoreFileReader::kFileKind);
  if (!inside) return nullptr;
  inside->SetPath(rest);
  verdict = DoorGuard(PathUse::Read).Admit(inside.get(), &e);
  PlaceId reached;
  if (verdict == PathGuard::Verdict::Admitted &&
      PlaceReached(inside->PlaceHeld(), &reached) && reached == place)
    return f;
  if (verdict == PathGuard::Verdict::Outside)
    TellIgnoreFileSkipped(path, MsgClient::IgnoreFileWayLeavesPath, true);
  else
    TellIgnoreFileSkipped(path, MsgClient::IgnoreFileWayUnfollowed);
  return nullptr;
}

bool Client::ReadIgnoreFileIn(ClientWalk* walk,
                              std::shared_ptr<HeldDirectory> dir,
                              const char* name, const StrPtr& path,
                              StrBuf* text) {
  bool refused = false;
  std::unique_ptr<FileSys> f = walk->NameFile(
      dir, StrPtr(name), path, IgnoreFileReader::kFileKind, &refused);
  // One the setting names by its path too is read, or told of, as such.
  if (refused && !IgnoreSettingNames(path)) {
    // Refused without the roots' bound, it is or leads to a place the
    // client keeps from the server; else it leads outside the roots.
    NamePlace at = NamePlace::At(dir->Descriptor(), name);
    if (!NamedFileGuard().AdmitsEntry(dir->Descriptor(), name, at))
      TellIgnoreFileSkipped(path, MsgClient::IgnoreFileProtected);
    else
      TellIgnoreFileSkipped(path, MsgClient::IgnoreFileOutside, true);
  }
  // Refused, or nothing stood at the name as it was judged.
  return f && ReadAdmittedIgnoreFile(f.get(), text);
}

bool Client::ReadAdmittedIgnoreFile(FileSys* f, StrBuf* text) {
  // Read right after the judgement: the open takes up the place judged,
  // and refuses one that is no regular file.
  f->readsAsJudged = 1;
  bool tooLong = false;
  if (IgnoreFileReader::ReadWhole(f, text, &tooLong)) return true;
  PlaceId place;
  if (tooLong)
    TellIgnoreFileSkipped(f->Path(), MsgClient::IgnoreFileTooLong);
  else if (PlaceReached(f->PlaceHeld(), &place) &&
           (f->PlaceHeld().status & StatNotRegular))
    TellIgnoreFileSkipped(f->Path(), MsgClient::IgnoreFileNotRegular);
  return false;
}

bool Client::IgnoreSettingNames(const StrPtr& path) {
  StrArray entries;
  IgnoreRules::EntriesOf(Setting().IgnoreFileList(), &entries);
  for (int i = 0; i < entries.Count(); ++i)
    if (StrPtr::CaseModeCompare(entries.Get(i)->Text(), path.Text()) == 0)
      return true;
  return false;
}

void Client::TellIgnoreFileSkipped(const StrPtr& path, const MessageId& why,
                                   bool withClientPath) {
  if (!ignoreFilesTold.emplace(path.Text(), path.Length()).second) return;
  Error told;
  told.Set(why) << path;
  if (withClientPath) told << Setting().ClientPathList();
  CurrentUser()->Message(&told);
}

}  // namespace q9
