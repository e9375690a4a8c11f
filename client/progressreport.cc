/*
 * Records each change as a bit of changed and leaves publishing to ReportIfDue. While running, it
 * publishes at most once per IntervalMs, timed by the given clock or else the stopwatch. The done
 * and failed states publish at once.
 */
#include "client/progressreport.h"

#include <climits>

namespace q9 {

ProgressReport::ProgressReport(ProgressClock* clock) : clock(clock) {
  if (clock)
    intervalStart = clock->NowMs();
  else
    timer.Start();
}

void ProgressReport::SetDescription(const StrPtr& text) {
  description.Set(text);
  changed |= ChangedDescription;
}

void ProgressReport::SetUnits(int value) {
  units = value;
  changed |= ChangedUnits;
}

void ProgressReport::SetTotal(int value) {
  total = value;
  changed |= ChangedTotal;
}

void ProgressReport::SetPosition(int value, int state) {
  // An unchanged position sets no bit, but the call may still publish other changes when due.
  if (value != position) {
    position = value;
    changed |= ChangedPosition;
  }
  ReportIfDue(state);
}

void ProgressReport::Advance(int delta, int state) {
  if (delta != 0) {
    // Summed in 64 bits and clamped, so INT_MAX - 1 advanced by 5 stays INT_MAX instead of
    // wrapping negative.
    int64_t sum = static_cast<int64_t>(position) + delta;
    if (sum > INT_MAX) sum = INT_MAX;
    if (sum < INT_MIN) sum = INT_MIN;
    position = static_cast<int>(sum);
    changed |= ChangedPosition;
  }
  ReportIfDue(state);
}

bool ProgressReport::IntervalPassed() {
  if (clock) {
    int64_t now = clock->NowMs();
    // The next interval starts when this one is seen to pass, not when it was due, so a late call
    // pushes later reports back too.
    if (now - intervalStart < IntervalMs) return false;
    intervalStart = now;
    return true;
  }
  if (timer.ElapsedMs() < IntervalMs) return false;
  timer.Rebase();
  return true;
}

void ProgressReport::ReportIfDue(int state) {
  if (state == ProgressRunning && !IntervalPassed()) return;
  Publish(state);
}

}  // namespace q9
