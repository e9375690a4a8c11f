/*
 * Derives a wait's limit from net.maxwait, scaled to milliseconds in 64 bits and floored at zero,
 * and its slice from a KeepAlive's poll interval or kWaitSliceMs, cut to any shorter positive
 * limit.
 */
#include "net/waitslice.h"

#include <algorithm>
#include <climits>

#include "net/keepalive.h"
#include "net/nettunable.h"

namespace q9 {

int64_t MaxWaitSettingMs() {
  static const NetTunable maxWait("net.maxwait");
  return std::max<int64_t>(static_cast<int64_t>(maxWait.Value()) * 1000, 0);
}

int WaitLimitAsInt(int64_t limitMs) {
  return static_cast<int>(std::clamp<int64_t>(limitMs, INT_MIN, INT_MAX));
}

int WaitSliceMs(KeepAlive* keepAlive, int64_t limitMs) {
  int interval = keepAlive ? keepAlive->PollInterval() : 0;
  int slice = interval >= 1 ? interval : kWaitSliceMs;
  // For example, a 200 ms limit with a 500 ms slice gives a 200 ms slice.
  if (limitMs > 0 && limitMs < slice) slice = static_cast<int>(limitMs);
  return slice;
}

int WaitTimeoutMs(KeepAlive* keepAlive, int64_t limitMs) {
  if (!keepAlive && limitMs <= 0) return -1;
  return WaitSliceMs(keepAlive, limitMs);
}

}  // namespace q9
