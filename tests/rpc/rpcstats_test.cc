// Rpc usage statistics: thresholds by tracking level, the report text and
// the sums over connections.
#include "rpc/rpcstats.h"

#include <string>

#include "gtest/gtest.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

const int64_t kMb = 1048576;

// Levels are taken by reference and clamped into -1..5 before use: 7 is written back as 5 and -4
// as -1.
TEST(RpcTrack, LevelsAreClampedAndWrittenBack) {
  int level = 7;
  EXPECT_TRUE(RpcTrackExceeds(level, RpcTrackMessages, 10000));
  EXPECT_EQ(5, level);
  level = -4;
  // Level -1 turns tracking off, so even a failure count of 1 is not reported.
  EXPECT_FALSE(RpcTrackExceeds(level, RpcTrackFailed, 1));
  EXPECT_EQ(-1, level);
  level = 0;
  EXPECT_TRUE(RpcTrackExceeds(level, RpcTrackMessages, 1));
  EXPECT_FALSE(RpcTrackExceeds(level, RpcTrackMessages, 0));
  // Higher levels have lower thresholds: a megabyte total must pass 1000000000 at level 0 but only
  // 100 at level 4.
  EXPECT_EQ(1000000000, RpcTrackThresholds[RpcTrackMegabytes][0]);
  EXPECT_EQ(100, RpcTrackThresholds[RpcTrackMegabytes][4]);

  // Expected mapping from a count to a level: below 5 gives 2, 5 to 99 gives 3, 100 to 999 gives
  // 4, and 1000 or more gives 5.
  const struct {
    int count;
    int level;
  } levels[] = {{0, 2}, {4, 2}, {5, 3}, {99, 3}, {100, 4}, {999, 4}, {1000, 5}};
  for (const auto& row : levels)
    EXPECT_EQ(row.level, RpcTrackLevelFor(row.count)) << row.count;
}

TEST(RpcUsageStats, ThresholdsOfARecord) {
  RpcUsageStats stats;
  // An all-zero record and a null record exceed nothing.
  EXPECT_FALSE(RpcUsageStatsExceeds(0, &stats));
  EXPECT_FALSE(RpcUsageStatsExceeds(0, nullptr));
  stats.messagesReceived = 5000;
  stats.messagesSent = 4999;
  stats.bytesReceived = 9 * kMb;
  stats.bytesSent = kMb - 1;
  // Raising messagesSent from 4999 to 5000 is what tips level 2 over; level 1 is already exceeded
  // by these counts.
  EXPECT_FALSE(RpcUsageStatsExceeds(2, &stats));
  EXPECT_TRUE(RpcUsageStatsExceeds(1, &stats));
  stats.messagesSent = 5000;
  EXPECT_TRUE(RpcUsageStatsExceeds(2, &stats));
  EXPECT_FALSE(RpcUsageStatsExceeds(-1, &stats));

  RpcUsageStats failed;
  // A recorded receive failure counts as exceeding at every level from 0 to 5, whatever the
  // counters hold.
  failed.recvError.Set(MsgNet::RecvFailed);
  for (int level = 0; level <= 5; ++level)
    EXPECT_TRUE(RpcUsageStatsExceeds(level, &failed)) << level;
  // File bytes count on their own.
  RpcUsageStats files;
  files.fileBytesSent = 10 * kMb;
  EXPECT_TRUE(RpcUsageStatsExceeds(2, &files));
  EXPECT_FALSE(RpcUsageStatsExceeds(3, &files));
}

TEST(RpcUsageStats, ReportText) {
  RpcUsageStats stats;
  stats.messagesReceived = 12;
  stats.messagesSent = 7;
  // Sizes are reported in whole megabytes, rounded down: 3 * kMb + 5 shows as 3mb and kMb - 1 as
  // 0mb.
  stats.bytesReceived = 3 * kMb + 5;
  stats.bytesSent = kMb - 1;
  stats.himark = 2000;
  stats.peerHimark = 3000;
  // Milliseconds are printed as seconds: 1234 becomes 1.23s and 5 becomes .005s.
  stats.sendMs = 1234;
  stats.recvMs = 5;
  stats.filesSent = 2;
  stats.fileBytesReceived = 2 * kMb;
  stats.sendError.Set(MsgNet::SendFailed);
  // These two fields feed the "duplexing F/R 300/1" part of the error line.
  stats.outstandingBytes = 300;
  stats.reverseOutstanding = 1;
  StrBuf out;
  RpcUsageStatsFormat(0, "sync", &stats, out);
  EXPECT_STREQ(
      "--- rpc (sync) msgs/size in+out 12+7/3mb+0mb himarks 2000/3000 "
      "snd/rcv 1.23s/.005s\n"
      "--- filetotals (svr) send/recv files+bytes 2+0mb/0+2mb\n"
      "--- rpc send errors, duplexing F/R 300/1\n",
      out.Text());
  out.Clear();
  // At level -1 the formatter writes nothing.
  RpcUsageStatsFormat(-1, "sync", &stats, out);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(RpcUsage, UnconnectedRpc) {
  RpcService service;
  Rpc rpc(&service);
  // An Rpc that never connected exceeds nothing, writes no report, and InfoText returns 0.
  EXPECT_FALSE(rpc.UsageExceeds(0));
  StrBuf out;
  rpc.FormatUsage(0, out);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(0, rpc.InfoText(out));

  // A failed connection is reported, with its error in the record.
  Error e;
  // The service has no address set, so Connect fails and leaves its failure in the receive error.
  rpc.Connect(&e);
  ASSERT_TRUE(rpc.RecvError()->Failed());
  EXPECT_TRUE(rpc.UsageExceeds(0));
  RpcUsageStats stats;
  rpc.GetUsageIfExceeds(3, &stats);
  EXPECT_EQ(1, stats.exceeds);
  EXPECT_TRUE(stats.recvError.Failed());
  rpc.FormatUsage(3, out);
  // Without a name argument, the report line has no parenthesised name after "rpc".
  EXPECT_NE(std::string::npos,
            std::string(out.Text()).find("--- rpc msgs/size in+out 0+0/0mb+"))
      << out.Text();

  RpcUsageStats total;
  total.himark = 10;
  total.peerHimark = 1 << 30;
  total.messagesSent = 4;
  // Counters are summed, so the Rpc's zero sent messages leave 4. Each himark keeps the larger
  // value. Errors are appended, so calling this twice doubles the ids.
  rpc.AddUsageTo(&total);
  rpc.AddUsageTo(&total);
  EXPECT_EQ(4, total.messagesSent);
  EXPECT_EQ(rpc.Himark() > 10 ? rpc.Himark() : 10, total.himark);
  EXPECT_EQ(1 << 30, total.peerHimark);
  // Both failures are kept, duplicates included.
  EXPECT_EQ(2 * rpc.RecvError()->IdCount(), total.recvError.IdCount());
}

}  // namespace
