// The process-wide objects, defined in their order of construction.

#include "support/globals.h"

#include "support/environment.h"

Environment GlobalEnvironment;
Error GlobalError;
ErrorOutput GlobalErrorOutput("Error");
constexpr StrPtr DsStoreName(".DS_Store", 9);
