// The process-wide objects of the support layer.
//
// They are built before main, in the order of their definitions in
// globals.cc, and destroyed at exit in the reverse order: the process-wide
// Environment (GlobalEnvironment, environment.h), then the objects
// below.  The shared
// empty view (EmptyStrPtr, strbuf.h) is constant data and exists before
// all of them; the interrupt handler (GlobalInterruptHandler,
// interrupthandler.h) installs itself when it is built.
#ifndef SUPPORT_GLOBALS_H
#define SUPPORT_GLOBALS_H

#include "support/error.h"
#include "support/erroroutput.h"
#include "support/strbuf.h"

namespace q9 {

// Library-internal reports that have no caller's Error: an empty Error
// and a destination with the tag "Error" on standard error.
extern Error GlobalError;
extern ErrorOutput GlobalErrorOutput;

// ".DS_Store": removed when it is the last entry of a directory being
// cleaned up.
extern const StrPtr DsStoreName;

}  // namespace q9

#endif  // SUPPORT_GLOBALS_H
