#include "net/netendpoint.h"

#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"

namespace {

// Raised for prefixes whose endpoint classes this build does not carry
// yet (TLS); severity failed, no subsystem or subcode.
const MessageId kTransportUnavailable = {
    MessageCode(E_FAILED, 1, 38, 0, 0),
    "Transport '%prefix%' is not available in this build."};

}  // namespace

NetEndPoint *MakeNetEndPoint(const StrPtr &address, Error *e) {
  NetPortParser parsed(address);
  if (parsed.IsSslPrefix()) {
    e->Set(kTransportUnavailable) << parsed.Prefix();
    return nullptr;
  }
  NetEndPoint *endPoint;
  if (parsed.IsJshPrefix() || parsed.IsRshPrefix())
    endPoint = new NetStdioEndPoint(parsed.IsJshPrefix(), e);
  else
    endPoint = new NetTcpEndPoint(e);
  endPoint->SetPortParser(parsed);
  return endPoint;
}

int NetStartup() { return 0; }

void NetCleanup() {}
