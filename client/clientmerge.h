// The merge object of one file during a resolve.
//
// A resolve that merges the user's workspace file with other revisions
// creates a ClientMerge when the server opens the merge, feeds it the
// server's merge stream, then resolves it (automatically or by asking the
// user) and applies the outcome to the workspace file.  ClientMerge2 merges
// non-text files by digests, ClientMerge3 performs the text merge of a
// three-way resolve and ClientMerge32 the same without a common base.
//
//   std::unique_ptr<ClientMerge> m =
//       ClientMerge::Create(user, kind, kind, ClientMerge::ThreeWay);
//   m->OpenFiles(*checked, &e, nullptr, 0);  // held by Client's door
//   m->WriteData(piece, &selector, &e);          // any number of times
//   m->CloseFiles(&e);
//   MergeOutcome how = m->ResolveAutomatically(ClientMerge::AutoSafe);
//   m->ApplyOutcome(how, &e);
#ifndef CLIENT_CLIENTMERGE_H
#define CLIENT_CLIENTMERGE_H

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "client/handleregistry.h"
#include "client/mergeoutcome.h"
#include "files/filesys.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace q9 {

class CharSetCvt;
class Client;
class ClientUser;
struct MessageId;

class ClientMerge : public LastChance {
 public:
  // Kinds of merge object Create makes.
  enum Kind { TwoWay = 0, ThreeWay = 1, ThreeWayNoBase = 2 };
  // Modes of ResolveAutomatically: "auto", "safe" and "force".
  enum AutoMode { AutoAccept = 0, AutoSafe = 1, AutoForce = 2 };

  // A new merge object, or null for an unknown kind: TwoWay uses the yours
  // and theirs kinds, the others all four.
  static std::unique_ptr<ClientMerge> Create(ClientUser* user, FileKind yours,
                                             FileKind result, FileKind theirs,
                                             FileKind base, int kind);
  // Base and yours of kind a, result and theirs of kind b.
  static std::unique_ptr<ClientMerge> Create(ClientUser* user, FileKind a,
                                             FileKind b, int kind);

  ~ClientMerge() override = default;

  virtual MergeOutcome ResolveAutomatically(int mode) = 0;
  virtual MergeOutcome ResolveInteractively(Error* e) = 0;
  // What the result file holds now, as an outcome.
  virtual MergeOutcome OutcomeFromResult() = 0;
  // No conflict marker line is left in the result.
  virtual bool MarkersResolved() = 0;

  // The merge's files; null for those it does not have.
  virtual FileSys* BaseFile() = 0;
  virtual FileSys* YoursFile() = 0;
  virtual FileSys* TheirsFile() = 0;
  virtual FileSys* ResultFile() = 0;

  virtual int YoursChunks() = 0;
  virtual int TheirsChunks() = 0;
  virtual int BothChunks() = 0;
  virtual int ConflictChunks() = 0;

  // Upper-case hexadecimal MD5 texts, or null when there is none.
  virtual const StrPtr* MergedDigest() { return nullptr; }
  virtual const StrPtr* YoursDigest() { return nullptr; }
  virtual const StrPtr* TheirsDigest() { return nullptr; }

  // Each name may be null.
  virtual void SetMarkerNames(const StrPtr* /*base*/, const StrPtr* /*theirs*/,
                              const StrPtr* /*yours*/) {}
  virtual void SetServerDigest(const StrPtr& /*digest*/, Error* /*e*/) {}
  virtual void EnableShowAll() {}
  virtual void UseDiffFlags(const StrPtr& /*flags*/) {}

  // Names yours after the checked workspace file, in the directory it
  // holds, and makes the merge's temporaries there. toFileConverter is not
  // owned; contentCharSet 0 keeps the files' own.
  virtual void OpenFiles(const FileSys& checked, Error* e,
                         CharSetCvt* toFileConverter, int contentCharSet) = 0;
  // bits: the selector of the piece, or null.
  virtual void WriteData(const StrPtr& data, const StrPtr* bits, Error* e) = 0;
  // Closes the files written. A merge of links makes no link here: each
  // file holds its target (FileSys::HoldLinkAtClose) until the outcome is
  // applied.
  virtual void CloseFiles(Error* e) = 0;
  // The file ApplyOutcome moves onto the workspace file for the outcome,
  // and so the one link a merge of links makes; null for an outcome that
  // keeps the workspace file.
  virtual FileSys* OutcomeFile(MergeOutcome outcome) = 0;
  // Moves the outcome's file onto the workspace file; the link a merge
  // of links makes is made here, and must be judged before.
  virtual void ApplyOutcome(MergeOutcome outcome, Error* e) = 0;
  // The target a link file of the merge (a merge of links) holds to make,
  // or false with the reason in e: a merge of links makes a link or
  // nothing, so a file that holds no target, or a result that still holds
  // a conflict marker, makes none.
  bool HeldLinkTarget(FileSys* file, StrBuf* target, Error* e);
  // Permission of the workspace file: "rw" read-write, else read-only.
  virtual void SetPerms(const char* perms, Error* e) = 0;
  // The modification time (seconds, as text) the received revision gets.
  virtual void UseTheirTime(const StrPtr& time) = 0;
  virtual int ApplyPerms(const char* perms, Error* e) {
    SetPerms(perms, e);
    return 0;
  }
  // The client whose door keeps places from the server (not owned): what
  // the user's own programs leave at the merge's temporaries is judged
  // against those places too (Client::TakeUserSave). Without one, by what
  // stands at the name alone.
  void KeepPlacesOf(Client* keeping);
  // The merge's temporaries are its own to remove, whatever stands at
  // their names: a file the user's program saved there since it was last
  // judged goes with the merge, and nothing is said; any other node (a
  // link, a file with other names, a FIFO, ...) is removed at its name,
  // never followed (a directory, and a file the client kept since the
  // merge was set up, left), and the user told once, naming it.
  void RemoveReplacedTemporaries(ClientUser* user);

 protected:
  // Moves from onto the workspace file, in its held directory, and then
  // replaces yours (holding that same directory). A link from holds is
  // made first, beside yours.
  static void MoveOntoYours(std::unique_ptr<FileSys>& from,
                            std::unique_ptr<FileSys>& yours, Error* e);
  // The user's editor on one of the merge's files, which no later message
  // settles: a temporary stays the merge's, removed with it unless it
  // becomes the workspace file, and the workspace file stays where it is.
  // What the editor leaves at a temporary's name is judged once it ends
  // (TakeSaves): the user's save is taken as it stands, whether written
  // in place or as a new file; yours is the user's own, and not judged.
  void EditOwnFile(ClientUser* user, FileSys* file, Error* e);
  // The user's merge program on the base, theirs, yours and the result;
  // what it leaves at the temporaries' names is judged as an edit's is.
  void MergeOwnFiles(ClientUser* user, Error* e);
  // An outcome whose file holds a save that was refused is not applied: e
  // says again what the refusal said. False for any other file.
  bool RefusedSaveOf(const FileSys* file, Error* e) const;
  // Gives the user an informational message.
  static void Tell(ClientUser* user, Error& message);
  // Asks a dialogue question with its default word; word becomes what
  // decides: the first two characters of the reply, or the default word
  // for an empty reply.  False when the prompt failed (set in e).
  static bool AskWord(ClientUser* user, const MessageId& question,
                      const char* defaultWord, StrBuf& word, Error* e);
  // Every file object was made (a kind without a class gives none);
  // otherwise e is set.
  static bool AllMade(std::initializer_list<const FileSys*> files, Error* e);
  // The permission change behind SetPerms.
  static void ChangePerms(FileSys* yours, const char* perms, Error* e);

 private:
  // The places the client keeps from the server now (none without one).
  std::vector<PlaceId> KeptPlaces();
  // What the user's program, handed the files while kept were the places
  // kept, left at each temporary's name: a save is taken, anything else
  // refused (Client::TakeUserSave), noted, and told in e.
  void TakeSaves(std::initializer_list<FileSys*> files,
                 const std::vector<PlaceId>& kept, Error* e);

  Client* client = nullptr;  // not owned
  // The places kept as the merge was set up, for its close.
  std::vector<PlaceId> keptAtOpen;
  // The files whose save was refused, with what the refusal said.
  std::vector<std::pair<const FileSys*, Error>> refusedSaves;
};

}  // namespace q9

#endif  // CLIENT_CLIENTMERGE_H
