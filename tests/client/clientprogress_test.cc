/*
 * Tests the text progress display by capturing what it writes to stdout: the description, the
 * percentage or position, a spinner that advances with each update, backspaces over the previous
 * update, the closing word, a full redraw after forty updates, a very large percentage, and the
 * rule that only one display is active at a time.
 */
#include "client/clientprogress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace q9;

namespace {

// Flush first so output still held in stdout's buffer reaches the capture before it is read.
std::string Captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ClientProgressTextTest, PercentagesBackspacesAndSpinner) {
  testing::internal::CaptureStdout();
  {
    ClientProgressText progress(3);
    progress.SetDescription(StrPtr("file"), 0);
    progress.SetTotal(200);
    progress.ShowPosition(50);
    progress.ShowPosition(100);
    progress.ShowPosition(1);  // 0.5% shows as 0%
    progress.Finish(ProgressDone);
    progress.ShowPosition(200);  // ignored once done
  }
  // Each update backspaces over the previous number and spinner, five for "25% |", while the
  // spinner cycles |, /, -. Finish backspaces over the spinner alone before writing its word.
  EXPECT_EQ(std::string("file 25% |\b\b\b\b\b50% /\b\b\b\b\b0% -\bfinishing\n"),
            Captured());
}

TEST(ClientProgressTextTest, PositionsOrSpinnerOnlyWithoutTotal) {
  struct Case {
    int units;
    const char* expected;
  } cases[] = {
      {0, "d  |\b\b /\bfailed!\n"},
      {1, "d 7 |\b\b\b12 /\bfailed!\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    ClientProgressText progress(0);
    progress.SetDescription(StrPtr("d"), c.units);
    progress.ShowPosition(7);
    progress.ShowPosition(12);
    progress.Finish(ProgressFailed);
    EXPECT_EQ(std::string(c.expected), Captured()) << "units " << c.units;
  }
}

TEST(ClientProgressTextTest, RedrawsTheLineOnThe41stUpdate) {
  testing::internal::CaptureStdout();
  ClientProgressText progress(0);
  progress.SetDescription(StrPtr("x"), 0);
  for (int i = 0; i < 41; ++i) progress.ShowPosition(i);
  std::string out = Captured();
  // Update 40 erased the spinner of update 39 ("\b\b" + " \\"); update 41
  // starts from a carriage return with nothing to erase.
  std::string tail = "\b\b \\\rx  |";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  // Forty-one updates produce exactly one carriage return.
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\r'));
}

TEST(ClientProgressTextTest, HugePositionOverSmallTotalDoesNotOverflow) {
  testing::internal::CaptureStdout();
  ClientProgressText progress(0);
  progress.SetDescription(StrPtr("f"), 0);
  progress.SetTotal(1);
  progress.ShowPosition(2147483647);
  // The expected text shows the full product, 2147483647 times 100, which is past the range of a
  // 32-bit int.
  EXPECT_EQ(std::string("f 214748364700% |"), Captured());
}

TEST(ClientProgressTextTest, OnlyOneActiveAtATime) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ClientProgressText::AnyActive());
  {
    ClientProgressText first(0);
    EXPECT_TRUE(ClientProgressText::AnyActive());
    first.Finish(ProgressDone);
    // Finish clears the active state by itself, before the display is destroyed.
    EXPECT_FALSE(ClientProgressText::AnyActive());
  }
  {
    ClientProgressText second(0);
    EXPECT_TRUE(ClientProgressText::AnyActive());
  }
  // Destroying a display that was never finished clears the active state too.
  EXPECT_FALSE(ClientProgressText::AnyActive());
  // This ends the capture, and its text is discarded.
  Captured();
}

}  // namespace
