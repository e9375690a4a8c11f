// The services by which the server writes, moves, re-permissions,
// re-encodes and deletes workspace files.
//
// A received file arrives as an open call, any number of write calls and a
// close call tied together by a handle name, under which a ClientFile
// waits. An existing file is replaced through a temporary file beside it,
// moved over it only when the close commits.

#include <memory>

#include "charset/charsetapi.h"
#include "charset/convertercache.h"
#include "client/altsync.h"
#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientmatch.h"
#include "client/clientprogress.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/progresshandle.h"
#include "files/helddirectory.h"
#include "files/pathsys.h"
#include "support/configurables.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgsupp.h"
#include "support/strarray.h"
#include "support/tunable.h"

namespace q9 {

namespace {

// While set, received content is discarded (one flag per thread, as
// parallel transfer threads each read the tunable).
thread_local int nullSync = 0;

// A flag variable that is present and not "false".
bool FlagSet(const StrPtr* value) { return value && !(*value == "false"); }

int BaseKind(FileKind kind) { return kind & 0x1f; }

// Text-like kinds are digested as the server sends them (before line-end
// and character-set conversion), as are Apple pairs and plain resources;
// every other kind is digested as written.
bool DigestedAsSent(FileKind kind) {
  int base = BaseKind(kind);
  bool textLike = (base == KindText || base == KindUnicode ||
                   base == KindUtf16 || base == KindUtf8) &&
                  !(kind & KindCompressMask);
  return textLike || (kind & KindApple) || kind == KindResource;
}

ClientFile* FindClientFile(Client* client, const StrPtr& handle, Error* e) {
  // A handle holding another kind of object is not this transfer's.
  LastChance* object = client->Handles().Lookup(handle, e);
  return object ? object->AsClientFile() : nullptr;
}

// A digest of the file that is missing or differs from the expected one.
bool DigestDiffers(FileSys* file, const StrPtr* digestType,
                   const StrPtr* expected) {
  Error e;
  StrBuf digest;
  file->DigestOfKind(DigestTypeCode(digestType), &digest, &e);
  return e.Failed() || !expected || !(digest == *expected);
}

// Leaves an error in the entry of the handle, when one is named, so that
// the acknowledgement of the handle declines.
void FlagHandle(Client* client, const StrPtr* handle) {
  if (!handle) return;
  Error ignored;
  client->Handles().FlagError(*handle, &ignored);
}

// --- client-OpenFile ---------------------------------------------------------

struct OpenCall {
  StrPtr* path;
  StrPtr* handle;
  StrPtr* func;
  StrPtr* time;
  StrPtr* noclobber;
  StrPtr* fileSize;
  StrPtr* serverSize;
  StrPtr* perms;
  StrPtr* diffFlags;
  StrPtr* digest;
  StrPtr* digestType;
};

// The status of a file just admitted: what the door found at its name
// as it admitted it, as nothing has acted on the name since.
int StatusNow(FileSys* file) {
  int seen = file->StatusWhenAdmitted();
  return seen >= 0 ? seen : file->GetStatus();
}

// Sets the permission the call asks the file written to get on close.
void TakePerms(const OpenCall& call, FileSys* file) {
  if (call.perms && *call.perms == "rw") file->permsOnClose = PermReadWrite;
}

// Prepares a workspace file to be written: beside an existing file, in
// place of a stray link, or under newly made directories.
// False on a failure (set in e).
bool PrepareTarget(Client* client, ClientFile* cf, const OpenCall& call,
                   bool existedBefore, MadeDirectories* made, Error* e) {
  FileSys* file = cf->file.get();
  int status = StatusNow(file);
  // A directory, FIFO or device is not the server's to replace: refused
  // before it is read, re-permissioned or opened.
  if ((status & StatExists) && (status & StatNotRegular) &&
      !(status & StatIsLink)) {
    e->Set(MsgClient::CantOverwrite) << file->Path();
    return false;
  }
  if (call.digestType && existedBefore &&
      DigestDiffers(file, call.digestType, call.digest)) {
    e->Set(MsgClient::CantActOnModified) << "update" << file->Path();
    return false;
  }
  if (FlagSet(call.noclobber) && (status & StatWritable) &&
      !(status & StatIsLink)) {
    e->Set(MsgClient::ClobberWritable) << file->Path();
    return false;
  }
  bool exists = status & (StatExists | StatIsLink);
  if (exists && !(status & StatNotRegular)) {
    std::unique_ptr<FileSys> temp = client->MakeUnnamedFile(file->kind);
    if (!temp) {
      e->Set(MsgClient::OpenFailed);
      return false;
    }
    temp->contentCharSet = file->contentCharSet;
    // Written once and closed: made with the permission it ends with.
    TakePerms(call, temp.get());
    temp->pinsByCopy = 1;
    temp->MakeTempToWriteBeside(file);
    temp->MarkDeleteOnClose();
    cf->target = std::move(cf->file);
    cf->file = std::move(temp);
  } else if (status & StatIsLink) {
    file->Remove(e);
    if (e->Failed()) return false;
    file->MarkDeleteOnClose();
  } else {
    if (!file->HoldsDirectory() &&
        !client->MakeMissingDirectories(file, made, e))
      return false;
    file->MarkDeleteOnClose();
  }
  file = cf->file.get();
  // The transfer's objects go with its close: the files they write are
  // pinned by a copy of the descriptor.
  file->pinsByCopy = 1;
  TakePerms(call, file);
  if (call.time) file->modTimeOnClose = call.time->Atoi();
  if (call.fileSize) file->expectedSize = call.fileSize->Atoi64();
  if (call.serverSize) {
    int64_t size = call.serverSize->Atoi64();
    ClientUser* user = client->CurrentUser();
    if (ClientProgress* indicator = user->MakeProgressForSize(2, size)) {
      cf->progress.reset(new ClientProgressReport(indicator));
      cf->progress->SetDescription(file->Path());
      cf->progress->SetUnits(3);
      cf->progress->SetTotal(static_cast<int>(size / 1024));
    }
  }
  return true;
}

// Sets up the digest check of the received bytes.
void WatchDigest(Client* client, ClientFile* cf, const OpenCall& call) {
  FileSys* file = cf->file.get();
  if (!call.digestType && call.digest && Configurables::Get("lbr.verify.out") &&
      BaseKind(file->kind) != KindSymlink) {
    cf->serverDigest.Set(*call.digest);
    cf->digest.reset(new Md5Hasher);
    if (!DigestedAsSent(file->kind)) file->AttachDigest(cf->digest.get());
  }
  file->SetContentConverter(client->FileContentConverter(0));
}

// Reads the call's variables. False when it goes no further: a fatal
// failure, or a variable missing, which abandons the handle's transfer
// and is reported.
bool ReadOpenCall(Client* client, OpenCall* call, Error* e) {
  client->ClearTranslatedVars();
  call->path = client->FileNamesView()->GetRequired("path", e);
  call->handle = client->GetRequired("handle", e);
  call->func = client->GetRequired("func", e);
  call->time = client->GetValue("time");
  call->noclobber = client->GetValue("noclobber");
  call->fileSize = client->GetValue("fileSize");
  call->serverSize = client->GetValue("serverSize");
  call->perms = client->GetValue("perms");
  call->diffFlags = client->GetValue("diffFlags");
  call->digest = client->GetValue("digest");
  call->digestType = client->GetValue("digestType");
  client->SyncTime() = 0;
  if (e->IsFatal()) return false;
  if (!e->Failed()) return true;
  // Registering under a handle still in use abandons the transfer open
  // under it: the registry closes its descriptor and removes its temporary.
  Error registering;
  auto* failed = new ClientFile(nullptr);
  failed->anyError = 1;
  client->Handles().Register(*call->handle, failed, &registering);
  if (registering.Failed()) delete failed;
  client->ReportServiceError(e);
  return false;
}

// Registers the transfer under its handle and chooses what it writes: the
// workspace file, a temporary beside it or a diff's temporary. Null when
// the file cannot be had (the failure is the handle's); else *ready tells
// whether the choice succeeded.
ClientFile* ChooseTarget(Client* client, const OpenCall& call,
                         MadeDirectories* made, bool* ready, Error* e) {
  StrBuf handle(*call.handle);
  bool diff =
      *call.func == "client-OpenDiff" || *call.func == "client-OpenMatch";
  Client::PathUse use = diff ? Client::PathUse::Read : Client::PathUse::Write;
  // Registered first: the transfer it abandons has gone (with its own
  // file) before the door looks at the name.
  std::unique_ptr<ClientFile> cf(new ClientFile(nullptr));
  client->Handles().Register(handle, cf.get(), e);
  if (e->Failed()) return nullptr;
  ClientFile* file = cf.release();  // the handle table holds it now
  file->file.reset(client->FileFromVars("path", use, e));
  if (!file->file) file->anyError = 1;
  if (e->Failed() || file->anyError) return nullptr;
  bool existedBefore =
      call.digestType && (StatusNow(file->file.get()) & StatExists);
  if (handle == "sync") client->Handles().TakeErrorCount(handle);

  *ready = true;
  if (!diff) {
    *ready = PrepareTarget(client, file, call, existedBefore, made, e);
    return file;
  }
  file->isDiff = 1;
  file->file->MarkDeleteOnClose();
  file->diffName.Set(file->file->Path());
  if (call.diffFlags) file->diffFlags.Set(*call.diffFlags);
  file->file->MakeTempInTempDir();
  if (*call.func == "client-OpenMatch") {
    ReconcileOpenMatch(client, file, e);
    *ready = !e->Failed();
  }
  return file;
}

// Opens the chosen file and reports; the directories made for it stay
// only when that succeeded.
void OpenAndReport(Client* client, ClientFile* file, const OpenCall& call,
                   bool ready, MadeDirectories* made, Error* e) {
  if (ready) {
    file->file->Open(AccessWrite, e);
    file->linkTarget.Clear();
    WatchDigest(client, file, call);
  }
  if (!e->Failed()) made->Keep();
  if (e->Failed()) {
    file->anyError = 1;
    client->ReportServiceError(e);
  }
}

}  // namespace

void OnOpenFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->CountReceivedFile(0);
  static const Tunable nullSyncTunable("filesys.client.nullsync");
  nullSync = nullSyncTunable.Value();
  if (nullSync) return;
  OpenCall call;
  if (!ReadOpenCall(client, &call, e)) return;
  MadeDirectories made;  // removed again should the open fail
  bool ready = false;
  ClientFile* file = ChooseTarget(client, call, &made, &ready, e);
  if (file) OpenAndReport(client, file, call, ready, &made, e);
}

// --- client-WriteFile --------------------------------------------------------

void OnWriteFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* data = client->GetRequired("data", e);
  if (data) client->CountReceivedBytes(data->Length());
  if (nullSync || e->Failed()) return;
  ClientFile* cf = FindClientFile(client, *handle, e);
  if (!cf || cf->anyError || !cf->file) return;
  FileSys* file = cf->file.get();
  if (!cf->serverDigest.IsEmpty() && DigestedAsSent(file->kind))
    cf->digest->Update(*data);
  file->Write(data->Text(), data->Length(), e);
  if (!e->Failed() && BaseKind(file->kind) == KindSymlink)
    cf->linkTarget.Append(*data);
  if (cf->progress)
    cf->progress->Advance(data->Length() / 1024, e->Failed() ? 2 : 0);
  if (e->Failed()) {
    cf->anyError = 1;
    client->ReportServiceError(e);
  }
}

// --- client-CloseFile --------------------------------------------------------

namespace {

// A received link must point where Client::CheckLinkTarget allows, and its
// text (up to the line end) be one the system can make: with a NUL byte in
// it, the link made would name less than was sent.
void CheckLinkTarget(Client* client, ClientFile* cf, Error* e) {
  FileSys* file = cf->file.get();
  if (BaseKind(file->kind) != KindSymlink) return;
  StrBuf target(cf->linkTarget);
  for (int i = 0; i < target.Length(); ++i) {
    if (target[i] == '\n') {
      target.SetLength(i);
      target.Terminate();
      break;
    }
  }
  if (Client::RefusesNul(target, e)) return;
  client->CheckLinkTarget(cf->target ? *cf->target : *file, target, e);
}

// The committed or compared end of a sound transfer.
void FinishTransfer(Client* client, ClientFile* cf, bool commit, Error* e) {
  FileSys* file = cf->file.get();
  if (cf->isDiff) {
    // Judged again: what the name stands for may have changed since open.
    std::unique_ptr<FileSys> local(client->MakeFileObject(
        cf->diffName, file->kind, nullptr, Client::PathUse::Read, e));
    // Only a regular file is compared: the user's diff reads it whole.
    if (!local || local->RefusesContentRead(e)) return;
    local->contentCharSet = file->contentCharSet;
    client->CurrentUser()->DiffFiles(file, local.get(), 0, cf->diffFlags.Text(),
                                     e);
    return;
  }
  if (!commit) return;
  if (cf->target) {
    file->RenameTo(cf->target.get(), e);
    if (!e->Failed()) file->UnmarkDeleteOnClose();
  } else {
    file->KeepAtName(e);
  }
}

}  // namespace

void OnCloseFile(Rpc* rpc, Error* e) {
  if (nullSync) return;
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* func = client->GetRequired("func", e);
  bool commit = client->GetValue("commit") != nullptr;
  if (e->Failed()) return;
  // Taken from the message before anything else can receive another.
  bool closeMatch = *func == "client-CloseMatch";
  ClientFile* cf = FindClientFile(client, *handle, e);
  if (!cf) return;
  FileSys* file = cf->file.get();

  if (file) {
    // A link is judged and made with no move or other link in between;
    // the lock is held only for that (up to the commit's rename), never
    // while the user's diff runs or a match reads.
    std::unique_lock<std::mutex> linksStill;
    if (BaseKind(file->kind) == KindSymlink)
      linksStill = Client::HoldLinksAndMoves();
    CheckLinkTarget(client, cf, e);
    if (!e->Failed() && !cf->anyError) {
      int64_t position = file->Tell();
      if (position && file->expectedSize && position < file->expectedSize)
        file->TruncateTo(position, e);
    }
    file->Close(e);
    client->SyncTime() =
        file->modTimeOnClose ? file->modTimeOnClose : file->WrittenModTime();
    if (!e->Failed() && !cf->anyError && !cf->serverDigest.IsEmpty() &&
        commit) {
      StrBuf local;
      cf->digest->FinalHex(local);
      if (!(local == cf->serverDigest))
        e->Set(MsgClient::DigestMismatch)
            << cf->ServerPath() << local << cf->serverDigest;
    }
    if (!e->Failed() && !cf->anyError) {
      // A diff's link was made as it closed, in the temporary directory.
      if (cf->isDiff && linksStill) linksStill.unlock();
      if (cf->isDiff && closeMatch) {
        clientCloseMatch(client, cf, e);
        return;  // the ClientFile waits for client-AckMatch, which deletes it
      }
      FinishTransfer(client, cf, commit, e);
    }
  }
  if (cf->progress)
    cf->progress->Advance(0, e->Failed() || cf->anyError ? 2 : 1);
  if (e->Failed()) cf->anyError = 1;
  client->ReportServiceError(e);
  delete cf;
}

// --- client-MoveFile ---------------------------------------------------------

namespace {

// A link moved alone refused for leading out of the client path: the
// refusal names where it leads; the move, the link and its target are named
// above it, as for a link a moved directory carries.
void NameLinkLeadingOutside(const StrPtr& from, const StrPtr& to,
                            const StrPtr& target, Error* e) {
  if (e->HasId(MsgClient::OutsidePath))
    e->Set(MsgClient::MovedLinkOutside) << from << to << target;
}

// A link names another place once it stands in another directory, and
// the links judged before that run through it now run through its new
// place: its target is judged again where it is moved to, and so are
// those of the links a directory moved carries. A link whose text can't
// be read is not moved.
void CheckMovedLinks(Client* client, FileSys* source, const FileSys& to,
                     Error* e) {
  int status = source->GetStatus();
  if ((status & StatIsDir) && !(status & StatIsLink)) {
    client->CheckCarriedLinks(*source, to, e);
    return;
  }
  if (!(status & StatIsLink)) return;
  StrBuf target;
  if (!source->ReadLinkAtName(&target)) {
    StrBuf shown = source->Path();
    e->SetSystemError("readlink", shown.Text());
    return;
  }
  if (client->CheckLinkTarget(to, target, e)) return;
  const StrBuf from = source->Path();
  const StrBuf toPath = to.Path();
  NameLinkLeadingOutside(from, toPath, target, e);
}

// The file a move takes away, through the door as any name written (null,
// reported, when refused). A link there refused as it leads out of the
// client path is refused for where it leads, which the door's refusal
// would not tell: its own name lies inside.
std::unique_ptr<FileSys> MovedFile(Client* client, const StrPtr& to, Error* e) {
  std::unique_ptr<FileSys> refused;
  std::unique_ptr<FileSys> source(
      client->FileFromVars("path", Client::PathUse::Write, e, &refused));
  if (source || !refused) return source;
  StrBuf target;
  Error lead;
  if (!client->Setting().ClientPathList().IsEmpty() &&
      refused->HoldsDirectory() && refused->ReadLinkAtName(&target) &&
      !client->CheckLinkTarget(*refused, target, &lead) &&
      lead.HasId(MsgClient::OutsidePath)) {
    *e = lead;
    const StrBuf from = refused->Path();
    NameLinkLeadingOutside(from, to, target, e);
  }
  client->ReportServiceError(e);
  return nullptr;
}

}  // namespace

void OnMoveFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* path = client->FileNamesView()->GetRequired("path", e);
  StrPtr* path2 = client->FileNamesView()->GetRequired("path2", e);
  StrPtr* confirm = client->GetRequired("confirm", e);
  StrPtr* rmdir = client->GetValue("rmdir");
  StrPtr* force = client->GetValue("force");
  StrPtr* perm = client->GetValue("perm");
  if (e->Failed()) return;
  StrBuf answerTo(*confirm);
  StrBuf from(*path), to(*path2);
  bool removeDirs = FlagSet(rmdir);

  std::unique_ptr<FileSys> source = MovedFile(client, to, e);
  if (!source) return;
  int status = source->GetStatus();
  if (!(status & (StatExists | StatIsLink))) {
    e->Set(MsgClient::FileMissing) << from;
    client->ReportServiceError(e);
    return;
  }
  if (!perm || (status & StatWritable)) source->permsOnClose = PermReadWrite;
  std::unique_ptr<FileSys> target(
      client->FileFromVars("path2", Client::PathUse::Write, e));
  if (!target) return;

  int targetStatus = target->GetStatus();
  bool ontoSoleEntry = false;
  if ((targetStatus & StatIsDir) &&
      (strstr(from.Text(), to.Text()) || strstr(to.Text(), from.Text()))) {
    int entries = CountDirEntries(client, to, e);
    if (entries == 1)
      ontoSoleEntry = true;
    else if (entries > 1)
      e->Set(MsgClient::DirNotEmpty) << to;
  }
  bool samePath = StrPtr::CaseModeCompare(from.Text(), to.Text()) == 0;
  if (!e->Failed() && (targetStatus & StatExists) && !force && !ontoSoleEntry &&
      (client->Server().nocase || !samePath))
    e->Set(MsgClient::CantOverwrite) << to;
  MadeDirectories made;  // removed again should the move fail
  if (!e->Failed() && !target->HoldsDirectory())
    client->MakeMissingDirectories(target.get(), &made, e);
  std::unique_lock<std::mutex> linksStill = Client::HoldLinksAndMoves();
  if (!e->Failed()) CheckMovedLinks(client, source.get(), *target, e);
  if (!e->Failed()) client->RunMoveWindowHook();
  if (!e->Failed()) {
    // Moved into its own subdirectory, the directory takes with it the
    // levels made in it for the target, and the rename makes the target's
    // levels anew above it: those it took are removed again, being empty.
    bool belowItself = Client::MovesBelowItself(*source, *target);
    source->RenameTo(target.get(), e);
    if (!e->Failed() && !belowItself) made.Keep();
    linksStill.unlock();
    if (!e->Failed() && removeDirs)
      client->RemoveEmptiedParents(source.get(), e);
  }
  if (linksStill) linksStill.unlock();
  if (e->Failed())
    client->ReportServiceError(e);
  else
    client->SendReply(answerTo);
}

// --- client-ChmodFile --------------------------------------------------------

void OnChmodFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* perms = client->GetRequired("perms", e);
  StrPtr* time = client->GetValue("time");
  StrPtr* confirm = client->GetValue("confirm");
  StrPtr* handle = client->GetValue("handle");
  if (e->Failed() && !e->IsFatal()) {
    client->ReportServiceError(e);
  } else {
    std::unique_ptr<FileSys> file(
        client->FileFromVars("path", Client::PathUse::Write, e));
    int status = file ? file->GetStatus() : 0;
    // Only files are re-permissioned: a directory would lose its search
    // bits, a FIFO or device is not the server's.
    if (file && !e->Failed() && (status & StatNotRegular)) {
      e->Set(MsgClient::CantOverwrite) << file->Path();
      file.reset();
    }
    if (!file || e->Failed()) {
      if (!file) FlagHandle(client, handle);
      client->ReportServiceError(e);
    } else {
      if (time && (status & StatWritable)) {
        file->modTimeOnClose = time->Atoi();
        file->ApplyStoredModTime(e);
      }
      if (!e->Failed())
        file.get()->ChmodOrReplace(PermFromText(perms->Text()), e);
      client->ReportServiceError(e);
    }
  }
  if (confirm) OnAck(rpc, e);
}

// --- client-ConvertFile ------------------------------------------------------

namespace {

// Copies source into destination through their converters; false when the
// copy failed.
bool CopyConverted(FileSys* source, FileSys* destination, Error* e) {
  std::unique_ptr<char[]> buffer(new char[FileSys::IoChunkSize()]);
  for (;;) {
    int got = source->Read(buffer.get(), FileSys::IoChunkSize(), e);
    if (got <= 0 || e->GetSeverity() != E_EMPTY) break;
    destination->Write(buffer.get(), got, e);
    if (e->GetSeverity() != E_EMPTY) break;
  }
  return e->GetSeverity() == E_EMPTY;
}

}  // namespace

void OnConvertFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* path = client->FileNamesView()->GetRequired("path", e);
  StrPtr* perms = client->GetRequired("perms", e);
  StrPtr* charset1 = client->GetValue("charset1");
  StrPtr* charset2 = client->GetValue("charset2");
  if (!e->Failed() && (!charset1 || !charset2))
    e->Set(MsgSupp::NoParm) << "charset";
  if (e->Failed()) return;
  StrBuf where(*path);
  PermChoice finalPerms = PermFromText(perms->Text());
  CharSetId from = CharSetApi::FromName(charset1->Text(), client->Settings());
  CharSetId to = CharSetApi::FromName(charset2->Text(), client->Settings());
  if (from < 0 || to < 0) return;
  StrBuf fromName(*charset1), toName(*charset2);
  auto translationFailed = [&](Error* failure) {
    failure->Set(MsgSupp::PathTranslation) << where << fromName << toName;
    client->ReportServiceError(failure);
  };

  std::unique_ptr<FileSys> source(
      client->FileFromVars("path", Client::PathUse::Write, e));
  if (!source) return;
  source->contentCharSet = from;
  int status = source->GetStatus();
  if (!(status & StatExists) || (status & StatIsLink)) {
    e->Set(MsgClient::OpenFailed);
    translationFailed(e);
    return;
  }
  // Refused before a temporary is made beside it.
  if (source->RefusesContentRead(e)) {
    translationFailed(e);
    return;
  }
  std::unique_ptr<FileSys> destination = client->MakeUnnamedFile(source->kind);
  if (!destination) return;
  destination->contentCharSet = to;
  destination->MakeTempBeside(source.get());
  ConverterCache* converters = client->Converters();
  source->SetContentConverter(converters->Get(from, CharSetApi::kUtf8));
  destination->SetContentConverter(converters->Get(CharSetApi::kUtf8, to));
  source->Open(AccessRead, e);
  if (!e->Failed()) destination->Open(AccessWrite, e);
  if (e->Failed() || !CopyConverted(source.get(), destination.get(), e)) {
    translationFailed(e);
    Error ignored;
    source->Close(&ignored);
    destination->Close(&ignored);
    destination->Remove(nullptr);
    return;
  }
  source->Close(e);
  destination->Close(e);
  if (e->Failed()) {
    destination->Remove(nullptr);
  } else {
    destination->RenameTo(source.get(), e);
    if (!e->Failed()) source->SetPerms(finalPerms, e);
  }
  client->ReportServiceError(e);
}

// --- client-DeleteFile -------------------------------------------------------

namespace {

struct DeleteCall {
  StrPtr* noclobber;
  StrPtr* handle;
  StrPtr* rmdir;
  StrPtr* revertmovermdir;
  StrPtr* digest;
  StrPtr* digestType;
  StrPtr* altSync;
};

// Leaves an error in the handle's entry (when there is a handle) and
// reports the refusal.
void Refuse(Client* client, const DeleteCall& call, Error* e) {
  FlagHandle(client, call.handle);
  client->ReportServiceError(e);
}

void DeleteWorkspaceFile(Client* client, FileSys* file, const DeleteCall& call,
                         Error* e) {
  int status = file->GetStatus();
  if ((status & StatExists) && (status & StatIsDir) && !(status & StatIsLink))
    return;
  if (call.digestType && DigestDiffers(file, call.digestType, call.digest)) {
    e->Set(MsgClient::CantActOnModified) << "delete" << file->Path();
    Refuse(client, call, e);
    return;
  }
  if (FlagSet(call.noclobber) && call.handle && (status & StatWritable) &&
      !(status & StatIsLink)) {
    e->Set(MsgClient::ClobberWritable) << file->Path();
    Refuse(client, call, e);
    return;
  }
  if (call.revertmovermdir) {
    int entries = CountDirEntries(client, *call.revertmovermdir, e);
    client->ReportServiceError(e);
    if (entries >= 2) {
      e->Set(MsgClient::DirNotEmpty) << *call.revertmovermdir;
      Refuse(client, call, e);
      return;
    }
  }
  file->Remove(e);
  if (e->Failed() && call.handle) {
    int now = file->GetStatus();
    if (now & (StatExists | StatIsLink)) {
      Refuse(client, call, e);
      if (!(now & StatWritable)) file->SetPerms(PermReadOnly, nullptr);
      return;
    }
  }
  e->Clear();
  bool rmdir = FlagSet(call.rmdir);
  if (rmdir || call.revertmovermdir) {
    if (rmdir && *call.rmdir == "preserveCWD") file->keepCwd = 1;
    const StrPtr* root = call.altSync ? AltSyncClientRoot(client) : nullptr;
    if (root) file->stopDir.Set(*root);
    client->RemoveEmptiedParents(file, e);
    e->Clear();
  }
}

}  // namespace

void OnDeleteFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  DeleteCall call;
  call.noclobber = client->GetValue("noclobber");
  call.handle = client->GetValue("handle");
  call.rmdir = client->GetValue("rmdir");
  call.revertmovermdir = client->FileNamesView()->GetValue("revertmovermdir");
  call.digest = client->GetValue("digest");
  call.digestType = client->GetValue("digestType");
  call.altSync = client->GetValue("altSync");
  StrPtr* confirm = client->GetValue("confirm");
  client->SyncTime() = 0;
  if (e->Failed() && !e->IsFatal()) client->ReportServiceError(e);

  std::unique_ptr<FileSys> file(
      client->FileFromVars("path", Client::PathUse::Write, e));
  if (!file) {
    FlagHandle(client, call.handle);
    client->ReportServiceError(e);
  } else {
    DeleteWorkspaceFile(client, file.get(), call, e);
  }
  if (confirm) OnAck(rpc, e);
}

}  // namespace q9
