// Time values.

#include "support/timestamp.h"

#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/error.h"
#include "support/msgsupp.h"

namespace q9 {

namespace {

// Month names first, then day names.
const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                              "Aug", "Sep", "Oct", "Nov", "Dec", "Sun", "Mon",
                              "Tue", "Wed", "Thu", "Fri", "Sat"};
// kMonthNames is indexed by tm_mon (0 is January) and kDayNames by tm_wday (0 is Sunday); both are
// views into the one table above.
const char* const* const kMonthNames = kNames;
const char* const* const kDayNames = kNames + 12;

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kMicrosPerSecond = 1000000;

// Splits a count of parts into whole seconds and a part in [0, perSecond).
void SplitTotal(int64_t total, int64_t perSecond, int* secs, int* part) {
  // C++ division truncates toward zero, so a negative rest is moved up by one whole part: -1500
  // with 1000 per second gives whole -1 and rest -500, then whole -2 and rest 500.
  int64_t whole = total / perSecond;
  int64_t rest = total % perSecond;
  if (rest < 0) {
    rest += perSecond;
    --whole;
  }
  *secs = static_cast<int>(whole);
  *part = static_cast<int>(rest);
}

std::atomic<bool> zoneShiftComputed{false};
std::atomic<int> zoneShift{0};

// Breaks seconds since the epoch into calendar fields with the reentrant calls, local or UTC;
// false when the system cannot break the time down.
bool BreakDown(int seconds, bool local, struct tm* out) {
  time_t t = seconds;
  return local ? localtime_r(&t, out) != nullptr : gmtime_r(&t, out) != nullptr;
}

int PrintedYear(const struct tm& tm) {
  return tm.tm_year >= 1900 ? tm.tm_year : tm.tm_year + 1900;
}

// Writes format with the year, month, day, hours, minutes and seconds of
// the local or UTC fields, then `extra`; when the time cannot be broken
// down, writes the fallback text instead.
void FormatFields(int seconds, bool local, const char* format, int extra,
                  const char* fallback, char* out) {
  struct tm tm;
  // When the fields cannot be had, the fixed fallback text is written instead.
  if (!BreakDown(seconds, local, &tm)) {
    std::strcpy(out, fallback);
    return;
  }
  // tm_mon counts from 0, hence the +1; `extra` fills a trailing %d in the formats that have one
  // (nanoseconds for PreciseTime) and is ignored by the others.
  std::snprintf(out, Timestamp::FormatSize, format, PrintedYear(tm),
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                extra);
}

const char kSlashDateTime[] = "%04d/%02d/%02d %02d:%02d:%02d";
const char kSlashDate[] = "%04d/%02d/%02d";
const char kSlashFallback[] = "1970/01/01";

// An offset in seconds as hours * 100 + minutes ("-0230" for -2:30).
int OffsetAsHhmm(int offset) {
  // Truncating division keeps both parts' sign: -9000 gives -2*100 + -30 = -230, printed by
  // "%+05d" as "-0230"; 19800 gives 530.
  return offset / 3600 * 100 + offset % 3600 / 60;
}

// Reads a number starting at *p. Without a leading digit, returns 0 and
// consumes nothing. A following separator sep1 or sep2 is consumed.
// Returns false (with the error set) on 32-bit overflow.
bool ReadNumber(const char** p, char sep1, char sep2, int* value, Error* e) {
  const char* start = *p;
  const char* q = start;
  int64_t number = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    number = number * 10 + (*q - '0');
    // Checked after every digit, so the 64-bit running value stays small, and the error names the
    // text from this number on.
    if (number > INT_MAX) {
      e->Set(MsgSupp::InvalidDate) << start;
      return false;
    }
  }
  // The separator is consumed only after at least one digit; the *q test keeps a separator of 0
  // from matching the NUL.
  if (q > start && *q && (*q == sep1 || *q == sep2)) ++q;
  *value = static_cast<int>(number);
  *p = q;
  return true;
}

// Stops at the first non-digit, so a NUL ends the check before anything past it is read.
bool IsDigits(const char* p, int count) {
  for (int i = 0; i < count; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

int TwoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Index of a three-letter name among count names (any case), or -1.
int FindName(const char* p, const char* const* names, int count) {
  // FoldCompareN ignores case over three bytes, so "mon" and "MON" both match.
  for (int i = 0; i < count; ++i)
    if (StrPtr::FoldCompareN(p, names[i], 3) == 0) return i;
  return -1;
}

// The optional "[ ][-]HHMM " zone after the time; sets *zone in seconds.
bool ReadZone(const char* p, bool* hasZone, int* zone) {
  *hasZone = false;
  // Nothing left after the time means no zone, which is not an error.
  if (!*p) return true;
  if (*p == ' ') ++p;
  bool negative = *p == '-';
  if (negative) ++p;
  // Only '-' is taken as a sign, and the four digits must be followed by a space: "-0230 " gives
  // -(2*3600 + 30*60) = -9000.
  if (!IsDigits(p, 4) || p[4] != ' ') return false;
  int seconds = TwoDigits(p) * 3600 + TwoDigits(p + 2) * 60;
  *zone = negative ? -seconds : seconds;
  *hasZone = true;
  return true;
}

}  // namespace

int Timestamp::Now() { return static_cast<int>(time(nullptr)); }

// Both fields are cleared first, so a null text or any failure below leaves a zero time.
void Timestamp::Parse(const char* text, Error* e) {
  seconds = 0;
  dateOnly = 0;
  if (!text) return;
  if (std::strcmp(text, "now") == 0) {
    seconds = Now();
    return;
  }
  const char* p = text;
  int first = 0, second = 0, third = 0;
  if (!ReadNumber(&p, '/', '-', &first, e)) return;
  // A lone number is taken as seconds since the epoch.
  if (!*p) {
    seconds = first;
    return;
  }
  if (!ReadNumber(&p, '/', '-', &second, e)) return;
  if (!ReadNumber(&p, ' ', ' ', &third, e)) return;
  // An optional ':' between the date and the time is skipped.
  if (*p == ':') ++p;

  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  // A third part over 31 is the year, giving month/day/year order: "12/25/2023" is year 2023,
  // month 11, day 25; otherwise the order is year/month/day. Years over 1900 are stored as years
  // since 1900, smaller ones as given.
  int year = third > 31 ? third : first;
  tm.tm_mon = (third > 31 ? first : second) - 1;
  tm.tm_mday = third > 31 ? second : third;
  tm.tm_year = year > 1900 ? year - 1900 : year;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;

  // With no time after the date the fields stay at midnight and dateOnly records it.
  if (!*p) {
    dateOnly = 1;
  } else {
    if (!ReadNumber(&p, ':', ':', &tm.tm_hour, e)) return;
    if (!ReadNumber(&p, ':', ':', &tm.tm_min, e)) return;
    if (!ReadNumber(&p, 0, 0, &tm.tm_sec, e)) return;
  }
  bool hasZone = false;
  int zone = 0;
  // Whatever follows the seconds must be a zone or nothing; any other trailing text is an error.
  if (!ReadZone(p, &hasZone, &zone)) {
    e->Set(MsgSupp::InvalidDate) << text;
    return;
  }
  // mktime reads the fields as local time; results outside 0..INT_MAX are refused because seconds
  // is an int.
  time_t result = mktime(&tm);
  if (result == static_cast<time_t>(-1) || result < 0 || result > INT_MAX) {
    e->Set(MsgSupp::InvalidDate) << text;
    return;
  }
  int64_t value = result;
  // The fields were read as local time, so adding the local offset and subtracting the stated zone
  // gives the instant named: 10:00 at -0230 on a +0100 host is 09:00 UTC from mktime, plus 3600,
  // minus -9000, giving 12:30 UTC.
  if (hasZone)
    value += Timestamp(static_cast<int>(result)).LocalOffset() - zone;
  if (value < 0 || value > INT_MAX) {
    e->Set(MsgSupp::InvalidDate) << text;
    return;
  }
  seconds = static_cast<int>(value);
}

// Fixed columns: day name at 0, ", " at 3, day at 5, month at 8, year at 12, time at 17 to 24; the
// && chain stops at the first failing test.
void Timestamp::ParseRfc1123(const char* text, Error* e) {
  seconds = 0;
  dateOnly = 0;
  if (!text) return;
  // Layout: "Day, DD Mon YYYY hh:mm:ss"; bytes past it are not read. Every
  // test below stops at the text's NUL before reading past it.
  bool ok = std::strlen(text) > 23 && FindName(text, kDayNames, 7) >= 0 &&
            std::strncmp(text + 3, ", ", 2) == 0 && IsDigits(text + 5, 2) &&
            text[7] == ' ' && FindName(text + 8, kMonthNames, 12) >= 0 &&
            text[11] == ' ' && IsDigits(text + 12, 4) && text[16] == ' ' &&
            IsDigits(text + 17, 2) && text[19] == ':' &&
            IsDigits(text + 20, 2) && text[22] == ':' && IsDigits(text + 23, 2);
  time_t result = -1;
  if (ok) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_mday = TwoDigits(text + 5);
    tm.tm_mon = FindName(text + 8, kMonthNames, 12);
    // The four-digit year is read as two pairs, then made years since 1900.
    tm.tm_year = TwoDigits(text + 12) * 100 + TwoDigits(text + 14) - 1900;
    tm.tm_hour = TwoDigits(text + 17);
    tm.tm_min = TwoDigits(text + 20);
    tm.tm_sec = TwoDigits(text + 23);
    // timegm reads the fields as UTC, so no local offset enters.
    result = timegm(&tm);  // the text is in GMT
  }
  // A text that fails the layout leaves result at -1 and reaches the same error.
  if (result == static_cast<time_t>(-1) || result < 0 || result > INT_MAX) {
    e->Set(MsgSupp::InvalidDate) << text;
    return;
  }
  seconds = static_cast<int>(result);
}

// Accepts "<seconds> <[+|-]HHMM>" up to the StrPtr's end; the zone is checked but only the number
// is stored.
void Timestamp::ParseSecondsZone(const StrPtr& text, Error* e) {
  const char* p = text.Text();
  const char* end = text.End();
  int64_t value = 0;
  const char* digits = p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stops once past INT_MAX, so the running value cannot overflow and the check below then
    // fails.
    if (value > INT_MAX) break;
  }
  bool ok = p > digits && value <= INT_MAX && p < end && *p == ' ';
  if (ok) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    // Exactly four digits must end the text.
    ok = end - p == 4 && IsDigits(p, 4);
  }
  if (!ok) {
    StrBuf whole(text);
    e->Set(MsgSupp::InvalidDate) << whole;
    return;
  }
  seconds = static_cast<int>(value);
  dateOnly = 0;
}

void Timestamp::FormatLocal(char* out) const {
  FormatFields(seconds, true, kSlashDateTime, 0, kSlashFallback, out);
}

void Timestamp::FormatUtc(char* out) const {
  FormatFields(seconds, false, kSlashDateTime, 0, kSlashFallback, out);
}

void Timestamp::FormatLocalDate(char* out) const {
  FormatFields(seconds, true, kSlashDate, 0, kSlashFallback, out);
}

void Timestamp::FormatUtcDate(char* out) const {
  FormatFields(seconds, false, kSlashDate, 0, kSlashFallback, out);
}

void Timestamp::FormatZone(char* out) const {
  int isDst = 0;
  int offset = LocalOffset(&isDst);
  // Writes the sign and four digits first ("+0530"), so that offset remains when no printable zone
  // name follows.
  int length = std::snprintf(out, FormatSize, "%+05d", OffsetAsHhmm(offset));
  struct tm tm;
  if (!BreakDown(seconds, true, &tm) || !tm.tm_zone) return;
  const char* name = tm.tm_zone;
  // Any zone name byte outside printable ASCII drops the whole name.
  for (const char* c = name; *c; ++c)
    if (*c < 0x20 || *c > 0x7e) return;
  std::snprintf(out + length, FormatSize - length, " %s", name);
}

void Timestamp::FormatLongUtc(char* out) const {
  FormatFields(seconds, false, "%04d-%02d-%02d %02d:%02d:%02d.000000000 %-.4d",
               OffsetAsHhmm(LocalOffset()),
               "1970/01/01 00:00:01.000000000 -0000", out);
}

void Timestamp::FormatIso(char* out) const {
  FormatFields(seconds, false, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", 0,
               "1970-01-01T00:00:01+00:00", out);
}

void Timestamp::FormatIsoCompact(char* out) const {
  FormatFields(seconds, false, "%04d%02d%02dT%02d%02d%02dZ", 0,
               "19700101T000001Z", out);
}

void Timestamp::FormatRfc1123(char* out) const {
  struct tm tm;
  if (!BreakDown(seconds, false, &tm)) {
    std::strcpy(out, "Thu, 01 Jan 1970 00:00:01 GMT");
    return;
  }
  // tm_wday and tm_mon index the name tables directly.
  std::snprintf(out, FormatSize, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDayNames[tm.tm_wday], tm.tm_mday, kMonthNames[tm.tm_mon],
                PrintedYear(tm), tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Timestamp::FormatElapsed(const Timestamp& start, char* out,
                              const Timestamp& end) {
  // Widened to 64 bits so the difference of two ints cannot overflow; 3725 seconds gives
  // "01:02:05".
  int64_t elapsed = static_cast<int64_t>(end.seconds) - start.seconds;
  std::snprintf(
      out, FormatSize, "%02d:%02d:%02d", static_cast<int>(elapsed / 3600),
      static_cast<int>(elapsed % 3600 / 60), static_cast<int>(elapsed % 60));
}

int Timestamp::LocalOffset(int* isDst) const {
  struct tm local, utc;
  if (!BreakDown(seconds, true, &local) || !BreakDown(seconds, false, &utc)) {
    if (isDst) *isDst = 0;
    return 0;
  }
  // The UTC fields are handed to mktime as if local, under the daylight-saving state the local
  // breakdown found; the gap to seconds is the offset east of UTC: on a +0100 host, 09:00 UTC
  // fields read as local give 08:00 UTC, a 3600 difference.
  utc.tm_isdst = local.tm_isdst;
  time_t asLocal = mktime(&utc);
  if (isDst) *isDst = local.tm_isdst > 0;
  if (asLocal == static_cast<time_t>(-1)) return 0;
  return static_cast<int>(seconds - static_cast<int64_t>(asLocal));
}

void Timestamp::AppendSecondsZone(StrBuf& out) const {
  char text[FormatSize];
  // Writes "<seconds> <+HHMM>", the form ParseSecondsZone reads.
  std::snprintf(text, sizeof text, "%ld %+05d", static_cast<long>(seconds),
                OffsetAsHhmm(LocalOffset()));
  out.Append(text);
}

int Timestamp::ShiftToUtc(int secs) {
  // The shift is computed on the first call and kept for the process.
  ComputeZoneShift();
  return secs - zoneShift.load();
}

int Timestamp::ShiftFromUtc(int secs) {
  ComputeZoneShift();
  return secs + zoneShift.load();
}

void Timestamp::ComputeZoneShift() {
  if (zoneShiftComputed.load()) return;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = 70;
  local.tm_mday = 2;
  local.tm_isdst = -1;
  time_t asLocal = mktime(&local);
  struct tm utc;
  time_t day = 86400;
  gmtime_r(&day, &utc);
  utc.tm_isdst = -1;
  time_t utcAsLocal = mktime(&utc);
  zoneShift.store(static_cast<int>(asLocal - utcAsLocal));
  zoneShiftComputed.store(true);
}

void PreciseTime::SetNow() {
  struct timespec now;
  // Wall-clock time; seconds is narrowed to int.
  clock_gettime(CLOCK_REALTIME, &now);
  seconds = static_cast<int>(now.tv_sec);
  nanoseconds = static_cast<int>(now.tv_nsec);
}

void PreciseTime::SetFromNanoseconds(int64_t total) {
  // SplitTotal keeps nanoseconds in [0, 1000000000) even for negative totals.
  SplitTotal(total, kNanosPerSecond, &seconds, &nanoseconds);
}

void PreciseTime::Add(const PreciseTime& other) {
  // Working on 64-bit nanosecond totals lets SplitTotal take care of carries and borrows.
  SetFromNanoseconds(ToNanoseconds() + other.ToNanoseconds());
}

void PreciseTime::Subtract(const PreciseTime& other) {
  SetFromNanoseconds(ToNanoseconds() - other.ToNanoseconds());
}

int PreciseTime::Compare(const PreciseTime& other) const {
  if (seconds != other.seconds) return seconds < other.seconds ? -1 : 1;
  // Within the same second the nanosecond difference is returned, so only the sign orders the two.
  return nanoseconds - other.nanoseconds;
}

int64_t PreciseTime::ToNanoseconds() const {
  return static_cast<int64_t>(seconds) * kNanosPerSecond + nanoseconds;
}

int64_t PreciseTime::ToMilliseconds() const {
  return static_cast<int64_t>(seconds) * 1000 + nanoseconds / 1000000;
}

int64_t PreciseTime::NanosecondsUntil(const PreciseTime& end) const {
  return end.ToNanoseconds() - ToNanoseconds();
}

void PreciseTime::FormatElapsedTo(StrBuf& out, const PreciseTime& end) const {
  int64_t elapsed = NanosecondsUntil(end);
  char text[32];
  // One second or more is shown in whole seconds, less in whole milliseconds: 1.5e9 ns gives "1s",
  // 2.5e6 ns gives "2ms"; out is replaced.
  if (elapsed >= kNanosPerSecond)
    std::snprintf(text, sizeof text, "%ds",
                  static_cast<int>(elapsed / kNanosPerSecond));
  else
    std::snprintf(text, sizeof text, "%dms",
                  static_cast<int>(elapsed / 1000000));
  out.Set(text);
}

void PreciseTime::FormatLocal(char* out) const {
  FormatFields(seconds, true, "%04d/%02d/%02d %02d:%02d:%02d %09d", nanoseconds,
               kSlashFallback, out);
}

void PreciseTime::FormatIso(char* out) const {
  FormatFields(seconds, false, "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ",
               nanoseconds, "1970-01-01T00:00:01.000000000Z", out);
}

void MicroTime::SetNow() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  seconds = static_cast<int>(now.tv_sec);
  microseconds = static_cast<int>(now.tv_usec);
}

void MicroTime::ToText(StrBuf& out) const {
  out.Clear();
  // out is replaced by the total microseconds as one number, the form FromText reads.
  out << static_cast<int64_t>(seconds) * kMicrosPerSecond + microseconds;
}

void MicroTime::FromText(const char* text) {
  int64_t total = text ? StrPtr::ToInt64(text) : 0;
  // A null text gives 0; SplitTotal keeps microseconds in [0, 1000000).
  SplitTotal(total, kMicrosPerSecond, &seconds, &microseconds);
}

int64_t MicroTime::MillisecondsUntil(const MicroTime& end) const {
  // The microsecond difference may be negative and truncates toward zero: 1 s 900000 us to 2 s
  // 100000 us gives 1000 + -800 = 200.
  return (static_cast<int64_t>(end.seconds) - seconds) * 1000 +
         (end.microseconds - microseconds) / 1000;
}

void Stopwatch::Start() { start = Clock::now(); }

int64_t Stopwatch::ElapsedMs() {
  // Each call also records its moment in last; Start must have set start first.
  last = Clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(last - start)
      .count();
}

StrPtr FormatMsAsSeconds(char* buffer, int ms) {
  if (ms < 0) ms = 0;
  // Adding 1000 puts a marker digit before three millisecond digits so leading zeros survive %lld:
  // 45 ms gives "1045", and 1234 ms gives "11234".
  int64_t coded = static_cast<int64_t>(ms) / 1000 * 10000 + ms % 1000 + 1000;
  int length = std::snprintf(buffer, 24, "%lld", static_cast<long long>(coded));
  // The text is the whole seconds followed by "1" and three digits of
  // milliseconds; the "1" becomes the point.
  int point = length - 4;
  buffer[point] = '.';
  int keep;
  // Under 1 s keeps three decimals (".045"), under 10 s two ("1.23"), under 100 s one ("12.3"),
  // and beyond that the point itself is cut ("123").
  if (ms < 10000)
    keep = ms < 1000 ? point + 4 : point + 3;
  else
    keep = ms < 100000 ? point + 2 : point;
  buffer[keep] = 0;
  return StrPtr(buffer, keep);
}

}  // namespace q9
