// A Stopwatch measures an interval: a step of the wall clock between its
// start and its sample neither adds to it nor takes from it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/timestamp.h"
#include "tests/support/clockstep.h"

using namespace q9;

namespace {

constexpr long kHour = 3600;

TEST(Stopwatch, AStepOfTheWallClockIsNotElapsedTime) {
  for (long step : {kHour, -kHour}) {
    SCOPED_TRACE(step);
    MicroTime before;
    before.SetNow();
    Stopwatch watch;
    watch.Start();
    ClockStep stepped(step);
    MicroTime after;
    after.SetNow();
    // The wall clock shows the step ...
    EXPECT_GE(std::llabs(before.MillisecondsUntil(after)), kHour * 1000 - 1000);
    // ... and the stopwatch only the moments that passed.
    int64_t elapsed = watch.ElapsedMs();
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, kHour * 1000 / 2);
    watch.Rebase();
    EXPECT_GE(watch.ElapsedMs(), 0);
    EXPECT_LT(watch.ElapsedMs(), kHour * 1000 / 2);
  }
}

}  // namespace
