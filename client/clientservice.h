// The functions the server calls back on a client while a command runs.
//
// Every service reads all of its variables first and tests for failure
// once: a missing required variable is fatal and left in the dispatch
// Error, where the dispatcher adds "Operation '%operation%' failed." and
// calls "errorHandler", which ends the command.  Ordinary failures are
// reported to the command's ClientUser with Client::ReportServiceError and
// the command goes on.  A service answers by storing its variables and
// calling Client::SendReply with the function the server named ("confirm",
// "decline" or another variable).
#ifndef CLIENT_CLIENTSERVICE_H
#define CLIENT_CLIENTSERVICE_H

#include "rpc/rpcservice.h"

namespace q9 {

class Error;
class Rpc;

// The client's dispatch table, registered after the built-in one so that
// its "protocol" and "release" win.
extern const RpcDispatchEntry ClientHandlerTable[];

// Control services.
void OnProtocol(Rpc* rpc, Error* e);
void OnRelease(Rpc* rpc, Error* e);
void OnErrorHandler(Rpc* rpc, Error* e);
void OnAck(Rpc* rpc, Error* e);
void OnPing(Rpc* rpc, Error* e);

// Output and dialogue services.
void OnFstatInfo(Rpc* rpc, Error* e);
void OnFstatPartial(Rpc* rpc, Error* e);
void OnOutputError(Rpc* rpc, Error* e);
void OnOutputInfo(Rpc* rpc, Error* e);
void OnOutputText(Rpc* rpc, Error* e);
void OnOutputBinary(Rpc* rpc, Error* e);
void OnHandleError(Rpc* rpc, Error* e);
void OnMessage(Rpc* rpc, Error* e);
void OnErrorPause(Rpc* rpc, Error* e);
void OnInputData(Rpc* rpc, Error* e);
void OnPrompt(Rpc* rpc, Error* e);
void OnEditData(Rpc* rpc, Error* e);
void OnOpenUrl(Rpc* rpc, Error* e);
void OnProgress(Rpc* rpc, Error* e);
void OnWriteVarPartial(Rpc* rpc, Error* e);

// File-writing services.
void OnOpenFile(Rpc* rpc, Error* e);
void OnWriteFile(Rpc* rpc, Error* e);
void OnCloseFile(Rpc* rpc, Error* e);
void OnMoveFile(Rpc* rpc, Error* e);
void OnChmodFile(Rpc* rpc, Error* e);
void OnConvertFile(Rpc* rpc, Error* e);
void OnDeleteFile(Rpc* rpc, Error* e);

// File-sending and checking services.
void OnSendFile(Rpc* rpc, Error* e);
void OnCheckFile(Rpc* rpc, Error* e);

// Parallel transfer.
void OnReceiveFiles(Rpc* rpc, Error* e);

// Resolve dialogue.
void OnActionResolve(Rpc* rpc, Error* e);

// Merge services.
void OnOpenMerge(Rpc* rpc, Error* e);
void OnWriteMerge(Rpc* rpc, Error* e);
void OnCloseMerge(Rpc* rpc, Error* e);

// Authentication services.
void OnCrypto(Rpc* rpc, Error* e);
void OnSetPassword(Rpc* rpc, Error* e);
void OnSso(Rpc* rpc, Error* e);

// Alt-sync agent link.
void OnAltSync(Rpc* rpc, Error* e);

// Reconcile services.
void OnReconcileEdit(Rpc* rpc, Error* e);
void OnReconcileAdd(Rpc* rpc, Error* e);
void OnReconcileFlush(Rpc* rpc, Error* e);

// Match services.
void OnExactMatch(Rpc* rpc, Error* e);
void OnAckMatch(Rpc* rpc, Error* e);

}  // namespace q9

#endif  // CLIENT_CLIENTSERVICE_H
