// The alt-sync agent's reply lines, judged against each operation, and
// request lines made from a call's variables.
//
// Input: a byte choosing the operation, then the reply line; the same
// bytes, cut into "name=value" lines, also make a request.
#include <cstdint>
#include <string>

#include "client/altsyncjson.h"
#include "fuzz/fuzzsupport.h"
#include "support/vvartree.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOperations[] = {"check", "sync",  "delete",
                                            "open",  "close", "x"};
  if (size < 1) return 0;
  StrPtr operation(kOperations[data[0] % 6]);
  StrPtr line(reinterpret_cast<const char*>(data) + 1,
              static_cast<int>(size - 1));
  StrBufTree reply;
  Error e;
  JudgeAltSyncReply(line, operation, &reply, &e);

  StrBufTreeIdx vars;
  const char* p = line.Text();
  const char* end = p + line.Length();
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', end - p));
    if (!eol) eol = end;
    const char* eq = static_cast<const char*>(memchr(p, '=', eol - p));
    if (eq)
      vars.Store(StrPtr(p, static_cast<int>(eq - p)),
                 StrPtr(eq + 1, static_cast<int>(eol - eq - 1)));
    p = eol + 1;
  }
  StrBuf request;
  AltSyncRequestLine(vars, request);
  return 0;
}
