/*
 * Wraps one getaddrinfo() query: Reset sets the host, the service and the stream hints, and
 * Resolve runs the query and keeps the owned result list until Free or the next Reset.
 */
#include "net/netaddrlookup.h"

#include <cstring>

#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

void NetAddrLookup::Reset(const StrPtr& host, const StrPtr& service) {
  Free();
  code_ = 0;
  std::memset(&hints_, 0, sizeof hints_);
  hints_.ai_socktype = SOCK_STREAM;
  host_ = host;
  service_ = service;
}

void NetAddrLookup::Free() {
  if (result_) freeaddrinfo(result_);
  result_ = nullptr;
}

bool NetAddrLookup::Resolve(Error* e) {
  Free();
  // The views need not be NUL-terminated.
  StrBuf host(host_), service(service_);
  // An empty text goes in as null, so the resolver treats it as absent.
  code_ = getaddrinfo(host.IsEmpty() ? nullptr : host.Text(),
                      service.IsEmpty() ? nullptr : service.Text(), &hints_,
                      &result_);
  if (code_ == 0) return true;
  result_ = nullptr;
  e->Set(MsgNet::NetErrorText) << gai_strerror(code_);
  return false;
}

}  // namespace q9
