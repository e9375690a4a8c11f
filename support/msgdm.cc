// MsgDm: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgdm.h"

namespace q9 {

// The fourth template argument is 6, matching MsgDm::Subsystem, and the second is 0 since the text
// has no slot; the 1024-byte limit appears only in the wording.
const MessageId MsgDm::IdTooLong = {
    CheckedMessageCode<3, 0, 1, 6, 3>::value,
    "Identifiers too long.  Must not be longer than 1024 bytes of UTF-8."};
const MessageId MsgDm::IdDash = {
    CheckedMessageCode<3, 1, 1, 6, 4>::value,
    "Initial dash character not allowed in '%id%'."};
const MessageId MsgDm::IdEmpty = {CheckedMessageCode<3, 0, 1, 6, 5>::value,
                                  "Empty identifier not allowed."};
const MessageId MsgDm::IdNonPrint = {
    CheckedMessageCode<3, 1, 1, 6, 6>::value,
    "Non-printable characters not allowed in '%id%'."};
const MessageId MsgDm::IdRevChars = {
    CheckedMessageCode<3, 1, 1, 6, 7>::value,
    "Revision chars (@, #) not allowed in '%id%'."};
const MessageId MsgDm::IdSlash = {CheckedMessageCode<3, 1, 1, 6, 8>::value,
                                  "Slashes (/) not allowed in '%id%'."};
const MessageId MsgDm::IdNullDir = {
    CheckedMessageCode<3, 1, 1, 6, 9>::value,
    "Null directory (//) not allowed in '%id%'."};
const MessageId MsgDm::IdRelative = {
    CheckedMessageCode<3, 1, 1, 6, 10>::value,
    "Relative paths (., ..) not allowed in '%id%'."};
// "%%%%" is four plain percent signs in the stored text, not a slot; the second argument stays 1,
// for %id% alone.
const MessageId MsgDm::IdWildcard = {
    CheckedMessageCode<3, 1, 1, 6, 11>::value,
    "Wildcards (*, %%%%x, ...) not allowed in '%id%'."};
// The fifth argument jumps from 11 to 642 here and to 749 next, so the numbers within a group need
// not be consecutive.
const MessageId MsgDm::IdPercent = {CheckedMessageCode<3, 1, 1, 6, 642>::value,
                                    "Percent character not allowed in '%id%'."};
const MessageId MsgDm::IdEmbeddedNul = {
    CheckedMessageCode<3, 1, 1, 6, 749>::value,
    "Embedded null bytes not allowed - '%id%'."};

// Lists all 11 records in declaration order, which makes Count 11.
const MessageId* const MsgDm::All[] = {
    &IdTooLong, &IdDash,     &IdEmpty,    &IdNonPrint, &IdRevChars,    &IdSlash,
    &IdNullDir, &IdRelative, &IdWildcard, &IdPercent,  &IdEmbeddedNul,
};

const int MsgDm::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
