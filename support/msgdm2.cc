// MsgDm2: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgdm2.h"

namespace q9 {

const MessageId MsgDm2::SpecMissingBuiltin = {
    CheckedMessageCode<3, 1, 33, 19, 6>::value,
    "Spec is missing builtin field: '%field%'"};
const MessageId MsgDm2::IdWhitespace = {
    CheckedMessageCode<3, 1, 1, 19, 44>::value,
    "Whitespace characters not allowed in '%id%'."};

const MessageId* const MsgDm2::All[] = {
    &SpecMissingBuiltin,
    &IdWhitespace,
};

const int MsgDm2::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
