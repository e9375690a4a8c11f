/*
 * Keeps one alt-sync agent per Client: either a channel file opened from a "pipe:" setting, or a
 * command started with pipes both ways. Find registers the handler under HandleName in the
 * Client's handle registry, and later calls get it back through Registered. Exchange starts the
 * agent when it is not alive. Converse then collects the call's variables into one request line,
 * sends it, reads one reply line and lets JudgeAltSyncReply decide the result. A failed send or
 * read stops the agent through StopLostAgent, so the next Exchange starts it afresh. Release
 * closes the channel or ends the child, and clears started and pending.
 */
#include "client/altsynchandler.h"

#include "client/altsyncjson.h"
#include "client/altsyncwait.h"
#include "client/client.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strdict.h"
#include "support/strtools.h"

namespace q9 {

namespace {

constexpr int kMaxForwardedNames = 128;
// How long an agent that can no longer be talked to is given to end by
// itself, and then to end after SIGTERM.
constexpr int kLostAgentGraceMs = 1000;
constexpr char kChannelPrefix[] = "pipe:";
// sizeof counts the terminating NUL, hence the minus one: the prefix length is 5.
constexpr int kChannelPrefixLength = sizeof kChannelPrefix - 1;

// Variables that steer the dispatch itself; the agent never sees them.
const char* const kDispatchVars[] = {"func",    "func2",   "state",
                                     "handle",  "decline", "confirm",
                                     "message", "message2"};

// Compares the last bytes of text with tail; for example, "fileRec" ends with "Rec".
bool EndsWith(const StrPtr& text, const char* tail) {
  StrPtr end(tail);
  return text.Length() >= end.Length() &&
         StrPtr(text.Text() + text.Length() - end.Length(), end.Length()) ==
             end;
}

// Besides the listed names, any name ending in "Rec" or "Rec2" is also held back from the agent.
bool IsDispatchVar(const StrPtr& name) {
  for (const char* var : kDispatchVars)
    if (name == var) return true;
  return EndsWith(name, "Rec") || EndsWith(name, "Rec2");
}

bool IsListed(const StrPtr& name, char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (name == names[i]) return true;
  return false;
}

}  // namespace

const StrPtr& ClientAltSyncHandler::HandleName() {
  // A function-local static gives a single name object, shared by every lookup and every
  // registration.
  static const StrPtr name("altSyncHandle");
  return name;
}

ClientAltSyncHandler::ClientAltSyncHandler(Client* client) : client(client) {}

ClientAltSyncHandler::~ClientAltSyncHandler() {
  // Errors from stopping are dropped, because a destructor has nowhere to report them.
  Error ignored;
  StopIfRunning(&ignored);
}

ClientAltSyncHandler* ClientAltSyncHandler::Registered(Client* client) {
  HandleEntry* slot = client->Handles().FindEntry(HandleName(), nullptr);
  // The server names the handles of other services: an object of another
  // kind under this name is not ours to use.
  return slot ? dynamic_cast<ClientAltSyncHandler*>(slot->object) : nullptr;
}

ClientAltSyncHandler* ClientAltSyncHandler::Find(Client* client, Error* e) {
  if (ClientAltSyncHandler* found = Registered(client)) return found;
  if (client->Setting().AltSyncSetting() == "unset") return nullptr;
  // The unique_ptr deletes the handler if registering fails; on success it is released and stays
  // reachable through the registry.
  auto handler = std::make_unique<ClientAltSyncHandler>(client);
  client->Handles().Register(HandleName(), handler.get(), e);
  if (e->Failed()) return nullptr;
  return handler.release();
}

bool ClientAltSyncHandler::UsesChannel() const { return channel != nullptr; }

// A channel is alive until it reports its end. A command is alive while its output is open and
// PollExit(1) reports no exit.
bool ClientAltSyncHandler::AgentAlive() {
  if (!started) return false;
  if (UsesChannel()) return !channel->Ended();
  return agent && agent->OutputOpen() && !agent->PollExit(1);
}

void ClientAltSyncHandler::StartAgent(Error* e) {
  // A restart first stops the old agent, so a running agent is told to quit before another one is
  // made.
  if (started) {
    StopAgent(e);
    if (e->Failed()) return;
  }
  StrBufDict vars;
  CollectVars(&vars);
  // These variables serve only to expand the command's words; the channel branch does not use
  // them.
  vars.SetValue("Q9PORT", client->Setting().ServerPort());
  vars.SetValue("Q9CLIENT", client->Setting().ClientName());

  const StrPtr& setting = client->Setting().AltSyncSetting();
  // A setting that begins with "pipe:" names a channel file by the rest of the text; for example,
  // "pipe:/tmp/a" opens "/tmp/a".
  if (setting.Length() >= kChannelPrefixLength &&
      StrPtr(setting.Text(), kChannelPrefixLength) == kChannelPrefix) {
    channel = std::make_unique<FileChannel>(
        StrPtr(setting.Text() + kChannelPrefixLength,
               setting.Length() - kChannelPrefixLength));
    channel->Open(e);
  } else {
    StartCommand(setting, vars, e);
  }
  // On failure e is replaced by the start message, and whatever was half made is closed or
  // terminated.
  if (e->Failed()) {
    e->Set(MsgClient::AltSyncStart);
    if (channel) {
      Error ignored;
      channel->Close(&ignored);
      channel.reset();
    } else if (agent) {
      agent->Terminate();
    }
  }
  // started is set even after a failed start, so a later StopIfRunning still reaches Release and
  // clears the state.
  started = 1;
}

void ClientAltSyncHandler::StartCommand(const StrPtr& setting, StrDict& vars,
                                        Error* e) {
  CommandArgv command;
  ExpandCommandWords(setting, vars, command);
  agent = std::make_unique<CommandPipe>();
  agent->Start(command, CommandRunner::Exchanging, agent->Fds(), e);
}

int ClientAltSyncHandler::StopAgent(Error* e) {
  bool alive = AgentAlive();
  if (alive) SendLine(StrPtr(AltSyncQuitLine), e);
  return Release(alive, e);
}

int ClientAltSyncHandler::StopLostAgent(Error* e) {
  // A channel has no child to lose: it is told to quit as ever.
  if (!agent) return StopIfRunning(e);
  return Release(false, e);
}

int ClientAltSyncHandler::Release(bool toldToQuit, Error* e) {
  int result = 0;
  if (channel) {
    // Closing errors go to a separate Error, so they replace e only when closing failed, and the
    // result is then 1.
    Error closing;
    channel->Close(&closing);
    if (closing.Failed()) {
      result = 1;
      *e = closing;
    }
    channel.reset();
  } else if (agent) {
    result = toldToQuit ? agent->CloseAndWait()
                        : agent->CloseAndStop(kLostAgentGraceMs);
    agent.reset();  // closes the pipes
  }
  started = 0;
  // Dropping pending keeps bytes read from the old agent out of the next agent's replies.
  pending.Clear();
  return result;
}

void ClientAltSyncHandler::CollectVars(StrDict* out) {
  StrBuf listed;
  char* names[kMaxForwardedNames];
  StrPtr* list = client->GetValue("altSyncVars");
  int count = list ? StrTools::SplitWordsAt(listed, *list, names,
                                            kMaxForwardedNames, ',')
                   : 0;
  StrPtr name, value;
  for (int i = 0; client->PairAt(i, name, value); ++i) {
    if (IsDispatchVar(name)) continue;
    // Without "altSyncVars" every non-dispatch variable goes out; with it, only the listed ones
    // do.
    if (list && !IsListed(name, names, count)) continue;
    out->Store(name, value);
  }
  ClientSettings& settings = client->Setting();
  // These replace any same-named call variables, because they are written after the loop.
  out->ReplaceValue(StrPtr("port"), settings.ServerPort());
  out->ReplaceValue(StrPtr("client"), settings.ClientName());
  out->ReplaceValue(StrPtr("user"), settings.UserName());
}

int ClientAltSyncHandler::Exchange(Error* e, StrDict* reply,
                                   bool* passThrough) {
  if (reply) reply->Clear();
  if (passThrough) *passThrough = false;
  // When "altSync" is missing, operation is null; GetRequired leaves the failure in e, so the
  // check below returns -1.
  StrPtr* operation = client->GetRequired("altSync", e);
  if (operation && !AgentAlive()) StartAgent(e);
  if (e->Failed()) return -1;

  int result = Converse(StrBuf(*operation), reply, passThrough, e);
  // Faults inside the conversation are shown to the user and then cleared, so the caller judges by
  // the result number alone.
  if (e->Failed()) {
    client->CurrentUser()->Message(e);
    e->Clear();
  }
  return result;
}

int ClientAltSyncHandler::Converse(const StrPtr& operation, StrDict* reply,
                                   bool* passThrough, Error* e) {
  StrBufDict vars;
  CollectVars(&vars);
  StrBuf request;
  AltSyncRequestLine(vars, request);
  AltSyncWait wait(client->GetKeepAlive());
  SendLine(request, e, &wait);
  if (e->Failed()) {
    // The request never reached the agent: nothing it could answer counts.
    Error ignored;
    StopLostAgent(&ignored);
    return 1;
  }

  StrBuf line;
  if (!ReadReply(line, &wait, e)) {
    // The agent has gone, or is going: stop what is left (the next
    // exchange starts it again) and judge the empty reply, which fails.
    int stopped = StopLostAgent(e);
    // When stopping succeeds, e stays clear and the line, empty or not, goes on to be judged.
    if (e->Failed()) return stopped ? stopped : 1;
  }
  AltSyncVerdict verdict = JudgeAltSyncReply(line, operation, reply, e);
  // Cleared after every reply, so nothing the agent wrote past its line carries into the next
  // exchange.
  pending.Clear();
  if (!e->Failed() && verdict.result == 0 && operation == "check") {
    // The root comes from the call's own variables, not from the agent's reply, and only a
    // successful "check" records it.
    if (StrPtr* root = client->GetValue("clientRoot")) clientRoot.Set(*root);
  }
  if (passThrough) *passThrough = verdict.passThrough;
  return verdict.result;
}

void ClientAltSyncHandler::SendLine(const StrPtr& line, Error* e,
                                    CommandWait* wait) {
  // With neither a channel nor an agent, nothing is sent and e is left as it is.
  if (channel)
    channel->Write(line, e);
  else if (agent)
    agent->Write(line, e, wait);
}

bool ClientAltSyncHandler::ReadReply(StrBuf& line, CommandWait* wait,
                                     Error* e) {
  // An empty line is a reply (which fails as one); only the end of the
  // agent's output, or a failed read, leaves none.
  bool read = false;
  // A channel read counts when it returns zero or more, a command read only when it returns more
  // than zero.
  if (channel)
    read = channel->ReadLineFrom(&line, &pending, e) >= 0;
  else if (agent)
    read = agent->ReadLine(line, pending, e, wait) > 0;
  // The line end is trimmed even after a failed read, so a caller that goes on to judge the line
  // sees it without its ending.
  StrTools::TrimLineEnd(line);
  return read && !e->Failed();
}

}  // namespace q9
