// The process-wide objects of the support layer.
//
// They are built before main, in the order of their definitions in
// globals.cc, and destroyed at exit in the reverse order. The shared empty
// view (EmptyStrPtr, strbuf.h) is constant data and exists before all of
// them; the interrupt handler (GlobalInterruptHandler, interrupthandler.h)
// installs itself when it is built. The file layer defines its own: the
// process-wide Environment (GlobalEnvironment, files/environment.h) and
// the destination of library-internal reports (GlobalErrorOutput,
// files/erroroutput.h).
#ifndef SUPPORT_GLOBALS_H
#define SUPPORT_GLOBALS_H

#include "support/error.h"
#include "support/strbuf.h"

namespace q9 {

// An empty Error for library-internal reports that have no caller's Error.
extern Error GlobalError;

// ".DS_Store": removed when it is the last entry of a directory being
// cleaned up.
extern const StrPtr DsStoreName;

}  // namespace q9

#endif  // SUPPORT_GLOBALS_H
