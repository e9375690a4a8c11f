/*
 * Maps each function name the server may call back to its handler, and implements the control
 * services: protocol setup, release, fatal errors, acknowledgement and ping. OnProtocol records
 * the server's capabilities in Client::Server(), which later services read; OnRelease, for
 * example, reports file counts only when OnProtocol stored a statsFunc. OnAck turns the error
 * count kept under a handle into a confirm or decline reply, and OnPing echoes its variables back
 * with a dm-Ping call.
 */
#include "client/clientservice.h"

#include <cstring>

#include "client/client.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

// Every function the server may call back.  Rows sharing a handler are
// told apart by the received "func" or do the same work.
const RpcDispatchEntry ClientHandlerTable[] = {
    {"client-OpenFile", OnOpenFile},
    {"client-OpenDiff", OnOpenFile},
    {"client-OpenMatch", OnOpenFile},
    {"client-WriteFile", OnWriteFile},
    {"client-WriteDiff", OnWriteFile},
    {"client-WriteMatch", OnWriteFile},
    {"client-CloseFile", OnCloseFile},
    {"client-CloseDiff", OnCloseFile},
    {"client-CloseMatch", OnCloseFile},
    {"client-DeleteFile", OnDeleteFile},
    {"client-ChmodFile", OnChmodFile},
    {"client-ConvertFile", OnConvertFile},
    {"client-MoveFile", OnMoveFile},
    {"client-CheckFile", OnCheckFile},
    {"client-SendFile", OnSendFile},
    {"client-ReceiveFiles", OnReceiveFiles},
    {"client-ActionResolve", OnActionResolve},
    {"client-OpenMerge2", OnOpenMerge},
    {"client-OpenMerge3", OnOpenMerge},
    {"client-WriteMerge", OnWriteMerge},
    {"client-CloseMerge", OnCloseMerge},
    {"client-EditData", OnEditData},
    {"client-InputData", OnInputData},
    {"client-Prompt", OnPrompt},
    {"client-Progress", OnProgress},
    {"client-ErrorPause", OnErrorPause},
    {"client-HandleError", OnHandleError},
    {"client-Message", OnMessage},
    {"client-OutputError", OnOutputError},
    {"client-OutputInfo", OnOutputInfo},
    {"client-OutputData", OnOutputInfo},
    {"client-OutputText", OnOutputText},
    {"client-OutputBinary", OnOutputBinary},
    {"client-FstatInfo", OnFstatInfo},
    {"client-FstatPartial", OnFstatPartial},
    {"client-OpenUrl", OnOpenUrl},
    {"client-WriteVarPartial", OnWriteVarPartial},
    {"client-Ack", OnAck},
    {"client-Ping", OnPing},
    {"client-Crypto", OnCrypto},
    {"client-SetPassword", OnSetPassword},
    {"client-SSO", OnSso},
    {"client-AltSync", OnAltSync},
    {"client-ReconcileEdit", OnReconcileEdit},
    {"client-ReconcileAdd", OnReconcileAdd},
    {"client-ReconcileFlush", OnReconcileFlush},
    {"client-ExactMatch", OnExactMatch},
    {"client-AckMatch", OnAckMatch},
    {"release", OnRelease},
    {"protocol", OnProtocol},
    {"errorHandler", OnErrorHandler},
    {nullptr, nullptr},
};

namespace {

// Caps the filler OnPing builds from the received fileSize, so a huge fileSize allocates at most
// this many bytes.
constexpr int kMaxPingDescription = 1000000;

}  // namespace

void OnProtocol(Rpc* rpc, Error*) {
  Client* client = AsClient(rpc);
  ServerValues& server = client->Server();
  // An absent xfiles or security leaves the earlier value in place, whereas nocase and unicode are
  // reset to 0 whenever they are missing.
  if (StrPtr* xfiles = client->GetValue("xfiles"))
    server.xfiles = xfiles->Atoi();
  // server2 takes precedence over server; if neither is sent, the protocol level stays as it was.
  StrPtr* level = client->GetValue("server2");
  if (!level) level = client->GetValue("server");
  if (level) client->SetServerProtocol(level->Atoi());
  if (StrPtr* security = client->GetValue("security"))
    server.security = security->Atoi();
  server.nocase = client->GetValue("nocase") ? 1 : 0;
  server.unicode = client->GetValue("unicode") ? 1 : 0;
  StrPtr* extensions = client->GetValue("extensionsEnabled");
  // extensionsEnabled defaults to 1 when the server omits it.
  server.extensionsEnabled = extensions ? extensions->Atoi() : 1;
  // statsFunc is cleared when absent, so a value from an earlier protocol message cannot make
  // OnRelease report file counts.
  if (StrPtr* stats = client->GetValue("clientStatsFunc"))
    server.statsFunc.Set(*stats);
  else
    server.statsFunc.Clear();
}

void OnRelease(Rpc* rpc, Error*) {
  Client* client = AsClient(rpc);
  // File counts are reported before SetReleased marks the command done.
  if (!client->Server().statsFunc.IsEmpty()) client->ReportFileCounts();
  client->SetReleased();
}

void OnErrorHandler(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  // Whatever error arrived is set to MsgClient::Fatal and counted both as an error and as a fatal
  // one before the user's HandleError sees it.
  e->Set(MsgClient::Fatal);
  client->CountError();
  client->CountFatalError();
  if (ClientUser* user = client->CurrentUser()) user->HandleError(e);
  // After the user is told, the command is released and cached secrets are cleared, so none
  // outlive a fatal failure.
  client->SetReleased();
  client->ClearCachedSecrets();
}

void OnAck(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* confirm = client->GetRequired("confirm", e);
  StrPtr* decline = client->GetValue("decline");
  StrPtr* handle = client->GetValue("handle");
  // A missing confirm is detected here, after all three reads, as every service tests for failure
  // once.
  if (e->Failed()) return;

  // The answer starts as decline and becomes confirm when no handle was named or the handle's
  // error count is 0. For example, handle "sync" with 2 flagged errors replies with decline, or
  // sends nothing if decline is absent.
  const StrPtr* answer = decline;
  if (!handle || client->Handles().TakeErrorCount(*handle) == 0) {
    answer = confirm;
    // syncTime, left by the last file close, is passed back only with a confirm.
    if (int syncTime = client->SyncTime())
      client->SetValue("syncTime", syncTime);
  }
  // Reset on both paths so that a later acknowledgement does not resend a stale time.
  client->SyncTime() = 0;
  if (answer) client->SendReply(*answer);
}

void OnPing(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* fileSize = client->GetValue("fileSize");
  StrPtr* time = client->GetValue("time");
  StrPtr* value = client->GetValue("value");
  StrPtr* blockCount = client->GetValue("blockCount");
  StrPtr* token = client->GetValue("token");
  StrPtr* tag = client->GetValue("tag");
  if (e->Failed()) return;

  // desc is fileSize bytes of 'b', clamped to 0..kMaxPingDescription. For example, -5 gives an
  // empty desc and 5000000 gives 1000000 bytes.
  if (fileSize) {
    int64_t size = fileSize->Atoi64();
    if (size < 0) size = 0;
    if (size > kMaxPingDescription) size = kMaxPingDescription;
    StrBuf desc;
    int length = static_cast<int>(size);
    if (length > 0) memset(desc.Alloc(length), 'b', length);
    client->SetValue("desc", desc);
  }
  // Each received variable is echoed back before dm-Ping; an absent one is passed as a null
  // pointer.
  client->SetValue("fileSize", fileSize);
  client->SetValue("value", value);
  client->SetValue("blockCount", blockCount);
  client->SetValue("token", token);
  client->SetValue("tag", tag);
  client->SetValue("time", time);
  client->PostCall("dm-Ping");
}

}  // namespace q9
