// MsgDb: messages of view-map patterns and spec forms.
#ifndef SUPPORT_MSGDB_H
#define SUPPORT_MSGDB_H

#include "support/error.h"

namespace q9 {

class MsgDb {
 public:
  static constexpr int Subsystem = 4;

  // "Request too large for server memory (try later?)."
  static const MessageId RequestTooLarge;
  // "Only three %'...'% permitted in '%arg%'."
  static const MessageId TooManyDots;
  // "Too many %'*'%'s in '%arg%'."
  static const MessageId TooManyStars;
  // "Duplicate wildcards in '%arg%'."
  static const MessageId DuplicateWildcards;
  // "Incompatible wildcards '%arg%' %'<->'% '%arg2%'."
  static const MessageId IncompatibleWildcards;
  // "Too many entries for field '%field%'."
  static const MessageId TooManyEntries;
  // "Value for field '%field%' must be one of %text%."
  static const MessageId ValueNotInSelect;
  // "Wrong number of words for field '%field%'."
  static const MessageId WrongWordCount;
  // "Missing required field '%field%'."
  static const MessageId MissingField;
  // "Can't find numbered field in spec."
  static const MessageId NoNumberedField;
  // "Unknown field name '%field%'."
  static const MessageId UnknownField;
  // "Unknown type '%type%' for field '%field%'."
  static const MessageId UnknownFieldType;
  // "Unknown option '%option%' for field '%field%'."
  static const MessageId UnknownFieldOption;
  // "Syntax error in '%value%'."
  static const MessageId SyntaxError;
  // "Error detected at line %line%."
  static const MessageId ErrorAtLine;
  // "No matching end quote in '%value%'."
  static const MessageId NoEndQuote;
  // "Excessive combinations of wildcard %'...'% in path and maps."
  static const MessageId ExcessiveDotsJoin;
  // "Senseless juxtaposition of wildcards in '%arg%'."
  static const MessageId Juxtaposed;
  // "Excessive combinations of wildcards in path and maps."
  static const MessageId ExcessiveWildcardsJoin;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGDB_H
