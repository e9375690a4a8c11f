// NetTcpEndPoint: a TCP server address that resolves, opens, binds and
// listens or connects, and accepts connections in slices that consult a
// KeepAlive.
#ifndef NET_NETTCPENDPOINT_H
#define NET_NETTCPENDPOINT_H

#include <netdb.h>

#include "net/netendpoint.h"
#include "support/strbuf.h"

namespace q9 {

class NetAddrLookup;

class NetTcpEndPoint : public NetEndPoint {
 public:
  // Purposes of a new socket.
  enum Purpose { kListen = 0, kTrialBind = 1, kConnect = 2 };

  explicit NetTcpEndPoint(Error* e);
  ~NetTcpEndPoint() override;

  const StrPtr& BoundAddress(int flags) override;
  const StrPtr& HostText() override;
  // The host, bracketed when it is a bare IPv6 literal.
  StrBuf DisplayHost() override;
  void Listen(Error* e) override;
  void TryListen(Error* e) override;
  int IsOtherPort(const StrPtr& address) override;
  void StopListening() override;
  NetTransport* Connect(Error* e) override;
  NetTransport* Accept(KeepAlive* keepAlive, Error* e) override;
  int IsStdio() override { return 0; }
  int ListeningDescriptor() override { return listenFd_; }

  // A hook run on every new socket; nothing for plain TCP.
  virtual void ConfigureSocket(int fd, int purpose, Error* e);

  // Whether the address's host resolves to a loopback address.
  bool IsLocalHost(const StrPtr& address, int purpose);
  // A Unix-domain stream socket connected to the path, or -1.
  static int ConnectUnix(const StrPtr& path, Error* e);
  // The first entry of the family (any for 0); with fallback and family 0
  // the first entry of another family than the first entry's.
  static const addrinfo* PickAddress(const addrinfo* list, int family,
                                     bool fallback);

 protected:
  int ResolveAndOpen(int purpose, Error* e);
  bool GetAddrInfo(int purpose, const NetPortParser& parsed,
                   NetAddrLookup& lookup, Error* e);
  // One resolve with these flags, traced with the retry tag; a retry
  // clears the error of the attempt before.
  bool ResolveWith(NetAddrLookup& lookup, int flags, const char* retry,
                   Error* e);
  int OpenSocket(int purpose, const addrinfo* list, int family, bool fallback,
                 Error* e);
  void PrepareSocket(int fd, int family, int purpose, Error* e);
  // "-> " when listening, "<- " otherwise.
  const char* Side() const { return isServer_ ? "->" : "<-"; }
  // The address text after the transport prefix.
  const StrPtr& AddressText() const { return address_.Address(); }

 private:
  int listenFd_ = -1;
  StrBuf boundAddr_;
  StrBuf hostText_;
};

}  // namespace q9

#endif  // NET_NETTCPENDPOINT_H
