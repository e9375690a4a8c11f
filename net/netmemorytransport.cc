/*
 * Sends append to the outbox when one is given. Receives copy from the read position onward and
 * advance it, so each byte is delivered once and 0 marks the end.
 */
#include "net/netmemorytransport.h"

#include <algorithm>
#include <utility>

namespace q9 {

NetMemoryTransport::NetMemoryTransport(std::string* outbox, std::string inbox)
    : outbox_(outbox), inbox_(std::move(inbox)), address_("memory") {}

void NetMemoryTransport::Send(const char* data, int length, Error*) {
  if (outbox_) outbox_->append(data, length);
}

int NetMemoryTransport::Receive(char* buffer, int length, Error*) {
  if (closed_ || length <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(length), Unread());
  inbox_.copy(buffer, n, read_);
  read_ += n;
  return static_cast<int>(n);
}

}  // namespace q9
