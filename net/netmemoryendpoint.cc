/*
 * Hands out a fresh NetMemoryTransport on each Connect or Accept, each starting at the same peer
 * bytes and sharing one outbox; the caller owns what is returned.
 */
#include "net/netmemoryendpoint.h"

#include <utility>

#include "net/netmemorytransport.h"

namespace q9 {

NetMemoryEndPoint::NetMemoryEndPoint(std::string* outbox, std::string peerBytes)
    : outbox_(outbox), peerBytes_(std::move(peerBytes)), name_("memory") {}

NetTransport* NetMemoryEndPoint::Connect(Error*) {
  return new NetMemoryTransport(outbox_, peerBytes_);
}

NetTransport* NetMemoryEndPoint::Accept(KeepAlive*, Error* e) {
  return Connect(e);
}

}  // namespace q9
