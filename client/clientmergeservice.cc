// The services of a merging resolve: the server opens a merge under a
// handle, writes its merge stream into it, and closes it, at which point
// the merge is resolved (automatically or by asking the user), applied to
// the workspace file and answered.
#include <memory>
#include <mutex>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientmerge.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/protocollevels.h"
#include "support/error.h"

namespace q9 {

namespace {

// The merge under the handle; null when there is none or the server named
// another kind of object.
ClientMerge* FindMerge(Client* client, const StrPtr& handle, Error* e) {
  return dynamic_cast<ClientMerge*>(client->Handles().Lookup(handle, e));
}

// A copy of an optional variable (views may reuse their buffers).
struct OptionalText {
  explicit OptionalText(const StrPtr* value) : present(value != nullptr) {
    if (value) text.Set(*value);
  }
  const StrPtr* Get() const { return present ? &text : nullptr; }

  bool present;
  StrBuf text;
};

// --- client-OpenMerge2, client-OpenMerge3 ------------------------------------

struct OpenMergeCall {
  StrPtr* type;
  StrPtr* type2;
  StrPtr* type3;
  StrPtr* type4;
  StrPtr* showAll;
  StrPtr* diffFlags;
  StrPtr* noBase;
  StrPtr* digest;
  StrPtr* theirTime;
};

// The first of the variables that is present.
const StrPtr* FirstOf(std::initializer_list<const StrPtr*> values) {
  for (const StrPtr* value : values)
    if (value) return value;
  return nullptr;
}

// The merge of the four decoded kinds; null with e set when a kind does
// not decode on a server that expects the check.
std::unique_ptr<ClientMerge> MakeMerge(Client* client,
                                       const OpenMergeCall& call, int kind,
                                       Error* e) {
  FileKind yours = DecodeTypeCode(call.type, e);
  FileKind result = DecodeTypeCode(FirstOf({call.type2, call.type}), e);
  FileKind theirs =
      DecodeTypeCode(FirstOf({call.type3, call.type2, call.type}), e);
  FileKind base = DecodeTypeCode(FirstOf({call.type4, call.type}), e);
  if (e->Failed()) {
    if (client->ServerProtocol() >= kLevelStrictFileTypes) return nullptr;
    e->Clear();
  }
  return ClientMerge::Create(client->CurrentUser(), yours, result, theirs, base,
                             kind);
}

void SetUpMerge(Client* client, ClientMerge* merge, const OpenMergeCall& call,
                Error* e) {
  merge->KeepPlacesOf(client);
  if (call.showAll) merge->EnableShowAll();
  if (call.diffFlags) merge->UseDiffFlags(*call.diffFlags);
  if (client->ServerProtocol() >= kLevelMergeDigest && call.digest)
    merge->SetServerDigest(*call.digest, e);
  if (call.theirTime) merge->UseTheirTime(*call.theirTime);
}

// Marker names are read raw for unicode files, else as file names.
void NameMarkers(Client* client, ClientMerge* merge, FileKind yours) {
  StrDict* view = (yours & 0x1f) == KindUnicode ? static_cast<StrDict*>(client)
                                                : client->FileNamesView();
  OptionalText base(view->GetValue("baseName"));
  OptionalText theirs(view->GetValue("theirName"));
  OptionalText mine(view->GetValue("yourName"));
  merge->SetMarkerNames(base.Get(), theirs.Get(), mine.Get());
}

}  // namespace

void OnOpenMerge(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  client->FileNamesView()->GetRequired("path", e);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* func = client->GetRequired("func", e);
  OpenMergeCall call;
  call.type = client->GetValue("type");
  call.type2 = client->GetValue("type2");
  call.type3 = client->GetValue("type3");
  call.type4 = client->GetValue("type4");
  call.showAll = client->GetValue("showAll");
  call.diffFlags = client->GetValue("diffFlags");
  call.noBase = client->GetValue("noBase");
  call.digest = client->GetValue("digest");
  call.theirTime = client->GetValue("theirTime");
  if (HandleReadFailure(client, e)) return;
  // The checked workspace file holds its directory: the merge's files
  // and temporaries are made, renamed and re-permissioned there.
  std::unique_ptr<FileSys> checked(
      client->FileFromVars("path", "type", Client::PathUse::Write, e));
  if (HandleReadFailure(client, e) || !checked) return;

  int kind = ClientMerge::TwoWay;
  if (!(*func == "client-OpenMerge2"))
    kind = call.noBase ? ClientMerge::ThreeWayNoBase : ClientMerge::ThreeWay;
  std::unique_ptr<ClientMerge> merge = MakeMerge(client, call, kind, e);
  if (!merge) return;
  SetUpMerge(client, merge.get(), call, e);
  client->Handles().Register(*handle, merge.get(), e);
  if (e->Failed()) return;
  ClientMerge* registered = merge.release();  // the handle table holds it

  Error ignored;  // a bad code was dealt with when the merge was made
  NameMarkers(client, registered, DecodeTypeCode(call.type, &ignored));
  registered->OpenFiles(*checked, e, client->FileContentConverter(0),
                        client->FileContentCharset());
  if (e->Failed()) registered->anyError = 1;
  client->ReportServiceError(e);
}

// --- client-WriteMerge -------------------------------------------------------

void OnWriteMerge(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* data = client->GetRequired("data", e);
  StrPtr* bits = client->GetValue("bits");
  if (e->Failed()) return;
  ClientMerge* merge = FindMerge(client, *handle, e);
  if (!merge || merge->anyError) return;
  merge->WriteData(*data, bits, e);
  if (e->Failed()) merge->anyError = 1;
  client->ReportServiceError(e);
}

// --- client-CloseMerge -------------------------------------------------------

namespace {

struct CloseMergeCall {
  const StrPtr* confirm;
  const StrPtr* decline;
  const StrPtr* perms;
  const StrPtr* mode;
};

// The variables of the answer, stored only when it is sent.
struct MergeAnswer {
  const char* how = nullptr;
  const StrPtr* digest = nullptr;
  const char* force = nullptr;
  const StrPtr* to = nullptr;  // the function answered; null: none

  void Store(Client* client) const {
    client->SetValue("mergeHow", how);
    client->SetValue("digest", digest);
    client->SetValue("force", force);
  }
};

const char* ForceOf(ClientMerge* merge) {
  if (merge->YoursChunks() > 0 || merge->ConflictChunks() > 0) return "yes";
  return merge->TheirsChunks() > 0 ? "theirs" : "no";
}

// The answer an outcome gives.
MergeAnswer AnswerFor(Client* client, ClientMerge* merge, MergeOutcome outcome,
                      const CloseMergeCall& call) {
  MergeAnswer answer;
  answer.to = call.confirm;
  if (outcome == MergeEdit && client->ServerProtocol() < kLevelMergeEdit)
    outcome = MergeMerged;
  switch (outcome) {
    case MergeEdit:
      answer.how = "edit";
      break;
    case MergeMerged:
      answer.digest = merge->MergedDigest();
      answer.how = "merged";
      break;
    case MergeTheirs:
      answer.digest = merge->TheirsDigest();
      answer.how = "theirs";
      answer.force = ForceOf(merge);
      break;
    case MergeYours:
      answer.digest = merge->YoursDigest();
      answer.how = "yours";
      break;
    default:
      answer.to = call.decline;
      break;
  }
  return answer;
}

// Whether the link file holds (a merge of links) may be made where the
// workspace file stands, judged as a received link is: a file that holds
// no target, or a result with conflict markers, makes no link and is
// refused. True for a file that is no link's, which makes none.
bool LinkMayBeMade(Client* client, ClientMerge* merge, FileSys* file,
                   Error* e) {
  if (!file || !file->IsLinkObject()) return true;
  StrBuf target;
  if (!merge->HeldLinkTarget(file, &target, e)) return false;
  FileSys* yours = merge->YoursFile();
  return !Client::RefusesNul(target, e) &&
         client->CheckLinkTarget(yours ? *yours : *file, target, e);
}

// The one file every outcome that writes would write, when there is one
// (a two-way merge writes only theirs); null when outcomes differ.
FileSys* OnlyFileWritten(ClientMerge* merge) {
  FileSys* only = nullptr;
  for (MergeOutcome outcome : {MergeTheirs, MergeMerged, MergeEdit}) {
    FileSys* file = merge->OutcomeFile(outcome);
    if (only && file && file != only) return nullptr;
    if (file) only = file;
  }
  return only;
}

// Applies the outcome to the workspace file. The one link it makes (a
// merge of links makes none before: its files hold their targets) is
// judged here, where the workspace file stands, and made in this same
// step; when it is refused nothing is made and the workspace file stays.
// Every link a merge makes is judged and made here, and only here.
void ApplyJudged(Client* client, ClientMerge* merge, MergeOutcome outcome,
                 Error* e) {
  FileSys* file = merge->OutcomeFile(outcome);
  // No other connection makes a link or moves a directory between the
  // judgement and the link made; an outcome that makes no link takes no
  // lock.
  std::unique_lock<std::mutex> linksStill;
  if (file && file->IsLinkObject()) linksStill = Client::HoldLinksAndMoves();
  if (LinkMayBeMade(client, merge, file, e)) merge->ApplyOutcome(outcome, e);
}

// How many times a choice that could not be applied is asked again.
constexpr int kMostRepeatedAsks = 3;

// Resolves, applies and chooses the answer of a merge that did not fail.
// A choice the user made that cannot be applied is reported and asked
// again, while the answers change and at most kMostRepeatedAsks times;
// after that the merge is declined with the last failure.
MergeAnswer Resolve(Client* client, ClientMerge* merge,
                    const CloseMergeCall& call, Error* e) {
  const StrPtr* mode = call.mode;
  bool mayRetry = call.decline && !(*call.confirm == *call.decline);
  MergeOutcome failed = MergeNothing;
  for (int asks = 1;; ++asks) {
    if (call.perms) merge->SetPerms("rw", e);
    bool interactive = false;
    MergeOutcome outcome;
    if (mode && *mode == "safe") {
      outcome = merge->ResolveAutomatically(ClientMerge::AutoSafe);
    } else if (mode && *mode == "force") {
      outcome = merge->ResolveAutomatically(ClientMerge::AutoForce);
    } else if (mode && *mode == "auto") {
      outcome = merge->ResolveAutomatically(ClientMerge::AutoAccept);
    } else {
      interactive = true;
      outcome = client->CurrentUser()->ResolveMerge(merge, e);
    }
    MergeAnswer answer = AnswerFor(client, merge, outcome, call);
    if (e->Failed()) {
      answer.to = call.decline;
      return answer;
    }
    ApplyJudged(client, merge, outcome, e);
    bool changed = asks == 1 || outcome != failed;
    if (e->Failed() && interactive && mayRetry && changed &&
        asks <= kMostRepeatedAsks) {
      failed = outcome;
      client->ReportServiceError(e);
      continue;
    }
    if (!e->Failed() && call.perms) merge->ApplyPerms(call.perms->Text(), e);
    if (e->Failed()) answer.to = call.decline;
    return answer;
  }
}

}  // namespace

void OnCloseMerge(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  CloseMergeCall call;
  call.confirm = client->GetValue("mergeConfirm");
  call.decline = client->GetValue("mergeDecline");
  call.perms = client->GetValue("mergePerms");
  call.mode = client->GetValue("mergeAuto");
  if (e->Failed()) return;
  std::unique_ptr<ClientMerge> merge(FindMerge(client, *handle, e));
  if (!merge) return;

  merge->CloseFiles(e);
  // A merge that can make one link only is declined at once when that
  // one may not be made, whatever would be chosen.
  if (!e->Failed() && !merge->anyError)
    LinkMayBeMade(client, merge.get(), OnlyFileWritten(merge.get()), e);
  if (e->Failed()) merge->anyError = 1;
  // Without a function to confirm to, nothing is resolved or answered.
  MergeAnswer answer;
  if (merge->anyError)
    answer.to = call.confirm ? call.decline : nullptr;
  else if (call.confirm)
    answer = Resolve(client, merge.get(), call, e);

  if (answer.to) {
    answer.Store(client);
    client->SendReply(*answer.to);
  }
  if (e->Failed()) merge->anyError = 1;
  merge->RemoveReplacedTemporaries(client->CurrentUser());
  client->ReportServiceError(e);
}

}  // namespace q9
