// MsgScript: messages of scripts and extensions.
#ifndef SUPPORT_MSGSCRIPT_H
#define SUPPORT_MSGSCRIPT_H

#include "support/error.h"

namespace q9 {

class MsgScript {
 public:
  static constexpr int Subsystem = 17;

  // "Script/Extension support not present in this build."
  static const MessageId NoScripting;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGSCRIPT_H
