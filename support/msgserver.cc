// MsgServer: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgserver.h"

namespace q9 {

const MessageId MsgServer::UnknownCommand = {
    CheckedMessageCode<3, 0, 1, 7, 26>::value,
    "Unknown command.  Try '%'q9 help'%' for info."};
const MessageId MsgServer::SpecNotCorrected = {
    CheckedMessageCode<1, 0, 0, 7, 124>::value,
    "Specification not corrected -- giving up."};
const MessageId MsgServer::SpecError = {
    CheckedMessageCode<3, 1, 4, 7, 323>::value,
    "Error in %domain% specification."};
const MessageId MsgServer::AddressNoPort = {
    CheckedMessageCode<3, 1, 1, 7, 672>::value,
    "This network address '%addr%' does not include a port name or number."};

const MessageId* const MsgServer::All[] = {
    &UnknownCommand,
    &SpecNotCorrected,
    &SpecError,
    &AddressNoPort,
};

const int MsgServer::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
