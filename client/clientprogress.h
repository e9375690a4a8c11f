// Progress indicators.
//
// ClientProgress is the indicator a ClientUser makes on request;
// ClientProgressText draws one on the console line by line.  ProgressReport
// is the library side of one long operation: it collects description,
// units, total and position and passes changes on to Publish at most every
// 500 ms while running, and always when the operation is done or failed.
#ifndef CLIENT_CLIENTPROGRESS_H
#define CLIENT_CLIENTPROGRESS_H

#include <cstdint>

#include "support/strbuf.h"
#include "support/timestamp.h"

// Finish states; ProgressReport also uses 0 for "still running".
enum ProgressState {
  ProgressRunning = 0,
  ProgressDone = 1,
  ProgressFailed = 2,
};

class ClientProgress {
 public:
  virtual ~ClientProgress() = default;
  virtual void SetDescription(const StrPtr& description, int units) = 0;
  virtual void SetTotal(int total) = 0;
  virtual void ShowPosition(int position) = 0;
  virtual void Finish(int state) = 0;
};

// The console indicator: "description 25% |", rewritten in place with
// backspaces and redrawn from a carriage return every 40 updates.  Only
// one is meant to be active in a process at a time.
class ClientProgressText : public ClientProgress {
 public:
  explicit ClientProgressText(int type);
  ~ClientProgressText() override;

  ClientProgressText(const ClientProgressText&) = delete;
  ClientProgressText& operator=(const ClientProgressText&) = delete;

  void SetDescription(const StrPtr& description, int units) override;
  void SetTotal(int total) override { this->total = total; }
  void ShowPosition(int position) override;
  void Finish(int state) override;

  int Type() const { return type; }

  // True while an unfinished ClientProgressText exists.
  static bool AnyActive();

 private:
  static constexpr int RedrawEvery = 40;

  int tick = 0;        // updates since the line was redrawn
  int total = 0;       // 0: no total
  int type;
  int backspaces = 0;  // characters to erase before the next update
  StrBuf description;
  bool done = false;
  int units = 0;       // non-zero: show positions when there is no total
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

  // clock null: the wall clock through a Stopwatch.  Not owned.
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

#endif  // CLIENT_CLIENTPROGRESS_H
