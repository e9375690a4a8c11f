/*
 * Two-way merge for kinds without a text merge: theirs is streamed into a temporary beside the
 * workspace file, and only theirs can ever replace yours. When the server supplies a base digest,
 * yours is digested at open and theirs as its pieces arrive, and CloseFiles classifies the change
 * from the three digests; without one, the automatic resolve compares the two files' contents.
 * Calls run SetServerDigest (optional, but before OpenFiles), OpenFiles, WriteData any number of
 * times, CloseFiles, then a resolve and ApplyOutcome.
 */
#include "client/clientmerge2.h"

#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

namespace {

const char* const TwoWayHelp[] = {
    "Two-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "",
    "    Diff:",
    "            d               Diff their file against yours->",
    "",
    "    Edit:",
    "            et              Edit their file (read/write).",
    "            ey              Edit your file (read/write).",
    "",
    "    Misc:",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    nullptr,
};

// Compares the masked kind with the four text kinds; it decides only which prompt the dialogue
// shows.
bool IsTextLike(const FileSys* file) {
  int base = file->kind & 0x1f;
  return base == KindText || base == KindUnicode || base == KindUtf16 ||
         base == KindUtf8;
}

}  // namespace

// Either file may come back null; every later method checks with AllMade before using them.
ClientMerge2::ClientMerge2(ClientUser* user, FileKind yoursKind,
                           FileKind theirsKind)
    : user(user),
      yours(user->MakeUnnamedFile(yoursKind)),
      theirs(user->MakeUnnamedFile(theirsKind)),
      digester(new Md5Hasher) {}

ClientMerge2::~ClientMerge2() = default;

// Must precede OpenFiles: yours is digested only there, and only while checkDigest is set.
void ClientMerge2::SetServerDigest(const StrPtr& digest, Error*) {
  baseDigest.Set(digest);
  checkDigest = 1;
}

// Yours is named before theirs is placed, since MakeTempBeside puts the temporary next to yours.
// Theirs is marked for deletion, so it disappears unless ApplyOutcome moves it onto yours.
void ClientMerge2::OpenFiles(const FileSys& checked, Error* e,
                             CharSetCvt* toFileConverter, int contentCharSet) {
  if (!AllMade({yours.get(), theirs.get()}, e)) return;
  // Made by the user, not the client: the files take the sets of the
  // client's workspace file, whichever client set the process's default
  // last (yours as it is named after it).
  theirs->TakeCharSets(checked);
  if (contentCharSet) {
    yours->contentCharSet = contentCharSet;
    theirs->contentCharSet = contentCharSet;
  }
  yours->NameAfter(checked);
  if (checkDigest) {
    yours->DigestMD5(&yoursDigest, e);
    if (e->Failed()) return;
  }
  theirs->MakeTempBeside(yours.get());
  theirs->MarkDeleteOnClose();
  theirs->permsOnClose = PermReadWrite;
  theirs->HoldLinkAtClose();
  theirs->Open(AccessWrite, e);
  theirs->SetContentConverter(toFileConverter);
}

// The digest is fed the stream data itself rather than the bytes written to the file.
void ClientMerge2::WriteData(const StrPtr& data, const StrPtr*, Error* e) {
  if (!AllMade({theirs.get()}, e)) return;
  theirs->Write(data.Text(), data.Length(), e);
  if (checkDigest) digester->Update(data);
}

// Worked cases with base digest B: yours B leaves only theirsChanged, set when theirs differs;
// yours Y with theirs B gives yoursChanged; yours Y with theirs Y gives both; yours Y with theirs
// T gives conflict. theirsChanged is set before the early return, so it counts in every case.
void ClientMerge2::CloseFiles(Error* e) {
  if (!AllMade({theirs.get()}, e)) return;
  theirs->Close(e);
  if (!checkDigest) return;
  digester->FinalHex(theirsDigest);
  theirsChanged = !(baseDigest == theirsDigest);
  if (baseDigest == yoursDigest) return;
  if (baseDigest == theirsDigest)
    yoursChanged = 1;
  else if (yoursDigest == theirsDigest)
    both = 1;
  else
    conflict = 1;
}

// With digests, a conflict skips and otherwise yours wins only when only yours changed; the same
// change on both sides takes theirs, which equals yours. Without digests, mode chooses only the
// message: equal contents take theirs, reported as one shared chunk, and anything else skips.
MergeOutcome ClientMerge2::ResolveAutomatically(int mode) {
  Error told;
  if (checkDigest) {
    told.Set(MsgClient::NonTextChunks)
        << yoursChanged << theirsChanged << both << conflict;
    Tell(user, told);
    if (conflict) return MergeSkip;
    return yoursChanged ? MergeYours : MergeTheirs;
  }
  Error compared;
  bool differ =
      !yours || !theirs || yours->ContentsDiffer(theirs.get(), &compared);
  // A file that could not be compared is not taken as equal: accepting
  // theirs would then replace yours unseen.
  if (differ || compared.Failed()) {
    told.Set(mode == AutoForce ? MsgClient::NonTextMerge
                               : MsgClient::ResolveManually);
    Tell(user, told);
    return MergeSkip;
  }
  told.Set(MsgClient::NonTextChunks) << 0 << 0 << 1 << 0;
  Tell(user, told);
  return MergeTheirs;
}

FileSys* ClientMerge2::OutcomeFile(MergeOutcome outcome) {
  return outcome == MergeTheirs ? theirs.get() : nullptr;
}

// Accepting yours or skipping leaves the workspace file as it is; theirs is made read-write before
// it is moved.
void ClientMerge2::ApplyOutcome(MergeOutcome outcome, Error* e) {
  if (outcome != MergeTheirs) return;
  if (!AllMade({yours.get(), theirs.get()}, e) ||
      RefusedSaveOf(theirs.get(), e))
    return;
  theirs->SetPerms(PermReadWrite, e);
  if (e->Failed()) return;
  MoveOntoYours(theirs, yours, e);
}

void ClientMerge2::SetPerms(const char* perms, Error* e) {
  ChangePerms(yours.get(), perms, e);
}

void ClientMerge2::UseTheirTime(const StrPtr& time) {
  if (theirs) theirs->modTimeOnClose = time.Atoi();
}

bool ClientMerge2::BothTextLike() const {
  return yours && theirs && IsTextLike(yours.get()) && IsTextLike(theirs.get());
}

// Only at, ay and s return an outcome; d, the edits and help act and return MergeNothing, and an
// unknown word sets UnknownFlag.
MergeOutcome ClientMerge2::Choose(const StrBuf& word, Error* e) {
  if (word == "?" || word == "h") {
    user->ShowHelp(TwoWayHelp);
  } else if (word == "at") {
    return MergeTheirs;
  } else if (word == "ay") {
    return MergeYours;
  } else if (word == "d") {
    user->DiffFiles(theirs.get(), yours.get(), 1, nullptr, e);
  } else if (word == "et") {
    EditOwnFile(user, theirs.get(), e);
  } else if (word == "ey") {
    EditOwnFile(user, yours.get(), e);
  } else if (word == "s") {
    return MergeSkip;
  } else {
    e->Set(MsgClient::UnknownFlag);
  }
  return MergeNothing;
}

// The suggestion comes from a forced automatic run, which also tells the chunk message. When it
// suggests skipping, the default word is empty, so an empty reply becomes an unknown word and is
// asked again. A failing word is shown and the loop goes on; only a failed prompt ends it.
MergeOutcome ClientMerge2::ResolveInteractively(Error* e) {
  MergeOutcome suggestion = ResolveAutomatically(AutoForce);
  const char* defaultWord = suggestion == MergeTheirs  ? "at"
                            : suggestion == MergeYours ? "ay"
                                                       : "";
  const MessageId& prompt =
      BothTextLike() ? MsgClient::BinaryEditPrompt : MsgClient::BinaryPrompt;
  for (;;) {
    StrBuf word;
    if (!AskWord(user, prompt, defaultWord, word, e)) return MergeNothing;
    Error failure;
    MergeOutcome chosen = Choose(word, &failure);
    if (chosen != MergeNothing) return chosen;
    if (failure.Failed()) user->Message(&failure);
  }
}

}  // namespace q9
