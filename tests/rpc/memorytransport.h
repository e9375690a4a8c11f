// A NetTransport over two strings: what is sent collects in an outbox,
// and receives read from an inbox until it runs out (end of stream).
#ifndef TESTS_RPC_MEMORYTRANSPORT_H
#define TESTS_RPC_MEMORYTRANSPORT_H

#include <algorithm>
#include <string>

#include "net/nettransport.h"

using namespace q9;

class MemoryTransport : public NetTransport {
 public:
  MemoryTransport(std::string* outbox, const std::string& inbox)
      : outbox_(outbox), inbox_(inbox) {}

  int ShouldContinue() override { return 1; }
  int UsesSocket() override { return 0; }
  const StrPtr& LocalAddress(int) override { return empty_; }
  const StrPtr& PeerAddress(int) override { return empty_; }
  int IsServerSide() override { return 0; }
  void Send(const char* data, int length, Error*) override {
    outbox_->append(data, length);
  }
  int Receive(char* buffer, int length, Error*) override {
    int n = std::min<int>(length, static_cast<int>(inbox_.size() - read_));
    inbox_.copy(buffer, n, read_);
    read_ += n;
    return n;
  }
  void Close() override {}
  void SetKeepAlive(KeepAlive*) override {}
  int SendBufferSize() override { return 1000; }
  int RecvBufferSize() override { return 2000; }

  // Bytes of the inbox not yet received.
  size_t Unread() const { return inbox_.size() - read_; }

 private:
  std::string* outbox_;
  std::string inbox_;
  size_t read_ = 0;
  StrPtr empty_;
};

#endif  // TESTS_RPC_MEMORYTRANSPORT_H
