// NetTunable: a Tunable (support/tunable.h), for the network code that reads
// its settings on every send and receive.
//
//   static const NetTunable autotune("net.autotune");
//   if (autotune.Value()) ...
#ifndef NET_NETTUNABLE_H
#define NET_NETTUNABLE_H

#include "support/configurables.h"
#include "support/tunable.h"

namespace q9 {

// The network code's name for a Tunable.
using NetTunable = Tunable;

// Whether traces of the "net" debug level at `level` or above are on.
inline bool NetTraceOn(int level) {
  return DebugSwitches::Level(DebugNet) >= level;
}

}  // namespace q9

#endif  // NET_NETTUNABLE_H
