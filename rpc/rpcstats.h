// Usage statistics of an Rpc connection: the counters as a record that can
// be summed over connections, the tracking thresholds that say when a
// connection was heavy (or failed) enough to report, and the report text.
//
//   RpcUsageStats stats;
//   RpcGetUsageIfExceeds(rpc, level, &stats);
//   if (stats.exceeds) RpcUsageStatsFormat(level, "sync", &stats, out);
#ifndef RPC_RPCSTATS_H
#define RPC_RPCSTATS_H

#include <cstdint>

#include "support/error.h"
#include "support/strbuf.h"

namespace q9 {

class Rpc;

struct RpcUsageStats {
  RpcUsageStats() = default;

  int exceeds = 0;
  int64_t messagesSent = 0;
  int64_t bytesSent = 0;
  int64_t messagesReceived = 0;
  int64_t bytesReceived = 0;
  int himark = 0;
  int peerHimark = 0;
  int sendMs = 0;
  int recvMs = 0;
  Error sendError;
  Error recvError;
  // Filled only when one of the errors has failed.
  int outstandingBytes = 0;
  int reverseOutstanding = 0;
  int filesSent = 0;
  int filesReceived = 0;
  int64_t fileBytesSent = 0;
  int64_t fileBytesReceived = 0;
};

// The measures of RpcTrackThresholds that the RPC layer consults.
enum RpcTrackMeasure {
  RpcTrackMessages = 20,   // messages received + sent
  RpcTrackMegabytes = 21,  // megabytes received + sent
  RpcTrackFailed = 22,     // 1 when the send or receive error failed
};

// Thresholds by measure (55 rows) and tracking level -1 to 5 (7 columns).
extern const int (&RpcTrackThresholds)[55][7];

// Clamps level into -1..5 (writing it back) and tells whether value
// reaches the measure's threshold at that level.
bool RpcTrackExceeds(int& level, int measure, int64_t value);
// The tracking level for a count of commands or files.
int RpcTrackLevelFor(int count);

// Whether a record reaches any threshold at the level; false for null.
bool RpcUsageStatsExceeds(int level, const RpcUsageStats* stats);
// Appends the usage text of a record that exceeds the level; the first line
// names the label.
void RpcUsageStatsFormat(int level, const char* label,
                         const RpcUsageStats* stats, StrBuf& out);

}  // namespace q9

#endif  // RPC_RPCSTATS_H
