// MsgDm2: messages of spec built-in fields and identifiers.
#ifndef SUPPORT_MSGDM2_H
#define SUPPORT_MSGDM2_H

#include "support/error.h"

namespace q9 {

class MsgDm2 {
 public:
  static constexpr int Subsystem = 19;

  // "Spec is missing builtin field: '%field%'"
  static const MessageId SpecMissingBuiltin;
  // "Whitespace characters not allowed in '%id%'."
  static const MessageId IdWhitespace;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGDM2_H
