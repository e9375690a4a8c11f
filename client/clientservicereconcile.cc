// The reconcile services: "client-ReconcileEdit", "client-ReconcileAdd"
// and "client-ReconcileFlush", with the handle that carries the edit
// phase's findings to the add phase.
#include "client/clientservicereconcile.h"

#include <memory>

#include "client/altsync.h"
#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/walkignorefiles.h"
#include "files/environment.h"
#include "files/filesys.h"
#include "support/error.h"
#include "support/threadlent.h"
#include "text/ignorerules.h"
#include "text/pathmapper.h"

namespace q9 {

// --- ReconcileHandle -------------------------------------------------------

ReconcileHandle::ReconcileHandle() : paths(new StrArray) {}

ReconcileHandle::~ReconcileHandle() { paths.reset(); }

const StrPtr& ReconcileHandle::HandleName() {
  static const StrPtr name("skipAdd");
  return name;
}

ReconcileHandle* ReconcileHandle::Find(Client* client) {
  LastChance* object = client->Handles().Lookup(HandleName(), nullptr);
  return dynamic_cast<ReconcileHandle*>(object);
}

ReconcileHandle* ReconcileHandle::FindOrMake(Client* client, Error* e) {
  if (ReconcileHandle* found = Find(client)) return found;
  auto made = std::make_unique<ReconcileHandle>();
  client->Handles().Register(HandleName(), made.get(), e);
  if (e->Failed()) return nullptr;
  return made.release();  // the registry holds it until the flush
}

ReconcileScan::ReconcileScan(Client* client, PathMapper* mapper)
    : client(client), mapper(mapper), walk(client) {
  auto reader = std::make_unique<WalkIgnoreFileReader>(client, &walk);
  ignoreFiles = reader.get();
  ignore = std::make_unique<IgnoreRules>(std::move(reader));
}

ReconcileScan::~ReconcileScan() = default;

void ReconcileSort(StrArray* texts) { texts->Sort(StrPtr::CaseMode == 0); }

void BackslashesToSlashes(char* text) {
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

namespace {

// --- client-ReconcileEdit ----------------------------------------------------

struct EditCall {
  StrPtr* type = nullptr;
  StrPtr* digest = nullptr;
  StrPtr* digestType = nullptr;
  StrPtr* confirm = nullptr;
  StrPtr* fileSize = nullptr;
  StrPtr* time = nullptr;
};

// "same" when the file's content proves unchanged, else "exists".
// Failures while reading are the answer "exists", reported only when the
// file is no regular file.
const char* CompareContent(Client* client, const EditCall& call,
                           FileSys* file) {
  Error ignored;
  ThreadLent<ServiceDigest> lent;
  StrBuf& digest = lent->text;
  if (call.digestType) {
    file->DigestOfKind(DigestTypeCode(call.digestType), &digest, &ignored);
    bool same = !ignored.Failed() && digest == *call.digest;
    ReportRefusedRead(client, &ignored);
    return same ? "same" : "exists";
  }
  int64_t size = call.fileSize ? call.fileSize->Atoi64() : 0;
  if (size != 0 && size != SeenLength(file)) return "exists";
  file->SetContentConverter(client->FileContentConverter(1));
  int modTime = SeenModTime(file);
  if (call.time && *call.time == StrDecimal(modTime)) return "same";
  file->DigestMD5(&digest, &ignored);
  if (ignored.Failed() || !(digest == *call.digest)) {
    ReportRefusedRead(client, &ignored);
    return "exists";
  }
  client->SetValue("time", StrDecimal(modTime));
  return "same";
}

// The status of the file on disk; records in handle what add must skip.
const char* EditStatus(Client* client, const EditCall& call, FileSys* file,
                       ReconcileHandle* handle) {
  int status = AdmittedStatus(file);
  bool onDiskLink = (status & StatIsLink) != 0;
  bool linkKind = (file->kind & 0x0f) == KindSymlink;
  if (!(status & StatExists) && !onDiskLink) {
    ++handle->missingCount;
    return "missing";
  }
  if (onDiskLink != linkKind) {
    handle->paths->Add()->Set(file->GetPath());
    return "exists";
  }
  if (!call.digest) return "exists";
  handle->paths->Add()->Set(file->GetPath());
  return CompareContent(client, call, file);
}

}  // namespace

void OnReconcileEdit(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  EditCall call;
  call.type = client->GetValue("type");
  call.digest = client->GetValue("digest");
  call.digestType = client->GetValue("digestType");
  call.confirm = client->GetRequired("confirm", e);
  call.fileSize = client->GetValue("fileSize");
  call.time = client->GetValue("time");
  // A fatal failure stays for the dispatcher; nothing more is done.
  if (HandleReadFailure(client, e)) return;
  // Views of the call received, which stay while it is handled.
  const StrPtr typeText = call.type ? *call.type : StrPtr("text");
  const StrPtr& answerTo = *call.confirm;
  std::unique_ptr<FileSys> file(
      client->FileFromVars("path", "type", Client::PathUse::Read, e));
  if (!file || e->Failed()) return;
  file->readsAsJudged = 1;

  ReconcileHandle* handle = ReconcileHandle::FindOrMake(client, e);
  if (!handle) return;
  if (AltSyncCheckFile(client, answerTo, file->GetPath(), typeText, e)) {
    handle->paths->Add()->Set(file->GetPath());
    return;
  }
  if (e->Failed()) return;

  const char* status = EditStatus(client, call, file.get(), handle);
  file->CloseAndDiscard();
  file.reset();
  client->SetValue("type", typeText);
  client->SetStatus(status);
  client->SendReply(answerTo);
  client->ReportServiceError(e);
}

// --- client-ReconcileFlush ---------------------------------------------------

void OnReconcileFlush(Rpc* rpc, Error*) {
  delete ReconcileHandle::Find(AsClient(rpc));
}

// --- client-ReconcileAdd -----------------------------------------------------

namespace {

struct AddCall {
  StrPtr* dir = nullptr;
  StrPtr* confirm = nullptr;
  bool summary = false;
  bool sendTime = false;
};

// A map line's first character chooses its type and is dropped; any
// other first character leaves an include line of the whole text.
void InsertMapLine(PathMapper* mapper, const StrPtr& line) {
  int type = PathMapper::Include;
  int skip = 1;
  switch (line.Length() ? line.Text()[0] : 0) {
    case '-':
      type = PathMapper::Exclude;
      break;
    case '+':
      type = PathMapper::Overlay;
      break;
    case '&':
      type = PathMapper::Include;
      break;
    default:
      skip = 0;
      break;
  }
  StrPtr pattern(line.Text() + skip, line.Length() - skip);
  mapper->Insert(&pattern, type);
}

// The map compares names by the server's case rule, whatever the
// process-wide mode (which other threads read meanwhile).
void ReadMapTable(Client* client, PathMapper* mapper) {
  mapper->SetCaseMode(client->Server().nocase);
  StrPtr* line;
  for (int i = 0; (line = client->GetIndexed(StrPtr("mapTable"), i)); ++i)
    InsertMapLine(mapper, *line);
}

// Sends what has been stored so far as one batch.
class BatchSender {
 public:
  BatchSender(Client* client, const StrPtr& confirm)
      : client(client), confirm(confirm) {}

  int Next() { return n++; }
  // Sends the batch when count is a multiple of the batch size.
  void MaybeSend(int count) {
    if (count % BatchSize != 0) return;
    client->SendReply(confirm);
    n = 0;
  }
  void SendLast() { client->SendReply(confirm); }

 private:
  static constexpr int BatchSize = 1000;
  Client* client;
  const StrPtr& confirm;
  int n = 0;
};

// Reply form A: the full listing without the files the edit phase saw.
void SendUnaccounted(Client* client, const AddCall& call,
                     const ReconcileScan& scan, const ReconcileListing& listing,
                     const ReconcileHandle& handle, BatchSender& batch) {
  const StrArray& skip = *handle.paths;
  for (int i = 0; i < listing.files.Count(); ++i) {
    if (skip.IndexOf(*listing.files.Get(i)) < 0) {
      int n = batch.Next();
      client->SetIndexed("file", n, *listing.files.Get(i));
      if (scan.sendDigest)
        client->SetIndexed("digest", n, *listing.digests.Get(i));
      else if (handle.missingCount > 0)
        client->SetIndexed("fileSize", n, *listing.sizes.Get(i));
      if (call.sendTime) client->SetIndexed("time", n, *listing.times.Get(i));
    }
    batch.MaybeSend(i + 2);
  }
}

// Reply form B: every file listed (summary listings carry names only).
void SendAll(Client* client, const AddCall& call, const ReconcileScan& scan,
             const ReconcileListing& listing, BatchSender& batch) {
  for (int i = 0; i < listing.files.Count(); ++i) {
    int n = batch.Next();
    client->SetIndexed("file", n, *listing.files.Get(i));
    if (scan.sendDigest && i < listing.digests.Count())
      client->SetIndexed("digest", n, *listing.digests.Get(i));
    if (call.sendTime && i < listing.times.Count())
      client->SetIndexed("time", n, *listing.times.Get(i));
    batch.MaybeSend(i + 1);
  }
}

// The summary listing; false when the handle could not be registered.
bool CollectSummary(Client* client, ReconcileScan& scan, const StrPtr& dir,
                    ReconcileListing* listing, Error* e) {
  ReconcileHandle* handle = ReconcileHandle::FindOrMake(client, e);
  if (!handle) return false;
  ReconcileSummary summary;
  StrPtr* depotFile;
  for (int i = 0; (depotFile = client->GetIndexed(StrPtr("depotFiles"), i));
       ++i)
    summary.depotList.Add()->Set(*depotFile);
  summary.depotList.CopyFrom(handle->paths.get());
  ReconcileSort(&summary.depotList);
  ReconcileWalkDepotDirs(scan, dir, summary, &listing->files, e);
  return true;
}

}  // namespace

void OnReconcileAdd(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  AddCall call;
  call.dir = client->FileNamesView()->GetRequired("dir", e);
  call.confirm = client->GetRequired("confirm", e);
  if (HandleReadFailure(client, e)) return;
  PathMapper mapper;
  ReadMapTable(client, &mapper);
  ReconcileScan scan(client, &mapper);
  scan.traverse = client->GetValue("traverse") != nullptr;
  scan.skipIgnore = client->GetValue("skipIgnore") != nullptr;
  scan.sendDigest = client->GetValue("sendDigest") != nullptr;
  scan.skipCurrent = client->GetValue("skipCurrent") != nullptr;
  scan.configName = client->Settings()->Get("Q9CONFIG");
  call.summary = client->GetValue("summary") != nullptr;
  call.sendTime = client->GetValue("sendTime") != nullptr;
  StrBuf dir(*call.dir), answerTo(*call.confirm);

  ReconcileListing listing;
  BatchSender batch(client, answerTo);
  ReconcileHandle* handle = ReconcileHandle::Find(client);
  if (call.summary) {
    if (!CollectSummary(client, scan, dir, &listing, e)) return;
    SendAll(client, call, scan, listing, batch);
  } else if (handle) {
    ReconcileSort(handle->paths.get());
    ReconcileCollectLocal(scan, dir, handle->paths.get(), &listing, e);
    SendUnaccounted(client, call, scan, listing, *handle, batch);
  } else {
    ReconcileCollectLocal(scan, dir, nullptr, &listing, e);
    SendAll(client, call, scan, listing, batch);
  }
  batch.SendLast();
}

}  // namespace q9
