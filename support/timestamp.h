// Time values.
//
// Timestamp is calendar seconds with the library's date texts (local time,
// UTC, ISO 8601 and RFC 1123 shapes). PreciseTime is seconds with
// nanoseconds from the real-time clock. MicroTime is seconds with
// microseconds. Stopwatch measures elapsed milliseconds on the monotonic
// clock, which a step of the wall clock does not move.
//
// Formatters write into a caller's character buffer of at least FormatSize
// bytes. All conversions use the re-entrant localtime_r / gmtime_r.

#ifndef Q9_SUPPORT_TIMESTAMP_H
#define Q9_SUPPORT_TIMESTAMP_H

#include <chrono>
#include <cstdint>

#include "support/strbuf.h"

namespace q9 {

class Error;

class Timestamp {
 public:
  enum { FormatSize = 64 };

  Timestamp() : seconds(0), dateOnly(0) {}
  explicit Timestamp(int secs) : seconds(secs), dateOnly(0) {}

  // time(null).
  static int Now();

  int Seconds() const { return seconds; }
  void SetSeconds(int secs) { seconds = secs; }
  // 1 when the parsed text had no time of day.
  int DateOnly() const { return dateOnly; }

  // "now", a number of seconds, or y/m/d or m/d/y with an optional time
  // and an optional "[-]HHMM " zone. Failures: "Invalid date '%date%'.".
  void Parse(const char* text, Error* e);

  // "Day, DD Mon YYYY HH:MM:SS GMT".
  void ParseRfc1123(const char* text, Error* e);

  // "seconds [+-]HHMM"; the zone is checked, not applied.
  void ParseSecondsZone(const StrPtr& text, Error* e);

  void FormatLocal(char* out) const;  // YYYY/MM/DD hh:mm:ss
  void FormatUtc(char* out) const;
  void FormatLocalDate(char* out) const;  // YYYY/MM/DD
  void FormatUtcDate(char* out) const;
  void FormatZone(char* out) const;  // +HHMM and the zone's name
  void FormatLongUtc(char* out) const;
  void FormatIso(char* out) const;         // YYYY-MM-DDThh:mm:ss+00:00
  void FormatIsoCompact(char* out) const;  // YYYYMMDDThhmmssZ
  void FormatRfc1123(char* out) const;

  // "hh:mm:ss" of end minus start.
  static void FormatElapsed(const Timestamp& start, char* out,
                            const Timestamp& end);

  // Seconds east of UTC at this time; the daylight flag through isDst.
  int LocalOffset(int* isDst = nullptr) const;

  // Appends "seconds +HHMM" with the local offset.
  void AppendSecondsZone(StrBuf& out) const;

  // The seconds minus / plus the cached zone shift (which is 0).
  static int ShiftToUtc(int secs);
  static int ShiftFromUtc(int secs);
  static void ComputeZoneShift();

 private:
  int seconds;
  int dateOnly;
};

class PreciseTime {
 public:
  enum { FormatSize = 64 };

  PreciseTime() : seconds(0), nanoseconds(0) {}
  PreciseTime(int secs, int nanos) : seconds(secs), nanoseconds(nanos) {}

  // clock_gettime(CLOCK_REALTIME).
  void SetNow();
  void Assign(const PreciseTime& other) { *this = other; }
  int Seconds() const { return seconds; }
  int Nanoseconds() const { return nanoseconds; }

  // Arithmetic in 64-bit nanoseconds; nanoseconds end in 0..999999999.
  void Add(const PreciseTime& other);
  void Subtract(const PreciseTime& other);

  bool operator==(const PreciseTime& o) const { return Compare(o) == 0; }
  bool operator!=(const PreciseTime& o) const { return Compare(o) != 0; }
  bool operator<(const PreciseTime& o) const { return Compare(o) < 0; }
  bool operator<=(const PreciseTime& o) const { return Compare(o) <= 0; }
  bool operator>(const PreciseTime& o) const { return Compare(o) > 0; }
  bool operator>=(const PreciseTime& o) const { return Compare(o) >= 0; }

  // -1 or 1 when the seconds differ, else the nanoseconds difference.
  int Compare(const PreciseTime& other) const;

  int64_t ToNanoseconds() const;
  int64_t ToMilliseconds() const;
  int64_t NanosecondsUntil(const PreciseTime& end) const;

  // "Ns" of whole seconds to end, or "Nms" under one second.
  void FormatElapsedTo(StrBuf& out, const PreciseTime& end) const;

  void FormatLocal(char* out) const;  // YYYY/MM/DD hh:mm:ss nnnnnnnnn
  void FormatIso(char* out) const;    // YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ (UTC)

 private:
  void SetFromNanoseconds(int64_t total);

  int seconds;
  int nanoseconds;
};

class MicroTime {
 public:
  MicroTime() : seconds(0), microseconds(0) {}
  MicroTime(int secs, int micros) : seconds(secs), microseconds(micros) {}

  // gettimeofday.
  void SetNow();
  int Seconds() const { return seconds; }
  int Microseconds() const { return microseconds; }

  // Decimal of seconds * 1000000 + microseconds, and back.
  void ToText(StrBuf& out) const;
  void FromText(const char* text);

  // Milliseconds from this time to end.
  int64_t MillisecondsUntil(const MicroTime& end) const;

 private:
  int seconds;
  int microseconds;
};

class Stopwatch {
 public:
  void Start();
  // Samples now and returns the milliseconds since the start.
  int64_t ElapsedMs();
  // The next interval starts at the last sample.
  void Rebase() { start = last; }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  Clock::time_point last;
};

// A short seconds text of a millisecond count, truncated: ".005", "1.23",
// "12.3", "123". Returns a view into buffer (at least 24 bytes).
StrPtr FormatMsAsSeconds(char* buffer, int ms);

}  // namespace q9

#endif  // Q9_SUPPORT_TIMESTAMP_H
