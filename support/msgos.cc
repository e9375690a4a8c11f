// MsgOs: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgos.h"

namespace q9 {

// The fourth template argument is 0 for every record here, and the third is 33 on all but
// SysWithText, which has 38.
const MessageId MsgOs::Sys = {CheckedMessageCode<3, 3, 33, 0, 1>::value,
                              "%operation%: %arg%: %errmsg%"};
const MessageId MsgOs::HandleTooMany = {
    CheckedMessageCode<4, 1, 33, 0, 5>::value, "%handle%: too many handles!"};
const MessageId MsgOs::HandleDeleted = {
    CheckedMessageCode<4, 1, 33, 0, 6>::value, "%handle%: deleted handled!"};
const MessageId MsgOs::HandleMissing = {
    CheckedMessageCode<4, 1, 33, 0, 7>::value, "%handle%: no such handle!"};
// Same shape as Sys with each slot name suffixed 2, so its slots have names distinct from those of
// Sys.
const MessageId MsgOs::Sys2 = {CheckedMessageCode<3, 3, 33, 0, 9>::value,
                               "%operation2%: %arg2%: %errmsg2%"};
// Four slots, %oldname%, %newname%, %perms% and %inode%, and a second argument of 4; the text is
// four literals joined by the compiler.
const MessageId MsgOs::ModeChangeFailed = {
    CheckedMessageCode<4, 4, 33, 0, 11>::value,
    "File mode modification failed! File %oldname% was successfully renamed "
    "to %newname% but the file permissions were not correctly changed to "
    "read-only. The current permissions are %perms% and the file inode "
    "number is %inode%."};
const MessageId MsgOs::SysWithText = {
    CheckedMessageCode<3, 3, 38, 0, 26>::value,
    "%operation%: %arg%: %errmsg%, %errstr%"};

// Seven records in declaration order; Count below yields 7.
const MessageId* const MsgOs::All[] = {
    &Sys,  &HandleTooMany,    &HandleDeleted, &HandleMissing,
    &Sys2, &ModeChangeFailed, &SysWithText,
};

const int MsgOs::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
