#include "net/netendpoint.h"

#include "net/netsslendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"

namespace q9 {

NetEndPoint *MakeNetEndPoint(const StrPtr &address, Error *e) {
  NetPortParser parsed(address);
  NetEndPoint *endPoint;
  if (parsed.IsSslPrefix())
    endPoint = new NetSslEndPoint(e);
  else if (parsed.IsJshPrefix() || parsed.IsRshPrefix())
    endPoint = new NetStdioEndPoint(parsed.IsJshPrefix(), e);
  else
    endPoint = new NetTcpEndPoint(e);
  endPoint->SetPortParser(parsed);
  return endPoint;
}

int NetStartup() { return 0; }

void NetCleanup() {}

}  // namespace q9
