// NetMemoryTransport: a connection to a peer whose whole side is known in
// advance, held in memory.  Receives read the peer's bytes until they run
// out, which is the end of the stream; sends append to an outbox, or are
// dropped without one.  Nothing waits and no descriptor is used, so a
// scripted peer costs no thread.
//
//   std::string sent;
//   NetMemoryTransport t(&sent, peerBytes);
//   int n = t.Receive(buffer, sizeof buffer, &e);  // 0 once all are read
#ifndef NET_NETMEMORYTRANSPORT_H
#define NET_NETMEMORYTRANSPORT_H

#include <string>

#include "net/nettransport.h"
#include "support/strbuf.h"

namespace q9 {

class NetMemoryTransport : public NetTransport {
 public:
  // The buffering announced to the peer in each direction.
  static const int kBufferSize = 65536;

  // outbox (not owned, may be null) collects what is sent; inbox is what
  // the peer sends.
  NetMemoryTransport(std::string* outbox, std::string inbox);
  NetMemoryTransport(const NetMemoryTransport&) = delete;
  NetMemoryTransport& operator=(const NetMemoryTransport&) = delete;

  // 1 until closed.
  int ShouldContinue() override { return closed_ ? 0 : 1; }
  int UsesSocket() override { return 0; }
  // "memory" for both ends.
  const StrPtr& LocalAddress(int) override { return address_; }
  const StrPtr& PeerAddress(int) override { return address_; }
  int IsServerSide() override { return 0; }
  // Appends to the outbox.
  void Send(const char* data, int length, Error* e) override;
  // Up to length bytes of the inbox; 0 once it is read or after Close.
  int Receive(char* buffer, int length, Error* e) override;
  void Close() override { closed_ = true; }
  void SetKeepAlive(KeepAlive*) override {}
  int SendBufferSize() override { return kBufferSize; }
  int RecvBufferSize() override { return kBufferSize; }

  // Bytes of the inbox not yet received.
  size_t Unread() const { return inbox_.size() - read_; }

 private:
  std::string* outbox_;
  std::string inbox_;
  size_t read_ = 0;
  bool closed_ = false;
  StrBuf address_;
};

}  // namespace q9

#endif  // NET_NETMEMORYTRANSPORT_H
