// WaitSlice: the one rule for a blocking wait cut into slices, after each
// of which the waiter asks its KeepAlive whether to go on and looks at its
// limit, net.maxwait.  The TCP, TLS and standard-stream transports and the
// client's wait for its alt-sync agent take their limit and their slices
// from here.
//
//   int64_t limitMs = MaxWaitSettingMs();
//   int timeout = WaitSliceMs(keepAlive, limitMs);
#ifndef NET_WAITSLICE_H
#define NET_WAITSLICE_H

#include <cstdint>

namespace q9 {

class KeepAlive;

// The slice of a wait with no KeepAlive interval to follow.
constexpr int kWaitSliceMs = 500;

// net.maxwait in milliseconds, counted in 64 bits (the seconds of a long
// limit overflow an int as milliseconds); 0 for no limit, as is a
// negative setting.
int64_t MaxWaitSettingMs();

// A limit where an int counts the milliseconds (a transport's
// SetMaxWait): one too long for an int is kept as the longest that fits.
int WaitLimitAsInt(int64_t limitMs);

// One slice: the KeepAlive's poll interval (null: no KeepAlive is asked;
// an interval below 1: none given), else kWaitSliceMs, cut to limitMs
// where that is positive and shorter, since the limit is looked at only
// after a slice.
int WaitSliceMs(KeepAlive* keepAlive, int64_t limitMs);

// The same for a wait that needs no slice of its own: -1 (no end) when
// there is neither a KeepAlive to ask nor a limit.
int WaitTimeoutMs(KeepAlive* keepAlive, int64_t limitMs);

}  // namespace q9

#endif  // NET_WAITSLICE_H
