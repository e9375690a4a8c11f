// MsgTrust: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgtrust.h"

namespace q9 {

// Help is one text built from adjacent literals. It starts with a newline, so it prints after a
// blank line, and every later line starts with a tab. Where a sentence runs past one literal, as
// with "prevents " and "undetected", the break comes after a space so the words stay apart.
const MessageId MsgTrust::Help = {
    CheckedMessageCode<1, 0, 0, 10, 0>::value,
    "\n"
    "\ttrust -- Establish trust of an SSL connection\n"
    "\n"
    "\tq9 trust [ -l -y -n -d -f -r -i <fingerprint> ]\n"
    "\n"
    "\tEstablish trust of an SSL connection.  This client command manages\n"
    "\tthe q9 trust file.  This file contains fingerprints of the keys\n"
    "\treceived on ssl connections.  When an SSL connection is made, this\n"
    "\tfile is examined to determine if the SSL connection has been used\n"
    "\tbefore and if the key is the same as a previously seen key for that\n"
    "\tconnection.  Establishing trust with a connection prevents "
    "undetected\n"
    "\tcommunication interception (man-in-the-middle) attacks.\n"
    "\n"
    "\tMost options are mutually exclusive.  Only the -r and -f options\n"
    "\tcan be combined with the others.\n"
    "\n"
    "\tThe -l flag lists existing known fingerprints.\n"
    "\n"
    "\tWithout options, this command will make a connection to a server\n"
    "\tand examine the key if present, if one cannot be found this command\n"
    "\twill show a fingerprint and ask if this connection should be "
    "trusted.\n"
    "\tIf a fingerprint exists and does not match, an error that a possible\n"
    "\tsecurity problems exists will be displayed.\n"
    "\n"
    "\tThe -y flag will cause prompts to be automatically accepted.\n"
    "\n"
    "\tThe -n flag will cause prompts to be automatically refused.\n"
    "\n"
    "\tThe -d flag will remove an existing trusted fingerprint.\n"
    "\n"
    "\tThe -f flag will force the replacement of a mismatched fingerprint.\n"
    "\n"
    "\tThe -i flag will allow a specific fingerprint to be installed.\n"
    "\n"
    "\tThe -r flag specifies that a replacement fingerprint is to be\n"
    "\taffected.  Replacement fingerprints can be used in anticipation\n"
    "\tof a server replacing its key.  If a replacement fingerprint\n"
    "\texists for a connection and the primary fingerprint does not match\n"
    "\twhile the replacement fingerprint does, the replacement fingerprint\n"
    "\twill replace the primary.  This flag can be combined with -l, -i,\n"
    "\tor -d.\n"};
// Usage lists the same seven flags as Help in another order and repeats the rule that -y, -n, -d,
// -l and -i exclude one another; a flag added to the command belongs in both texts.
const MessageId MsgTrust::Usage = {
    CheckedMessageCode<3, 0, 0, 10, 1>::value,
    "q9 [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]\n"
    "\tOnly one of -y -n -d -l -i is allowed.\n"
    "\tUse q9 trust -h for detailed help.\n"};
// OnlySsl and SelfSigned, like Help and Usage, carry no %name% field; the fifth arguments 0 to 3
// follow the order of All.
const MessageId MsgTrust::OnlySsl = {CheckedMessageCode<1, 0, 0, 10, 2>::value,
                                     "Only SSL connections require trust"};
const MessageId MsgTrust::SelfSigned = {
    CheckedMessageCode<4, 0, 0, 10, 3>::value,
    "Cannot trust self-signed certificate by hostname!"};

// All lists the four records in declaration order, and Count is taken from its size, so a record
// added to the header also needs an entry here.
const MessageId* const MsgTrust::All[] = {
    &Help,
    &Usage,
    &OnlySsl,
    &SelfSigned,
};

const int MsgTrust::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
