/*
 * Moves bytes over a plain read descriptor and write descriptor with blocking read and write
 * calls. A keep-alive set through SetKeepAlive makes Receive first wait in select slices, so that
 * it can give up. Close, which the destructor also runs, closes each descriptor at most once.
 */
#include "net/netstdiotransport.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "net/netsockaddr.h"
#include "net/nettunable.h"
#include "net/waitslice.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

const char kSubject[] = "socket stdio";

// Setting the descriptor to -1 makes a second Close do nothing, such as the destructor's after an
// explicit one.
void CloseOnce(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

NetStdioTransport::NetStdioTransport(int readFd, int writeFd, int serverSide)
    : serverSide_(serverSide),
      readFd_(readFd),
      writeFd_(writeFd),
      selector_(readFd) {}

NetStdioTransport::~NetStdioTransport() { Close(); }

int NetStdioTransport::ShouldContinue() { return FdPeerStillOpen(readFd_); }

const StrPtr& NetStdioTransport::LocalAddress(int flags) {
  if (readFd_ < 0)
    localAddr_.Set("unknown");
  else
    NetSockNameText(readFd_, flags, localAddr_);
  return localAddr_;
}

const StrPtr& NetStdioTransport::PeerAddress(int flags) {
  if (readFd_ < 0)
    peerAddr_.Set("unknown");
  else
    NetPeerNameText(readFd_, flags, peerAddr_);
  return peerAddr_;
}

void NetStdioTransport::Send(const char* data, int length, Error* e) {
  if (NetTraceOn(4))
    DebugSwitches::Print("NetStdioTransport send %d bytes\n", length);
  while (length > 0) {
    ssize_t n = write(writeFd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves nothing gets EIO, so the system error still names a cause.
      if (n == 0) errno = EIO;
      e->SetSystemError("write", kSubject);
      e->Set(MsgNet::SendFailed);
      return;
    }
    data += n;
    length -= static_cast<int>(n);
  }
}

bool NetStdioTransport::AwaitReadable(Error* e) {
  int interval = WaitSliceMs(keepAlive_, 0);
  for (;;) {
    int ready = selector_.Wait(true, false, interval);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      e->SetSystemError("select", kSubject);
      return false;
    }
    // The keep-alive is asked after every wait, timed out or not, so a stop is seen within one
    // interval.
    if (!keepAlive_->ShouldContinue()) {
      e->Set(MsgNet::RecvInterrupted);
      return false;
    }
    if (ready > 0) return true;
  }
}

int NetStdioTransport::Receive(char* buffer, int length, Error* e) {
  // Without a keep-alive, or once closed, it goes straight to a blocking read; a read of 0 means
  // end of stream, with no error set.
  if (keepAlive_ && readFd_ >= 0 && !AwaitReadable(e)) return 0;
  ssize_t n;
  do {
    n = read(readFd_, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    e->SetSystemError("read", kSubject);
    e->Set(MsgNet::RecvFailed);
    return -1;
  }
  if (NetTraceOn(4))
    DebugSwitches::Print("NetStdioTransport recv %d bytes\n",
                         static_cast<int>(n));
  return static_cast<int>(n);
}

void NetStdioTransport::Close() {
  if (writeFd_ == readFd_) writeFd_ = -1;
  CloseOnce(readFd_);
  CloseOnce(writeFd_);
}

}  // namespace q9
