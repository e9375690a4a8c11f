// MsgScript: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgscript.h"

namespace q9 {

const MessageId MsgScript::NoScripting = {
    CheckedMessageCode<4, 0, 33, 17, 19>::value,
    "Script/Extension support not present in this build."};

const MessageId* const MsgScript::All[] = {
    &NoScripting,
};

const int MsgScript::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
