// NetTcpTransport: a connected TCP socket, non-blocking underneath, with
// the duplex select() wait SendOrReceive that honours a maximum wait and
// the KeepAlive handed to it, and a graceful close.
#ifndef NET_NETTCPTRANSPORT_H
#define NET_NETTCPTRANSPORT_H

#include "net/fdbitset.h"
#include "net/netportparser.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

namespace q9 {

class NetTcpTransport : public NetTransport {
 public:
  // Takes ownership of the connected descriptor.
  NetTcpTransport(int fd, int serverSide);
  NetTcpTransport(const NetTcpTransport&) = delete;
  NetTcpTransport& operator=(const NetTcpTransport&) = delete;
  ~NetTcpTransport() override;

  void SetPortParser(const NetPortParser& parsed) { portParser_ = parsed; }
  const NetPortParser& PortParser() const { return portParser_; }

  // 1 while the peer is connected (nothing to read, or bytes waiting),
  // 0 once it has closed.
  int ShouldContinue() override;
  void CheckPeerProtocol(Error* e) override;
  void SetMaxWait(int ms) override { maxWaitMs_ = ms; }
  int UsesSocket() override { return 1; }
  const StrPtr& LocalAddress(int flags) override;
  const StrPtr& PeerAddress(int flags) override;
  int LocalPort() override;
  int IsLocalIPv6() override;
  int IsServerSide() override { return isServer_; }
  void Send(const char* data, int length, Error* e) override;
  int Receive(char* buffer, int length, Error* e) override;
  void Close() override;
  void SetKeepAlive(KeepAlive* keepAlive) override { keepAlive_ = keepAlive; }
  int SendBufferSize() override;
  int RecvBufferSize() override;
  void HalfClose(Error*, Error*) override { Shutdown(); }
  int SendOrReceive(NetIoRanges& io, Error* sendError,
                    Error* recvError) override;
  int ShouldReceive() override;
  int InfoText(StrBuf* out) override;
  int SocketFd() override { return fd_; }
  int Peek(int fd, char* buffer, int length) override;

  // The stored max wait, else net.maxwait seconds (read on first use).
  int MaxWaitMs();
  // 1 for a TLS record start, 2 for other bytes, 0 for fewer than 3.
  int PeekTlsSignature(int fd);
  // Shuts the sending direction down once (client side only).
  void Shutdown();
  void ShutdownAndClose();
  bool FormatTcpInfo(StrBuf& out);

  static void ApplyKeepAliveOptions(int fd, bool serverSide);
  static void SetSockBlocking(int fd, int blocking);
  static bool IsRetryableErrno(int error);

 protected:
  // "-> " on the server side, "<- " on the client side.
  const char* Side() const { return isServer_ ? "->" : "<-"; }
  // Bytes waiting to be read, -1 when that cannot be told.
  int BytesReadable() const;

 private:
  enum StepResult { kStepEnd, kStepGoOn, kStepWait };
  StepResult WriteStep(NetIoRanges& io, Error* sendError, bool readable,
                       bool autotune, bool& progress);
  StepResult ReadStep(NetIoRanges& io, Error* recvError, bool writeFollows,
                      bool& progress);
  bool Interrupted(Error* recvError);
  void DrainBeforeClose();

  int fd_;
  KeepAlive* keepAlive_ = nullptr;  // not owned
  int lastRead_ = 0;
  FdSelector selector_;
  bool isServer_;
  bool shutdownCalled_ = false;
  StrBuf localAddr_;
  StrBuf peerAddr_;
  NetPortParser portParser_;
  int maxWaitMs_ = -1;
};

}  // namespace q9

#endif  // NET_NETTCPTRANSPORT_H
