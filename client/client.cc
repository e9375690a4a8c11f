/*
 * Implements Client: it connects with a handshake and, while the character set is still open, a
 * quiet "discover" command. It posts commands into a ring of RingSize ClientUser slots and
 * dispatches server calls until each command is released. It also builds replies and holds
 * protocol values, extra variables, settings and translation state. RunTag writes at tail and
 * WaitTag retires from head, so head == tail means nothing is in flight. Init must come before
 * RunTag; after Final, the command methods only report a programming error, and errors decides
 * Final's result.
 */
#include "client/client.h"

#include <cstring>

#include "charset/charsetapi.h"
#include "charset/convertercache.h"
#include "client/clientservice.h"
#include "client/clientuser.h"
#include "client/protocollevels.h"
#include "files/environment.h"
#include "files/pathsys.h"
#include "net/netsockaddr.h"
#include "rpc/rpctrust.h"
#include "support/configurables.h"
#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/msgscript.h"
#include "support/msgserver.h"
#include "support/threadlent.h"
#include "support/versioninfo.h"
#include "support/vvartree.h"
#include "text/ignorerules.h"

namespace q9 {

namespace {

// The library's identification text without its "@(#)" marker.
StrPtr LibraryIdentification() {
  StrPtr ident(LibraryVersion.ident);
  // Example: an ident "@(#)X" yields "X"; one without the marker is returned whole.
  if (ident.HasPrefix("@(#)", 4))
    return StrPtr(ident.Text() + 4, ident.Length() - 4);
  return ident;
}

bool SameMessage(const MessageId* id, const MessageId& wanted) {
  // Only subsystem and subcode are compared, so the message's arguments don't matter; a null id
  // never matches.
  return id && id->Subsystem() == wanted.Subsystem() &&
         id->SubCode() == wanted.SubCode();
}

}  // namespace

// ownedSettings is made only when env is null, and settings points at whichever Environment is
// used. Both are declared before cached in the class, so cached receives a ready pointer.
Client::Client(Environment* env)
    : Rpc(&service),
      converterCache(new ConverterCache),
      translation(this, &translationError),
      ignoreRules(new IgnoreRules(MakeIgnoreFileReader())),
      args(new StrArray),
      ownedSettings(env ? nullptr : new Environment),
      settings(env ? env : ownedSettings.get()),
      cached(settings, this),
      libraryBuild(LibraryIdentification()) {
  silentUser.reset(new ClientUserNULL);
  // Only an Environment of the Client's own making reads configuration files here, from the
  // working directory cached holds.
  if (ownedSettings) settings->ReadConfigFiles(cached.WorkingDir());
  service.AddDispatchTable(ClientHandlerTable);
  // Every server call is looked up by name: index the two tables.
  service.BuildNameIndex();
  service.SetProtocolVar("cmpfile", "");
  service.SetProtocolVar("altSync", "");
  service.SetProtocolVar(StrPtr("client"), StrDecimal(kClientProtocolLevel));
}

Client::~Client() {
  DropTranslation();
  // Handles may refer to the connection; they go before the Rpc part.
  Disconnect();
}

void Client::Store(const StrPtr& name, const StrPtr& value) {
  DropConvertedCopy(name);
  Rpc::Store(name, value);
}

void Client::SetStatus(const char* status) {
  // A failed alt-sync call's "fail", queued for whatever goes next, gives
  // way to the status of the answer that follows it.
  StrPtr name("status");
  DropConvertedCopy(name);
  ReplaceVar(name, StrPtr(status));
}

void Client::DropConvertedCopy(const StrPtr& name) {
  // The qualified call runs StrBufDict's own Erase, bypassing any TransDict override, and removes
  // only the view's stored copy.
  if (TransDict* view = translation.VarsTranslator())
    view->StrBufDict::Erase(name);
}

// --- connecting --------------------------------------------------------------

void Client::Init(Error* e) {
  // A connection never ended by Final ends here: what its commands left
  // goes now, though this Init fails, that connection being still open.
  if (inited) handles.FinishAll();
  // The state of each connection restarts here, so a reused Client judges each connection afresh.
  finalized = false;
  errors = 0;
  firstCallDone = 0;
  // Every new connection is checked against the trust file again.
  trustChecked = 0;

  // A charset name already in the settings is applied before connecting; if there is none, the set
  // stays open for discover to settle after the handshake.
  if (charsetUndetermined) {
    const StrPtr& name = cached.CharsetName();
    if (!name.IsEmpty()) ApplyCharsetName(name, e);
  }
  const StrPtr* ipaddr = ExtraVar("ipaddr");
  // ipaddr goes to the server only when the caller also gave svrname; either one alone sends
  // nothing.
  if (ipaddr && ExtraVar("svrname")) SetProtocolVar(StrPtr("ipaddr"), *ipaddr);

  // Each step runs only when the ones before it succeeded; any failure among them is reported as
  // ConnectFailed, with inited left false.
  if (!e->Failed()) service.SetAddress(cached.ServerPort(), e);
  if (!e->Failed()) Connect(e);
  if (e->Failed()) {
    e->Set(MsgClient::ConnectFailed);
    return;
  }
  // inited is set before the handshake, so after a failed handshake the next Init finishes what
  // was registered.
  inited = true;
  DoHandshake(e);
  if (e->Failed()) return;

  if (charsetUndetermined) RunDiscover(e);
  // A failure left by discover ends the connection at once through Final.
  if (e->Failed()) Final(e);
}

// Asks the server whether it runs in unicode mode and settles the
// character set from the answer.
void Client::RunDiscover(Error* e) {
  // Output and errors of discover land in e through a user that shows nothing.
  ClientUserNULL quiet(e);
  SetValue("prog", cached.ProgramName());
  // discover runs with extensions off and dispatchedOnce 0, so RunTag waits for it at once; both
  // values are restored afterwards.
  bool savedExtensions = extensionsOn;
  int savedDispatched = dispatchedOnce;
  extensionsOn = false;
  dispatchedOnce = 0;
  Run("discover", &quiet);
  extensionsOn = savedExtensions;
  dispatchedOnce = savedDispatched;

  // A trust failure is repeated and reported by the first real command;
  // the server was never asked, so the set stays open for the next
  // connection.  A server that does not know the command still settles it.
  bool untrusted =
      e->HasId(MsgNet::HostKeyMismatch) || e->HasId(MsgNet::HostKeyUnknown) ||
      e->HasId(MsgNet::CertInvalid) || e->HasId(MsgNet::CertChainInvalid);
  if (untrusted || e->HasId(MsgServer::UnknownCommand)) {
    // errors is reset too, so these expected failures don't make Final return 1.
    e->Clear();
    errors = 0;
  }
  if (!untrusted && !e->Failed() && charsetUndetermined)
    SettleCharsetFromServer(e);
}

void Client::SettleCharsetFromServer(Error* e) {
  // Example: a server reporting unicode 1 yields "auto"; one reporting 0 yields "none".
  StrPtr value(server.unicode ? "auto" : "none");
  cached.SetCharsetName(value);
  const StrPtr& variable = cached.CharsetVariable();
  if (!variable.IsEmpty()) settings->Set(variable.Text(), value.Text(), e);
  // A failed write leaves the set in force for this process only.
  e->Clear();
  errors = 0;
  ApplyCharsetName(value, e);
}

void Client::ApplyCharsetName(const StrPtr& name, Error* e) {
  // Cleared before the lookup, so even an unknown name leaves the set settled, and Init does not
  // retry it.
  charsetUndetermined = 0;
  StrBuf text(name);
  CharSetId id = CharSetApi::FromName(text.Text(), settings);
  if (id >= 0) {
    SetTranslation(id, ClientTranslation::kSameAsDefault,
                   ClientTranslation::kSameAsDefault,
                   ClientTranslation::kSameAsDefault);
  } else if (e) {
    e->Set(MsgClient::UnknownCharset) << name;
  }
}

// --- commands ----------------------------------------------------------------

void Client::ReportProgrammingError(ClientUser* u, const char* what) {
  // Counted even without a user, so Final returns 1 for a misuse nobody was shown.
  ++errors;
  if (!u) return;
  Error e;
  e.Set(MsgClient::ProgrammingError) << what;
  u->HandleError(&e);
}

void Client::RunTag(const char* func, ClientUser* u) {
  if (finalized || !inited) {
    ReportProgrammingError(
        u, finalized ? "RunTag() after Final()" : "RunTag() before Init()");
    return;
  }
  // What the door learnt holds for one command.
  ForgetDoors();
  if (!firstCallDone) {
    firstCallDone = 1;
    if (cached.InitRoot().IsEmpty())
      SetProtocolVar(StrPtr("host"), cached.HostName());
    SetProtocolVar(StrPtr("port"), cached.ServerPort());
  }
  // The slot takes the user before the trust paths, but tail advances only after a call is posted,
  // so an early return leaves the ring as it was.
  ring[tail] = u;
  if (u) {
    u->AttachClient(this);
    u->AttachSettings(settings);
    if (outputCharset) u->UseOutputCharset(outputCharset);
  }
  if (func && strcmp(func, "trust") == 0) {
    RunTrustCommand(u);
    return;
  }
  // The trust file is checked once per connection, before the first posted command; a failure
  // names the trust command, is shown to u and is counted.
  if (!trustChecked) {
    Error e;
    CheckServerTrust(&e, cached.TrustFilePath());
    if (e.Failed()) {
      e << "q9 trust";
      if (u) u->Message(&e);
      ++errors;
      Clear();
      return;
    }
    trustChecked = 1;
  }

  SetValue("prog", cached.ProgramName());
  SendClientVars();
  StrBuf call("user-");
  // Example: Run("files", u) posts "user-files"; a null func posts "user-help".
  call.Append(func ? func : "help");
  PostCall(call.Text());

  // One slot always stays empty, so that head == tail means empty. Trace: head 0, commands in
  // slots 0 to 2, tail 3. A fourth fills slot 3, next is 0 == head, so the command in slot 0 is
  // waited for, head becomes 1, and tail becomes 0.
  int next = (tail + 1) % RingSize;
  if (next == head) WaitTag(ring[next]);
  tail = next;
  // Until a command has been dispatched on this connection (and again after SetUserName or
  // SetUserPassword resets dispatchedOnce), each command is waited for at once.
  if (!dispatchedOnce) WaitTag(nullptr);
}

void Client::SendClientVars() {
  StrDict* vars = VarsView();
  StrDict* names = FileNamesView();
  vars->SetValue("client", cached.ClientName());
  translationError.Clear();
  names->SetValue("cwd", cached.WorkingDir());
  // cwd goes through the file-name view; when that conversion fails, it is sent through the
  // variables view instead, if that is a different dictionary.
  if (translationError.Failed() && vars != names)
    vars->SetValue("cwd", cached.WorkingDir());

  const StrPtr& initRoot = cached.InitRoot();
  if (!initRoot.IsEmpty()) {
    translationError.Clear();
    names->SetValue("initroot", initRoot);
    if (translationError.Failed() && vars != names)
      vars->SetValue("initroot", initRoot);
  } else {
    SetValue("host", cached.HostName());
  }
  const StrPtr& language = cached.MessageLanguage();
  if (!language.IsEmpty()) vars->SetValue("language", language);
  SetValue("os", cached.OsName());
  SetValue("locale", cached.Locale());
  vars->SetValue("user", cached.UserName());

  // In unicode mode the content set is sent with an empty "unicode" flag; otherwise a
  // locale-detected set is sent only when detection gives a nonzero id.
  if (unicode) {
    SetEmpty("unicode");
    SetValue("charset", contentCharset);
  } else if (int detected = DetectCharset()) {
    SetValue("charset", detected);
  }
  SetValue("utf8bom", Configurables::Get("filesys.utf8bom"));
  SetValue("clientCase", StrPtr::CaseMode);
  ClientUser* oldest = ring[head];
  if (int progress = oldest ? oldest->WantsProgress() : 0)
    SetValue("progress", progress);
}

void Client::ReportConnectionFailure(ClientUser* u) {
  Error* send = SendError();
  Error* recv = RecvError();
  // A send error is shown in preference to a receive error, and an interrupted receive is not
  // shown at all.
  bool lost = recv->Failed() || (OutstandingBytes() == 0 && send->Failed());
  if (!lost || !u) return;
  Error* failure = send->Failed() ? send : recv;
  if (SameMessage(failure->IdAt(0), MsgNet::RecvInterrupted)) return;
  u->Message(failure);
}

void Client::WaitTag(ClientUser* target) {
  if (finalized) {
    ReportProgrammingError(target, "WaitTag() after Final()");
    return;
  }
  while (head != tail) {
    // Cleared for each command, so each command tells of a skipped ignore file once.
    ignoreFilesTold.clear();
    // Each pass dispatches until the server releases the oldest command, then retires its slot.
    // With target null the loop drains the ring; otherwise it stops after the first slot holding
    // target.
    Dispatch(RpcDispatchMode::UntilRelease);
    dispatchedOnce = 1;
    ClientUser* u = ring[head];
    ReportConnectionFailure(u);
    if (u) u->CommandFinished();
    ring[head] = nullptr;
    head = (head + 1) % RingSize;
    if (target && u == target) break;
  }
}

void Client::Run(const char* func, ClientUser* u) {
  if (finalized) {
    ReportProgrammingError(u, "Run() after Final()");
    return;
  }
  RunTag(func, u);
  WaitTag(nullptr);
}

int Client::Final(Error* e) {
  finalized = true;
  inited = false;
  // Release goes out before disconnecting; handles and doors are finished afterwards, whether or
  // not the connection was still up.
  SendRelease2();
  Disconnect();
  // What the connection's commands left (a dropped command's open files,
  // merges, an alt-sync agent) is finished now, not when the Client goes
  // or its handle name comes again: the next connection finds none of it.
  // The directories the door held for the last command go too.
  handles.FinishAll();
  ForgetDoors();
  // An error the caller already has in e wins; otherwise a send error, and failing that a receive
  // error, is copied in.
  if (!e->Failed()) {
    if (SendError()->Failed())
      *e = *SendError();
    else if (RecvError()->Failed())
      *e = *RecvError();
  }
  // Example: a clear e with one counted error still returns 1.
  return e->Failed() || errors ? 1 : 0;
}

bool Client::ConnectionLost() {
  return RecvError()->Failed() ||
         (OutstandingBytes() == 0 && SendError()->Failed());
}

void Client::SetCommandArgs(int argc, const char* const* argv) {
  args->Clear();
  TransDict* view = translation.VarsTranslator();
  for (int i = 0; i < argc; ++i) {
    // With translation, each argument is converted to the server's set; one that fails to convert
    // is stored as "?", and the rest still go.
    if (!view) {
      args->Add()->Set(argv[i]);
      continue;
    }
    CharSetCvt* toServer = view->ToInner();
    toServer->ClearError();
    int length = 0;
    const char* converted = toServer->ConvertToOwnBuffer(
        argv[i], static_cast<int>(strlen(argv[i])), &length);
    args->Add()->Set(converted ? StrPtr(converted, length) : StrPtr("?"));
  }
  if (view)
    view->SetArgs(argc, argv);
  else
    SetArgs(argc, argv);
}

const StrPtr* Client::CommandArg(int i) {
  return i >= 0 && i < args->Count() ? args->Get(i) : nullptr;
}

// --- replies -----------------------------------------------------------------

namespace {

// The copy of a reply's function name, which may be a view the reply's
// variables replace.
struct ReplyName {
  StrBuf text;
};

}  // namespace

void Client::SendReply(const StrPtr& func) {
  // A name in the message received stays as it is while the reply is
  // built and sent.
  if (IsReceivedText(func)) {
    SendReplyTo(func.Text());
    return;
  }
  // Any other (a converted value, say) may be replaced by the reply's
  // variables: the thread's copy, reused from reply to reply, serves.
  ThreadLent<ReplyName> name;
  name->text.Set(func);
  SendReplyTo(name->text.Text());
}

void Client::SendReplyTo(const char* func) {
  // Servers below kLevelKeepsClientVars get the client variables again with every reply.
  if (ServerProtocol() < kLevelKeepsClientVars) SendClientVars();
  EchoReceivedVars();
  PostCall(func);
}

int Client::ReportFileCounts() {
  // Without a statistics function, nothing is posted and the counters are not reset. With one,
  // zero counts are left out, the call is posted only when some count is nonzero, and all four
  // counters restart.
  if (server.statsFunc.IsEmpty()) return 0;
  if (sendFileCount > 0) SetValue("sendFileCount", sendFileCount);
  if (recvFileCount > 0) SetValue("recvFileCount", recvFileCount);
  if (sendFileBytes > 0)
    SetValue("sendFileBytes", static_cast<long long>(sendFileBytes));
  if (recvFileBytes > 0)
    SetValue("recvFileBytes", static_cast<long long>(recvFileBytes));
  bool any = sendFileCount || recvFileCount || sendFileBytes || recvFileBytes;
  if (any) PostCall(server.statsFunc.Text());
  sendFileCount = recvFileCount = 0;
  sendFileBytes = recvFileBytes = 0;
  return any ? 1 : 0;
}

void Client::CountSentFile(int64_t bytes) {
  ++sendFileCount;
  sendFileBytes += bytes;
}

void Client::CountReceivedFile(int64_t bytes) {
  ++recvFileCount;
  recvFileBytes += bytes;
}

void Client::ReportServiceError(Error* e) {
  if (!e->Failed()) return;
  ++errors;
  if (ClientUser* u = CurrentUser()) u->HandleError(e);
  // Once reported, e is cleared, and the cached password digest and last prompt reply are dropped
  // as well.
  e->Clear();
  ClearCachedSecrets();
}

void Client::ClearCachedSecrets() {
  cached.SetPasswordDigest(EmptyStrPtr);
  cached.SetLastPromptReply(EmptyStrPtr);
}

void Client::ClearTranslatedVars() {
  if (TransDict* vars = translation.VarsTranslator()) vars->StrBufDict::Clear();
  StrDict* names = translation.FileNamesView();
  // The file-name view is cleared only when it is a dictionary of its own, neither the Client nor
  // the variables view cleared above.
  if (names != this && names != translation.VarsTranslator())
    static_cast<TransDict*>(names)->StrBufDict::Clear();
}

void Client::CollectTaggedVars(StrDict* from) {
  // Made on first use and kept; DropTaggedVars only empties it.
  if (!taggedVars) taggedVars.reset(new StrBufTreeIdx);
  taggedVarsInUse = true;
  StrPtr name, value;
  for (int i = 0; from->PairAt(i, name, value); ++i)
    taggedVars->Store(name, value);
}

void Client::DropTaggedVars() {
  if (taggedVarsInUse) taggedVars->Clear();
  taggedVarsInUse = false;
}

// --- protocol values ---------------------------------------------------------

void Client::OfferProtocol(const char* name, const char* value) {
  service.SetProtocolVar(name, value);
  // Only the first "api" offer sets apiLevel; later ones still reach the service but leave the
  // level unchanged.
  if (!apiLevelSet && strcmp(name, "api") == 0) {
    apiLevel = StrPtr(value).Atoi();
    apiLevelSet = 1;
  }
}

void Client::OfferProtocolAssignment(const char* text) {
  service.SetProtocolText(text);
  const char* equals = strchr(text, '=');
  // Example: "api=97" sets apiLevel to 97; "apiver=1" does not, since its name is not exactly
  // three characters.
  if (!apiLevelSet && equals && equals - text == 3 &&
      strncmp(text, "api", 3) == 0) {
    apiLevel = StrPtr(equals + 1).Atoi();
    apiLevelSet = 1;
  }
}

const StrPtr* Client::ServerProtocolValue(const char* name) {
  int value;
  if (strcmp(name, "server2") == 0 || strcmp(name, "server") == 0) {
    value = ServerProtocol();
  } else if (strcmp(name, "nocase") == 0) {
    // A zero nocase gives null rather than "0", unlike the other values.
    if (!server.nocase) return nullptr;
    value = server.nocase;
  } else if (strcmp(name, "security") == 0) {
    value = server.security;
  } else if (strcmp(name, "unicode") == 0) {
    value = server.unicode;
  } else if (strcmp(name, "extensionsEnabled") == 0) {
    value = server.extensionsEnabled;
  } else {
    return nullptr;
  }
  char* end = protocolDigits + sizeof(protocolDigits);
  // Digits are written backwards from the end, so start points at the first digit; 45 gives "45"
  // with length 2.
  char* start = StrPtr::FormatInt64(value, end);  // NUL at end - 1
  protocolValue.Set(start, static_cast<int>(end - 1 - start));
  return &protocolValue;
}

// --- extra variables and settings --------------------------------------------

const StrPtr* Client::ExtraVar(const char* name) {
  return extraVars ? extraVars->GetValue(name) : nullptr;
}

int Client::ExtraVarCount() { return extraVars ? extraVars->Count() : 0; }

void Client::SetExtraVar(const StrPtr& name, const StrPtr& value) {
  // Made on first use; ReplaceValue keeps one value per name.
  if (!extraVars) extraVars.reset(new StrBufDict);
  extraVars->ReplaceValue(name, value);
}

void Client::SetWorkingDir(const StrPtr& dir) {
  // cwdDefault 0 stops SetTranslation from reading the configuration files again from the working
  // directory.
  cwdDefault = 0;
  cached.SetWorkingDir(dir);
}

void Client::SetWorkingDirOnly(const StrPtr& dir) {
  cwdDefault = 0;
  cached.SetWorkingDirOnly(dir);
}

void Client::SetUserName(const StrPtr& name) {
  cached.SetUserName(name);
  // dispatchedOnce 0 makes RunTag wait for the next command at once.
  dispatchedOnce = 0;
}

void Client::SetUserPassword(const StrPtr& password, bool alsoSecond) {
  cached.SetUserPassword(password);
  if (alsoSecond) cached.SetSecondPassword(password);
  cached.ClearTicketKey();  // the password no longer comes from a ticket
  dispatchedOnce = 0;
}

void Client::SetSettingsFile(const char* path) {
  settings->UseEnviroPath(path);
  settings->ClearVars();
}

const StrPtr* Client::EnviroFilePath() { return settings->EnviroPath(); }

// This build has no extensions, so both calls always fail with NoScripting.
void Client::TurnOnExtensions(Error* e) { e->Set(MsgScript::NoScripting); }

void Client::AttachExtensionData(void*, bool, Error* e) {
  e->Set(MsgScript::NoScripting);
}

// --- translation -------------------------------------------------------------

void Client::SetTranslation(int output, int content, int names, int dialog) {
  charsetUndetermined = 0;
  ClientTranslation::Sets sets =
      ClientTranslation::WithDefaults(output, content, names, dialog);
  if (unicode) DropTranslation();
  fileNameCharset = sets.IsNone() ? 0 : sets.names;
  // The file-name set is also stored process-wide, with relaxed ordering.
  DefaultFileCharSet.store(fileNameCharset, std::memory_order_relaxed);
  // When no set is asked for, contentCharset is zeroed and unicode keeps its value, which is 0 if
  // a translation was dropped above.
  if (sets.IsNone()) {
    contentCharset = 0;
    return;
  }
  unicode = 1;
  settings->UseCharSet(sets.names);
  outputCharset = sets.output;
  contentCharset = sets.content;
  // The configuration files are read again under the new set only while the caller has never set
  // the working directory.
  if (cwdDefault) settings->ReadConfigFiles(cached.WorkingDir());
  translation.MakeViews(sets);
}

void Client::DropTranslation() {
  translation.Drop();
  unicode = 0;
  contentCharset = 0;
  outputCharset = 0;
  settings->UseCharSet(0);
}

int Client::FileContentCharset() {
  return ClientTranslation::FileContentCharset(*this, contentCharset);
}

std::unique_ptr<FileSys> Client::MakeUnnamedFile(FileKind kind) {
  std::unique_ptr<FileSys> file = CurrentUser()->MakeUnnamedFile(kind);
  // The file gets this client's name and content sets, not the ones another client stored in
  // DefaultFileCharSet.
  if (!file) return file;
  file->nameCharSet = fileNameCharset;
  file->contentCharSet = FileContentCharset();
  return file;
}

int Client::DetectCharset() { return CharSetApi::FromLocale(settings); }

// --- ClientSettingsLink ------------------------------------------------------

bool Client::LocalAddressName(StrBuf& out) {
  const StrPtr* address =
      IsConnected() ? LocalAddress(NetAddrHostName) : nullptr;
  // Not connected, or an empty local address: returns false and leaves out untouched.
  if (!address || address->IsEmpty()) return false;
  out.Set(*address);
  return true;
}

bool Client::ToUtf8(const StrPtr& text, StrBuf& out) {
  TransDict* view = translation.VarsTranslator();
  // Converts only when there is both an output set and a translated view; a failed conversion
  // gives false.
  if (!outputCharset || !view) return false;
  CharSetCvt* toServer = view->ToInner();
  toServer->ClearError();
  int length = 0;
  const char* converted =
      toServer->ConvertToOwnBuffer(text.Text(), text.Length(), &length);
  if (!converted) return false;
  out.Set(converted, length);
  return true;
}

void Client::SetVariable(const char* name, const StrPtr& value) {
  SetValue(name, value);
}

bool Client::IsIgnored(const StrPtr& path) {
  const StrPtr& files = cached.IgnoreFileList();
  // Only a result of exactly 1 counts as ignored.
  return ignoreRules->IsIgnored(&path, &files, settings->Get("Q9CONFIG"),
                                nullptr) == 1;
}

}  // namespace q9
