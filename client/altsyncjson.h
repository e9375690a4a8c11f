// The JSON lines exchanged with the alt-sync agent.
//
// A request is one compact JSON object followed by "\n": members sorted by
// the bytes of their names, text as UTF-8 (bytes that are not UTF-8 become
// U+FFFD), integer texts as JSON integers and "true"/"false" as booleans.
// A reply is one JSON value on one line; JudgeAltSyncReply reads its
// "result", "error" and pass-through members and copies its plain members.
//
//   StrBuf line;
//   AltSyncRequestLine(vars, line);        // {"altSync":"check",...}\n
//   AltSyncVerdict v = JudgeAltSyncReply(replyLine, op, &results, &e);
#ifndef CLIENT_ALTSYNCJSON_H
#define CLIENT_ALTSYNCJSON_H

#include "support/strbuf.h"

namespace q9 {

class Error;
class StrDict;

// Writes every pair of vars as a member (a later pair of the same name
// wins) and ends the line.
void AltSyncRequestLine(StrDict& vars, StrBuf& line);

// The line the library sends to make the agent end.
extern const char AltSyncQuitLine[];

struct AltSyncVerdict {
  int result = 0;            // 0 success, anything else failure
  bool passThrough = false;  // the call goes on to the server's function
};

// Judges one reply line (its line end already removed) to the request
// whose "altSync" value was operation.  A fault in the reply, or the
// agent's own "error" text with a failing result, is added to e; only when
// nothing was added are the members copied into reply (when given), as
// text: strings as they are, integers in decimal, booleans "true" and
// "false"; other members are skipped.
AltSyncVerdict JudgeAltSyncReply(const StrPtr& line, const StrPtr& operation,
                                 StrDict* reply, Error* e);

}  // namespace q9

#endif  // CLIENT_ALTSYNCJSON_H
