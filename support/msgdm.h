// MsgDm: messages of identifier validation.
#ifndef SUPPORT_MSGDM_H
#define SUPPORT_MSGDM_H

#include "support/error.h"

namespace q9 {

class MsgDm {
 public:
  static constexpr int Subsystem = 6;

  // "Identifiers too long.  Must not be longer than 1024 bytes of UT..."
  static const MessageId IdTooLong;
  // "Initial dash character not allowed in '%id%'."
  static const MessageId IdDash;
  // "Empty identifier not allowed."
  static const MessageId IdEmpty;
  // "Non-printable characters not allowed in '%id%'."
  static const MessageId IdNonPrint;
  // "Revision chars (@, #) not allowed in '%id%'."
  static const MessageId IdRevChars;
  // "Slashes (/) not allowed in '%id%'."
  static const MessageId IdSlash;
  // "Null directory (//) not allowed in '%id%'."
  static const MessageId IdNullDir;
  // "Relative paths (., ..) not allowed in '%id%'."
  static const MessageId IdRelative;
  // "Wildcards (*, %%%%x, ...) not allowed in '%id%'."
  static const MessageId IdWildcard;
  // "Percent character not allowed in '%id%'."
  static const MessageId IdPercent;
  // "Embedded null bytes not allowed - '%id%'."
  static const MessageId IdEmbeddedNul;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGDM_H
