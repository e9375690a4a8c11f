// NetAddrLookup: one getaddrinfo() query with its hints and its result
// list, which it owns.
#ifndef NET_NETADDRLOOKUP_H
#define NET_NETADDRLOOKUP_H

#include <netdb.h>

#include "support/strbuf.h"

namespace q9 {

class Error;

class NetAddrLookup {
 public:
  NetAddrLookup() { Reset(StrPtr(), StrPtr()); }
  NetAddrLookup(const NetAddrLookup&) = delete;
  NetAddrLookup& operator=(const NetAddrLookup&) = delete;
  ~NetAddrLookup() { Free(); }

  // Forgets the result; hints cleared except the socket type (stream).
  // The texts are kept as views: an empty one is passed as absent.
  void Reset(const StrPtr& host, const StrPtr& service);
  void Free();

  int Family() const { return hints_.ai_family; }
  void SetFamily(int family) { hints_.ai_family = family; }
  int Flags() const { return hints_.ai_flags; }
  void SetFlags(int flags) { hints_.ai_flags = flags; }
  bool IsDatagram() const { return hints_.ai_socktype != SOCK_STREAM; }
  void SetDatagram(bool datagram) {
    hints_.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
  }

  const StrPtr& Host() const { return host_; }
  const StrPtr& Service() const { return service_; }

  // Runs the query; on failure sets "%errortext%" with the resolver's
  // text and returns false.
  bool Resolve(Error* e);
  int Code() const { return code_; }
  const addrinfo* Result() const { return result_; }

 private:
  addrinfo* result_ = nullptr;  // owned
  addrinfo hints_;
  StrPtr host_;
  StrPtr service_;
  int code_ = 0;
};

}  // namespace q9

#endif  // NET_NETADDRLOOKUP_H
