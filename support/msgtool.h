// MsgTool: messages of the trawlbot tool's command-line messages.
#ifndef SUPPORT_MSGTOOL_H
#define SUPPORT_MSGTOOL_H

#include "support/error.h"

namespace q9 {

class MsgTool {
 public:
  static constexpr int Subsystem = 0;

  // "Usage: trawlbot [-p port] [-u username] \\\n\t                 ..."
  static const MessageId Usage;
  // "Number of browses must be numeric!"
  static const MessageId BrowsesNotNumeric;
  // "Connection type must be 1 (single), b (per browse), or c (per c..."
  static const MessageId BadConnectionType;
  // "Random number seed must be numeric!"
  static const MessageId SeedNotNumeric;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGTOOL_H
