// MsgTool: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgtool.h"

namespace q9 {

// The escaped backslash before \n prints a literal backslash at the end of the first line, and
// each later line starts with a tab; the compiler joins the three adjacent literals into one text.
const MessageId MsgTool::Usage = {
    CheckedMessageCode<3, 0, 1, 0, 1>::value,
    "Usage: trawlbot [-p port] [-u username] \\\n"
    "\t                   [-n browses] [-c {1,b,c}] [-s seed] [-d]\n"
    "\t       trawlbot -V"};
const MessageId MsgTool::BrowsesNotNumeric = {
    CheckedMessageCode<3, 0, 1, 0, 2>::value,
    "Number of browses must be numeric!"};
// The three accepted letters are the ones shown as -c {1,b,c} in Usage.
const MessageId MsgTool::BadConnectionType = {
    CheckedMessageCode<3, 0, 1, 0, 3>::value,
    "Connection type must be 1 (single), b (per browse), or c (per command)!"};
const MessageId MsgTool::SeedNotNumeric = {
    CheckedMessageCode<3, 0, 1, 0, 4>::value,
    "Random number seed must be numeric!"};

const MessageId* const MsgTool::All[] = {
    &Usage,
    &BrowsesNotNumeric,
    &BadConnectionType,
    &SeedNotNumeric,
};

const int MsgTool::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
