#include "client/clientprogress.h"

#include <atomic>
#include <climits>
#include <cstdio>

namespace {

std::atomic<bool> progressTextActive{false};

const char kSpinner[] = {'|', '/', '-', '\\'};

void WriteOut(const char* bytes, int length) {
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
}

void WriteOut(const StrPtr& text) { WriteOut(text.Text(), text.Length()); }

}  // namespace

ClientProgressText::ClientProgressText(int type) : type(type) {
  progressTextActive.store(true);
}

ClientProgressText::~ClientProgressText() {
  if (!done) progressTextActive.store(false);
}

bool ClientProgressText::AnyActive() { return progressTextActive.load(); }

void ClientProgressText::SetDescription(const StrPtr& text, int units) {
  description.Set(text);
  this->units = units;
  WriteOut(description);
  WriteOut(" ", 1);
  tick = 0;
  backspaces = 0;
  total = 0;
}

void ClientProgressText::ShowPosition(int position) {
  if (done) return;
  if (tick == RedrawEvery) {
    WriteOut("\r", 1);
    WriteOut(description);
    WriteOut(" ", 1);
    backspaces = 0;
    tick = 0;
  }
  StrBuf text;
  if (total != 0) {
    // 64 bits: a huge position over a small total must not overflow.
    double percent = static_cast<double>(position) * 100 / total;
    text << static_cast<int64_t>(percent) << "%";
  } else if (units != 0) {
    text << position;
  }
  text.Extend(' ');
  text.Extend(kSpinner[tick % 4]);
  ++tick;

  for (int i = 0; i < backspaces; ++i) WriteOut("\b", 1);
  WriteOut(text);
  backspaces = text.Length();
  std::fflush(stdout);
}

void ClientProgressText::Finish(int state) {
  if (backspaces != 0) WriteOut("\b", 1);
  const char* last = state == ProgressFailed ? "failed!\n" : "finishing\n";
  WriteOut(StrPtr(last));
  std::fflush(stdout);
  done = true;
  progressTextActive.store(false);
}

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
  if (value != position) {
    position = value;
    changed |= ChangedPosition;
  }
  ReportIfDue(state);
}

void ProgressReport::Advance(int delta, int state) {
  if (delta != 0) {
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
