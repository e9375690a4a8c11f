/*
 * Checks Timestamp, PreciseTime, MicroTime, Stopwatch and FormatMsAsSeconds. The zone-dependent
 * tests run once for each POSIX TZ rule in kZones: SetUp sets TZ and calls tzset, and TearDown
 * restores UTC0. Each formatted or parsed value is compared with date run through popen on the
 * same instant, so the host's date must accept "-d @seconds". Tests outside the fixture set TZ
 * themselves, because local formatting and parsing depend on it.
 */
#include "support/timestamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// Output of date(1) under the current TZ, C locale, without the newline.
std::string Date(const std::string& args) {
  // LC_ALL=C fixes the English day and month names that %a and %b must match in RFC 1123 text.
  std::string command = "LC_ALL=C date " + args;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, p);
  char line[200] = {};
  // Only the first output line is read. A failed read gives an empty string, which then fails the
  // comparison rather than the helper.
  if (!std::fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The trailing space lets a format argument be appended directly.
std::string At(int seconds) { return "-d @" + std::to_string(seconds) + " "; }

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// POSIX zone rules, so that no zone database is needed: UTC, a zone with
// daylight saving time, and zones with half-hour offsets on both sides.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30",
                              "NST3:30NDT,M3.2.0,M11.1.0"};
// The values include 1710054000, Sun, 10 Mar 2024 07:00:00 UTC as in the RFC 1123 case below,
// which is when M3.2.0 starts daylight time in EST5EDT. 2147480000 lies just under the 32-bit
// limit of 2147483647.
const int kTimes[] = {86400, 1000000000, 1710054000, 1720000000, 2147480000};

class TimestampZones : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SetZone(GetParam()); }
  void TearDown() override { SetZone("UTC0"); }
};

TEST_P(TimestampZones, FormatsAgreeWithDate) {
  for (int seconds : kTimes) {
    Timestamp t(seconds);
    char out[Timestamp::FormatSize];
    std::string at = At(seconds);
    t.FormatLocal(out);
    EXPECT_EQ(Date(at + "'+%Y/%m/%d %H:%M:%S'"), out);
    t.FormatLocalDate(out);
    EXPECT_EQ(Date(at + "'+%Y/%m/%d'"), out);
    t.FormatUtc(out);
    EXPECT_EQ(Date("-u " + at + "'+%Y/%m/%d %H:%M:%S'"), out);
    t.FormatUtcDate(out);
    EXPECT_EQ(Date("-u " + at + "'+%Y/%m/%d'"), out);
    t.FormatZone(out);
    EXPECT_EQ(Date(at + "'+%z %Z'"), out);
    t.FormatIso(out);
    EXPECT_EQ(Date("-u " + at + "'+%Y-%m-%dT%H:%M:%S+00:00'"), out);
    t.FormatIsoCompact(out);
    EXPECT_EQ(Date("-u " + at + "'+%Y%m%dT%H%M%SZ'"), out);
    t.FormatRfc1123(out);
    EXPECT_EQ(Date("-u " + at + "'+%a, %d %b %Y %H:%M:%S GMT'"), out);
    StrBuf secondsZone;
    t.AppendSecondsZone(secondsZone);
    EXPECT_EQ(Date(at + "'+%s %z'"), secondsZone.Text());
    // UTC fields get a nine-digit zero fraction followed by the local %z offset, with a '+' sign
    // removed and a '-' kept; under IST-5:30 the suffix is "0530".
    t.FormatLongUtc(out);
    std::string zone = Date(at + "+%z");
    if (zone[0] == '+') zone.erase(0, 1);
    EXPECT_EQ(Date("-u " + at + "'+%Y-%m-%d %H:%M:%S.000000000 '") + zone, out);

    // Nanoseconds follow the local form after a space, and appear as a fraction before 'Z' in the
    // ISO form.
    PreciseTime precise(seconds, 123456789);
    precise.FormatLocal(out);
    EXPECT_EQ(Date(at + "'+%Y/%m/%d %H:%M:%S 123456789'"), out);
    precise.FormatIso(out);
    EXPECT_EQ(Date("-u " + at + "'+%Y-%m-%dT%H:%M:%S.123456789Z'"), out);
  }
}

TEST_P(TimestampZones, ParseAgreesWithDate) {
  struct Case {
    const char* text;      // for Timestamp::Parse
    const char* dateText;  // the same instant for date -d
  } cases[] = {
      {"2024/03/10 12:34:56", "2024-03-10 12:34:56"},
      {"03/10/2024 12:34:56", "2024-03-10 12:34:56"},
      {"2024-07-04 01:02:03", "2024-07-04 01:02:03"},
      {"2024/07/04:01:02:03", "2024-07-04 01:02:03"},
      {"124/07/04 01:02:03", "2024-07-04 01:02:03"},
      {"2024/11/03", "2024-11-03 00:00:00"},
      {"2024/03/10 12:34:56 -0700 ", "2024-03-10 12:34:56 -0700"},
      {"2024/03/10 12:34:56 0530 IST", "2024-03-10 12:34:56 +0530"},
  };
  for (const Case& c : cases) {
    Timestamp t;
    Error e;
    t.Parse(c.text, &e);
    EXPECT_FALSE(e.Failed()) << c.text;
    EXPECT_EQ(Date("-d '" + std::string(c.dateText) + "' +%s"),
              std::to_string(t.Seconds()))
        << c.text;
  }

  // RFC 1123 text must parse back to the same second in every zone, and local text must too,
  // because Parse reads fields without a zone as local time.
  for (int seconds : kTimes) {
    Timestamp t(seconds);
    char text[Timestamp::FormatSize];
    t.FormatRfc1123(text);
    Timestamp back;
    Error e;
    back.ParseRfc1123(text, &e);
    EXPECT_FALSE(e.Failed()) << text;
    EXPECT_EQ(seconds, back.Seconds()) << text;

    t.FormatLocal(text);
    back.Parse(text, &e);
    EXPECT_EQ(seconds, back.Seconds()) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimestampZones, ::testing::ValuesIn(kZones));

TEST(Timestamp, ParseForms) {
  SetZone("UTC0");
  Timestamp t;
  Error e;
  // "now" must fall between two Now() reads and is not date-only.
  int before = Timestamp::Now();
  t.Parse("now", &e);
  EXPECT_LE(before, t.Seconds());
  EXPECT_GE(Timestamp::Now(), t.Seconds());
  EXPECT_EQ(0, t.DateOnly());

  // Plain digits are seconds since the epoch, and a trailing '/' is accepted.
  t.Parse("1234567", &e);
  EXPECT_EQ(1234567, t.Seconds());
  t.Parse("1234567/", &e);
  EXPECT_EQ(1234567, t.Seconds());

  // A date alone sets DateOnly. "03-10-2024" is the same day, and any time of day, even one
  // second, clears the flag.
  t.Parse("2024/03/10", &e);
  EXPECT_EQ(1, t.DateOnly());
  Timestamp other;
  other.Parse("03-10-2024", &e);
  EXPECT_EQ(t.Seconds(), other.Seconds());
  t.Parse("2024/03/10 00:00:01", &e);
  EXPECT_EQ(0, t.DateOnly());
  EXPECT_EQ(other.Seconds() + 1, t.Seconds());

  // A zone shifts the result from the same fields read as UTC.
  Timestamp zoned;
  zoned.Parse("2024/03/10 12:00:00 -0700 ", &e);
  t.Parse("2024/03/10 12:00:00", &e);
  // -0700 is seven hours behind UTC, so the same fields name an instant 7 * 3600 = 25200 seconds
  // later.
  EXPECT_EQ(t.Seconds() + 7 * 3600, zoned.Seconds());
  EXPECT_FALSE(e.Failed());

  // Null text yields 0 seconds without an error.
  t.Parse(nullptr, &e);
  EXPECT_EQ(0, t.Seconds());
  EXPECT_FALSE(e.Failed());
}

TEST(Timestamp, ParseFailures) {
  SetZone("UTC0");
  const char* bad[] = {
      "2024/03/10 12:00:00 -0700",  // a zone must be followed by a blank
      "2024/03/10 12:00:00 junk",
      "2024/03/10 12:00:00 -07 ",
      "99999999999",  // overflows 32 bits
      "2024/03/10 12:00:99999999999",
      "1969/12/31 00:00:00",  // before 1970
      "x",
  };
  // Every text must fail with InvalidDate, and the report after the loop must quote the rejected
  // input in full.
  for (const char* text : bad) {
    Timestamp t;
    Error e;
    t.Parse(text, &e);
    EXPECT_TRUE(e.HasId(MsgSupp::InvalidDate)) << text;
  }
  Error e;
  Timestamp t;
  t.Parse("2024/03/10 12:00:00 junk", &e);
  StrBuf text;
  e.Format(&text);
  EXPECT_NE(nullptr, std::strstr(text.Text(),
                                 "Invalid date '2024/03/10 12:00:00 junk'."));
}

TEST(Timestamp, ParseRfc1123Layout) {
  // Weekday and month names match in any case, and whatever follows the seconds is ignored. The
  // result is UTC whatever TZ says: 07:00:00 gives 1710054000 under EST5EDT. The rejected cases
  // show that a comma, a two-digit day, ':' separators and two-digit seconds are all required, and
  // that instants before 1970 fail.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    const char* text;
    int seconds;  // -1: invalid
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
      {"tHU, 01 jAN 1970 00:01:00", 60},
      {"Sun, 10 Mar 2024 07:00:00 whatever", 1710054000},
      {"Thu, 01 Jan 1970 00:00:0", -1},  // too short
      {"Thu, 01 Jan 1970 00:00:1", -1},
      {"Thx, 01 Jan 1970 00:00:01 GMT", -1},
      {"Thu, 01 Jax 1970 00:00:01 GMT", -1},
      {"Thu 01 Jan 1970 00:00:01 GMT", -1},
      {"Thu, 1 Jan 1970 00:00:01 GMT", -1},
      {"Thu, 01 Jan 1970 00-00-01 GMT", -1},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    Timestamp t;
    Error e;
    t.ParseRfc1123(c.text, &e);
    if (c.seconds < 0) {
      EXPECT_TRUE(e.HasId(MsgSupp::InvalidDate)) << c.text;
    } else {
      EXPECT_FALSE(e.Failed()) << c.text;
      EXPECT_EQ(c.seconds, t.Seconds()) << c.text;
    }
  }
  // This test is outside the fixture, so it restores UTC0 itself.
  SetZone("UTC0");
}

// The text must be seconds, exactly one blank, and an offset of four digits with an optional sign;
// the stored seconds stay 12345 whatever the offset.
TEST(Timestamp, ParseSecondsZone) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"12345 -0700", true},        {"12345 +0530", true},
      {"12345 0000", true},         {"12345", false},
      {"12345 -07", false},         {"12345 -07000", false},
      {"x -0700", false},           {"12345  0700", false},
      {"99999999999 +0000", false},
  };
  for (const Case& c : cases) {
    Timestamp t;
    Error e;
    t.ParseSecondsZone(StrPtr(c.text), &e);
    EXPECT_EQ(!c.ok, e.HasId(MsgSupp::InvalidDate)) << c.text;
    if (c.ok) {
      EXPECT_EQ(12345, t.Seconds());
    }
  }
}

TEST(Timestamp, ElapsedAndZoneShift) {
  char out[Timestamp::FormatSize];
  // Hours do not wrap at 24: 3723 s is 1 h 2 min 3 s, giving "01:02:03", and 360000 s gives
  // "100:00:00".
  Timestamp::FormatElapsed(Timestamp(100), out, Timestamp(100 + 3723));
  EXPECT_STREQ("01:02:03", out);
  Timestamp::FormatElapsed(Timestamp(0), out, Timestamp(100 * 3600));
  EXPECT_STREQ("100:00:00", out);
  EXPECT_EQ(12345, Timestamp::ShiftToUtc(12345));
  EXPECT_EQ(12345, Timestamp::ShiftFromUtc(12345));
}

TEST(PreciseTime, Arithmetic) {
  // 1.2 s - 0.5 s borrows to 0.7 s, 0.7 s + 2.6 s carries to 3.3 s, and 0 - 1 ns gives -1 s plus
  // 999999999 ns, so nanoseconds stay in 0..999999999.
  PreciseTime a(1, 200000000);
  a.Subtract(PreciseTime(0, 500000000));
  EXPECT_EQ(0, a.Seconds());
  EXPECT_EQ(700000000, a.Nanoseconds());

  a.Add(PreciseTime(2, 600000000));
  EXPECT_EQ(3, a.Seconds());
  EXPECT_EQ(300000000, a.Nanoseconds());

  PreciseTime b(0, 0);
  b.Subtract(PreciseTime(0, 1));
  EXPECT_EQ(-1, b.Seconds());
  EXPECT_EQ(999999999, b.Nanoseconds());

  // NanosecondsUntil(b) is b - a = -1 ns - 3.3 s = -3300000001 ns.
  EXPECT_EQ(3300000000LL, a.ToNanoseconds());
  EXPECT_EQ(3300, a.ToMilliseconds());
  EXPECT_EQ(-3300000001LL, a.NanosecondsUntil(b));

  EXPECT_LT(b, a);
  EXPECT_TRUE(PreciseTime(5, 1) > PreciseTime(4, 999999999));
  EXPECT_TRUE(PreciseTime(5, 1) == PreciseTime(5, 1));
  // Compare returns a difference, not just a sign: the seconds give 4 - 5 = -1, and equal seconds
  // fall back to nanoseconds, 1 - 6 = -5.
  EXPECT_EQ(-1, PreciseTime(4, 9).Compare(PreciseTime(5, 0)));
  EXPECT_EQ(-5, PreciseTime(4, 1).Compare(PreciseTime(4, 6)));

  StrBuf text;
  // Elapsed text truncates: 2.999999999 s prints "2s", and an interval under a second prints whole
  // milliseconds, so 0.700999999 s prints "700ms".
  PreciseTime(10, 0).FormatElapsedTo(text, PreciseTime(12, 999999999));
  EXPECT_STREQ("2s", text.Text());
  PreciseTime(10, 0).FormatElapsedTo(text, PreciseTime(10, 700999999));
  EXPECT_STREQ("700ms", text.Text());
}

TEST(MicroTime, TextAndIntervals) {
  StrBuf text;
  // The text is the seconds followed by six microsecond digits, and FromText splits it back into
  // the same two fields.
  MicroTime(2000000000, 999999).ToText(text);
  EXPECT_STREQ("2000000000999999", text.Text());
  MicroTime back;
  back.FromText(text.Text());
  EXPECT_EQ(2000000000, back.Seconds());
  EXPECT_EQ(999999, back.Microseconds());

  // Across a second boundary.
  EXPECT_EQ(200,
            MicroTime(41, 900000).MillisecondsUntil(MicroTime(42, 100000)));
  EXPECT_EQ(1999, MicroTime(0, 0).MillisecondsUntil(MicroTime(1, 999999)));

  // Only non-negative elapsed times are checked, before and after Rebase.
  Stopwatch watch;
  watch.Start();
  EXPECT_GE(watch.ElapsedMs(), 0);
  watch.Rebase();
  EXPECT_GE(watch.ElapsedMs(), 0);
}

TEST(FormatMsAsSeconds, TruncatesToShortText) {
  struct Case {
    int ms;
    const char* text;
  } cases[] = {
      {0, ".000"},     {5, ".005"},     {999, ".999"},
      {1000, "1.00"},  {1234, "1.23"},  {9999, "9.99"},
      {10000, "10.0"}, {12345, "12.3"}, {99999, "99.9"},
      {100000, "100"}, {123456, "123"}, {2147483647, "2147483"},
  };
  // The result is at most four characters and truncated, not rounded: under 1 s it is ".mmm", then
  // d.dd, dd.d and whole seconds, so 9999 gives "9.99". Whole seconds beyond three digits print in
  // full, as in "2147483". The returned StrPtr points into buffer and carries its own length.
  for (const Case& c : cases) {
    char buffer[24];
    StrPtr text = FormatMsAsSeconds(buffer, c.ms);
    EXPECT_EQ(std::string(c.text), std::string(text.Text(), text.Length()))
        << c.ms;
  }
}

}  // namespace
