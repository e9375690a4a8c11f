// NetMemoryEndPoint: an endpoint whose connections are NetMemoryTransports
// over one scripted peer: every connection receives the same peer bytes,
// and what is sent collects in one outbox.  For running the client and
// the Rpc against an in-process peer without sockets (tests, fuzzing);
// install it with RpcService::KeepEndPoint.
//
//   std::string sent;
//   auto endPoint = std::make_unique<NetMemoryEndPoint>(&sent, peerBytes);
//   std::unique_ptr<NetTransport> t(endPoint->Connect(&e));
#ifndef NET_NETMEMORYENDPOINT_H
#define NET_NETMEMORYENDPOINT_H

#include <string>

#include "net/netendpoint.h"
#include "support/strbuf.h"

namespace q9 {

class NetMemoryEndPoint : public NetEndPoint {
 public:
  // outbox (not owned, may be null) collects what every connection sends.
  NetMemoryEndPoint(std::string* outbox, std::string peerBytes);

  // "memory".
  const StrPtr& BoundAddress(int) override { return name_; }
  // The host of the configured address.
  const StrPtr& HostText() override { return address_.Host(); }
  void Listen(Error*) override { isServer_ = true; }
  void TryListen(Error*) override {}
  // No address names this endpoint.
  int IsOtherPort(const StrPtr&) override { return 1; }
  void StopListening() override {}
  // A new connection over the peer bytes; never fails.
  NetTransport* Connect(Error* e) override;
  NetTransport* Accept(KeepAlive* keepAlive, Error* e) override;
  int IsStdio() override { return 0; }
  int ListeningDescriptor() override { return -1; }

 private:
  std::string* outbox_;
  std::string peerBytes_;
  StrBuf name_;
};

}  // namespace q9

#endif  // NET_NETMEMORYENDPOINT_H
