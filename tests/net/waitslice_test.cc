// The slice and the limit every sliced wait takes: the TCP and TLS
// transports' and the alt-sync agent's.
#include "net/waitslice.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "support/configurables.h"
#include "tests/net/polledkeepalive.h"

using namespace q9;

namespace {

// A slice is the KeepAlive's poll interval, else 500 ms, cut to the limit
// where shorter, so that the limit is kept however seldom the KeepAlive
// would be asked; a wait with neither a KeepAlive nor a limit has no end.
TEST(WaitSliceTest, ASliceIsThePollIntervalOrTheLimitWhereShorter) {
  struct Case {
    int pollMs;  // 0: no KeepAlive; -1: one without an interval
    int64_t limitMs;
    int sliceMs;
    int timeoutMs;  // WaitTimeoutMs
  } cases[] = {
      {0, 0, 500, -1},
      {0, 2000, 500, 500},
      {0, 500, 500, 500},
      {0, 200, 200, 200},
      {-1, 0, 500, 500},
      {-1, 1000, 500, 500},
      {20, 0, 20, 20},
      {20, 2000, 20, 20},
      {10000, 0, 10000, 10000},
      {10000, 2000, 2000, 2000},
      {60000, 300, 300, 300},
      {10000, 4294968000, 10000, 10000},
      {10000, 2147483647000, 10000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pollMs) + " ms poll, " +
                 std::to_string(c.limitMs) + " ms limit");
    PolledKeepAlive keepAlive(c.pollMs < 0 ? 0 : c.pollMs);
    KeepAlive* asked = c.pollMs ? &keepAlive : nullptr;
    EXPECT_EQ(c.sliceMs, WaitSliceMs(asked, c.limitMs));
    EXPECT_EQ(c.timeoutMs, WaitTimeoutMs(asked, c.limitMs));
  }
}

// net.maxwait counts in 64 bits: a limit too long for an int of
// milliseconds is kept as it is, and kept as the longest an int holds
// where an int counts it.
TEST(WaitSliceTest, TheLimitIsNetMaxWaitInSixtyFourBits) {
  struct Case {
    const char* seconds;
    int64_t limitMs;
    int asIntMs;
  } cases[] = {
      {"0", 0, 0},
      {"2", 2000, 2000},
      {"2200000", 2200000000, INT_MAX},
      {"4294968", 4294968000, INT_MAX},
      {"2147483647", 2147483647000, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Configurables::SetList((std::string("net.maxwait=") + c.seconds).c_str());
    EXPECT_EQ(c.limitMs, MaxWaitSettingMs());
    EXPECT_EQ(c.asIntMs, WaitLimitAsInt(MaxWaitSettingMs()));
  }
  Configurables::Reset("net.maxwait");
}

}  // namespace
