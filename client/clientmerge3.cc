/*
 * Three-way text merge driven by a stream of pieces, each tagged with a selector whose bits say
 * which of base, theirs, yours and result it belongs to. WriteData routes each piece to the
 * temporaries and digests, and MarkTransition compares the selector with the previous one,
 * lastBits, to count change chunks and write conflict markers into the result. Yours is never
 * written, only digested. After CloseFiles the chunk counts drive ResolveAutomatically and the
 * digests let OutcomeFromResult recognise what the result holds; ResolveInteractively runs a word
 * dialogue over both. ClientMerge32 reuses the object and decides from theirs chunks alone.
 */
#include "client/clientmerge3.h"

#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

namespace {

const char* const ThreeWayHelp[] = {
    "Three-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "            am              Keep merged file.",
    "            ae              Keep merged and edited file.",
    "            a               Keep autoselected file.",
    "",
    "    Diff:",
    "            dt              See their changes alone.",
    "            dy              See your changes alone.",
    "            dm              See merged changes.",
    "            d               Diff your file against merged file.",
    "",
    "    Edit:",
    "            et              Edit their file (read only).",
    "            ey              Edit your file (read/write).",
    "            e               Edit merged file (read/write).",
    "",
    "    Misc:",
    "            m               Run '$Q9MERGE base theirs yours merged'.",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    "The autoselected 'accept' option is shown in []'s on the prompt.",
    "",
    nullptr,
};

// The marker line: prefix and the name (absent names count as empty).
void SetMarker(StrBuf& marker, const char* prefix, const StrPtr* name) {
  marker.Set(prefix);
  if (name) marker.Append(name);
}

// One confirmation of the dialogue; false when the user declined or the
// prompt failed.
bool Confirmed(ClientMerge3* merge, const MessageId& id, Error* e) {
  // Loops through AskYesNo until a yes or no; a failed prompt counts as declined.
  Error question;
  question.Set(id);
  return merge->AskYesNo(&question, e) == 1;
}

}  // namespace

ClientMerge3::ClientMerge3(ClientUser* user, FileKind yoursKind,
                           FileKind resultKind, FileKind theirsKind,
                           FileKind baseKind)
    : user(user),
      yours(user->MakeUnnamedFile(yoursKind)),
      base(user->MakeUnnamedFile(baseKind)),
      theirs(user->MakeUnnamedFile(theirsKind)),
      result(user->MakeUnnamedFile(resultKind)),
      yoursDigester(new Md5Hasher),
      theirsDigester(new Md5Hasher),
      mergedDigester(new Md5Hasher) {}

ClientMerge3::~ClientMerge3() {
  // The files go before the converters they may still refer to.
  result.reset();
  theirs.reset();
  base.reset();
  yours.reset();
}

// Null once any marker was written or any conflict counted, since the result is then no longer the
// plain merge the digest covers.
const StrPtr* ClientMerge3::MergedDigest() {
  if (markerCount || conflictChunks) return nullptr;
  return &mergedDigest;
}

// A null name counts as empty; the BOTH marker joins theirs and yours, so names t and y give "====
// BOTH t y". IsMarker later matches these as whole lines.
void ClientMerge3::SetMarkerNames(const StrPtr* baseName,
                                  const StrPtr* theirsName,
                                  const StrPtr* yoursName) {
  SetMarker(markerBase, ">>>> ORIGINAL ", baseName);
  SetMarker(markerTheirs, "==== THEIRS ", theirsName);
  SetMarker(markerYours, "==== YOURS ", yoursName);
  SetMarker(markerBoth, "==== BOTH ", theirsName);
  markerBoth.Append(" ");
  if (yoursName) markerBoth.Append(yoursName);
  markerEnd.Set("<<<<");
}

// Base opens first, and a failure there stops before theirs and result, which share e. Base uses
// the caller's converter, while theirs and result get duplicates the merge owns. The counters and
// lastBits are reset so the stream starts as if at its beginning.
void ClientMerge3::OpenFiles(const FileSys& checked, Error* e,
                             CharSetCvt* toFileConverter, int contentCharSet) {
  if (!AllMade({yours.get(), base.get(), theirs.get(), result.get()}, e))
    return;
  if (markerBase.IsEmpty()) SetMarkerNames(nullptr, nullptr, nullptr);
  yours->NameAfter(checked);
  for (FileSys* file : {yours.get(), base.get(), theirs.get(), result.get()}) {
    // Made by the user, not the client: each takes the sets of the client's
    // workspace file, whichever client set the process's default last.
    if (file != yours.get()) file->TakeCharSets(checked);
    if (contentCharSet) file->contentCharSet = contentCharSet;
    if (file == yours.get()) continue;
    file->MakeTempBeside(yours.get());
    file->MarkDeleteOnClose();
    file->HoldLinkAtClose();
  }
  base->Open(AccessWrite, e);
  if (e->Failed()) return;
  result->permsOnClose = PermReadWrite;
  theirs->Open(AccessWrite, e);
  result->Open(AccessWrite, e);
  if (toFileConverter) {
    base->SetContentConverter(toFileConverter);
    theirsConverter = toFileConverter->Duplicate();
    resultConverter = toFileConverter->Duplicate();
    theirs->SetContentConverter(theirsConverter.get());
    result->SetContentConverter(resultConverter.get());
  }
  yoursChunks = theirsChunks = conflictChunks = bothChunks = 0;
  lastBits = markerCount = needNewline = 0;
}

// needNewline puts the marker on its own line after a piece without a final newline; markerCount
// counts every marker line written.
void ClientMerge3::WriteMarker(const StrBuf& marker, Error* e) {
  if (needNewline) result->Write("\n", 1, e);
  result->Write(marker.Text(), marker.Length(), e);
  result->Write("\n", 1, e);
  needNewline = 0;
  ++markerCount;
}

namespace {

// The parts of a change in stream order: the old text, then the new.  A
// change that only deletes has no new part, one that only adds no old.
int OldPartOf(int newPart) {
  // MarkTransition uses this to see whether a new part directly follows its own old part, so that
  // one change is counted once.
  switch (newPart) {
    case 10:  // theirs changed: the old text is in base and yours
      return 5;
    case 12:  // yours changed: the old text is in base and theirs
      return 3;
    case 14:  // both made the same change: the old text is in base only
      return 1;
    default:
      return 0;
  }
}

bool IsOldPart(int selector) {
  return selector == 5 || selector == 3 || selector == 1;
}

}  // namespace

// The section of a conflict a selector belongs to: 0 base, 1 theirs,
// 2 yours.
int ClientMerge3::ConflictSection(int selector) {
  // Base is tested first, then theirs; a selector with none of the three bits lands in section 0.
  if (selector & ToBase) return 0;
  if (selector & ToTheirs) return 1;
  return selector & ToYours ? 2 : 0;
}

// Writes the section markers after the one last written up to `to`, so
// that a side whose part is empty still has its marker.
void ClientMerge3::MarkSections(int from, int to, Error* e) {
  // A from beyond to writes nothing: closing after the yours section gives from 3, to 2.
  const StrBuf* markers[] = {&markerBase, &markerTheirs, &markerYours};
  for (int section = from; section <= to; ++section)
    WriteMarker(*markers[section], e);
}

// For example, a conflict last in its theirs section gets the yours marker and then the end
// marker, so an empty yours side is still marked.
void ClientMerge3::CloseConflict(Error* e) {
  MarkSections(ConflictSection(lastBits) + 1, 2, e);
  WriteMarker(markerEnd, e);
}

// Conflict example: pieces in the base, theirs and yours sections count one conflict and write
// base, theirs and yours markers in turn; a jump from base straight to yours also writes the
// theirs marker. A conflict piece whose section is not further on starts a new conflict. Outside
// conflicts, old part 5 followed by new part 10 counts one theirs chunk, and 10 alone counts one
// too.
void ClientMerge3::MarkTransition(int selector, Error* e) {
  // Common text at the very start opens nothing; any other first piece is
  // a change and is counted and marked like every later one.
  if (selector == lastBits || (!lastBits && selector == 15)) return;
  bool inConflict = lastBits & ConflictPart;
  if (selector & ConflictPart) {
    int section = ConflictSection(selector);
    if (inConflict && section > ConflictSection(lastBits)) {
      MarkSections(ConflictSection(lastBits) + 1, section, e);
      return;
    }
    if (inConflict) CloseConflict(e);  // a second conflict right after
    ++conflictChunks;
    MarkSections(0, section, e);
    return;
  }
  if (inConflict) {
    CloseConflict(e);
  } else if (selector == 15 && showAll) {
    WriteMarker(markerEnd, e);
  }
  // A change is counted once, at its first part.
  if (IsOldPart(selector)) {
    if (selector == 5) ++theirsChunks;
    if (selector == 3) ++yoursChunks;
    if (selector == 1) ++bothChunks;
    if (showAll) WriteMarker(markerBase, e);
    return;
  }
  bool continues = OldPartOf(selector) && lastBits == OldPartOf(selector);
  switch (selector) {
    case 10:
      if (!continues) ++theirsChunks;
      if (showAll) WriteMarker(markerTheirs, e);
      break;
    case 12:
      if (!continues) ++yoursChunks;
      if (showAll) WriteMarker(markerYours, e);
      break;
    case 14:
      if (!continues) ++bothChunks;
      if (showAll) WriteMarker(markerBoth, e);
      break;
    case 15:
      break;
    default:
      if (showAll) WriteMarker(markerBase, e);
      break;
  }
}

// Without bits the selector is 0, so the piece reaches no file or digest and goes to the result
// only under showAll. lastBits is updated before the empty-data return, so even empty pieces move
// the marker state; needNewline reads the last byte only after that check guarantees one exists.
void ClientMerge3::WriteData(const StrPtr& data, const StrPtr* bits, Error* e) {
  if (!AllMade({base.get(), theirs.get(), result.get()}, e)) return;
  int selector = bits ? bits->Atoi() : 0;
  if (!bits) {
    if (lastBits && showAll) WriteMarker(markerBase, e);
  } else {
    MarkTransition(selector, e);
  }
  lastBits = selector;
  if (data.IsEmpty()) return;
  const char* text = data.Text();
  int length = data.Length();
  if (selector & ToBase) base->Write(text, length, e);
  if (selector & ToTheirs) {
    theirs->Write(text, length, e);
    theirsDigester->Update(data);
  }
  if (selector & ToYours) yoursDigester->Update(data);
  if (selector & ToResult) mergedDigester->Update(data);
  if ((selector & ToResult) || showAll || selector == 17) {
    result->Write(text, length, e);
    needNewline = text[length - 1] != '\n';
  }
}

// The last marker is written before the result closes; the digests are finalised after all three
// files are closed.
void ClientMerge3::CloseFiles(Error* e) {
  if (!AllMade({base.get(), theirs.get(), result.get()}, e)) return;
  // A block still open at the end of the stream is closed as common text
  // would close it.
  if (lastBits & ConflictPart)
    CloseConflict(e);
  else if (showAll && lastBits && lastBits != 15)
    WriteMarker(markerEnd, e);
  base->Close(e);
  theirs->Close(e);
  result->Close(e);
  theirsDigester->FinalHex(theirsDigest);
  yoursDigester->FinalHex(yoursDigest);
  mergedDigester->FinalHex(mergedDigest);
}

// Under showAll a forced resolve always edits. Otherwise conflicts skip unless forced; no yours
// chunks takes theirs, even when theirs made none either; no theirs chunks takes yours; changes on
// both sides merge, except in the safe mode. For example yours 2, theirs 3, no conflict or marker:
// AutoAccept gives MergeMerged, AutoSafe gives MergeSkip.
MergeOutcome ClientMerge3::ResolveAutomatically(int mode) {
  Error told;
  told.Set(MsgClient::MergeChunks)
      << yoursChunks << theirsChunks << bothChunks << conflictChunks;
  Tell(user, told);
  if (showAll) {
    if (mode == AutoForce) return MergeEdit;
    if (conflictChunks) return MergeSkip;
  } else if (conflictChunks) {
    return mode == AutoForce ? MergeEdit : MergeSkip;
  }
  if (!yoursChunks) return MergeTheirs;
  if (!theirsChunks) return MergeYours;
  if (markerCount) return mode == AutoForce ? MergeEdit : MergeSkip;
  return mode == AutoSafe ? MergeSkip : MergeMerged;
}

// Only theirs chunks are reported: any theirs chunk skips unless forced, and forcing takes theirs,
// or edits under showAll.
MergeOutcome ClientMerge32::ResolveAutomatically(int mode) {
  Error told;
  told.Set(MsgClient::MergeChunksNoBase) << TheirsChunks();
  Tell(User(), told);
  if (ShowAll() && mode == AutoForce) return MergeEdit;
  return TheirsChunks() && mode != AutoForce ? MergeSkip : MergeTheirs;
}

// When a result converter exists, its reverse is swapped in only for the digest, and
// resultConverter is restored even after a failure. Theirs is compared first, so a result equal to
// both theirs and yours reports theirs; an unreadable result counts as an edit.
MergeOutcome ClientMerge3::OutcomeFromResult() {
  if (!result) return MergeEdit;
  // The result is read back in UTF-8, as the stream's digests were taken.
  std::unique_ptr<CharSetCvt> reverse;
  if (resultConverter) {
    reverse = resultConverter->MakeReverse();
    result->SetContentConverter(reverse.get());
  }
  Error e;
  StrBuf digest;
  result->DigestMD5(&digest, &e);
  result->SetContentConverter(resultConverter.get());
  if (e.Failed()) return MergeEdit;
  if (digest == theirsDigest) return MergeTheirs;
  if (digest == yoursDigest) return MergeYours;
  if (digest == mergedDigest) return MergeMerged;
  return MergeEdit;
}

// The first-character test spares most lines the five comparisons.
bool ClientMerge3::IsMarker(const StrPtr& line) const {
  if (line.IsEmpty()) return false;
  char first = line.Text()[0];
  if (first != '<' && first != '>' && first != '=') return false;
  return line == markerBase || line == markerTheirs || line == markerYours ||
         line == markerBoth || line == markerEnd;
}

// Reads line by line and stops at the first marker, a read error or the end; a result that cannot
// be opened counts as having none.
bool ClientMerge3::ResultHasMarkers() {
  if (!result) return false;
  Error e;
  result->Open(AccessRead, &e);
  if (e.Failed()) return false;
  bool found = false;
  StrBuf line;
  while (!found && result->ReadOneLine(&line, &e) != 0 && !e.Failed())
    found = IsMarker(line);
  result->Close(&e);
  return found;
}

// When no marker was ever written, the file is not read.
bool ClientMerge3::MarkersResolved() {
  return !markerCount || !ResultHasMarkers();
}

FileSys* ClientMerge3::OutcomeFile(MergeOutcome outcome) {
  switch (outcome) {
    case MergeMerged:
    case MergeEdit:
      return result.get();
    case MergeTheirs:
      return theirs.get();
    default:
      return nullptr;
  }
}

// Merged and edited outcomes both move the result, whose close permission was set to read-write at
// open; theirs is set read-write here first. Yours and skip leave the workspace file alone.
void ClientMerge3::ApplyOutcome(MergeOutcome outcome, Error* e) {
  switch (outcome) {
    case MergeMerged:
    case MergeEdit:
      if (AllMade({yours.get(), result.get()}, e) &&
          !RefusedSaveOf(result.get(), e))
        MoveOntoYours(result, yours, e);
      return;
    case MergeTheirs:
      if (!AllMade({yours.get(), theirs.get()}, e) ||
          RefusedSaveOf(theirs.get(), e))
        return;
      theirs->SetPerms(PermReadWrite, e);
      if (!e->Failed()) MoveOntoYours(theirs, yours, e);
      return;
    default:
      return;
  }
}

void ClientMerge3::SetPerms(const char* perms, Error* e) {
  ChangePerms(yours.get(), perms, e);
}

void ClientMerge3::UseTheirTime(const StrPtr& time) {
  if (theirs) theirs->modTimeOnClose = time.Atoi();
}

// Only the first character counts: empty or other replies repeat the prompt, and a failed prompt
// returns 0.
int ClientMerge3::AskYesNo(Error* question, Error* e) {
  for (;;) {
    StrBuf reply;
    user->Prompt(question, &reply, 0, e);
    if (e->Failed()) return 0;
    char first = reply.IsEmpty() ? 0 : reply.Text()[0];
    if (first == 'y' || first == 'Y') return 1;
    if (first == 'n' || first == 'N') return 0;
  }
}

// An edit suggestion whose markers are still recorded defaults to e, editing again, rather than
// ae.
const char* ClientMerge3::DefaultWord(MergeOutcome suggestion) const {
  switch (suggestion) {
    case MergeTheirs:
      return "at";
    case MergeYours:
      return "ay";
    case MergeMerged:
      return "am";
    case MergeEdit:
      return markerCount ? "e" : "ae";
    default:
      return "s";
  }
}

void ClientMerge3::Diff(FileSys* a, FileSys* b, Error* e) {
  user->DiffFiles(a, b, 1, diffFlags.Text(), e);
}

// Runs after e or m. With markers recorded and an unrecognised result, markerCount becomes 1 or 0
// from a rescan; otherwise markers are cleared, and a result equal to yours is reported as an
// edit, so the default becomes ae and accepting moves the edited result.
MergeOutcome ClientMerge3::Reconsider() {
  MergeOutcome now = OutcomeFromResult();
  if (markerCount && now == MergeEdit) {
    markerCount = ResultHasMarkers() ? 1 : 0;
    return now;
  }
  markerCount = 0;
  return now == MergeYours ? MergeEdit : now;
}

namespace {

// The outcome a word of the dialogue accepts; MergeNothing for a word that
// accepts none.
MergeOutcome Accepted(const StrBuf& word, MergeOutcome suggestion) {
  // The four words with an outcome file; ay is absent because yours has none.
  if (word == "a") return suggestion;
  if (word == "ae") return MergeEdit;
  if (word == "am") return MergeMerged;
  if (word == "at") return MergeTheirs;
  return MergeNothing;
}

}  // namespace

// True only for a link object that holds no usable target, with the reason in e; other words, null
// files and non-link files pass.
bool ClientMerge3::MakesNoSoundLink(MergeOutcome outcome, Error* e) {
  FileSys* file = outcome == MergeNothing ? nullptr : OutcomeFile(outcome);
  StrBuf target;
  return file && file->IsLinkObject() && !HeldLinkTarget(file, &target, e);
}

// Confirmations: a and ae ask only while markers are recorded, am only when the suggestion is an
// edit, at only when yours or conflict chunks exist; a declined confirmation returns MergeNothing
// and the user is asked again. Only e and m change the result, so only they reconsider the
// suggestion through the reference.
MergeOutcome ClientMerge3::Choose(const StrBuf& word, MergeOutcome& suggestion,
                                  Error* e) {
  // A merge of links makes a link or nothing: an outcome that holds none
  // is refused here, saying why, and the user is asked again.
  if (MakesNoSoundLink(Accepted(word, suggestion), e)) return MergeNothing;
  if (word == "?" || word == "h") {
    user->ShowHelp(ThreeWayHelp);
  } else if (word == "a" && suggestion != MergeEdit) {
    return suggestion;
  } else if (word == "a" || word == "ae") {
    if (!markerCount || Confirmed(this, MsgClient::MarkersConfirm, e))
      return MergeEdit;
  } else if (word == "am") {
    if (suggestion != MergeEdit || Confirmed(this, MsgClient::EditsConfirm, e))
      return MergeMerged;
  } else if (word == "at") {
    if (!(conflictChunks + yoursChunks) ||
        Confirmed(this, MsgClient::TheirsConfirm, e))
      return MergeTheirs;
  } else if (word == "ay") {
    return MergeYours;
  } else if (word == "d") {
    Diff(yours.get(), result.get(), e);
  } else if (word == "dm") {
    Diff(base.get(), result.get(), e);
  } else if (word == "dt") {
    Diff(base.get(), theirs.get(), e);
  } else if (word == "dy") {
    Diff(base.get(), yours.get(), e);
  } else if (word == "e" || word == "et" || word == "ey" || word == "m") {
    if (word == "m")
      MergeOwnFiles(user, e);
    else
      EditOwnFile(user,
                  word == "et"   ? theirs.get()
                  : word == "ey" ? yours.get()
                                 : result.get(),
                  e);
    if (!e->Failed() && (word == "e" || word == "m")) suggestion = Reconsider();
  } else if (word == "s") {
    return MergeSkip;
  } else {
    e->Set(MsgClient::UnknownFlag);
  }
  return MergeNothing;
}

// Choose may update suggestion, so each prompt's default word follows the latest reconsidered
// result.
MergeOutcome ClientMerge3::ResolveInteractively(Error* e) {
  MergeOutcome suggestion = ResolveAutomatically(AutoForce);
  for (;;) {
    StrBuf word;
    if (!AskWord(user, MsgClient::MergePrompt, DefaultWord(suggestion), word,
                 e))
      return MergeNothing;
    Error failure;
    MergeOutcome chosen = Choose(word, suggestion, &failure);
    if (chosen != MergeNothing) return chosen;
    if (failure.Failed()) user->Message(&failure);
  }
}

}  // namespace q9
