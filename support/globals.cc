// The process-wide objects, defined in their order of construction.

#include "support/globals.h"

#include "support/interrupthandler.h"
#include "support/strbuf.h"

namespace q9 {

const StrPtr EmptyStrPtr("", 0);  // constant-initialised
Error GlobalError;
constexpr StrPtr DsStoreName(".DS_Store", 9);
InterruptHandler GlobalInterruptHandler;

}  // namespace q9
