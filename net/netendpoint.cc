/*
 * Builds the endpoint class that suits an address's transport prefix and provides the platform
 * start-up hooks, which do nothing here.
 */
#include "net/netendpoint.h"

#include "net/netsslendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"

namespace q9 {

std::unique_ptr<NetEndPoint> MakeNetEndPoint(const StrPtr& address, Error* e) {
  NetPortParser parsed(address);
  std::unique_ptr<NetEndPoint> endPoint;
  // An ssl prefix wins; jsh and rsh share the stdio class, which is told which of the two it is;
  // anything else is TCP.
  if (parsed.IsSslPrefix())
    endPoint = std::make_unique<NetSslEndPoint>(e);
  else if (parsed.IsJshPrefix() || parsed.IsRshPrefix())
    endPoint = std::make_unique<NetStdioEndPoint>(parsed.IsJshPrefix(), e);
  else
    endPoint = std::make_unique<NetTcpEndPoint>(e);
  endPoint->SetPortParser(parsed);
  return endPoint;
}

int NetStartup() { return 0; }

void NetCleanup() {}

}  // namespace q9
