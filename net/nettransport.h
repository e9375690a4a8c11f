// The connection interfaces: NetIoRanges, the send and receive ranges of
// one duplex step, and NetTransport, a connected byte stream (TCP, TLS, a
// command's pipes, or a NetBuffer over one of them). As a KeepAlive
// (net/keepalive.h) a transport answers whether its peer is still there.
#ifndef NET_NETTRANSPORT_H
#define NET_NETTRANSPORT_H

#include "net/keepalive.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class NetSslCredentials;

// Bytes from sendPtr to sendEnd are to be sent; received bytes go from
// recvPtr up to recvEnd.  Moving bytes advances sendPtr or recvPtr.
struct NetIoRanges {
  char* sendPtr = nullptr;
  char* sendEnd = nullptr;
  char* recvPtr = nullptr;
  char* recvEnd = nullptr;

  int SendPending() const { return static_cast<int>(sendEnd - sendPtr); }
  int RecvRoom() const { return static_cast<int>(recvEnd - recvPtr); }
};

class NetTransport : public KeepAlive {
 public:
  ~NetTransport() override = default;

  // Checks that a freshly accepted peer speaks the expected protocol.
  virtual void CheckPeerProtocol(Error*) {}
  // Limit in milliseconds of one blocking send or receive.
  virtual void SetMaxWait(int) {}
  virtual void DoHandshake(Error*) {}
  virtual int UsesSocket() = 0;
  // Address texts; flags are NetAddressFlags (net/netsockaddr.h).
  virtual const StrPtr& LocalAddress(int flags) = 0;
  virtual const StrPtr& PeerAddress(int flags) = 0;
  virtual int LocalPort() { return -1; }
  virtual int IsLocalIPv6() { return 0; }
  virtual int IsServerSide() = 0;
  // Sends every byte or sets the error.
  virtual void Send(const char* data, int length, Error* e) = 0;
  // Bytes read, 0 at end of stream, -1 on failure.
  virtual int Receive(char* buffer, int length, Error* e) = 0;
  virtual void Close() = 0;
  // The keep-alive this transport's waits consult (not owned).
  virtual void SetKeepAlive(KeepAlive* keepAlive) = 0;
  // Usable buffering of the connection, announced to the peer.
  virtual int SendBufferSize() = 0;
  virtual int RecvBufferSize() = 0;
  // Stops sending.
  virtual void HalfClose(Error*, Error*) {}
  virtual void EncryptionInfo(StrBuf& out) { out.Clear(); }
  virtual void PeerFingerprint(StrBuf& out) { out.Clear(); }
  virtual NetSslCredentials* PeerCredentials() { return nullptr; }
  // One duplex step: nonzero when bytes moved, 0 when nothing could move
  // or a failure was set.  The base sends everything pending, else
  // receives once.
  virtual int SendOrReceive(NetIoRanges& io, Error* sendError,
                            Error* recvError);
  // Whether a duplex wait should block in a receive now.
  virtual int ShouldReceive() { return 1; }
  // Protocol statistics as text; 0 when there are none.
  virtual int InfoText(StrBuf*) { return 0; }
  virtual int SocketFd() { return -1; }
  // Bytes readable without consuming them, -1 when unsupported.
  virtual int Peek(int fd, char* buffer, int length);
};

}  // namespace q9

#endif  // NET_NETTRANSPORT_H
