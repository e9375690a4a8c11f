#include "client/altsync.h"

#include "client/altsynchandler.h"
#include "client/client.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/strdict.h"
#include "support/strtools.h"
#include "support/vvartree.h"

namespace q9 {

namespace {

constexpr int kMaxResultNames = 128;

// The first client service of that name.  A pass-through never comes back
// to client-AltSync itself: the agent could hand the call on forever.
const RpcDispatchEntry* FindService(const StrPtr& name) {
  for (const RpcDispatchEntry* row = ClientHandlerTable; row->name; ++row)
    if (name == row->name) return row;
  return nullptr;
}

// Copies the named results of the agent's reply into the client's reply.
void ForwardResults(Client* client, const StrPtr& list, StrDict& results) {
  StrBuf listed;
  char* names[kMaxResultNames];
  int count = StrTools::SplitWordsAt(listed, list, names, kMaxResultNames, ',');
  for (int i = 0; i < count; ++i)
    if (StrPtr* value = results.GetValue(names[i]))
      client->SetValue(names[i], *value);
}

// Answers a call the handler took with its status, acknowledged as
// client-Ack does.
void Acknowledge(Client* client, const char* status, bool confirm, Error* e) {
  client->SetStatus(status);
  if (confirm) OnAck(client, e);
}

// The answer of a call the agent handled: its results, or the failure to
// pass it on.
void AnswerHandled(Client* client, bool passThrough, const StrPtr& operation,
                   const StrPtr* resultNames, StrDict& results, bool confirm,
                   Error* e) {
  if (passThrough) {
    e->Set(MsgClient::AltSyncPassthrough) << operation;
    client->ReportServiceError(e);
  } else if (resultNames) {
    ForwardResults(client, *resultNames, results);
  }
  Acknowledge(client, passThrough ? "fail" : "pass", confirm, e);
}

}  // namespace

void OnAltSync(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* operation = client->GetRequired("altSync", e);
  StrPtr* confirm = client->GetValue("confirm");
  StrPtr* decline = client->GetValue("decline");
  StrPtr* resultNames = client->GetValue("altSyncResults");
  StrPtr* passFunc = client->GetValue("passFunc");
  const RpcDispatchEntry* passRow = nullptr;
  if (passFunc) {
    passRow = FindService(*passFunc);
    if (!passRow) e->Set(MsgNet::FunctionUnregistered) << *passFunc;
  }
  if (e->Failed()) return;
  ClientAltSyncHandler* handler = ClientAltSyncHandler::Find(client, e);
  if (e->Failed()) return;

  if (!handler) {
    client->SetStatus("unset");
    if (StrPtr* answer = decline ? decline : confirm)
      client->SendReply(*answer);
    return;
  }

  StrBufTree results;
  bool passThrough = false;
  StrBuf operationName(*operation);
  int result =
      handler->Exchange(e, resultNames ? &results : nullptr, &passThrough);
  if (result == 0 && !e->Failed()) {
    if (passThrough && passRow && passRow->handler != OnAltSync) {
      passRow->handler(client, e);
      return;
    }
    AnswerHandled(client, passThrough, operationName, resultNames, results,
                  confirm != nullptr, e);
    return;
  }
  // A failed call is not answered: its status stays queued and goes to
  // the server with the client's next message, whatever that answers.
  if (e->Failed()) {
    client->CurrentUser()->HandleError(e);
    e->Clear();
  }
  client->SetStatus("fail");
}

int AltSyncCheckFile(Client* client, const StrPtr& confirm, const StrPtr&,
                     const StrPtr& type, Error* e) {
  if (!client->GetValue("altSync")) return 0;
  ClientAltSyncHandler* handler = ClientAltSyncHandler::Find(client, e);
  if (e->Failed()) return 1;
  if (!handler) return 0;

  StrBufTree reply;
  if (handler->Exchange(e, &reply, nullptr) != 0) {
    // An agent that could not be started is the user's to know about; the
    // file is then checked here as usual.
    if (e->Failed()) {
      client->CurrentUser()->Message(e);
      e->Clear();
    }
    return 0;
  }
  StrPtr* answer = reply.GetValue("checkFile");
  if (!answer || *answer == "exists") return 0;
  const char* status = "exists";
  for (const char* word : {"same", "missing", "virtual"})
    if (*answer == word) status = word;
  client->SetValue("type", type);
  client->SetStatus(status);
  client->SendReply(confirm);
  return 1;
}

const StrPtr* AltSyncClientRoot(Client* client) {
  ClientAltSyncHandler* handler = ClientAltSyncHandler::Registered(client);
  if (!handler || handler->ClientRoot().IsEmpty()) return nullptr;
  return &handler->ClientRoot();
}

}  // namespace q9
