// MsgServer: messages of commands and spec editing.
#ifndef SUPPORT_MSGSERVER_H
#define SUPPORT_MSGSERVER_H

#include "support/error.h"

namespace q9 {

class MsgServer {
 public:
  static constexpr int Subsystem = 7;

  // "Unknown command.  Try '%'q9 help'%' for info."
  static const MessageId UnknownCommand;
  // Info: an edited form was left as it was and the edit is abandoned.
  static const MessageId SpecNotCorrected;
  // Error: the server refused an edited form of the named domain.
  static const MessageId SpecError;
  // "This network address '%addr%' does not include a port name or n..."
  static const MessageId AddressNoPort;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGSERVER_H
