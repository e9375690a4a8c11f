// The services by which the server finds the workspace file a depot file
// came from: "client-ExactMatch" compares candidates' MD5 digests with
// the server's, "client-AckMatch" answers the similarity match that the
// file-receiving services ran (see client/clientmatch.h).
#include <memory>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "files/filesys.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strdict.h"

namespace q9 {

namespace {

// Whether the candidate named by pathVar exists as the kind the server
// named (a link exactly when the kind is a link) and has the digest.
// Failures are dropped: such a candidate does not match (one that is no
// regular file is reported).
bool CandidateHasDigest(Client* client, const IndexedName& pathVar,
                        const StrPtr& digest) {
  Error e;
  std::unique_ptr<FileSys> file(
      client->FileFromVars(pathVar.Text(), Client::PathUse::Read, &e));
  if (!file || e.Failed()) return false;
  int status = file->GetStatus();
  bool isLink = status & StatIsLink;
  bool wantsLink = (file->kind & 0x0f) == KindSymlink;
  if (!(status & (StatExists | StatIsLink)) || isLink != wantsLink)
    return false;
  file->SetContentConverter(client->FileContentConverter(1));
  StrBuf local;
  file->DigestMD5(&local, &e);
  bool matches = !e.Failed() && local == digest;
  ReportRefusedRead(client, &e);
  return matches;
}

}  // namespace

void OnExactMatch(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* digest = client->GetValue("digest");
  StrPtr* confirm = client->GetRequired("confirm", e);
  if (e->Failed()) return;
  StrBuf answerTo(*confirm);

  const StrPtr toFile("toFile"), index("index");
  for (int i = 0; client->GetIndexed(toFile, i); ++i) {
    if (!digest || !CandidateHasDigest(client, IndexedName(toFile, i), *digest))
      continue;
    StrPtr* path = client->GetIndexed(toFile, i);
    StrPtr* reference = client->GetIndexed(index, i);
    if (path && reference) {
      client->SetValue("toFile", *path);
      client->SetValue("index", *reference);
    }
    break;
  }
  client->SendReply(answerTo);
}

void OnAckMatch(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* confirm = client->GetRequired("confirm", e);
  if (e->Failed()) return;
  StrBuf answerTo(*confirm);
  LastChance* object = client->Handles().Lookup(*handle, e);
  if (!object || e->Failed()) return;

  // The handle may name another kind of object; it then has no match.
  ClientFile* file = object->AsClientFile();
  StrDict* vars = file ? file->vars.get() : nullptr;
  StrPtr* fromFile = vars ? vars->GetValue("fromFile") : nullptr;
  StrPtr* key = vars ? vars->GetValue("key") : nullptr;
  if (!fromFile || !key) {
    e->Set(MsgSupp::NoParm) << "fromFile/key";
    return;
  }
  client->SetValue("fromFile", *fromFile);
  client->SetValue("key", *key);
  StrPtr* toFile = vars->GetValue("toFile");
  StrPtr* index = vars->GetValue("index");
  StrPtr* lower = vars->GetValue("lower");
  StrPtr* upper = vars->GetValue("upper");
  if (toFile && index && lower && upper) {
    client->SetValue("toFile", *toFile);
    client->SetValue("index", *index);
    client->SetValue("lower", *lower);
    client->SetValue("upper", *upper);
  }
  client->SendReply(answerTo);
  delete file;
}

}  // namespace q9
