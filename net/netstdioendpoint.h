// NetStdioEndPoint: an "rsh:" or "jsh:" address, which names a command
// rather than a server.  Connecting starts the command (without a shell)
// and talks over its standard input and output: one socket pair for
// "rsh", two pipes for "jsh".  Accepting takes this program's own
// standard input and output as the connection, for a program that was
// itself started that way.
//
//   NetStdioEndPoint pipe(false, &e);      // "rsh"
//   pipe.SetPortParser(NetPortParser(StrPtr("rsh:server --stdio")));
//   std::unique_ptr<NetTransport> t(pipe.Connect(&e));
//
// Delete the transport before the endpoint: the endpoint's destructor
// waits for the command, which ends once its input is closed.
#ifndef NET_NETSTDIOENDPOINT_H
#define NET_NETSTDIOENDPOINT_H

#include <memory>

#include "net/netendpoint.h"
#include "support/strbuf.h"

namespace q9 {

class CommandRunner;

class NetStdioEndPoint : public NetEndPoint {
 public:
  NetStdioEndPoint(bool jsh, Error* e);
  ~NetStdioEndPoint() override;

  const StrPtr& BoundAddress(int flags) override;
  const StrPtr& HostText() override { return EmptyStrPtr; }
  // Marks the server side and ignores SIGPIPE and SIGINT; in rsh mode
  // standard output becomes a copy of standard error, so the connection
  // runs over descriptor 0 alone.
  void Listen(Error* e) override;
  void TryListen(Error*) override {}
  int IsOtherPort(const StrPtr&) override { return 0; }
  void StopListening() override {}
  // Starts the command named by the address; null with the error set
  // when it cannot be started.
  NetTransport* Connect(Error* e) override;
  // A server-side transport over descriptor 0 (rsh) or 0 and 1 (jsh).
  NetTransport* Accept(KeepAlive* keepAlive, Error* e) override;
  int IsStdio() override { return 1; }
  int ListeningDescriptor() override { return -1; }

  bool IsRshMode() const { return rshMode_; }
  // The started command's process id; 0 before Connect.
  int CommandPid() const;

 private:
  int fd_ = -1;  // never opened
  bool rshMode_;
  StrBuf boundAddr_;
  std::unique_ptr<CommandRunner> runner_;
};

}  // namespace q9

#endif  // NET_NETSTDIOENDPOINT_H
