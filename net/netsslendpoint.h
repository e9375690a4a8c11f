// NetSslEndPoint: a TCP endpoint whose connections speak TLS.
//
// It resolves, listens, accepts and connects as the TCP endpoint does and
// wraps every connection in a NetSslTransport.  Listening first reads the
// server credentials from the TLS directory; the handshake itself runs
// later, on the transport's first use.
#ifndef NET_NETSSLENDPOINT_H
#define NET_NETSSLENDPOINT_H

#include <memory>

#include "net/netsslcredentials.h"
#include "net/nettcpendpoint.h"
#include "support/strbuf.h"

namespace q9 {

class NetSslEndPoint : public NetTcpEndPoint {
 public:
  explicit NetSslEndPoint(Error* e) : NetTcpEndPoint(e) {}
  ~NetSslEndPoint() override = default;

  void CertExpiration(StrBuf& out) override;
  void KeyFingerprint(StrBuf& out) override;
  void UseCipherList(const char* list) override { cipherList_.Set(list); }
  void UseCipherSuites(const char* suites) override {
    cipherSuites_.Set(suites);
  }
  void Listen(Error* e) override;
  void TryListen(Error* e) override;
  NetTransport* Connect(Error* e) override;
  NetTransport* Accept(KeepAlive* keepAlive, Error* e) override;
  int UsesTls() override { return 1; }
  void ConfigureSocket(int fd, int purpose, Error* e) override;

  // The server credentials, null before the first Listen.
  const NetSslCredentials* Credentials() const { return credentials_.get(); }

 private:
  std::unique_ptr<NetSslCredentials> credentials_;
  StrBuf cipherList_;
  StrBuf cipherSuites_;
};

}  // namespace q9

#endif  // NET_NETSSLENDPOINT_H
