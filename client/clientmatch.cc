#include "client/clientmatch.h"

#include <memory>

#include "client/client.h"
#include "client/clientfile.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strdict.h"
#include "text/diffmatcher.h"
#include "text/diffoptions.h"
#include "text/diffsequence.h"

namespace q9 {

namespace {

// The number of received lines that also occur, in order, in the
// candidate; -1 when either file cannot be read. *upper becomes the
// furthest received line any run reaches, when that is further.
int MatchingLines(FileSys* received, FileSys* candidate,
                  const DiffOptions& options, int* upper) {
  Error e;
  Sequence a(received, &options, &e);
  Sequence b(candidate, &options, &e);
  if (e.Failed()) return -1;
  DiffMatcher matcher(&a, &b, 0);
  int total = 0;
  for (MatchRun* run = matcher.Head(); run; run = run->next) {
    total += run->Length();
    if (run->endA > *upper) *upper = run->endA;
  }
  return total;
}

}  // namespace

void ReconcileOpenMatch(Client* client, ClientFile* file, Error* e) {
  StrPtr* fromFile = client->GetRequired("fromFile", e);
  StrPtr* key = client->GetRequired("key", e);
  StrPtr* diffFlags = client->GetValue("diffFlags");
  if (e->Failed()) return;

  std::unique_ptr<StrDict> vars(new StrBufDict);
  vars->SetValue("fromFile", *fromFile);
  vars->SetValue("key", *key);
  vars->SetValue("diffFlags", diffFlags);
  for (int i = 0;; ++i) {
    StrPtr* index = client->GetIndexed(StrPtr("index"), i);
    StrPtr* toFile = client->GetIndexed(StrPtr("toFile"), i);
    if (!index || !toFile) break;
    vars->SetIndexed("index", i, *index);
    vars->SetIndexed("toFile", i, *toFile);
  }
  file->vars = std::move(vars);
}

void clientCloseMatch(Client* client, ClientFile* file, Error* e) {
  StrDict* vars = file->vars.get();
  if (!vars) {
    e->Set(MsgSupp::NoParm) << "clientCloseMatch";
    return;
  }
  DiffOptions options("");
  if (StrPtr* flags = vars->GetValue("diffFlags")) options = DiffOptions(flags);

  FileSys* received = file->file.get();
  if (!received) return;  // a failed transfer: nothing to compare
  int best = 0, bestIndex = 0, upper = 0;
  const StrPtr toFile("toFile");
  for (int k = 0; StrPtr* path = vars->GetIndexed(toFile, k); ++k) {
    // Made as every file the server names is, so that a candidate outside
    // the permitted paths is refused (and reported) unread.
    Error refused;
    std::unique_ptr<FileSys> candidate(client->MakeFileObject(
        *path, received->kind, nullptr, Client::PathUse::Read, &refused));
    if (!candidate) continue;
    candidate->contentCharSet = received->contentCharSet;
    int total = MatchingLines(received, candidate.get(), options, &upper);
    if (total > best) {
      best = total;
      bestIndex = k;
    }
  }
  received->Close(e);
  StrPtr* index = vars->GetIndexed(StrPtr("index"), bestIndex);
  StrPtr* path = vars->GetIndexed(toFile, bestIndex);
  if (best <= 0 || !index || !path) return;

  // Copies: storing into the dictionary may move the texts viewed.
  StrBuf bestIndexText(*index), bestPath(*path);
  vars->SetValue("index", bestIndexText);
  vars->SetValue("toFile", bestPath);
  vars->SetValue("lower", best);
  vars->SetValue("upper", upper + 1);
}

}  // namespace q9
