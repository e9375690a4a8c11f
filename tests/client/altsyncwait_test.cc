// The wait for the alt-sync agent: its slices, its limit and its clock.
#include "client/altsyncwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/configurables.h"
#include "support/error.h"
#include "tests/net/polledkeepalive.h"
#include "tests/support/clockstep.h"

using namespace q9;

namespace {

class AltSyncWaitTest : public ::testing::Test {
 protected:
  void TearDown() override { Configurables::Reset("net.maxwait"); }
  static void SetMaxWait(long seconds) {
    Configurables::SetList(("net.maxwait=" + std::to_string(seconds)).c_str());
  }
};

// A slice is the KeepAlive's poll interval, else 500 ms; net.maxwait cuts
// it where shorter, so that the limit is kept however seldom the KeepAlive
// would be asked.  A limit too long for an int of milliseconds is kept as
// it is.
TEST_F(AltSyncWaitTest, ASliceIsThePollIntervalOrTheLimitWhereShorter) {
  struct Case {
    int pollMs;  // 0: no KeepAlive; -1: one without an interval
    long maxWaitSeconds;
    int sliceMs;
  } cases[] = {
      {0, 0, 500},
      {0, 2, 500},
      {-1, 0, 500},
      {20, 0, 20},
      {20, 2, 20},
      {10000, 0, 10000},
      {10000, 2, 2000},
      {-1, 1, 500},
      {10000, 4294968, 10000},
      {10000, 2147483647, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pollMs) + " ms, " +
                 std::to_string(c.maxWaitSeconds) + " s");
    SetMaxWait(c.maxWaitSeconds);
    PolledKeepAlive keepAlive(c.pollMs < 0 ? 0 : c.pollMs);
    AltSyncWait wait(c.pollMs ? &keepAlive : nullptr);
    EXPECT_EQ(c.sliceMs, wait.SliceMs());
    EXPECT_EQ(c.maxWaitSeconds * 1000, wait.MaxWaitMs());
  }
}

// The silence is timed on the monotonic clock: a step of the wall clock
// ahead ends no wait, and one back does not draw a wait out.
TEST_F(AltSyncWaitTest, AStepOfTheWallClockIsNotSilence) {
  SetMaxWait(60);
  AltSyncWait ahead(nullptr);
  {
    ClockStep step(3600);
    Error e;
    EXPECT_TRUE(ahead.GoOn(false, &e));
    EXPECT_FALSE(e.Failed());
  }
  SetMaxWait(1);
  AltSyncWait back(nullptr);
  ClockStep step(-3600);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Error e;
  EXPECT_FALSE(back.GoOn(false, &e));
  EXPECT_TRUE(e.Failed());
}

}  // namespace
