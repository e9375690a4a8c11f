// The services by which the server fetches workspace files and learns what
// a workspace file is, and the zero-sync step run after a saved form.
#include <memory>
#include <utility>

#include "client/altsync.h"
#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientprogress.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/progresshandle.h"
#include "client/protocollevels.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strdict.h"
#include "support/threadlent.h"

namespace q9 {

namespace {

// The answer to an unchanged file: its digest under the given name, then
// (for a revert) the depot time and permission.
void AnswerUnchanged(Client* client, FileSys* file, const char* digestName,
                     const StrPtr& digest, const StrPtr& confirm,
                     const StrPtr* perms, const StrPtr* revertUnchanged,
                     const StrPtr* depotTime, Error* e) {
  client->SetStatus("same");
  client->SetValue(digestName, digest);
  client->SendReply(confirm);
  if (!perms || !revertUnchanged) return;
  if (depotTime && (file->GetStatus() & StatWritable)) {
    file->modTimeOnClose = depotTime->Atoi();
    file->ApplyStoredModTime(e);
  }
  file->ChmodOrReplace(PermFromText(perms->Text()), e);
}

// What a send keeps of its own: the thread's, reused from file to file.
struct SendScratch {
  StrBuf local;  // the path, which a translating view may replace
  StrBuf hex;    // the digest sent
};

struct SendCall {
  StrPtr* path;
  StrPtr* handle;
  StrPtr* open;
  StrPtr* write;
  StrPtr* confirm;
  StrPtr* decline;
  StrPtr* perms;
  StrPtr* chunkMapWrite;
  StrPtr* serverDigest;
  StrPtr* digestType;
  StrPtr* pendingDigest;
  StrPtr* revertUnchanged;
  StrPtr* depotTime;
  StrPtr* reopen;
  StrPtr* skipDigestCheck;
  // The values above are views of the call received, which stay while it
  // is handled.
  ThreadLent<SendScratch> lent;
  SendScratch* scratch = &*lent;
};

// True when the file matches the server's digest (and was answered).
bool SendIfChanged(Client* client, FileSys* file, const SendCall& call,
                   Error* e) {
  ThreadLent<ServiceDigest> lent;
  StrBuf& digest = lent->text;
  Error ignored;
  if (call.digestType) {
    file->DigestOfKind(DigestTypeCode(call.digestType), &digest, &ignored);
    if (!ignored.Failed() && call.serverDigest &&
        digest == *call.serverDigest) {
      AnswerUnchanged(client, file, "sha", digest, *call.confirm, call.perms,
                      call.revertUnchanged, call.depotTime, e);
      return true;
    }
    return false;
  }
  if (!call.serverDigest && !call.pendingDigest) return false;
  file->SetContentConverter(client->FileContentConverter(1));
  file->DigestMD5(&digest, &ignored);
  if (ignored.Failed()) return false;
  if ((call.serverDigest && digest == *call.serverDigest) ||
      (call.pendingDigest && digest == *call.pendingDigest)) {
    AnswerUnchanged(client, file, "digest", digest, *call.confirm, call.perms,
                    call.revertUnchanged, call.depotTime, e);
    return true;
  }
  return false;
}

// The permission a sent file is left with.
void SetSentPerms(Client* client, FileSys* file, const SendCall& call,
                  Error* e) {
  if (call.reopen && client->ServerProtocol() >= kLevelReopenWritable)
    file->ChmodOrReplace(PermReadWrite, e);
  else if (call.perms)
    file->ChmodOrReplace(PermFromText(call.perms->Text()), e);
}

}  // namespace

void Client::SendFileChunks(std::unique_ptr<ClientProgressReport>& progress,
                            FileSys* file, Md5Hasher* digest, int64_t& total,
                            int64_t size, int digestOn, const StrPtr& handle,
                            const StrPtr& writeFunc, const StrPtr& description,
                            Error* e) {
  if (ClientProgress* indicator = CurrentUser()->MakeProgressForSize(1, size)) {
    progress.reset(new ClientProgressReport(indicator));
    progress->SetDescription(description);
    progress->SetUnits(3);
    progress->SetTotal(static_cast<int>(size / 1024));
  }
  int chunk = FileSys::IoChunkSize();
  if (RecvError()->Failed()) return;
  while (OutstandingBytes() > 0 || !SendError()->Failed()) {
    StrBuf* data = BeginVar(StrPtr("data"));
    int before = data->Length();
    char* into = data->Alloc(chunk);
    int got = file->Read(into, chunk, e);
    if (got < 0 || e->Failed()) {
      if (progress) progress->Advance(0, 2);
      data->SetLength(before);
      return;
    }
    data->SetLength(before + got);
    total += got;
    if (got == 0) {
      if (progress) progress->SetPosition(static_cast<int>(size / 1024), 1);
      return;
    }
    if (progress) progress->SetPosition(static_cast<int>(total / 1024), 0);
    if (digestOn && digest) digest->Update(StrPtr(into, got));
    CountSentBytes(got);
    SetValue("handle", handle);
    PostCall(writeFunc.Text());
    if (RecvError()->Failed()) return;
  }
}

namespace {

// Reads the call's variables. False when it goes no further: a failure
// reading them, reported.
bool ReadSendCall(Client* client, SendCall* call, Error* e) {
  client->ClearTranslatedVars();
  call->path = client->FileNamesView()->GetRequired("path", e);
  call->handle = client->GetRequired("handle", e);
  call->open = client->GetRequired("open", e);
  call->write = client->GetRequired("write", e);
  call->confirm = client->GetRequired("confirm", e);
  call->decline = client->GetRequired("decline", e);
  call->perms = client->GetValue("perms");
  call->chunkMapWrite = client->GetValue("chunkMapWrite");
  call->serverDigest = client->GetValue("serverDigest");
  call->digestType = client->GetValue("digestType");
  call->pendingDigest = client->GetValue("pendingDigest");
  call->revertUnchanged = client->GetValue("revertUnchanged");
  call->depotTime = client->GetValue("depotTime");
  call->reopen = client->GetValue("reopen");
  call->skipDigestCheck = client->GetValue("skipDigestCheck");
  if (HandleReadFailure(client, e)) return false;
  call->scratch->local.Set(*call->path);
  return true;
}

// The answer when the server asks for no digest check: the file is taken
// as unchanged and left with its permission.
void AnswerSkipped(Client* client, FileSys* file, const SendCall& call,
                   Error* e) {
  client->SetStatus("same");
  client->SetValue("digest", *call.skipDigestCheck);
  client->SendReply(*call.confirm);
  if (call.reopen && client->ServerProtocol() >= kLevelReopenWritable) {
    file->ChmodOrReplace(PermReadWrite, e);
  } else if (call.perms) {
    Error ignored;
    file->ChmodOrReplace(PermFromText(call.perms->Text()), &ignored);
  }
}

// The file to send, as the door admits it. Null when nothing is to be
// sent: the door refused it (declined), or it is known unchanged
// (answered).
std::unique_ptr<FileSys> ChooseSource(Client* client, const SendCall& call,
                                      Error* e) {
  std::unique_ptr<FileSys> file(
      client->FileFromVars("path", Client::PathUse::Read, e));
  if (!file) {
    client->SendReply(*call.open);
    client->SendReply(*call.decline);
    return nullptr;
  }
  if (call.skipDigestCheck) {
    AnswerSkipped(client, file.get(), call, e);
    return nullptr;
  }
  if (SendIfChanged(client, file.get(), call, e)) return nullptr;
  return file;
}

// Sends the file's bytes, then its digest, size and time as the server's
// level asks, and confirms or declines. The size and time are the ones
// the open's proof saw.
void SendAndReport(Client* client, std::unique_ptr<FileSys> file,
                   const SendCall& call, Error* e) {
  int level = client->ServerProtocol();
  file->Open(AccessRead, e);
  int modTime = SeenModTime(file.get());
  if (level < kLevelDigestAfterSend && modTime)
    client->SetValue("time", modTime);
  int64_t size = 0;
  if (!e->Failed()) {
    size = SeenLength(file.get());
    client->SetValue("fileSize", StrDecimal(size));
  }
  client->CountSentFile(0);
  client->SendReply(*call.open);

  // The thread's hasher keeps its OpenSSL context from file to file.
  ThreadLent<Md5Hasher> digest;
  digest->Reset();
  int64_t sent = 0;
  std::unique_ptr<ClientProgressReport> progress;
  if (!e->Failed()) {
    file->SetContentConverter(client->FileContentConverter(1));
    client->SendFileChunks(progress, file.get(),
                           call.chunkMapWrite ? nullptr : &*digest, sent, size,
                           level >= kLevelDigestAfterSend, *call.handle,
                           *call.write, call.scratch->local, e);
    file->Close(e);
    if (!e->Failed()) SetSentPerms(client, file.get(), call, e);
  }
  file.reset();
  progress.reset();
  if (level >= kLevelDigestAfterSend) {
    if (level >= kLevelFileSizeSent)
      client->SetValue("fileSize", StrDecimal(sent));
    StrBuf& hex = call.scratch->hex;
    digest->FinalHex(hex);
    client->SetValue("digest", hex);
    if (modTime) client->SetValue("time", modTime);
  }
  client->SendReply(e->Failed() ? *call.decline : *call.confirm);
  client->ReportServiceError(e);
}

}  // namespace

void OnSendFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  SendCall call;
  if (!ReadSendCall(client, &call, e)) return;
  std::unique_ptr<FileSys> file = ChooseSource(client, call, e);
  if (file) SendAndReport(client, std::move(file), call, e);
}

// --- client-CheckFile --------------------------------------------------------

namespace {

// Kinds a file to be added is typed as, with what each server level does
// with them.
struct CheckFileType {
  FileKind kind;
  int level;      // the xfiles value from which actionNew applies
  int actionOld;  // see CheckAction
  int actionNew;
  const char* name1;
  const char* name2;
  const char* name3;
};

// 0 take name 1; 1 name 2, and tell the user; 2 name 2, telling the user
// that it replaces name 1; 3 name 3 for a file larger than the server's
// limit, else name 1; 4 refuse the file.
enum CheckAction { TakeName1, Assume, Replace, Compressible, Refuse };

const CheckFileType CheckFileTypes[] = {
    {0x001, 0, 0, 3, "text", "text", "ctext"},
    {0x101, 0, 2, 3, "xtext", "text", "text+Cx"},
    {0x002, 0, 0, 0, "binary", "binary", nullptr},
    {0x102, 0, 2, 0, "xbinary", "binary", nullptr},
    {0x202, 4, 2, 0, "apple", "binary", nullptr},
    {0x302, 4, 2, 0, "apple+x", "binary", nullptr},
    {0x402, 3, 2, 0, "ubinary", "binary", nullptr},
    {0x006, 1, 4, 0, "symlink", nullptr, nullptr},
    {0x007, 2, 4, 0, "resource", nullptr, nullptr},
    {0x008, -1, 4, 4, "special", nullptr, nullptr},
    {0x005, -1, 4, 4, "directory", nullptr, nullptr},
    {0x009, -1, 1, 1, "missing", "text", nullptr},
    {0x00a, -1, 1, 1, "unreadable", "text", nullptr},
    {0x00b, -1, 1, 1, "empty", "text", nullptr},
    {0x00c, 5, 2, 3, "unicode", "text", "unicode+C"},
    {0x10c, 5, 2, 3, "xunicode", "text", "xunicode+C"},
    {0x00e, 6, 2, 3, "utf16", "binary", "utf16+C"},
    {0x10e, 6, 2, 3, "xutf16", "binary", "xutf16+C"},
    {0x00f, 7, 2, 3, "utf8", "text", "utf8+C"},
    {0x10f, 7, 2, 3, "xutf8", "text", "xutf8+C"},
    {0, 0, 0, 0, nullptr, nullptr, nullptr},
};

const CheckFileType& RowOf(FileKind kind) {
  for (const CheckFileType* row = CheckFileTypes; row->name1; ++row)
    if (row->kind == kind) return *row;
  return CheckFileTypes[0];
}

// Tells the user why a file is refused and counts it as an error.
void RefuseFile(Client* client, Error* message) {
  client->CurrentUser()->Message(message);
  client->CountError();
}

struct CheckCall {
  StrPtr* path;
  StrPtr* confirm;
  StrPtr* type;
  StrPtr* type2;
  StrPtr* type3;
  StrPtr* forceType;
  StrPtr* digest;
  StrPtr* digestType;
  StrPtr* fileSize;
  StrPtr* scanSize;
  StrPtr* ignore;
  StrPtr* checkLinks;
  StrPtr* checkLinksN;
  StrPtr* revertmovecheck;
  StrPtr* revertmovedirnotempty;
};

// The checked file as a binary file object through the door; null after
// reporting a refusal.
std::unique_ptr<FileSys> AdmittedFile(Client* client, const CheckCall& call,
                                      Error* e) {
  StrBuf where(*call.path);  // the view's copy may change as it is made
  std::unique_ptr<FileSys> file(client->MakeFileObject(
      where, KindBinary, nullptr, Client::PathUse::Read, e));
  if (file) file->readsAsJudged = 1;
  return file;
}

// A symlinked directory at the file (admitted by the door) or above it, up
// to the checkLinks directory; true when the file was refused.
bool RefusedForLinks(Client* client, const CheckCall& call, FileSys* file) {
  StrBuf path(*call.path);
  auto refuse = [&](const StrPtr& at) {
    Error e;
    e.Set(MsgClient::SymlinkInPath) << path << at;
    RefuseFile(client, &e);
    return true;
  };
  int depth = call.checkLinksN ? call.checkLinksN->Atoi() : 0;
  int status = file->GetStatus();
  if ((status & StatIsLink) && (status & StatIsDir) && depth < 3)
    return refuse(path);
  StrBuf linked;
  return file->LinkedDirectoryOnPath(*call.checkLinks, &linked) &&
         refuse(linked);
}

// The type of a file about to be added (admitted by the door), from its
// detected kind; empty when the file is refused.
StrBuf TypeForAdd(Client* client, const CheckCall& call, FileSys* file) {
  int scan = call.scanSize ? call.scanSize->Atoi() : -1;
  FileKind kind = file->DetectKind(scan);
  int64_t length = file->GetLength();
  const CheckFileType& row = RowOf(kind);
  int action =
      client->Server().xfiles >= row.level ? row.actionNew : row.actionOld;
  StrBuf type;
  Error notice;
  switch (action) {
    case TakeName1:
      type.Set(call.forceType ? StrBuf(*call.forceType) : StrBuf(row.name1));
      break;
    case Assume:
      type.Set(call.forceType ? StrBuf(*call.forceType) : StrBuf(row.name2));
      if (call.type2)
        notice.Set(MsgClient::TypeAssumedModified)
            << *call.path << row.name1 << type << *call.type2;
      else
        notice.Set(MsgClient::TypeAssumed)
            << *call.path << row.name1
            << (call.type3 ? StrBuf(*call.type3) : type);
      client->CurrentUser()->Message(&notice);
      break;
    case Replace:
      type.Set(row.name2);
      notice.Set(MsgClient::TypeUsedInstead)
          << *call.path << row.name2 << row.name1;
      client->CurrentUser()->Message(&notice);
      break;
    case Compressible:
      if (call.forceType)
        type.Set(*call.forceType);
      else if (call.fileSize && call.fileSize->Atoi64() < length && row.name3)
        type.Set(row.name3);
      else
        type.Set(row.name1);
      break;
    default:
      notice.Set(MsgClient::TypeCantAdd) << *call.path << row.name1;
      RefuseFile(client, &notice);
      break;
  }
  return type;
}

// The status of an existing file against an expected digest and size.
const char* StatusOf(Client* client, const CheckCall& call, Error* e) {
  std::unique_ptr<FileSys> file(client->FileFromVars(
      "path", call.digest ? "type" : nullptr, Client::PathUse::Read, e));
  if (!file) return nullptr;
  file->readsAsJudged = 1;
  int status = AdmittedStatus(file.get());
  bool link = status & StatIsLink;
  bool linkKind = (file->kind & 0x1f) == KindSymlink;
  if (!(status & StatExists) && !link) return "missing";
  if (link != linkKind) return "exists";
  if (!call.digest) return "exists";
  int64_t expected = call.fileSize ? call.fileSize->Atoi64() : 0;
  if (expected && SeenLength(file.get()) != expected) return "exists";
  file->SetContentConverter(client->FileContentConverter(1));
  ThreadLent<ServiceDigest> lent;
  StrBuf& digest = lent->text;
  Error ignored;
  file->DigestMD5(&digest, &ignored);
  bool same = !ignored.Failed() && digest == *call.digest;
  ReportRefusedRead(client, &ignored);
  return same ? "same" : "exists";
}

// "client-CheckFile" with a digest of a named kind.
void CheckDigest(Client* client, Error* e) {
  StrPtr* type = client->GetRequired("type", e);
  StrPtr* digest = client->GetRequired("digest", e);
  StrPtr* digestType = client->GetRequired("digestType", e);
  StrPtr* confirm = client->GetRequired("confirm", e);
  if (e->Failed()) return;
  // Views of the call received, which stay while it is handled.
  const StrPtr& typeValue = *type;
  const StrPtr& expected = *digest;
  const StrPtr& answerTo = *confirm;
  int kind = DigestTypeCode(digestType);
  if (kind == 0) kind = 3;
  std::unique_ptr<FileSys> file(
      client->FileFromVars("path", Client::PathUse::Read, e));
  if (!file) return;
  file->readsAsJudged = 1;
  const char* status = "missing";
  if (AdmittedStatus(file.get()) & (StatExists | StatIsLink)) {
    ThreadLent<ServiceDigest> lent;
    StrBuf& actual = lent->text;
    Error ignored;
    file->DigestOfKind(kind, &actual, &ignored);
    status = !ignored.Failed() && actual == expected ? "same" : "exists";
    ReportRefusedRead(client, &ignored);
  }
  client->SetValue("type", typeValue);
  client->SetStatus(status);
  client->SendReply(answerTo);
  client->ReportServiceError(e);
}

// A moved file's former path that is now a non-empty directory; true when
// the revert was refused.
bool RefusedRevert(Client* client, const CheckCall& call, Error* e) {
  int entries = CountDirEntries(client, *call.path, e);
  if (e->Failed()) {
    client->ReportServiceError(e);
    return true;
  }
  if (entries == 0) return false;
  Error message;
  if (call.revertmovedirnotempty) {
    message.Set(MsgClient::DirNotEmpty) << *call.revertmovedirnotempty;
    RefuseFile(client, &message);
    message.Clear();
  }
  message.Set(MsgClient::RevertMovedDir)
      << *call.revertmovecheck << *call.path << *call.path;
  RefuseFile(client, &message);
  return true;
}

}  // namespace

void OnCheckFile(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  CheckCall call;
  call.path = client->FileNamesView()->GetRequired("path", e);
  call.confirm = client->GetRequired("confirm", e);
  call.type = client->GetValue("type");
  call.type2 = client->GetValue("type2");
  call.type3 = client->GetValue("type3");
  call.forceType = client->GetValue("forceType");
  call.digest = client->GetValue("digest");
  call.digestType = client->GetValue("digestType");
  call.fileSize = client->GetValue("fileSize");
  call.scanSize = client->GetValue("scanSize");
  call.ignore = client->GetValue("ignore");
  call.checkLinks = client->FileNamesView()->GetValue("checkLinks");
  call.checkLinksN = client->GetValue("checkLinksN");
  call.revertmovecheck = client->FileNamesView()->GetValue("revertmovecheck");
  call.revertmovedirnotempty =
      client->FileNamesView()->GetValue("revertmovedirnotempty");
  if (call.revertmovecheck && !e->Failed() && RefusedRevert(client, call, e))
    return;
  if (HandleReadFailure(client, e)) return;
  if (call.digest && call.digestType) {
    CheckDigest(client, e);
    return;
  }
  // Views of the call received, which stay while it is handled.
  const StrPtr& answerTo = *call.confirm;
  const StrPtr defaultType = call.type ? *call.type : StrPtr("text");
  if (AltSyncCheckFile(client, answerTo, *call.path, defaultType, e)) return;
  // The file as the door admits it, for the links above it and its kind.
  std::unique_ptr<FileSys> probe;
  if (call.checkLinks) {
    probe = AdmittedFile(client, call, e);
    if (!probe || RefusedForLinks(client, call, probe.get())) return;
  }
  if (call.ignore && client->IsIgnored(*call.path)) {
    Error refused;
    refused.Set(MsgClient::TypeCantAdd) << *call.path << "ignored";
    RefuseFile(client, &refused);
    return;
  }
  if (call.ignore && *call.ignore == "client-Ack") {
    if (!answerTo.IsEmpty()) client->SendReply(answerTo);
    return;
  }

  const char* status = "exists";
  StrBuf typeForAdd;
  StrPtr type;
  if (call.type) {
    type = *call.type;
    status = StatusOf(client, call, e);
    if (!status) return;
  } else {
    if (!probe) probe = AdmittedFile(client, call, e);
    if (!probe) return;
    typeForAdd = TypeForAdd(client, call, probe.get());
    if (typeForAdd.IsEmpty()) return;
    type = typeForAdd;
  }
  client->SetValue("type", type);
  client->SetStatus(status);
  client->SendReply(answerTo);
  client->ReportServiceError(e);
}

// --- the zero-sync step ------------------------------------------------------

void Client::ZeroSyncStep(Error* e) {
  Error missing;
  GetRequired("zerosync", &missing);
  if (missing.Failed()) {
    if (!missing.IsFatal()) ReportServiceError(&missing);
    return;
  }
  const StrPtr& command = Setting().ZeroSyncSetting();
  if (command == "unset") return;
  StrBufDict values;
  StrPtr name, value;
  for (int i = 0; PairAt(i, name, value); ++i) values.Store(name, value);
  StrBuf output;
  RunWithValues(command, values, EmptyStrPtr, output, e);
}

}  // namespace q9
