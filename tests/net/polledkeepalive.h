// A KeepAlive for the tests of sliced waits: it goes on always, polled as
// often as it says.
#ifndef TESTS_NET_POLLEDKEEPALIVE_H
#define TESTS_NET_POLLEDKEEPALIVE_H

#include "net/keepalive.h"

namespace q9 {

class PolledKeepAlive : public KeepAlive {
 public:
  explicit PolledKeepAlive(int intervalMs) : intervalMs(intervalMs) {}
  int ShouldContinue() override { return 1; }
  int PollInterval() override { return intervalMs; }

 private:
  int intervalMs;
};

}  // namespace q9

#endif  // TESTS_NET_POLLEDKEEPALIVE_H
