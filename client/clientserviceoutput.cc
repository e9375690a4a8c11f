// The services that carry the server's output to the command's ClientUser
// and run the dialogues it asks for.
#include <memory>
#include <vector>

#include "charset/transdict.h"
#include "client/client.h"
#include "client/clientprogress.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/clientvarhandle.h"
#include "client/progresshandle.h"
#include "client/protocollevels.h"
#include "files/filesys.h"
#include "net/netsockaddr.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/passwordmangler.h"
#include "support/strtools.h"
#include "support/vvartree.h"

namespace q9 {

// --- tagged records ----------------------------------------------------------

void OnFstatInfo(Rpc* rpc, Error*) {
  // Gathers the tagged variables through the translated view and hands them to the ClientUser as
  // one record. They are then dropped, so the next record starts with none.
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  client->CollectTaggedVars(client->VarsView());
  client->CurrentUser()->OutputTagged(client->TaggedVars());
  client->DropTaggedVars();
}

// A partial record's variables are dropped only when OutputTaggedPartial returns true. Otherwise
// they stay for a later call.
void OnFstatPartial(Rpc* rpc, Error*) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  client->CollectTaggedVars(client->VarsView());
  if (client->CurrentUser()->OutputTaggedPartial(client->TaggedVars()))
    client->DropTaggedVars();
}

// --- plain output ------------------------------------------------------------

void OnOutputError(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  // The text is read through the translated view. A missing "data" only shows up in
  // HandleReadFailure below.
  StrPtr* data = client->VarsView()->GetRequired("data", e);
  StrPtr* warning = client->GetValue("warning");
  // Only a message without a "warning" variable counts as an error. The count is taken even when
  // the read then fails.
  if (!warning) client->CountError();
  if (HandleReadFailure(client, e)) return;
  client->CurrentUser()->EmitErrorText(data->Text());
}

void OnOutputInfo(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  StrPtr* data = client->VarsView()->GetRequired("data", e);
  StrPtr* level = client->GetValue("level");
  if (HandleReadFailure(client, e)) return;
  // The level is the first byte of "level", or '0' when it is absent or empty. For example, "2"
  // shows at level '2'.
  char levelChar = level && !level->IsEmpty() ? (*level)[0] : '0';
  client->CurrentUser()->EmitInfo(levelChar, data->Text());
}

void OnOutputText(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  StrPtr* trans = client->GetValue("trans");
  // Only the exact value "no" takes "data" from the client itself, untranslated. Any other value,
  // or none, uses the translated view.
  bool raw = trans && *trans == "no";
  StrDict* source = raw ? static_cast<StrDict*>(client) : client->VarsView();
  StrPtr* data = source->GetRequired("data", e);
  if (HandleReadFailure(client, e)) return;
  client->CurrentUser()->EmitText(data->Text(), data->Length());
}

void OnOutputBinary(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  // Binary output is read from the client directly and stops on a plain failure, with no
  // HandleReadFailure step.
  StrPtr* data = client->GetRequired("data", e);
  if (e->Failed()) return;
  client->CurrentUser()->EmitBinary(data->Text(), data->Length());
}

// --- errors and messages -----------------------------------------------------

void OnHandleError(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  // The packed form is binary: it is read as sent, never translated.
  StrPtr* data = client->GetRequired("data", e);
  if (HandleReadFailure(client, e)) return;
  Error reported;
  reported.UnpackFormatted(*data);
  // Only severities above E_WARN are counted. Cached secrets are cleared after every error handled
  // here.
  if (reported.GetSeverity() > E_WARN) client->CountError();
  client->CurrentUser()->HandleError(&reported);
  client->ClearCachedSecrets();
}

namespace {

// The server's notice that a form was saved ("%domainType% %domainName%
// saved.").
bool SavedFormNotice(const Error& message) {
  // An empty message, or one with no first id, is never the notice.
  const MessageId* first = message.IdAt(0);
  return message.GetSeverity() != E_EMPTY && first && first->Subsystem() == 6 &&
         first->SubCode() == 226;
}

}  // namespace

void OnMessage(Rpc* rpc, Error*) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  // When no lenient view is made, the message is unpacked from the client's own variables.
  std::unique_ptr<TransDictQues> lenient = LenientView(client);
  Error message;
  message.UnpackFromDict(lenient ? static_cast<StrDict*>(lenient.get())
                                 : static_cast<StrDict*>(client));
  if (message.GetSeverity() > E_WARN) client->CountError();
  client->CurrentUser()->Message(&message);
  // Secrets are cleared from E_WARN up, while only severities above E_WARN count as errors.
  if (message.GetSeverity() >= E_WARN) client->ClearCachedSecrets();
  // The zero-sync step runs only after the saved-form notice and only while "zerosync" is set. Its
  // own result is shown only above E_INFO.
  if (SavedFormNotice(message) && client->GetValue("zerosync")) {
    Error zeroSync;
    client->ZeroSyncStep(&zeroSync);
    if (zeroSync.GetSeverity() > E_INFO)
      client->CurrentUser()->Message(&zeroSync);
  }
}

void OnErrorPause(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  StrPtr* data = client->VarsView()->GetRequired("data", e);
  if (HandleReadFailure(client, e)) return;
  // ErrorPause receives the dispatcher's error, so the user's answer can fail the service.
  client->CurrentUser()->ErrorPause(data->Text(), e);
}

// --- dialogues ---------------------------------------------------------------

void OnInputData(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* confirm = client->GetRequired("confirm", e);
  if (e->Failed()) return;
  // Keeps the confirm name the reply is sent to, taken before the input is gathered.
  StrBuf reply(*confirm);
  StrBuf input;
  // A failure of the input stays for the dispatcher; the data goes anyway.
  client->CurrentUser()->InputData(&input, e);
  client->VarsView()->SetValue("data", input);
  client->SendReply(reply);
}

namespace {

// The variables of one "client-Prompt" call.
struct PromptCall {
  // Each pointer is null when the server did not send that variable.
  StrPtr* data;
  StrPtr* confirm;
  StrPtr* truncate;
  StrPtr* noecho;
  StrPtr* noprompt;
  StrPtr* digest;
  StrPtr* mangle;
  StrPtr* user;
  StrPtr* data2;
  Error message;  // the prompt sent as a message instead of "data"
};

// Answers a digest or mangle prompt: the reply becomes the digest chain or
// the scrambled text, stored untranslated.  False on failure.
bool SecureReply(Client* client, PromptCall& call, StrBuf& reply, Error* e) {
  ConvertForServer(client, reply);
  // With "truncate" set, a 20-byte reply keeps its first 16 bytes; one of 16 or fewer is kept
  // whole.
  if (call.truncate && reply.Length() > 16) reply.SetLength(16);
  if (reply.Length() > 0) reply.Terminate();

  ClientSettings& cached = client->Setting();
  int level = client->ServerProtocol();
  // Digest chain: MD5 hex of the reply. If "digest" is non-empty, that result is hashed with it,
  // and if the peer address is known and the level allows, the result is hashed again with that
  // address. "daddr" is set whenever the address is known, whatever the level.
  if (call.digest) {
    StrBuf hashed;
    Md5Hex(reply, hashed);
    if (level >= kLevelPasswordDigest) cached.SetPasswordDigest(hashed);
    if (!call.digest->IsEmpty())
      Md5HexOfPair(StrBuf(hashed), *call.digest, hashed);
    const StrPtr* peer = client->PeerAddress(NetAddrWithPort);
    if (peer && !peer->IsEmpty()) {
      client->SetValue("daddr", *peer);
      if (level >= kLevelDigestWithAddress)
        Md5HexOfPair(StrBuf(hashed), *peer, hashed);
    }
    client->SetValue("data", hashed);
    return true;
  }
  // Reached only with "mangle" set, since the caller needs digest or mangle and digest took the
  // branch above. The key is the MD5 hex of mangle, user and the cached password digest.
  StrBuf keyText(*call.mangle);
  if (call.user) keyText.Append(*call.user);
  if (level >= kLevelPasswordDigest && !cached.PasswordDigest().IsEmpty())
    keyText.Append(cached.PasswordDigest());
  // With "data2" present, the cached digest is cleared only after it went into the key.
  if (call.data2) cached.SetPasswordDigest(EmptyStrPtr);
  StrBuf key;
  Md5Hex(keyText, key);
  StrBuf scrambled;
  PasswordMangler().Mangle(reply, key, scrambled, e);
  if (e->Failed()) return false;
  client->SetValue("data", scrambled);
  return true;
}

// The prompt text in lower case, for the "pass" rule.
bool MentionsPassword(const PromptCall& call) {
  // A message prompt is formatted to text first, so both prompt forms are searched.
  StrBuf text;
  if (call.data)
    text.Set(*call.data);
  else
    call.message.Format(&text);
  for (int i = 0; i < text.Length(); ++i)
    text.Value()[i] = StrPtr::FoldByte(text[i]);
  // Looks for "pass" at every offset. For example, "Enter Password:" matches at offset 6. Text
  // shorter than four bytes never matches.
  for (int i = 0; i + 4 <= text.Length(); ++i)
    if (StrPtr(text.Text() + i, 4) == "pass") return true;
  return false;
}

}  // namespace

void OnPrompt(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->DropTaggedVars();
  client->ClearTranslatedVars();
  PromptCall call;
  Error missing;
  // "data" is read into its own error because a prompt may come as a message instead. Its absence
  // fails the service only when no message was unpacked either.
  call.data = client->VarsView()->GetRequired("data", &missing);
  call.confirm = client->GetRequired("confirm", e);
  call.truncate = client->GetValue("truncate");
  call.noecho = client->GetValue("noecho");
  call.noprompt = client->GetValue("noprompt");
  call.digest = client->GetValue("digest");
  call.mangle = client->GetValue("mangle");
  call.user = client->GetValue("user");
  call.data2 = client->GetValue("data2");

  std::unique_ptr<TransDictQues> lenient;
  if (!e->Failed() && !call.data) {
    lenient = LenientView(client);
    call.message.UnpackFromDict(lenient ? static_cast<StrDict*>(lenient.get())
                                        : static_cast<StrDict*>(client));
    if (call.message.GetSeverity() == E_EMPTY && missing.Failed()) *e = missing;
  }
  if (HandleReadFailure(client, e)) return;

  StrBuf reply;
  StrBuf answerTo(*call.confirm);
  ClientSettings& cached = client->Setting();
  // With "noprompt", the last reply is sent again. The reply is cached before the failure check,
  // so a failed prompt still replaces it.
  if (!call.noprompt) {
    int noEcho = call.noecho ? 1 : 0;
    ClientUser* user = client->CurrentUser();
    if (call.data)
      user->Prompt(*call.data, &reply, noEcho, e);
    else
      user->Prompt(&call.message, &reply, noEcho, e);
    cached.SetLastPromptReply(reply);
    if (e->Failed()) return;
  } else {
    reply.Set(cached.LastPromptReply());
  }

  // An empty reply skips hashing and scrambling and is sent as it is.
  if ((call.digest || call.mangle) && !reply.IsEmpty()) {
    if (!SecureReply(client, call, reply, e)) return;
  } else {
    // Echo-less prompts and prompts mentioning "pass" are answered with the MD5 hex of the reply,
    // not the reply.
    if (!reply.IsEmpty() && (call.noecho || MentionsPassword(call))) {
      StrBuf hashed;
      Md5Hex(reply, hashed);
      reply.Set(hashed);
    }
    client->VarsView()->SetValue("data", reply);
  }
  client->SendReply(answerTo);
}

namespace {

void WriteWhole(FileSys* file, const StrPtr& text, Error* e) {
  file->Open(AccessWrite, e);
  if (e->Failed()) return;
  file->Write(text.Text(), text.Length(), e);
  // Close runs even when Write failed.
  file->Close(e);
}

void ReadWhole(FileSys* file, StrBuf& out, Error* e) {
  file->Open(AccessRead, e);
  if (e->Failed()) return;
  // Each pass reserves a chunk and trims back to what was read. For example, with a 4096-byte
  // chunk and 100 bytes read, the length grows by 100. A negative count or an error ends the loop
  // like end of file.
  const int chunk = FileSys::IoChunkSize();
  for (;;) {
    char* room = out.Alloc(chunk);
    int got = file->Read(room, chunk, e);
    if (got < 0 || e->Failed()) got = 0;
    out.SetLength(out.Length() - chunk + got);
    if (got == 0) break;
  }
  out.Terminate();
  file->Close(e);
}

}  // namespace

void OnEditData(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* data = client->GetRequired("data", e);
  StrPtr* confirm = client->GetValue("confirm");
  StrPtr* decline = client->GetValue("decline");
  StrPtr* compare = client->GetValue("compare");
  if (e->Failed()) return;

  ClientUser* user = client->CurrentUser();
  std::unique_ptr<FileSys> file = client->MakeUnnamedFile(KindUnicode);
  // Without a file, the declined answer, if any, still reaches the server before the error is
  // reported.
  if (!file) {
    e->Set(MsgClient::OpenFailed);
    if (decline) {
      StrBuf answerTo(*decline);
      client->SendReply(answerTo);
    }
    client->ReportServiceError(e);
    return;
  }
  file->contentCharSet = client->ContentCharset();
  file->MarkDeleteOnClose();
  file->MakeTempInTempDir();
  // The temporary copy is left writable only when a confirm answer is expected.
  file->permsOnClose = confirm ? PermOwnerReadWrite : PermReadOnly;

  // Written in the dialog charset from UTF-8, then converted back to UTF-8 when read at the next
  // converter change.
  file->SetContentConverter(client->DialogFromUtf8());
  WriteWhole(file.get(), *data, e);
  if (!e->Failed()) {
    // What the editor leaves at the file's name is judged once it ends:
    // the user's save, written in place or as a new file, is read back;
    // anything else is refused, and is no form to settle later.
    std::vector<PlaceId> kept = client->KeptPlaces();
    user->EditFile(file.get(), e);
    if (!e->Failed() && !Client::TakeUserSave(file.get(), kept, e))
      user->ForgetEditedFile(*file);
  }
  file->SetContentConverter(client->DialogToUtf8());
  StrBuf edited;
  if (!e->Failed()) ReadWhole(file.get(), edited, e);
  file->CloseAndDiscard();
  file.reset();

  // A failure answers to "decline", otherwise to "confirm". Nothing is sent when that variable is
  // absent, but the error is reported either way.
  const StrPtr* answer = e->Failed() ? decline : confirm;
  if (answer) {
    StrBuf answerTo(*answer);
    // With "compare" set, the server learns whether the edit changed the text: "same" or "diff".
    if (compare) client->SetValue("compare", edited == *data ? "same" : "diff");
    client->SetValue("data", edited);
    client->SendReply(answerTo);
  }
  client->ReportServiceError(e);
}

void OnOpenUrl(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* url = client->GetRequired("url", e);
  // Each prefix is compared with the start of the URL.
  if (!e->Failed() && StrPtr("http://").CaseModeCompareN(url->Text()) != 0 &&
      StrPtr("https://").CaseModeCompareN(url->Text()) != 0)
    e->Set(MsgClient::UrlProtocol);
  if (HandleReadFailure(client, e)) return;
  client->CurrentUser()->OpenUrl(*url);
}

// --- progress ----------------------------------------------------------------

void OnProgress(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* handle = client->GetRequired("handle", e);
  if (e->Failed()) return;
  HandleRegistry& handles = client->Handles();
  // The lookup takes no error, so an unknown handle is no failure. A new progress is made from
  // "type".
  LastChance* found = handles.Lookup(*handle, nullptr);
  auto* kept = dynamic_cast<ProgressHandle*>(found);
  // A name the server gave to another kind of object shows nothing.
  if (found && !kept) return;
  std::unique_ptr<ClientProgress> made;
  ClientProgress* progress;
  if (kept) {
    progress = kept->Progress();
  } else {
    StrPtr* type = client->GetRequired("type", e);
    if (e->Failed()) return;
    made.reset(client->CurrentUser()->MakeProgress(type->Atoi()));
    if (!made) return;
    progress = made.get();
  }
  if (StrPtr* desc = client->GetValue("desc")) {
    StrPtr* units = client->GetValue("units");
    progress->SetDescription(*desc, units ? units->Atoi() : 0);
  }
  if (StrPtr* total = client->GetValue("total"))
    progress->SetTotal(total->Atoi());
  if (StrPtr* update = client->GetValue("update"))
    progress->ShowPosition(update->Atoi());
  if (StrPtr* done = client->GetValue("done")) {
    // A non-zero "done" finishes with 2, otherwise 1. A registered holder is deleted, and a new
    // progress is freed with "made" on return.
    progress->Finish(done->Atoi() ? 2 : 1);
    delete kept;
    return;
  }
  if (made) {
    auto* holder = new ProgressHandle(made.release());
    // Only a progress made here is registered. The holder is deleted when registration fails.
    handles.Register(*handle, holder, e);
    if (e->Failed()) delete holder;
  }
}

// --- piecewise variables -----------------------------------------------------

void OnWriteVarPartial(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* handle = client->GetRequired("handle", e);
  StrPtr* data = client->GetRequired("data", e);
  StrPtr* offset = client->GetRequired("offset", e);
  StrPtr* size = client->GetRequired("size", e);
  StrPtr* sequence = client->GetRequired("sequence", e);
  StrPtr* count = client->GetRequired("count", e);
  // All six variables are required, and a missing one stops the service before any handle is
  // touched.
  if (e->Failed()) return;

  HandleRegistry& handles = client->Handles();
  LastChance* found = handles.Lookup(*handle, nullptr);
  auto* var = dynamic_cast<ClientVarHandle*>(found);
  if (found && !var) {
    e->Set(MsgClient::OutOfBounds);
    return;
  }
  if (!var) {
    // The constructor may itself set e. That is checked only after registration, so a holder that
    // registered stays in the registry.
    var = new ClientVarHandle(count->Atoi(), size->Atoi64(), e);
    Error registering;
    handles.Register(*handle, var, &registering);
    if (registering.Failed()) {
      delete var;
      *e = registering;
      return;
    }
  }
  if (e->Failed()) return;
  // One cap for the connection: this handle may hold what the others
  // leave of it.
  int64_t others = ClientVarHandle::HeldIn(handles) - var->HeldBytes();
  var->AddPiece(*data, offset->Atoi64(), sequence->Atoi(),
                ClientVarHandle::HeldLimit - others, e);
}

}  // namespace q9
