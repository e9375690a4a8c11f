// MsgDb: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgdb.h"

namespace q9 {

// Each record is brace-initialized from a packed code and its text; here the fourth template
// argument is 4, equal to MsgDb::Subsystem, and the second is 0 because the text has no %name%
// slot.
const MessageId MsgDb::RequestTooLarge = {
    CheckedMessageCode<4, 0, 39, 4, 33>::value,
    "Request too large for server memory (try later?)."};
// The quoted literal %'...'% is not counted as a slot: the second argument is 1, covering %arg%
// only.
const MessageId MsgDb::TooManyDots = {
    CheckedMessageCode<3, 1, 1, 4, 35>::value,
    "Only three %'...'% permitted in '%arg%'."};
const MessageId MsgDb::TooManyStars = {
    CheckedMessageCode<3, 1, 1, 4, 36>::value, "Too many %'*'%'s in '%arg%'."};
const MessageId MsgDb::DuplicateWildcards = {
    CheckedMessageCode<3, 1, 1, 4, 37>::value,
    "Duplicate wildcards in '%arg%'."};
const MessageId MsgDb::IncompatibleWildcards = {
    CheckedMessageCode<3, 2, 1, 4, 38>::value,
    "Incompatible wildcards '%arg%' %'<->'% '%arg2%'."};
// The fifth arguments rise in declaration order but skip values, for example from 38 to 42 here
// and from 51 to 63 at NoEndQuote.
const MessageId MsgDb::TooManyEntries = {
    CheckedMessageCode<3, 1, 1, 4, 42>::value,
    "Too many entries for field '%field%'."};
const MessageId MsgDb::ValueNotInSelect = {
    CheckedMessageCode<3, 2, 1, 4, 43>::value,
    "Value for field '%field%' must be one of %text%."};
const MessageId MsgDb::WrongWordCount = {
    CheckedMessageCode<3, 1, 1, 4, 44>::value,
    "Wrong number of words for field '%field%'."};
const MessageId MsgDb::MissingField = {
    CheckedMessageCode<3, 1, 1, 4, 45>::value,
    "Missing required field '%field%'."};
const MessageId MsgDb::NoNumberedField = {
    CheckedMessageCode<3, 0, 1, 4, 46>::value,
    "Can't find numbered field in spec."};
const MessageId MsgDb::UnknownField = {
    CheckedMessageCode<3, 1, 1, 4, 47>::value, "Unknown field name '%field%'."};
const MessageId MsgDb::UnknownFieldType = {
    CheckedMessageCode<3, 2, 1, 4, 48>::value,
    "Unknown type '%type%' for field '%field%'."};
const MessageId MsgDb::UnknownFieldOption = {
    CheckedMessageCode<3, 2, 1, 4, 49>::value,
    "Unknown option '%option%' for field '%field%'."};
const MessageId MsgDb::SyntaxError = {CheckedMessageCode<3, 1, 1, 4, 50>::value,
                                      "Syntax error in '%value%'."};
const MessageId MsgDb::ErrorAtLine = {CheckedMessageCode<3, 1, 1, 4, 51>::value,
                                      "Error detected at line %line%."};
const MessageId MsgDb::NoEndQuote = {CheckedMessageCode<3, 1, 1, 4, 63>::value,
                                     "No matching end quote in '%value%'."};
// The third argument is 39 here, as for RequestTooLarge, Juxtaposed and ExcessiveWildcardsJoin,
// against 1 for the other records.
const MessageId MsgDb::ExcessiveDotsJoin = {
    CheckedMessageCode<3, 0, 39, 4, 73>::value,
    "Excessive combinations of wildcard %'...'% in path and maps."};
const MessageId MsgDb::Juxtaposed = {
    CheckedMessageCode<3, 1, 39, 4, 74>::value,
    "Senseless juxtaposition of wildcards in '%arg%'."};
const MessageId MsgDb::ExcessiveWildcardsJoin = {
    CheckedMessageCode<3, 0, 39, 4, 79>::value,
    "Excessive combinations of wildcards in path and maps."};

// Addresses of all 19 records in declaration order; a record defined above but left out here is
// absent from any walk over All. Addresses of static objects are constant, so this array doesn't
// depend on when the records are set up.
const MessageId* const MsgDb::All[] = {
    &RequestTooLarge,
    &TooManyDots,
    &TooManyStars,
    &DuplicateWildcards,
    &IncompatibleWildcards,
    &TooManyEntries,
    &ValueNotInSelect,
    &WrongWordCount,
    &MissingField,
    &NoNumberedField,
    &UnknownField,
    &UnknownFieldType,
    &UnknownFieldOption,
    &SyntaxError,
    &ErrorAtLine,
    &NoEndQuote,
    &ExcessiveDotsJoin,
    &Juxtaposed,
    &ExcessiveWildcardsJoin,
};

// Derived from the array, so it is 19 while All has 19 entries and follows any edit to it; the
// header gives it no value, so other files can't use it as a compile-time constant.
const int MsgDb::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
