// The service by which the server sends a command's files over several
// connections at once.
#include <memory>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/threadedtransfer.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strarray.h"
#include "support/strdict.h"

namespace q9 {

namespace {

// The most connections one transfer opens, whatever the server asks: each
// costs a thread, a connection and a Client.
constexpr int kMostPeers = 100;

struct ReceiveFilesCall {
  StrPtr* token;
  StrPtr* peer;
  StrPtr* blockCount;
  StrPtr* scanSize;
  StrPtr* proxyLoad;
  StrPtr* proxyVerbose;
  StrPtr* doPublish;
  StrPtr* app;
  StrPtr* clientSend;
  StrPtr* confirm;
};

void AddWord(StrArray& args, const char* flag, const StrPtr* value = nullptr) {
  StrBuf* word = args.Add();
  word->Set(flag);
  if (value) word->Append(*value);
}

// The arguments of "transmit": one word each.
void TransmitArgs(const ReceiveFilesCall& call, StrArray& args) {
  AddWord(args, "-t", call.token);
  if (call.blockCount) AddWord(args, "-b", call.blockCount);
  if (call.scanSize) AddWord(args, "-s", call.scanSize);
  if (call.clientSend) AddWord(args, "-r");
  if (call.doPublish) AddWord(args, "-p");
}

// The protocol variables every worker offers.
void WorkerProtocol(const ReceiveFilesCall& call, StrBufDict& vars) {
  if (call.proxyLoad) vars.SetValue("proxyload", "");
  if (call.proxyVerbose) vars.SetValue("proxyverbose", "");
  if (call.app) vars.SetValue("app", *call.app);
}

// The connections to open: at most kMostPeers; 0 for a count below one.
int PeerCount(const StrPtr& peer) {
  int64_t count = peer.Atoi64();
  if (count < 0) return 0;
  return count > kMostPeers ? kMostPeers : static_cast<int>(count);
}

// The command fails as for a failed worker; the user is told why.
void RefuseNoPeers(Client* client, const ReceiveFilesCall& call, Error* e) {
  e->Set(MsgClient::OutOfBounds);
  client->ReportServiceError(e);
  if (call.confirm) client->SendReply(*call.confirm);
}

}  // namespace

void OnReceiveFiles(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  ReceiveFilesCall call;
  call.token = client->GetRequired("token", e);
  call.peer = client->GetRequired("peer", e);
  call.blockCount = client->GetValue("blockCount");
  call.scanSize = client->GetValue("scanSize");
  call.proxyLoad = client->GetValue("proxyload");
  call.proxyVerbose = client->GetValue("proxyverbose");
  call.doPublish = client->GetValue("doPublish");
  call.app = client->GetValue("app");
  call.clientSend = client->GetValue("clientSend");
  call.confirm = client->GetValue("confirm");
  if (e->Failed()) {
    client->ReportServiceError(e);
    return;
  }

  // Without a connection no file would move, yet nothing would fail.
  int peers = PeerCount(*call.peer);
  if (peers < 1) {
    RefuseNoPeers(client, call, e);
    return;
  }

  StrArray args;
  TransmitArgs(call, args);
  StrBufDict protocolVars;
  WorkerProtocol(call, protocolVars);

  ClientUser* user = client->CurrentUser();
  std::unique_ptr<ThreadedTransfer> temporary;
  ClientTransfer* engine = user->ParallelTransfer();
  if (!engine) {
    temporary.reset(new ThreadedTransfer);
    engine = temporary.get();
  }
  ClientApi parent(client);
  int failures = engine->Transfer(&parent, user, "transmit", &args,
                                  &protocolVars, peers, e);
  if (e->Failed()) ++failures;
  if (!failures) return;
  client->CountError();
  if (call.confirm) client->SendReply(*call.confirm);
}

}  // namespace q9
