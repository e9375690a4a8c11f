/*
 * Builds a compile-time table of tracking thresholds, 55 measures by 7 levels, in which only the
 * failed, message and megabyte measures have real limits. A connection's counters are copied from
 * Rpc into an RpcUsageStats record, tested against those three measures at a tracking level, and
 * formatted as report lines only when a limit is reached. AddUsageTo sums records across
 * connections, keeping the largest himarks and merging errors.
 */
#include "rpc/rpcstats.h"

#include <array>

#include "rpc/rpc.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

// Fills the level -1 column and every measure other than the three used, so these report only at a
// billion or more.
const int kNever = 1000000000;
// Megabytes come from integer division, so 1048575 bytes counts as 0 MB.
const int64_t kMegabyte = 1048576;

using ThresholdRow = std::array<int, 7>;

// The rows the RPC layer consults; every other measure never reports.
constexpr ThresholdRow RowFor(int measure) {
  // The column is the level plus one. At level 2 (column 3), 10000 messages or 10 MB reach the
  // limit. At level 3, 100 MB is needed, and one failure reports at every level from 0 up.
  switch (measure) {
    case RpcTrackMessages:
      return {kNever, 1, 1, 10000, 10000, 10000, 10000};
    case RpcTrackMegabytes:
      return {kNever, 1, 1, 10, 100, 100, 100};
    case RpcTrackFailed:
      return {kNever, 1, 1, 1, 1, 1, 1};
    default:
      return {kNever, kNever, kNever, kNever, kNever, kNever, kNever};
  }
}

struct ThresholdTable {
  int rows[55][7];
  // rows() zero-initializes the array, which a constexpr constructor needs before the loops fill
  // it.
  constexpr ThresholdTable() : rows() {
    for (int measure = 0; measure < 55; ++measure)
      for (int level = 0; level < 7; ++level)
        rows[measure][level] = RowFor(measure)[level];
  }
};

constexpr ThresholdTable kTable;

// The four tests of a usage against the thresholds, in their order.
bool Exceeds(int level, bool failed, int64_t messages, int64_t bytes,
             int64_t fileBytes) {
  // Tests stop at the first hit. Network bytes and file bytes are checked separately against the
  // megabyte limit, not added together.
  return RpcTrackExceeds(level, RpcTrackFailed, failed ? 1 : 0) ||
         RpcTrackExceeds(level, RpcTrackMessages, messages) ||
         RpcTrackExceeds(level, RpcTrackMegabytes, bytes / kMegabyte) ||
         RpcTrackExceeds(level, RpcTrackMegabytes, fileBytes / kMegabyte);
}

bool AnyFailed(const RpcUsageStats& stats) {
  return stats.sendError.Failed() || stats.recvError.Failed();
}

void AppendSeconds(StrBuf& out, int ms) {
  char buffer[32];
  out << FormatMsAsSeconds(buffer, ms) << "s";
}

void AppendUsageText(const char* label, const RpcUsageStats& stats,
                     StrBuf& out) {
  out << "--- rpc ";
  if (label) out << "(" << label << ") ";
  // Every byte figure prints as whole megabytes, truncated.
  out << "msgs/size in+out " << stats.messagesReceived << "+"
      << stats.messagesSent << "/" << stats.bytesReceived / kMegabyte << "mb+"
      << stats.bytesSent / kMegabyte << "mb himarks " << stats.himark << "/"
      << stats.peerHimark << " snd/rcv ";
  AppendSeconds(out, stats.sendMs);
  out << "/";
  AppendSeconds(out, stats.recvMs);
  out << "\n--- filetotals (svr) send/recv files+bytes " << stats.filesSent
      << "+" << stats.fileBytesSent / kMegabyte << "mb/" << stats.filesReceived
      << "+" << stats.fileBytesReceived / kMegabyte << "mb\n";
  // The error line is written only when the send or receive error failed.
  if (!AnyFailed(stats)) return;
  out << "--- rpc ";
  if (stats.sendError.Failed()) out << "send ";
  if (stats.recvError.Failed()) out << "receive ";
  out << "errors, duplexing F/R " << stats.outstandingBytes << "/"
      << stats.reverseOutstanding << "\n";
}

}  // namespace

const int (&RpcTrackThresholds)[55][7] = kTable.rows;

bool RpcTrackExceeds(int& level, int measure, int64_t value) {
  // The clamped level is written back, so a caller passing 7 reads column 6 and sees its level
  // become 5.
  if (level < -1) level = -1;
  if (level > 5) level = 5;
  // An unknown measure never reports, whatever the value.
  if (measure < 0 || measure >= 55) return false;
  return value >= RpcTrackThresholds[measure][level + 1];
}

// A count of 3 gives level 2, 50 gives 3, 999 gives 4 and 1000 gives 5.
int RpcTrackLevelFor(int count) {
  if (count < 5) return 2;
  if (count < 100) return 3;
  if (count <= 999) return 4;
  return 5;
}

bool RpcUsageStatsExceeds(int level, const RpcUsageStats* stats) {
  if (!stats) return false;
  return Exceeds(level, AnyFailed(*stats),
                 stats->messagesReceived + stats->messagesSent,
                 stats->bytesReceived + stats->bytesSent,
                 stats->fileBytesReceived + stats->fileBytesSent);
}

void RpcUsageStatsFormat(int level, const char* label,
                         const RpcUsageStats* stats, StrBuf& out) {
  // Nothing is appended for a null record or one below every threshold.
  if (RpcUsageStatsExceeds(level, stats)) AppendUsageText(label, *stats, out);
}

bool Rpc::UsageExceeds(int level) {
  RpcUsageStats stats;
  GetUsage(&stats);
  return RpcUsageStatsExceeds(level, &stats);
}

void Rpc::FormatUsage(int level, StrBuf& out) {
  RpcUsageStats stats;
  GetUsage(&stats);
  RpcUsageStatsFormat(level, nullptr, &stats, out);
}

void Rpc::GetUsage(RpcUsageStats* stats) {
  if (!stats) return;
  stats->messagesSent = MessagesSent();
  stats->bytesSent = BytesSent();
  stats->messagesReceived = MessagesReceived();
  stats->bytesReceived = BytesReceived();
  stats->himark = Himark();
  stats->peerHimark = PeerHimark();
  stats->sendMs = SendMs();
  stats->recvMs = RecvMs();
  // Errors are copied only when failed, so a clean connection leaves the record's errors
  // untouched.
  if (SendError()->Failed()) stats->sendError = *SendError();
  if (RecvError()->Failed()) stats->recvError = *RecvError();
  bool failed = SendError()->Failed() || RecvError()->Failed();
  // The outstanding counts are zero unless an error failed.
  stats->outstandingBytes = failed ? OutstandingBytes() : 0;
  stats->reverseOutstanding = failed ? OutstandingReverseCalls() : 0;
  stats->filesSent = filesSent_;
  stats->filesReceived = filesReceived_;
  stats->fileBytesSent = fileBytesSent_;
  stats->fileBytesReceived = fileBytesReceived_;
}

void Rpc::GetUsageIfExceeds(int level, RpcUsageStats* stats) {
  if (!stats) return;
  // Only exceeds is written when under the limits; the rest of the record stays as the caller
  // passed it.
  stats->exceeds = UsageExceeds(level) ? 1 : 0;
  if (stats->exceeds) GetUsage(stats);
}

void Rpc::AddUsageTo(RpcUsageStats* total) {
  if (!total) return;
  RpcUsageStats mine;
  GetUsage(&mine);
  total->messagesSent += mine.messagesSent;
  total->bytesSent += mine.bytesSent;
  total->messagesReceived += mine.messagesReceived;
  total->bytesReceived += mine.bytesReceived;
  total->sendMs += mine.sendMs;
  total->recvMs += mine.recvMs;
  total->filesSent += mine.filesSent;
  total->filesReceived += mine.filesReceived;
  total->fileBytesSent += mine.fileBytesSent;
  total->fileBytesReceived += mine.fileBytesReceived;
  // Errors are merged rather than assigned, so failures from earlier connections stay in the
  // total.
  if (mine.sendError.Failed()) total->sendError.Merge(mine.sendError, 0);
  if (mine.recvError.Failed()) total->recvError.Merge(mine.recvError, 0);
  total->outstandingBytes += mine.outstandingBytes;
  total->reverseOutstanding += mine.reverseOutstanding;
  // The total keeps the largest himarks seen.
  if (mine.himark > total->himark) total->himark = mine.himark;
  if (mine.peerHimark > total->peerHimark) total->peerHimark = mine.peerHimark;
}

void Rpc::ResetCounters() {
  // Errors and himarks are not reset, only the message, byte, time and file counters.
  messagesSent_ = bytesSent_ = messagesReceived_ = bytesReceived_ = 0;
  sendMs_ = recvMs_ = 0;
  filesSent_ = filesReceived_ = 0;
  fileBytesSent_ = fileBytesReceived_ = 0;
}

int Rpc::InfoText(StrBuf& out) {
  RpcTransport* transport = GetTransport();
  // Returns 0 when there is no transport.
  return transport ? transport->InfoText(&out) : 0;
}

}  // namespace q9
