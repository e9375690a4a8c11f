// MsgOs: messages of system-call failures, the handle table and file
// permissions.
#ifndef SUPPORT_MSGOS_H
#define SUPPORT_MSGOS_H

#include "support/error.h"

namespace q9 {

class MsgOs {
 public:
  static constexpr int Subsystem = 0;

  // "%operation%: %arg%: %errmsg%"
  static const MessageId Sys;
  // "%handle%: too many handles!"
  static const MessageId HandleTooMany;
  // "%handle%: deleted handled!"
  static const MessageId HandleDeleted;
  // "%handle%: no such handle!"
  static const MessageId HandleMissing;
  // "%operation2%: %arg2%: %errmsg2%"
  static const MessageId Sys2;
  // "File mode modification failed! File %oldname% was successfully ..."
  static const MessageId ModeChangeFailed;
  // "%operation%: %arg%: %errmsg%, %errstr%"
  static const MessageId SysWithText;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGOS_H
