// NetTunable: a handle on one integer tunable row, looked up once, for the
// network code that reads its settings on every send and receive.
//
//   static const NetTunable autotune("net.autotune");
//   if (autotune.Value()) ...
#ifndef NET_NETTUNABLE_H
#define NET_NETTUNABLE_H

#include "support/configurables.h"

namespace q9 {

class NetTunable {
 public:
  explicit NetTunable(const char* name)
      : row_(Configurables::EntryAt(Configurables::IndexOf(name))) {}

  // The row's current value; 0 when no row has the name.
  int Value() const { return row_ ? static_cast<int>(row_->value) : 0; }

 private:
  const ConfigurableEntry* row_;
};

// Whether traces of the "net" debug level at `level` or above are on.
inline bool NetTraceOn(int level) {
  return DebugSwitches::Level(DebugNet) >= level;
}

}  // namespace q9

#endif  // NET_NETTUNABLE_H
