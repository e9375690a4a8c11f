// NetSslTransport: a TCP connection whose bytes pass through TLS.
//
// The transport is made without a TLS connection object; the first
// DoHandshake (explicit, or from the first SendOrReceive) creates it over
// the non-blocking socket and runs the handshake in slices that honour an
// overall time limit.  The client side then holds the server's
// certificate and chain in its credentials for the trust check.  The two
// TLS contexts (one for accepted connections, one for connections made)
// are process-wide, made on first use and never freed.
//
// A server-side connection whose client turns out not to speak TLS
// (CheckPeerProtocol) continues as plain TCP, so that the client reads the
// refusal in its own framing.
#ifndef NET_NETSSLTRANSPORT_H
#define NET_NETSSLTRANSPORT_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "net/fdbitset.h"
#include "net/netsslcredentials.h"
#include "net/nettcptransport.h"
#include "support/strbuf.h"

namespace q9 {

class PreciseTime;

class NetSslTransport : public NetTcpTransport {
 public:
  // Client side (serverSide 0); the cipher pointers are not used there.
  NetSslTransport(int fd, int serverSide, const StrBuf* cipherList,
                  const StrBuf* cipherSuites);
  // Server side: a copy of the endpoint's credentials, and the endpoint's
  // custom cipher list and TLS 1.3 suites (not owned; null for defaults).
  NetSslTransport(int fd, int serverSide,
                  const NetSslCredentials* endpointCredentials,
                  const StrBuf* cipherList, const StrBuf* cipherSuites);
  ~NetSslTransport() override;

  void CheckPeerProtocol(Error* e) override;
  void DoHandshake(Error* e) override;
  void Close() override;
  void SetKeepAlive(KeepAlive* keepAlive) override;
  void EncryptionInfo(StrBuf& out) override { out = encryptionText_; }
  void PeerFingerprint(StrBuf& out) override;
  NetSslCredentials* PeerCredentials() override { return &credentials_; }
  int SendOrReceive(NetIoRanges& io, Error* sendError,
                    Error* recvError) override;

  // The process-wide contexts, made when missing.
  void SslServerInit(Error* e);
  void SslClientInit(Error* e);
  // A new context for "Server" or "Client" (owned by the caller), or null.
  static SSL_CTX* InitContext(const char* side);
  // The protocol window of a side, as tens of the TLS version.
  static void VersionWindow(bool serverSide, int* min, int* max);
  // Loads a certificate-authority file or directory; 1 on success.
  static int LoadSystemCACerts(SSL_CTX* context, const StrPtr& path);
  bool SslHandshake(Error* e);
  // The handshake's overall limit and select slice, in milliseconds.
  void HandshakeLimits(int* limitMs, int* sliceMs);
  static void CheckLibraryVersion(Error* e);
  static void VersionText(StrBuf& out, unsigned long version);
  // Drains OpenSSL's error queue into e; true when something was added.
  static bool CollectCtxErrors(const char* side, Error* e);
  static void KeylogCallback(const SSL* ssl, const char* line);
  static int ElapsedMs(const PreciseTime& a, const PreciseTime& b);
  static const char* ErrorName(int code);

  int NotTls() const { return notTls_; }

 private:
  // State of one SendOrReceive call.
  struct IoState;
  enum class Next { kReturn, kSelect, kNewPass, kTryWrite };

  bool CreateSsl(Error* e);
  void ConfigureServerSsl();
  void ConfigureClientSsl();
  void FailHandshake(Error* e);
  bool AdoptServerCertificate(Error* e);
  void ReportHandshakeFailure(int code, int result, unsigned long queued,
                              int savedErrno, Error* e);
  void AddSideMessage(Error* e, const StrPtr& what, const StrPtr& reason);
  void AddProtocolMessage(Error* e, const StrPtr& detail);
  // Client side, during the handshake: keeps the first bytes the server
  // sent, to tell a TLS server that went away from one that is no TLS
  // server at all.
  static long NotePeerBytes(BIO* bio, int operation, const char* data,
                            size_t length, int argi, long argl, int result,
                            size_t* processed);
  bool PeerAnsweredInTls() const;
  const StrPtr& AddressText() const { return PortParser().Text(); }

  int SelectTimeout(const IoState& state) const;
  Next ReadOutcome(IoState& state, NetIoRanges& io, int result,
                   Error* sendError, Error* recvError);
  Next WriteOutcome(IoState& state, NetIoRanges& io, int result,
                    Error* sendError);
  // Selects until the socket may move what the state waits for; false
  // when the call must end (select failure, max wait, keep-alive stop).
  bool WaitForSocket(IoState& state, Error* sendError, Error* recvError);
  // After a write that went: writes on while OpenSSL takes more.
  void WriteMore(IoState& state, NetIoRanges& io, Error* sendError);
  void DrainOneByte();
  // One select() of the socket, retried when a signal interrupts it.
  int WaitRetrying(bool read, bool write, int timeoutMs);

  BIO* bio_ = nullptr;  // owned by ssl_
  SSL* ssl_ = nullptr;
  StrBuf encryptionText_;
  int notTls_ = 0;
  NetSslCredentials credentials_;
  const StrBuf* cipherList_ = nullptr;    // not owned
  const StrBuf* cipherSuites_ = nullptr;  // not owned
  KeepAlive* keepAlive_ = nullptr;        // not owned
  int lastRead_ = 0;
  uint8_t peerBytes_[2] = {0, 0};
  int peerBytesSeen_ = 0;
  FdSelector selector_;
};

}  // namespace q9

#endif  // NET_NETSSLTRANSPORT_H
