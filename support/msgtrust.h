// MsgTrust: messages of the trust command.
#ifndef SUPPORT_MSGTRUST_H
#define SUPPORT_MSGTRUST_H

#include "support/error.h"

namespace q9 {

class MsgTrust {
 public:
  static constexpr int Subsystem = 10;

  // "\n\ttrust -- Establish trust of an SSL connection\n\n\tq9 trust..."
  static const MessageId Help;
  // "q9 [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]\n\t..."
  static const MessageId Usage;
  // "Only SSL connections require trust"
  static const MessageId OnlySsl;
  // "Cannot trust self-signed certificate by hostname!"
  static const MessageId SelfSigned;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGTRUST_H
