// The process-wide objects, defined in their order of construction.

#include "support/globals.h"

#include "support/environment.h"
#include "support/interrupthandler.h"
#include "support/strbuf.h"

namespace q9 {

const StrPtr EmptyStrPtr("", 0);  // constant-initialised
Environment GlobalEnvironment;
Error GlobalError;
ErrorOutput GlobalErrorOutput("Error");
constexpr StrPtr DsStoreName(".DS_Store", 9);
InterruptHandler GlobalInterruptHandler;

}  // namespace q9
