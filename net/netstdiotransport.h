// NetStdioTransport: a connection over a read and a write descriptor: the
// socket pair or pipes of a started command, or this program's own
// standard input and output.  Both descriptors are owned and closed once
// (the same descriptor used both ways is closed once).
#ifndef NET_NETSTDIOTRANSPORT_H
#define NET_NETSTDIOTRANSPORT_H

#include "net/fdbitset.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

namespace q9 {

class NetStdioTransport : public NetTransport {
 public:
  // The buffering announced to the peer in each direction.
  static const int kBufferSize = 2048;

  NetStdioTransport(int readFd, int writeFd, int serverSide);
  NetStdioTransport(const NetStdioTransport&) = delete;
  NetStdioTransport& operator=(const NetStdioTransport&) = delete;
  ~NetStdioTransport() override;

  // 1 while the peer is there (nothing to read, or bytes waiting), 0 once
  // it has closed its end.
  int ShouldContinue() override;
  int UsesSocket() override { return 0; }
  // The read descriptor's address: "unknown" for pipes.
  const StrPtr& LocalAddress(int flags) override;
  const StrPtr& PeerAddress(int flags) override;
  int IsServerSide() override { return serverSide_; }
  // Writes every byte, retrying short writes and interruptions.
  void Send(const char* data, int length, Error* e) override;
  // With a keep-alive, waits in its poll interval until readable (0 with
  // the error set when it says stop); then one read.
  int Receive(char* buffer, int length, Error* e) override;
  void Close() override;
  void SetKeepAlive(KeepAlive* keepAlive) override { keepAlive_ = keepAlive; }
  int SendBufferSize() override { return kBufferSize; }
  int RecvBufferSize() override { return kBufferSize; }

  int ReadDescriptor() const { return readFd_; }
  int WriteDescriptor() const { return writeFd_; }

 private:
  // False when the wait ended in a failure or the keep-alive said stop.
  bool AwaitReadable(Error* e);

  int serverSide_;
  int readFd_;
  int writeFd_;
  KeepAlive* keepAlive_ = nullptr;  // not owned
  StrBuf localAddr_;
  StrBuf peerAddr_;
  FdSelector selector_;
};

}  // namespace q9

#endif  // NET_NETSTDIOTRANSPORT_H
