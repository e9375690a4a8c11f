// Tunable: a handle on one integer tunable row, looked up once, for code
// that reads its setting often (on every send, receive or file). A row
// looked up by name (Configurables::Get) walks the name index each time.
//
//   static const Tunable maxTmp("filesys.maxtmp");
//   int limit = maxTmp.Value();
#ifndef SUPPORT_TUNABLE_H
#define SUPPORT_TUNABLE_H

#include "support/configurables.h"

namespace q9 {

class Tunable {
 public:
  explicit Tunable(const char* name)
      : row(Configurables::EntryAt(Configurables::IndexOf(name))) {}

  // The row's current value; 0 when no row has the name. Not for the
  // debug rows, whose value a thread may override (DebugSwitches::Level).
  int Value() const { return row ? static_cast<int>(row->value) : 0; }

 private:
  const ConfigurableEntry* row;
};

}  // namespace q9

#endif  // SUPPORT_TUNABLE_H
