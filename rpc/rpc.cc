/*
 * Implements an RPC connection that frames named variables into messages over a transport, sends
 * calls, and dispatches each received message to the handler registered under its func value.
 * Connect builds the transport through the service's endpoint, and SendCall frames and sends the
 * send buffer, sending a protocol message first after each Connect. Flow control counts bytes sent
 * since the last flush and bytes not yet acknowledged. Dispatch sends flush1 once the count passes
 * a floor, and the peer's flush1 handler answers with flush2, whose AckFlush subtracts the echoed
 * counts. Dispatch loops receiving and dispatching according to its mode, receiving into a buffer
 * of its own so nested dispatches leave the caller's received variables alone.
 */
#include "rpc/rpc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "files/erroroutput.h"
#include "net/netendpoint.h"
#include "net/nettunable.h"
#include "rpc/rpctrace.h"
#include "support/configurables.h"
#include "support/globals.h"
#include "support/interrupthandler.h"
#include "support/msgnet.h"

namespace q9 {

// Indexed by RpcKindCode() in Prefix, which falls back to the empty text for any code outside
// 0..13.
const char* const RpcTracePrefixes[14] = {
    "",     "rmt: ", "px: ",    "",      "bgd: ", "pxc: ", "rpl: ",
    "bs: ", "bc: ",  "rauth: ", "sbx: ", "x3: ",  "ukn: ", "dmrpc: "};

namespace {

// Bytes a flush message is counted as on both sides.
constexpr int kFlushCost = 60;

// Function-local statics construct each tunable once on first use; later calls reuse it and read
// Value() each time.
const NetTunable& AutoTune() {
  static const NetTunable tunable("net.autotune");
  return tunable;
}

const NetTunable& HimarkTunable() {
  static const NetTunable tunable("rpc.himark");
  return tunable;
}

// Read on every call; zero or negative makes Delay return at once.
int RpcDelayMs() {
  static const NetTunable tunable("rpc.delay");
  return tunable.Value();
}

// Raises a value to a floor: AtLeast(500, 700) is 700 and AtLeast(900, 700) is 900.
int AtLeast(int value, int floor) { return value < floor ? floor : value; }

// Subtracts a decimal count received from the peer, keeping the counter
// within 0..INT_MAX whatever the peer sent.
int SubtractReceived(int counter, const StrPtr* amount) {
  if (!amount) return counter;
  // The subtraction is done in 64 bits so a huge or negative peer value cannot overflow. For
  // example, counter 100 minus "250" gives -150, which becomes 0.
  int64_t result = static_cast<int64_t>(counter) - amount->Atoi64();
  if (result < 0) return 0;
  return result > INT_MAX ? INT_MAX : static_cast<int>(result);
}

}  // namespace

// --- construction and connection ---------------------------------------------

Rpc::Rpc(RpcService* service)
    : service_(service), baseRecvBuffer_(new RpcRecvBuffer) {
  static const NetTunable lowmark("rpc.lowmark");
  // recvBuffer_ points at the owned base buffer except while Dispatch has swapped in one of its
  // own.
  recvBuffer_ = baseRecvBuffer_.get();
  // Both marks have floors: rpc.lowmark below 700 becomes 700 and rpc.himark below 2000 becomes
  // 2000. The peer's himark starts equal to ours until ComputeHimarks learns the peer's buffer
  // sizes.
  lowmark_ = AtLeast(lowmark.Value(), 700);
  himark_ = peerHimark_ = AtLeast(HimarkTunable().Value(), 2000);
}

Rpc::~Rpc() {
  // The interrupt handler holds this pointer, so the callback is removed before Disconnect flushes
  // and closes any transport.
  if (interruptRegistered_) GlobalInterruptHandler.RemoveCallback(this);
  Disconnect();
}

const char* Rpc::Prefix() {
  int kind = RpcKindCode();
  return kind >= 0 && kind < 14 ? RpcTracePrefixes[kind] : "";
}

void Rpc::Connect(Error* e) {
  // An existing connection is reported as an error rather than replaced.
  if (transport_) {
    e->Set(MsgNet::Reconnect);
    return;
  }
  // Every counter and both sticky errors are reset so each connection starts fresh; protocolSent_
  // at 0 makes the next SendCall send the protocol message again.
  sendBuffer_.Clear();
  bytesSinceFlush_ = outstandingBytes_ = 0;
  reverseSinceFlush_ = reverseOutstanding_ = 0;
  dispatchDepth_ = released_ = protocolSent_ = 0;
  sendError_.Clear();
  recvError_.Clear();

  NetEndPoint* endPoint = service_->EndPoint();
  NetTransport* transport = nullptr;
  int type = service_->GetType();
  // Accepting services take a connection through Accept with the keep-alive, and connecting
  // services open one; any other type, or a missing endpoint, is Unopened.
  if (endPoint && type == RpcService::Accepting)
    transport = endPoint->Accept(keepAlive_, e);
  else if (endPoint && type == RpcService::Connecting)
    transport = endPoint->Connect(e);
  else
    e->Set(MsgNet::Unopened);
  // An endpoint that returns null without setting an error is also reported as Unopened.
  if (!e->Failed() && !transport) e->Set(MsgNet::Unopened);
  // On failure the error is copied into both sticky errors, so SendCall refuses to send and
  // MoreToDispatch reports the failure.
  if (e->Failed()) {
    delete transport;
    recvError_ = *e;
    sendError_ = *e;
    return;
  }
  transport_.reset(new RpcTransport(transport));
  if (keepAlive_) transport_->SetKeepAlive(keepAlive_);
  // Buffers are first sized for the initial marks; ComputeHimarks grows them again once the peer's
  // sizes are known.
  transport_->GrowBuffers(himark_, peerHimark_);
  // Only a connecting side takes interrupts; an accepting side is done here.
  if (type != RpcService::Connecting) return;
  // The descriptor is published through an atomic so the signal handler reads a whole value.
  interruptSocket_.store(transport_->SocketFd());
  // One registration serves every later connection of this Rpc.
  if (!interruptRegistered_) {
    GlobalInterruptHandler.AddCallback(OnInterrupt, this);
    interruptRegistered_ = true;
  }
}

void Rpc::Disconnect() {
  if (!transport_) return;
  // Pending output is flushed before closing, with any failure kept in sendError_. The interrupt
  // socket is cleared before Close so a later signal does not shut down a closed or reused
  // descriptor.
  transport_->Flush(&sendError_, &sendError_);
  interruptSocket_.store(-1);
  transport_->Close();
  transport_.reset();
}

// Runs in signal context, so it does only what is async-signal-safe: it
// shuts the socket down for writing, which the server reads as the end of
// the connection.  Bytes still waiting in the buffers are dropped: sending
// them takes the buffers, the compressor, the traces and the TLS layer,
// none of which may run inside a signal handler.
void Rpc::OnInterrupt(void* self) {
  int socket = static_cast<Rpc*>(self)->interruptSocket_.load();
  // A negative value, as Disconnect stores, means no connection is open.
  if (socket >= 0) shutdown(socket, SHUT_WR);
}

void Rpc::SetKeepAlive(KeepAlive* keepAlive) {
  keepAlive_ = keepAlive;
  // Also stored so that a later Connect hands it to the new transport.
  if (transport_) transport_->SetKeepAlive(keepAlive);
}

void Rpc::DoHandshake(Error* e) {
  if (!transport_) return;
  transport_->DoHandshake(e);
}

void Rpc::CheckPeerProtocol(Error* e) {
  if (transport_) transport_->CheckPeerProtocol(e);
}

void Rpc::SetMaxWait(int ms) {
  if (transport_) transport_->SetMaxWait(ms);
}

void Rpc::EncryptionInfo(StrBuf& out) {
  if (transport_)
    transport_->EncryptionInfo(out);
  else
    out.Clear();
}

void Rpc::PeerFingerprint(StrBuf& out) {
  if (transport_)
    transport_->PeerFingerprint(out);
  else
    out.Clear();
}

NetSslCredentials* Rpc::PeerCredentials() {
  return transport_ ? transport_->PeerCredentials() : nullptr;
}

int Rpc::UsesSocket() { return transport_ ? transport_->UsesSocket() : 0; }

int Rpc::LocalPort() { return transport_ ? transport_->LocalPort() : -1; }

int Rpc::IsLocalIPv6() { return transport_ ? transport_->IsLocalIPv6() : 0; }

int Rpc::RecvBufferSize() {
  return transport_ ? transport_->RecvBufferSize() : 0;
}

void Rpc::HalfClose() {
  // Both error arguments are sendError_, so any failure of the half close is seen by later sends.
  if (transport_) transport_->HalfClose(&sendError_, &sendError_);
}

void Rpc::FlushOutput() {
  if (!transport_) return;
  transport_->Flush(&sendError_, &sendError_);
}

void Rpc::CertExpiration(StrBuf& out) { service_->CertExpiration(out); }

const StrPtr* Rpc::LocalAddress(int flags) {
  return transport_ ? &transport_->LocalAddress(flags) : nullptr;
}

const StrPtr* Rpc::PeerAddress(int flags) {
  return transport_ ? &transport_->PeerAddress(flags) : nullptr;
}

// --- the StrDict face --------------------------------------------------------

StrPtr* Rpc::Lookup(const StrPtr& name) {
  // Reads go to the current receive buffer, which inside Dispatch is that dispatch's own buffer,
  // while Store writes into the send buffer. The dictionary therefore reads the last received
  // message and builds the next outgoing one.
  return recvBuffer_->Vars().Lookup(name);
}

void Rpc::Store(const StrPtr& name, const StrPtr& value) {
  sendBuffer_.AddVar(name, value);
}

void Rpc::Erase(const StrPtr& name) { recvBuffer_->Vars().Erase(name); }

bool Rpc::PairAt(int index, StrPtr& name, StrPtr& value) {
  return recvBuffer_->Vars().PairAt(index, name, value);
}

void Rpc::Clear() { sendBuffer_.Clear(); }

void Rpc::Release() { sendBuffer_.Release(); }

int Rpc::Count() { return recvBuffer_->Vars().Count(); }

int Rpc::PositionalCount() { return recvBuffer_->ArgCount(); }

const StrPtrArray* Rpc::PositionalArgs() { return &recvBuffer_->Args(); }

const StrPtr* Rpc::PositionalArg(int i) { return recvBuffer_->Arg(i); }

// Returns null, with NoPositional set, when there is no argument at index i.
const StrPtr* Rpc::RequirePositionalArg(int i, Error* e) {
  const StrPtr* arg = recvBuffer_->Arg(i);
  if (!arg) e->Set(MsgNet::NoPositional);
  return arg;
}

// --- sending -----------------------------------------------------------------

void Rpc::SetProtocolVar(const StrPtr& name, const StrPtr& value) {
  // Protocol variables are not cleared by Connect, so they go into the protocol message of every
  // connection.
  protocolVars_.ReplaceValue(name, value);
}

void Rpc::RemoveProtocolVar(const char* name) {
  protocolVars_.RemoveValue(name);
}

void Rpc::Delay(const char* what) {
  // For example, an rpc.delay of 250 prints a trace and sleeps 250 ms, passed to usleep as
  // microseconds.
  int ms = RpcDelayMs();
  if (ms <= 0) return;
  DebugSwitches::PrintPrefix();
  DebugSwitches::Print("Delaying RPC %s by %dms configured with 'rpc.delay'\n",
                       what, ms);
  usleep(static_cast<useconds_t>(ms) * 1000);
}

bool Rpc::SendFramed(RpcSendBuffer& msg) {
  // CloseVar finishes the last variable before the frame goes out; success is judged by sendError_
  // alone.
  msg.CloseVar();
  transport_->SendMessage(msg, &recvError_, &sendError_);
  return !sendError_.Failed();
}

void Rpc::SendProtocol() {
  // The protocol message is built in its own buffer, leaving the caller's stored variables in
  // sendBuffer_ for the call that triggered it. Service variables come first, then protocol
  // variables, both buffer sizes, autoTune when net.autotune is on, and func last.
  RpcSendBuffer msg;
  msg.AppendEncoded(service_->ProtocolVars());
  StrPtr name, value;
  for (int i = 0; protocolVars_.PairAt(i, name, value); ++i)
    msg.AddVar(name, value);
  msg.AddVar("sndbuf", StrDecimal(transport_->SendBufferSize()));
  msg.AddVar("rcvbuf", StrDecimal(transport_->RecvBufferSize()));
  if (AutoTune().Value()) msg.AddVar("autoTune", StrPtr("1"));
  msg.AddVar("func", StrPtr("protocol"));
  if (RpcTraceOn(2))
    DebugSwitches::Print("%sRpc invoking protocol\n", Prefix());
  stopwatch_.Start();
  Delay("send");
  SendFramed(msg);
  // Send time, including any configured delay, is added to sendMs_.
  sendMs_ += static_cast<int>(stopwatch_.ElapsedMs());
}

// The message was too big: the peer gets the error in its place.
void Rpc::ResendAsMessage() {
  // The error is reported locally first, then packed into variables that replace the oversize
  // message and go out as a client-Message call.
  GlobalErrorOutput.ReportError(&sendError_, ER_HEADER | ER_HOOK);
  sendBuffer_.Clear();
  StrBufDict packed;
  sendError_.PackToDict(&packed);
  // Clearing the error lets the replacement go out and lets SendCall count it if it succeeds.
  sendError_.Clear();
  StrPtr name, value;
  for (int i = 0; packed.PairAt(i, name, value); ++i)
    sendBuffer_.AddVar(name, value);
  Store(StrPtr("func"), StrPtr("client-Message"));
  SendFramed(sendBuffer_);
}

int Rpc::SendCall(const char* func) {
  // With either error set or no transport, the prepared variables are dropped and 0 is returned,
  // so callers that count bytes add nothing.
  if (sendError_.Failed() || recvError_.Failed() || !transport_) {
    sendBuffer_.Clear();
    return 0;
  }
  // The protocol message goes out only before the first call after Connect, unless that call is
  // itself the protocol call.
  if (!protocolSent_ && strcmp(func, "protocol") != 0) SendProtocol();
  protocolSent_ = 1;
  Store(StrPtr("func"), StrPtr(func));
  if (RpcTraceOn(2))
    DebugSwitches::Print("%sRpc invoking %s\n", Prefix(), func);
  stopwatch_.Start();
  Delay("send");
  // Only a BufferTooBig failure leads to a resend as a message; any other failure is left for the
  // check below.
  if (!sendError_.Failed() && !SendFramed(sendBuffer_)) {
    const MessageId* first = sendError_.IdAt(0);
    if (first && first->UniqueCode() == MsgNet::BufferTooBig.UniqueCode())
      ResendAsMessage();
  }
  sendMs_ += static_cast<int>(stopwatch_.ElapsedMs());
  if (sendError_.Failed()) return 0;
  // Counts payload plus frame header, so a 100-byte buffer gives 100 + kHeaderSize; after a
  // resend, this is the replacement's length.
  int sent = sendBuffer_.Length() + RpcTransport::kHeaderSize;
  sendBuffer_.Clear();
  ++messagesSent_;
  bytesSent_ += sent;
  return sent;
}

void Rpc::PostCall(const char* func) {
  // While reverse calls are outstanding, the call is counted for flow control and Dispatch runs in
  // duplex mode.
  if (reverseOutstanding_)
    SendCallDuplex(func);
  else
    SendCall(func);
}

void Rpc::SendCallDuplexSized(const char* func, int extra) {
  // extra adds bytes sent outside this message to the same counts; it is still added when SendCall
  // returns 0.
  int sent = SendCall(func) + extra;
  outstandingBytes_ += sent;
  bytesSinceFlush_ += sent;
  Dispatch(RpcDispatchMode::Duplex, service_->Registry());
}

void Rpc::SendCallDuplex(const char* func) { SendCallDuplexSized(func, 0); }

void Rpc::SendCallDuplexReverse(const char* func) {
  // While reverseOutstanding_ is nonzero, Dispatch uses peerHimark_ as its limit, until AckFlush
  // brings the count back down.
  ++reverseOutstanding_;
  ++reverseSinceFlush_;
  SendCallDuplex(func);
}

void Rpc::SendCallFlush(const char* func) {
  int sent = SendCall(func);
  outstandingBytes_ += sent;
  bytesSinceFlush_ += sent;
  Dispatch(RpcDispatchMode::FlushOnly, service_->Registry());
}

void Rpc::WaitAllAcked() {
  // With nothing outstanding there is nothing to wait for. The added byte lifts bytesSinceFlush_
  // above the Drain floor of 0, so Dispatch sends a flushHard flush and receives until
  // outstandingBytes_ reaches 0.
  if (outstandingBytes_ < 1) return;
  ++outstandingBytes_;
  ++bytesSinceFlush_;
  Dispatch(RpcDispatchMode::Drain, service_->Registry());
}

void Rpc::SendToSelf(Error* e) {
  // Loops a message back without the transport: the closed send buffer is parsed into the receive
  // buffer as if it had arrived, then cleared.
  sendBuffer_.CloseVar();
  recvBuffer_->Clear();
  recvBuffer_->Payload().Set(sendBuffer_.Data());
  recvBuffer_->Parse(e);
  sendBuffer_.Clear();
}

// --- receiving ---------------------------------------------------------------

bool Rpc::HasUnreadInput() {
  // Bytes the transport has already buffered count even after a receive error, so Dispatch still
  // handles messages that arrived before the failure.
  return transport_ && transport_->UnreadBytes() > 0;
}

void Rpc::ReceiveAndDispatch(RpcHandlerRegistry* registry, bool passErrors) {
  if (!transport_) return;
  // A frame already buffered whole is taken in well under a millisecond,
  // so the clock is read only when the receive may wait.
  bool timed = RpcDelayMs() > 0 || !transport_->HasWholeMessage();
  if (timed) stopwatch_.Start();
  Delay("receive");
  recvBuffer_->Clear();
  int got = transport_->ReceiveMessage(*recvBuffer_, &recvError_, &sendError_);
  if (timed) recvMs_ += static_cast<int>(stopwatch_.ElapsedMs());
  // A failed receive counts as the partner going away unless the transport set a more specific
  // error. Dropping unread bytes makes HasUnreadInput false, so Dispatch stops.
  if (got < 1) {
    if (!recvError_.Failed()) recvError_.Set(MsgNet::PartnerGone);
    transport_->DropUnread();
    return;
  }
  ++messagesReceived_;
  // Only payload bytes are counted here, unlike bytesSent_, which includes the header.
  bytesReceived_ += recvBuffer_->Payload().Length();

  // Parsing and the func lookup use a scratch error, so a malformed message becomes recvError_,
  // which ends the dispatch loop once buffered input runs out.
  Error scratch;
  recvBuffer_->Parse(&scratch);
  StrPtr* func = GetRequired("func", &scratch);
  if (scratch.Failed()) {
    recvError_ = scratch;
    transport_->DropUnread();
    return;
  }
  if (RpcTraceOn(2))
    DebugSwitches::Print("%sRpc dispatch %.*s\n", Prefix(), func->Length(),
                         func->Text());

  handlerError_.Clear();
  // A name with a NUL inside matches no row.
  bool plainName = strlen(func->Text()) == static_cast<size_t>(func->Length());
  const RpcDispatchEntry* entry =
      plainName ? registry->Find(func->Text()) : nullptr;
  // An unknown or NUL-bearing name falls back to a funcHandler entry if there is one; otherwise
  // FunctionUnregistered is set, naming the function.
  if (!entry) entry = registry->Find("funcHandler");
  if (!entry) {
    handlerError_.Set(MsgNet::FunctionUnregistered) << *func;
  } else {
    {
      // The secret scope lasts only for the handler call.
      RpcSecretScope secret(RpcIsSecretService(*func));
      CallHandler(entry, &handlerError_);
    }
    // Kept for UntilError dispatch, which stops receiving after a handler fails; handlerError_
    // itself is cleared for each message.
    lastHandlerError_ = handlerError_;
    if (!handlerError_.Failed()) return;
    if (handlerError_.IsFatal())
      handlerError_.Set(MsgNet::OperationFailed) << entry->name;
  }
  // In UntilError mode, failures stay in lastHandlerError_ for the caller instead of being
  // reported.
  if (passErrors) return;
  ReportHandlerError(registry);
}

void Rpc::ReportHandlerError(RpcHandlerRegistry* registry) {
  // A registered errorHandler takes the error; without one, it goes to the global error output.
  if (const RpcDispatchEntry* onError = registry->Find("errorHandler"))
    CallHandler(onError, &handlerError_);
  else
    GlobalErrorOutput.ReportError(&handlerError_, ER_HEADER | ER_HOOK);
}

void Rpc::CallHandler(const RpcDispatchEntry* entry, Error* e) {
  entry->handler(this, e);
}

void Rpc::TraceDispatch(const char* arrows, RpcDispatchMode mode) {
  if (!RpcTraceOn(5)) return;
  DebugSwitches::Print("%s%s Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(), arrows,
                       dispatchDepth_,
                       mode == RpcDispatchMode::UntilError ? "+" : "",
                       bytesSinceFlush_, outstandingBytes_, reverseSinceFlush_,
                       reverseOutstanding_, static_cast<int>(mode));
}

void Rpc::SendFlush(RpcDispatchMode mode, const DispatchLimits& limits) {
  if (RpcTraceOn(5))
    DebugSwitches::Print("%sRpc flush %d bytes\n", Prefix(), bytesSinceFlush_);
  // limits.announced is nonzero only in Duplex mode, where it equals the current limit.
  SetValue("himark", limits.announced);
  if (mode == RpcDispatchMode::Drain) SetEmpty("flushHard");
  // Each flush counts as kFlushCost bytes so its own cost is acknowledged too. For example, 900
  // unflushed bytes go out as fseq 960, and outstandingBytes_ grows by 60.
  outstandingBytes_ += kFlushCost;
  bytesSinceFlush_ += kFlushCost;
  if (bytesSinceFlush_) SetValue("fseq", bytesSinceFlush_);
  if (reverseSinceFlush_) SetValue("rseq", reverseSinceFlush_);
  // The next window starts at zero; the flush1 call's bytes are covered by kFlushCost and are not
  // added again.
  bytesSinceFlush_ = 0;
  reverseSinceFlush_ = 0;
  SendCall("flush1");
}

bool Rpc::ShouldReceive(RpcDispatchMode mode, const DispatchLimits& limits) {
  // Duplex receives once outstanding bytes exceed the limit and either the wait flag is set or the
  // transport wants to receive. Drain receives until all is acknowledged, FlushOnly never
  // receives, and UntilError receives until a handler fails. A send error forces receiving in
  // every mode.
  bool receive = false;
  switch (mode) {
    case RpcDispatchMode::UntilRelease:
      receive = true;
      break;
    case RpcDispatchMode::Duplex:
      receive = outstandingBytes_ > limits.limit &&
                (receiveWithoutAsking_ || transport_->ShouldReceive());
      break;
    case RpcDispatchMode::Drain:
      receive = outstandingBytes_ != 0;
      break;
    case RpcDispatchMode::FlushOnly:
      break;
    case RpcDispatchMode::UntilError:
      receive = !lastHandlerError_.Failed();
      break;
  }
  return receive || sendError_.Failed();
}

void Rpc::Dispatch(RpcDispatchMode mode, RpcHandlerRegistry* registry) {
  // Nesting is capped: a call made while two counted dispatches are active returns at once.
  if (dispatchDepth_ >= 2) return;
  // UntilError dispatches do not count toward the depth, and they start with a cleared handler
  // error.
  bool counted = mode != RpcDispatchMode::UntilError;
  if (counted)
    ++dispatchDepth_;
  else
    lastHandlerError_.Clear();
  TraceDispatch(">>>", mode);

  DispatchLimits limits;
  // With lowmark 700 and himark 2000, Duplex gets floor 700 and limit 2000 (peerHimark_ while
  // reverse calls are outstanding) and announces 2000. Drain gets floor 0 and limit 0, and every
  // other mode has floor 0 and announces 0.
  limits.floor = mode == RpcDispatchMode::Duplex ? lowmark_ : 0;
  limits.limit = mode == RpcDispatchMode::Drain ? 0
                 : reverseOutstanding_          ? peerHimark_
                                                : himark_;
  limits.announced = limits.floor ? limits.limit : 0;

  // Each dispatch receives into its own buffer, created at its first receive, so a nested dispatch
  // inside a handler leaves the outer handler's variables alone; the caller's buffer is restored
  // on exit.
  RpcRecvBuffer* saved = recvBuffer_;
  std::unique_ptr<RpcRecvBuffer> own;
  for (;;) {
    // The loop ends on release, on disconnect, or on a receive error once no buffered bytes
    // remain.
    if (released_ || !transport_ || (recvError_.Failed() && !HasUnreadInput()))
      break;
    // Flushing comes before receiving: while unflushed bytes exceed the floor and sending works, a
    // flush goes out first.
    if (bytesSinceFlush_ > limits.floor && !sendError_.Failed()) {
      SendFlush(mode, limits);
      continue;
    }
    if (!ShouldReceive(mode, limits)) break;
    if (!own) {
      own.reset(new RpcRecvBuffer);
      recvBuffer_ = own.get();
    }
    ReceiveAndDispatch(registry, mode == RpcDispatchMode::UntilError);
    // ReclaimSpace runs after each message only while net.autotune is on.
    if (transport_ && AutoTune().Value()) transport_->ReclaimSpace();
  }
  recvBuffer_ = saved;
  TraceDispatch("<<<", mode);
  // A counted dispatch that leaves others active keeps released_ set so those stop too; the
  // outermost counted dispatch, and any UntilError dispatch, clears it.
  if (counted && --dispatchDepth_ != 0) return;
  released_ = 0;
}

int Rpc::MoreToDispatch() {
  // A release means done; otherwise there is more unless the receive side failed and nothing is
  // buffered.
  if (released_) return 0;
  if (!recvError_.Failed()) return 1;
  return HasUnreadInput() ? 1 : 0;
}

int Rpc::ReadyToReceive() {
  if (released_ || !transport_) return 0;
  return transport_->ShouldReceive();
}

int Rpc::DuplexWouldReceive(int himark) {
  // The same test Duplex mode makes in ShouldReceive, with a himark chosen by the caller.
  if (outstandingBytes_ <= himark) return 0;
  if (receiveWithoutAsking_) return 1;
  return transport_ ? transport_->ShouldReceive() : 0;
}

int Rpc::SetWaitFlag(int flag) {
  // Returns the previous flag so a caller can restore it.
  int previous = receiveWithoutAsking_;
  receiveWithoutAsking_ = flag;
  return previous;
}

// --- compression and flow control --------------------------------------------

void Rpc::CompressSends(Error* e) {
  if (transport_) transport_->StartSendCompression(e);
}

void Rpc::DecompressReceives(Error* e) {
  if (!transport_) return;
  transport_->StartRecvCompression(e);
}

void Rpc::BeginCompressing(Error* e) {
  // The peer is told first: its compress1 handler starts decompressing, replies compress2 and
  // starts compressing, and compress2 makes this side decompress.
  PostCall("compress1");
  CompressSends(e);
}

void Rpc::AckFlush() {
  // Subtracts the fseq and rseq values the peer echoes back; for example, 1500 outstanding with
  // fseq 960 leaves 540.
  outstandingBytes_ = SubtractReceived(outstandingBytes_, GetValue("fseq"));
  reverseOutstanding_ = SubtractReceived(reverseOutstanding_, GetValue("rseq"));
}

void Rpc::ComputeHimarks(int peerSendBuffer, int peerRecvBuffer) {
  // An explicitly set rpc.himark keeps both marks. Otherwise each mark is a receive buffer size
  // less lowmark_, never below rpc.himark; for example, a peer receive buffer of 65536 with
  // lowmark 700 gives peerHimark_ 64836.
  if (Configurables::WasSet("rpc.himark") || !transport_) return;
  int ownSend = transport_->SendBufferSize();
  int ownRecv = transport_->RecvBufferSize();
  himark_ = AtLeast(ownRecv - lowmark_, HimarkTunable().Value());
  peerHimark_ = AtLeast(peerRecvBuffer - lowmark_, HimarkTunable().Value());
  transport_->GrowBuffers(himark_, peerHimark_);
  if (RpcTraceOn(1))
    DebugSwitches::Print(
        "%sRpc himark: snd+rcv server %d+%d client %d+%d = %d/%d\n", Prefix(),
        ownSend, ownRecv, peerSendBuffer, peerRecvBuffer, himark_, peerHimark_);
}

// --- built-in handlers -------------------------------------------------------

void RpcHandleCompress1(Rpc* rpc, Error* e) {
  rpc->DecompressReceives(e);
  // compress2 goes out before this side starts compressing its sends.
  rpc->SendCall("compress2");
  rpc->CompressSends(e);
}

void RpcHandleCompress2(Rpc* rpc, Error* e) { rpc->DecompressReceives(e); }

void RpcHandleEcho(Rpc* rpc, Error*) {
  // Writes the arg value, or nothing when it is absent, then a newline, to stdout.
  StrPtr* arg = rpc->GetValue("arg");
  if (arg) fwrite(arg->Text(), 1, static_cast<size_t>(arg->Length()), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void RpcHandleFlush1(Rpc* rpc, Error*) {
  // After EchoReceivedVars, flush2 goes back through PostCall, in duplex mode when reverse calls
  // are outstanding.
  rpc->EchoReceivedVars();
  rpc->PostCall("flush2");
}

void RpcHandleFlush2(Rpc* rpc, Error*) { rpc->AckFlush(); }

void RpcHandleProtocol(Rpc* rpc, Error*) {
  // server2 is preferred over server; with neither present, the protocol level is left unchanged.
  StrPtr* level = rpc->GetValue("server2");
  if (!level) level = rpc->GetValue("server");
  if (level) rpc->SetServerProtocol(level->Atoi());
}

// Setting released_ makes the running Dispatch loop stop at its next check.
void RpcHandleRelease(Rpc* rpc, Error*) { rpc->SetReleased(); }

}  // namespace q9
