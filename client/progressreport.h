// The library side of one long operation.
//
// A ProgressReport collects description, units, total and position and
// passes the changes on to Publish at most every 500 ms while the
// operation runs, and always when it is done or failed.  Subclasses
// publish to an indicator.
#ifndef CLIENT_PROGRESSREPORT_H
#define CLIENT_PROGRESSREPORT_H

#include <cstdint>

#include "support/strbuf.h"
#include "support/timestamp.h"

namespace q9 {

// States of an operation; also the finish states of ClientProgress.
enum ProgressState {
  ProgressRunning = 0,
  ProgressDone = 1,
  ProgressFailed = 2,
};

// Milliseconds for ProgressReport's interval; tests supply their own.
class ProgressClock {
 public:
  virtual ~ProgressClock() = default;
  virtual int64_t NowMs() = 0;
};

class ProgressReport {
 public:
  // Bits of `changed`.
  enum {
    ChangedDescription = 1,
    ChangedUnits = 2,
    ChangedTotal = 4,
    ChangedPosition = 8,
    ChangedInitial = 16,
  };
  static constexpr int IntervalMs = 500;

  // clock null: a Stopwatch, on the monotonic clock.  Not owned.
  explicit ProgressReport(ProgressClock* clock = nullptr);
  virtual ~ProgressReport() = default;

  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  virtual void SetDescription(const StrPtr& text);
  virtual void SetUnits(int units);
  virtual void SetTotal(int total);
  virtual void SetPosition(int position, int state);
  virtual void Advance(int delta, int state);
  // Publishes when the interval has passed (state 0) or always (1, 2).
  virtual void ReportIfDue(int state);
  // Passes the changes on; nothing here.
  virtual void Publish(int /*state*/) {}

 protected:
  int changed = ChangedInitial;
  StrBuf description;
  int units = 0;
  int total = -1;  // -1: no total
  int position = 0;
  int published = 0;  // for subclasses
  int pending = 0;    // for subclasses

 private:
  bool IntervalPassed();

  ProgressClock* clock;
  int64_t intervalStart = 0;  // with a clock
  Stopwatch timer;            // without one
};

}  // namespace q9

#endif  // CLIENT_PROGRESSREPORT_H
