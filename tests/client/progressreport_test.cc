/*
 * Checks when a progress report publishes and which change bits it carries: a fake clock lets each
 * test set the time, and a recording subclass captures state, position and bits at every Publish.
 */
#include "client/progressreport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace q9;

namespace {

class FakeClock : public ProgressClock {
 public:
  // Returns whatever the test last stored, starting at 0, so the throttle sees only the times set.
  int64_t NowMs() override { return now; }
  int64_t now = 0;
};

// Records each publication: the state and the position at that moment.
class RecordingReport : public ProgressReport {
 public:
  explicit RecordingReport(ProgressClock* clock) : ProgressReport(clock) {}
  void Publish(int state) override {
    // Copies position and bits as they stand at publication, since later calls change them.
    published.push_back({state, position, changed});
  }
  struct Entry {
    int state;
    int position;
    int changed;
  };
  std::vector<Entry> published;
};

TEST(ProgressReportTest, PublishesAtMostEvery500MsWhileRunning) {
  FakeClock clock;
  RecordingReport report(&clock);
  // Positions 1 to 12 arrive at 100 to 1200 ms; only the 500 and 1000 ms calls publish, giving
  // positions 5 and 10.
  for (int i = 1; i <= 12; ++i) {
    clock.now = 100 * i;
    report.Advance(1, ProgressRunning);
  }
  ASSERT_EQ(2u, report.published.size());
  EXPECT_EQ(5, report.published[0].position);   // at 500 ms
  EXPECT_EQ(10, report.published[1].position);  // at 1000 ms
  EXPECT_EQ(ProgressReport::ChangedInitial | ProgressReport::ChangedPosition,
            report.published[0].changed);

  // A state other than running publishes at once, without waiting out the interval.
  report.SetPosition(12, ProgressDone);  // unchanged, still published
  report.Advance(0, ProgressFailed);
  ASSERT_EQ(4u, report.published.size());
  EXPECT_EQ(ProgressDone, report.published[2].state);
  EXPECT_EQ(ProgressFailed, report.published[3].state);
}

TEST(ProgressReportTest, SettersMarkTheirBits) {
  FakeClock clock;
  RecordingReport report(&clock);
  report.SetDescription(StrPtr("sync"));
  report.SetUnits(2);
  report.SetTotal(10);
  // The setters above publish nothing; their bits gather until this done state publishes them
  // together.
  report.SetPosition(0, ProgressDone);  // same position: no bit 8
  ASSERT_EQ(1u, report.published.size());
  EXPECT_EQ(16 | 1 | 2 | 4, report.published[0].changed);
}

}  // namespace
