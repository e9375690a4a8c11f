/*
 * Endpoint for command addresses. Connect starts the command through a CommandRunner and wraps its
 * descriptors in a NetStdioTransport. Listen and Accept make this process's own descriptors 0 and
 * 1 the server side. The endpoint keeps the runner, so the started command lives on after the
 * Connect call.
 */
#include "net/netstdioendpoint.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "net/netsockaddr.h"
#include "net/netstdiotransport.h"
#include "net/nettunable.h"
#include "support/commandrunner.h"
#include "support/error.h"

namespace q9 {

// A jsh flag of false selects rsh mode; a network startup failure is reported through e with its
// code.
NetStdioEndPoint::NetStdioEndPoint(bool jsh, Error* e) : rshMode_(!jsh) {
  int failure = NetStartup();
  if (failure) {
    errno = failure;
    e->SetSystemError("Network initialization failure",
                      StrDecimal(failure).Text());
  }
}

// The runner's destructor waits for the command to end.
NetStdioEndPoint::~NetStdioEndPoint() { NetCleanup(); }

const StrPtr& NetStdioEndPoint::BoundAddress(int flags) {
  if (fd_ < 0)
    boundAddr_.Set("unknown");
  else
    NetSockNameText(fd_, flags, boundAddr_);
  return boundAddr_;
}

int NetStdioEndPoint::CommandPid() const {
  return runner_ ? runner_->Pid() : 0;
}

void NetStdioEndPoint::Listen(Error* e) {
  isServer_ = true;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  if (rshMode_ && dup2(2, 1) < 0) e->SetSystemError("dup2", "stdout");
}

NetTransport* NetStdioEndPoint::Connect(Error* e) {
  const StrPtr& command = address_.Host();
  if (NetTraceOn(1))
    DebugSwitches::Print("NetStdioEndPoint: cmd='%s'\n", command.Text());
  // As for TCP connects: a command that has gone makes a write fail
  // rather than end the process.
  signal(SIGPIPE, SIG_IGN);
  CommandText text;
  text.AppendSplit(command);
  int flags = CommandRunner::KeepStderr;
  if (rshMode_) flags |= CommandRunner::SocketPair;
  int fd[2] = {-1, -1};
  // Replacing the runner releases the runner of any earlier Connect.
  runner_.reset(new CommandRunner);
  runner_->Start(text, flags, fd, e);
  if (e->Failed()) return nullptr;
  return new NetStdioTransport(fd[0], fd[1], 0);
}

NetTransport* NetStdioEndPoint::Accept(KeepAlive*, Error*) {
  // In rsh mode both directions use descriptor 0; the final 1 marks the server side.
  return new NetStdioTransport(0, rshMode_ ? 0 : 1, 1);
}

}  // namespace q9
