// NetEndPoint: one configured server address that can listen and accept
// or connect, yielding NetTransports.  MakeNetEndPoint picks the class
// from the address's transport prefix.
#ifndef NET_NETENDPOINT_H
#define NET_NETENDPOINT_H

#include <memory>

#include "net/netportparser.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class KeepAlive;
class NetTransport;

class NetEndPoint {
 public:
  NetEndPoint() = default;
  NetEndPoint(const NetEndPoint&) = delete;
  NetEndPoint& operator=(const NetEndPoint&) = delete;

  // Expiry text of the endpoint's own TLS certificate.
  virtual void CertExpiration(StrBuf& out) { out.Clear(); }
  virtual ~NetEndPoint() = default;
  // Address text of the listening socket.
  virtual const StrPtr& BoundAddress(int flags) = 0;
  // The host part of the configured address.
  virtual const StrPtr& HostText() = 0;
  // The host for messages.
  virtual StrBuf DisplayHost() { return StrBuf(HostText()); }
  virtual void KeyFingerprint(StrBuf& out) { out.Clear(); }
  virtual void UseCipherList(const char*) {}
  virtual void UseCipherSuites(const char*) {}
  virtual int IsServerSide() { return isServer_; }
  virtual void Listen(Error* e) = 0;
  // Listens and stops again, to test the address.
  virtual void TryListen(Error* e) = 0;
  // 0 when the address names this endpoint's own host and port.
  virtual int IsOtherPort(const StrPtr& address) = 0;
  virtual void StopListening() = 0;
  // A new transport (the caller deletes it) or null with the error set.
  virtual NetTransport* Connect(Error* e) = 0;
  virtual NetTransport* Accept(KeepAlive* keepAlive, Error* e) = 0;
  virtual int IsStdio() = 0;
  virtual int UsesTls() { return 0; }
  virtual int ListeningDescriptor() = 0;

  void SetPortParser(const NetPortParser& parsed) { address_ = parsed; }
  const NetPortParser& GetPortParser() const { return address_; }

 protected:
  NetPortParser address_;
  bool isServer_ = false;
};

// A new endpoint for the address; never null. Start-up failures of the
// endpoint are set in e.
std::unique_ptr<NetEndPoint> MakeNetEndPoint(const StrPtr& address, Error* e);

// The platform's network start-up and shut-down; nothing to do on this
// platform, so NetStartup returns 0.
int NetStartup();
void NetCleanup();

}  // namespace q9

#endif  // NET_NETENDPOINT_H
