// Rpc: the message layer of one connection.
//
// An Rpc is a StrDict whose lookups read the variables of the message last
// received and whose stores add variables to the message being built.  A
// call is sent by naming its function, which becomes the variable "func",
// the last of the message.  The first call on a connection is preceded by
// a "protocol" message with the queued protocol variables.
//
// Dispatch receives messages, finds each one's "func" in the service's
// dispatch tables and runs the handler.  It also carries the duplex flow
// control: duplex calls count their bytes, and once more than the lowmark
// has gone since the last "flush1" another one is sent; the peer echoes it
// back as "flush2", which acknowledges those bytes.  A duplex loop keeps
// receiving while more than the himark is unacknowledged, so neither peer
// can fill the other's buffers.
//
// Once the send or receive Error has failed nothing more is sent until the
// next Connect.  A receive that fails drops the input still buffered (it
// may be undecodable, and reading it again would make no progress), so
// every loop that receives ends after the failure.
//
// Thread safety: an Rpc is used by one thread at a time; only the SIGINT
// callback reaches it from elsewhere, and that only shuts the socket down.
#ifndef RPC_RPC_H
#define RPC_RPC_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "rpc/rpcbuffer.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "support/strdict.h"
#include "support/timestamp.h"

namespace q9 {

class KeepAlive;
class NetSslCredentials;
struct RpcUsageStats;

enum class RpcDispatchMode {
  UntilRelease = 0,
  Duplex = 1,
  Drain = 2,
  FlushOnly = 3,
  UntilError = 4,
};

// Trace prefixes indexed by Rpc::RpcKindCode.
extern const char* const RpcTracePrefixes[14];

class Rpc : public StrDict {
 public:
  explicit Rpc(RpcService* service);
  ~Rpc() override;

  // StrDict: lookups read the received message, stores build the next.
  StrPtr* Lookup(const StrPtr& name) override;
  void Store(const StrPtr& name, const StrPtr& value) override;
  void Erase(const StrPtr& name) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void Clear() override;
  void Release() override;
  int Count() override;

  virtual const StrPtr* LocalAddress(int flags);
  virtual const StrPtr* PeerAddress(int flags);
  virtual void PostCall(const char* func);
  virtual int PositionalCount();
  virtual const StrPtrArray* PositionalArgs();
  // Index into RpcTracePrefixes.
  virtual int RpcKindCode() { return 12; }

  // Connection.
  void Connect(Error* e);
  void Disconnect();
  bool IsConnected() const { return transport_ != nullptr; }
  void SetKeepAlive(KeepAlive* keepAlive);
  // The KeepAlive handed to this connection's waits, or null (not owned).
  KeepAlive* GetKeepAlive() const { return keepAlive_; }
  void DoHandshake(Error* e);
  void CheckPeerProtocol(Error* e);
  void SetMaxWait(int ms);
  void EncryptionInfo(StrBuf& out);
  void PeerFingerprint(StrBuf& out);
  NetSslCredentials* PeerCredentials();
  int UsesSocket();
  int LocalPort();
  int IsLocalIPv6();
  int RecvBufferSize();
  void HalfClose();
  void FlushOutput();
  void CertExpiration(StrBuf& out);
  RpcTransport* GetTransport() { return transport_.get(); }
  RpcService* Service() { return service_; }

  // Building and sending.
  // Opens a variable; the caller appends the value to the buffer.
  StrBuf* BeginVar(const StrPtr& name) { return sendBuffer_.OpenVar(name); }
  // Stores the variable in place of any the message already carries.
  void ReplaceVar(const StrPtr& name, const StrPtr& value) {
    sendBuffer_.ReplaceVar(name, value);
  }
  void SetProtocolVar(const StrPtr& name, const StrPtr& value);
  void SetProtocolVar(const char* name, const char* value) {
    SetProtocolVar(StrPtr(name), StrPtr(value));
  }
  void RemoveProtocolVar(const char* name);
  // Bytes handed to the transport (payload + 5), or 0 on failure.
  int SendCall(const char* func);
  void SendCallDuplex(const char* func);
  void SendCallDuplexReverse(const char* func);
  void SendCallDuplexSized(const char* func, int extra);
  void SendCallFlush(const char* func);
  void WaitAllAcked();
  void SendRelease() { PostCall("release"); }
  void SendRelease2() { PostCall("release2"); }
  void EchoReceivedVars() { sendBuffer_.CopyVarsFrom(*recvBuffer_); }
  // Whether text is a NUL-terminated view into the message being handled:
  // one that a lookup gave, unchanged until the handler returns, as
  // nested dispatches receive into buffers of their own.
  bool IsReceivedText(const StrPtr& text) const {
    return recvBuffer_->Holds(text);
  }
  // Makes the message being built the received one, for a local command.
  void SendToSelf(Error* e);

  // Receiving.
  void Dispatch(RpcDispatchMode mode, RpcHandlerRegistry* registry);
  void Dispatch(RpcDispatchMode mode) { Dispatch(mode, service_->Registry()); }
  void ReceiveAndDispatch(RpcHandlerRegistry* registry, bool passErrors);
  void CallHandler(const RpcDispatchEntry* entry, Error* e);
  const StrPtr* PositionalArg(int i);
  const StrPtr* RequirePositionalArg(int i, Error* e);
  int MoreToDispatch();
  int ReadyToReceive();
  int DuplexWouldReceive(int himark);
  int SetWaitFlag(int flag);

  // Compression.
  void CompressSends(Error* e);
  void DecompressReceives(Error* e);
  void BeginCompressing(Error* e);

  // Flow control.
  void AckFlush();
  void ComputeHimarks(int peerSendBuffer, int peerRecvBuffer);

  // State.
  int ServerProtocol() const { return serverProtocol_; }
  void SetServerProtocol(int level) { serverProtocol_ = level; }
  void SetReleased() { released_ = 1; }
  int IsReleased() const { return released_; }
  int DispatchDepth() const { return dispatchDepth_; }
  Error* SendError() { return &sendError_; }
  Error* RecvError() { return &recvError_; }
  Error* HandlerError() { return &handlerError_; }
  const Error& LastHandlerError() const { return lastHandlerError_; }
  int Himark() const { return himark_; }
  int PeerHimark() const { return peerHimark_; }
  int Lowmark() const { return lowmark_; }
  int OutstandingBytes() const { return outstandingBytes_; }
  int OutstandingReverseCalls() const { return reverseOutstanding_; }

  // Usage counters.
  int64_t MessagesSent() const { return messagesSent_; }
  int64_t BytesSent() const { return bytesSent_; }
  int64_t MessagesReceived() const { return messagesReceived_; }
  int64_t BytesReceived() const { return bytesReceived_; }
  int SendMs() const { return sendMs_; }
  int RecvMs() const { return recvMs_; }
  // File totals: they start at 0 and nothing in the library adds to them.
  int FilesSent() const { return filesSent_; }
  int FilesReceived() const { return filesReceived_; }
  int64_t FileBytesSent() const { return fileBytesSent_; }
  int64_t FileBytesReceived() const { return fileBytesReceived_; }
  // Zeroes the message, byte, time and file counters.
  void ResetCounters();

  // Usage reports (rpcstats.cc): whether the counters exceed the
  // thresholds of a tracking level, their report text, and copies of them.
  bool UsageExceeds(int level);
  void FormatUsage(int level, StrBuf& out);
  void GetUsage(RpcUsageStats* stats);
  void GetUsageIfExceeds(int level, RpcUsageStats* stats);
  void AddUsageTo(RpcUsageStats* total);
  // The connection's protocol statistics text; 0 without a connection.
  int InfoText(StrBuf& out);
  // Whether the key of a TLS server is trusted (rpctrust.cc); plain
  // connections pass.
  void CheckServerTrust(Error* e, const StrPtr& trustPath);

 private:
  struct DispatchLimits {
    int floor;
    int limit;
    int announced;
  };

  static void OnInterrupt(void* self);
  const char* Prefix();
  void SendProtocol();
  bool SendFramed(RpcSendBuffer& msg);
  void ResendAsMessage();
  void SendFlush(RpcDispatchMode mode, const DispatchLimits& limits);
  bool ShouldReceive(RpcDispatchMode mode, const DispatchLimits& limits);
  void TraceDispatch(const char* arrows, RpcDispatchMode mode);
  void ReportHandlerError(RpcHandlerRegistry* registry);
  void Delay(const char* what);
  bool HasUnreadInput();

  int serverProtocol_ = 0;
  RpcService* service_;
  std::unique_ptr<RpcTransport> transport_;
  RpcSendBuffer sendBuffer_;
  // The dispatch loop's buffer; each nested loop installs its own.
  RpcRecvBuffer* recvBuffer_;
  std::unique_ptr<RpcRecvBuffer> baseRecvBuffer_;
  StrBufDict protocolVars_;

  int bytesSinceFlush_ = 0;
  int outstandingBytes_ = 0;
  int reverseSinceFlush_ = 0;
  int reverseOutstanding_ = 0;

  int dispatchDepth_ = 0;
  int released_ = 0;
  int receiveWithoutAsking_ = 0;
  int protocolSent_ = 0;

  Error sendError_;
  Error recvError_;
  Error handlerError_;
  Error lastHandlerError_;

  int lowmark_;
  int himark_;
  int peerHimark_;

  int64_t messagesSent_ = 0;
  int64_t bytesSent_ = 0;
  int64_t messagesReceived_ = 0;
  int64_t bytesReceived_ = 0;
  int sendMs_ = 0;
  int recvMs_ = 0;
  int filesSent_ = 0;
  int filesReceived_ = 0;
  int64_t fileBytesSent_ = 0;
  int64_t fileBytesReceived_ = 0;
  Stopwatch stopwatch_;

  KeepAlive* keepAlive_ = nullptr;

  // Interrupt handling: registered once; the socket the interrupt shuts
  // down (-1 when none). The callback touches nothing else, so the
  // buffers need no guard against it.
  bool interruptRegistered_ = false;
  std::atomic<int> interruptSocket_{-1};
};

// The built-in handlers.
void RpcHandleCompress1(Rpc* rpc, Error* e);
void RpcHandleCompress2(Rpc* rpc, Error* e);
void RpcHandleEcho(Rpc* rpc, Error* e);
void RpcHandleFlush1(Rpc* rpc, Error* e);
void RpcHandleFlush2(Rpc* rpc, Error* e);
void RpcHandleProtocol(Rpc* rpc, Error* e);
void RpcHandleRelease(Rpc* rpc, Error* e);

}  // namespace q9

#endif  // RPC_RPC_H
