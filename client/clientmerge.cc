/*
 * Shared steps of every merge object, plus Create, which picks the concrete class for a kind.
 * Around the user's editor or merge program, the client's kept places are snapshotted before the
 * program runs. Afterwards TakeSaves judges each temporary against that snapshot and records
 * refusals in refusedSaves, which the subclasses' ApplyOutcome checks through RefusedSaveOf before
 * MoveOntoYours replaces the workspace file. KeepPlacesOf belongs at setup, since its keptAtOpen
 * is merged with the places kept at close by RemoveReplacedTemporaries; without a client every
 * snapshot is empty.
 */
#include "client/clientmerge.h"

#include <algorithm>
#include <utility>

#include "client/client.h"
#include "client/clientmerge2.h"
#include "client/clientmerge3.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

// Any int other than the three Kind values yields null, so callers must check the result; the
// TwoWay object never receives the result and base kinds.
std::unique_ptr<ClientMerge> ClientMerge::Create(ClientUser* user,
                                                 FileKind yours,
                                                 FileKind result,
                                                 FileKind theirs, FileKind base,
                                                 int kind) {
  switch (kind) {
    case TwoWay:
      return std::make_unique<ClientMerge2>(user, yours, theirs);
    case ThreeWay:
      return std::make_unique<ClientMerge3>(user, yours, result, theirs, base);
    case ThreeWayNoBase:
      return std::make_unique<ClientMerge32>(user, yours, result, theirs, base);
    default:
      return nullptr;
  }
}

// Forwards as (a, b, b, a): for example Create(u, text, binary, ThreeWay) makes yours and base
// text, result and theirs binary.
std::unique_ptr<ClientMerge> ClientMerge::Create(ClientUser* user, FileKind a,
                                                 FileKind b, int kind) {
  return Create(user, a, b, b, a, kind);
}

// A failing step returns with ownership of both pointers untouched. Only after the rename succeeds
// does yours take over from's object; this destroys the old yours object and leaves from null, so
// the subclass accessor for the moved file returns null afterwards.
void ClientMerge::MoveOntoYours(std::unique_ptr<FileSys>& from,
                                std::unique_ptr<FileSys>& yours, Error* e) {
  from->MakeHeldLink(e);
  if (e->Failed()) return;
  from->RenameTo(yours.get(), e);
  if (e->Failed()) return;
  // The moved file is the workspace file now: it must outlive the merge.
  from->UnmarkDeleteOnClose();
  from->NameAfter(*yours);
  yours = std::move(from);
}

// The message names the workspace file when the merge has one, else the file itself. The missing
// target is tested first, so a result with both faults reports that one; the marker test applies
// only to the result file.
bool ClientMerge::HeldLinkTarget(FileSys* file, StrBuf* target, Error* e) {
  FileSys* yours = YoursFile();
  const StrBuf shown = yours ? yours->Path() : file->Path();
  if (!file->PendingLinkTarget(target) || target->IsEmpty()) {
    e->Set(MsgClient::MergedLinkNoTarget) << shown;
    return false;
  }
  if (file == ResultFile() && !MarkersResolved()) {
    e->Set(MsgClient::MergedLinkMarkers) << shown;
    return false;
  }
  return true;
}

// The snapshot is taken before the editor starts, so the judgement uses what was kept while the
// file was out; ForgetEditedFile runs even when editing failed.
void ClientMerge::EditOwnFile(ClientUser* user, FileSys* file, Error* e) {
  std::vector<PlaceId> kept = KeptPlaces();
  user->EditFile(file, e);
  user->ForgetEditedFile(*file);
  if (file == YoursFile()) return;
  file->MarkDeleteOnClose();
  // A file the editor refused was never handed to it.
  if (!e->Failed()) TakeSaves({file}, kept, e);
}

void ClientMerge::MergeOwnFiles(ClientUser* user, Error* e) {
  std::vector<PlaceId> kept = KeptPlaces();
  user->MergeFiles(BaseFile(), TheirsFile(), YoursFile(), ResultFile(), e);
  if (!e->Failed())
    TakeSaves({ResultFile(), TheirsFile(), BaseFile()}, kept, e);
}

void ClientMerge::KeepPlacesOf(Client* keeping) {
  client = keeping;
  keptAtOpen = KeptPlaces();
}

std::vector<PlaceId> ClientMerge::KeptPlaces() {
  return client ? client->KeptPlaces() : std::vector<PlaceId>();
}

// Three cases per file: a save taken whose held place is not a file leaves any earlier refusal as
// it was; a save taken at a file place clears the earlier refusal; a refusal replaces any earlier
// one and is merged into e. refusedSaves therefore holds at most one entry per file.
void ClientMerge::TakeSaves(std::initializer_list<FileSys*> files,
                            const std::vector<PlaceId>& kept, Error* e) {
  for (FileSys* file : files) {
    if (!file || file == YoursFile()) continue;
    Error refused;
    bool taken = Client::TakeUserSave(file, kept, &refused);
    // A save taken, or one refused now, stands for the file, whatever was
    // refused before; a name left empty changes nothing.
    if (taken && file->PlaceHeld().kind != NamePlace::Kind::File) continue;
    auto before = [file](const std::pair<const FileSys*, Error>& refusal) {
      return refusal.first == file;
    };
    refusedSaves.erase(
        std::remove_if(refusedSaves.begin(), refusedSaves.end(), before),
        refusedSaves.end());
    if (taken) continue;
    refusedSaves.emplace_back(file, refused);
    e->Merge(refused);
  }
}

bool ClientMerge::RefusedSaveOf(const FileSys* file, Error* e) const {
  for (const auto& refusal : refusedSaves) {
    if (refusal.first != file) continue;
    e->Merge(refusal.second);
    return true;
  }
  return false;
}

// Kept is the union of the places kept at open and now, duplicates allowed. Every other temporary
// yields one message, worded by whether it was removed.
void ClientMerge::RemoveReplacedTemporaries(ClientUser* user) {
  std::vector<PlaceId> kept = keptAtOpen;
  for (const PlaceId& now : KeptPlaces()) kept.push_back(now);
  for (FileSys* file : {BaseFile(), TheirsFile(), ResultFile()}) {
    if (!file || file == YoursFile()) continue;
    bool removed = false;
    SavedNode node = Client::RemoveReplacedTemporary(file, kept, &removed);
    // A file the user's program saved there is the merge's to remove as
    // any of its temporaries, with nothing to tell.
    if (node == SavedNode::Same || node == SavedNode::Nothing ||
        node == SavedNode::NewFile)
      continue;
    Error told;
    told.Set(removed ? MsgClient::TempReplacedRemoved
                     : MsgClient::TempReplacedLeft)
        << file->Path() << SavedNodeText(node);
    Tell(user, told);
  }
}

void ClientMerge::Tell(ClientUser* user, Error& message) {
  user->Message(&message);
}

// Only the first two characters decide: a reply of "ayes" becomes "ay". A failed prompt leaves
// word untouched.
bool ClientMerge::AskWord(ClientUser* user, const MessageId& question,
                          const char* defaultWord, StrBuf& word, Error* e) {
  Error asked;
  asked.Set(question) << defaultWord;
  StrBuf reply;
  user->Prompt(&asked, &reply, 0, e);
  if (e->Failed()) return false;
  if (reply.IsEmpty()) reply.Set(defaultWord);
  word.Set(reply.Text(), reply.Length() < 2 ? reply.Length() : 2);
  return true;
}

// Stops at the first null with a single OpenFailed; an empty list passes.
bool ClientMerge::AllMade(std::initializer_list<const FileSys*> files,
                          Error* e) {
  for (const FileSys* file : files) {
    if (file) continue;
    e->Set(MsgClient::OpenFailed);
    return false;
  }
  return true;
}

void ClientMerge::ChangePerms(FileSys* yours, const char* perms, Error* e) {
  if (!AllMade({yours}, e)) return;
  yours->ChmodOrReplace(PermFromText(perms), e);
}

}  // namespace q9
