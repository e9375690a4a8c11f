// Lines out of a byte stream that arrives in pieces (a child's output, a
// channel file).  Each piece is searched for a newline once, as it
// arrives, so a line that spans many reads costs time in proportion to
// its length, however small the pieces.
//
//   // fill appends what one read brings to pending and returns the count:
//   // 0 at the end of the stream, below 0 on failure.
//   int length = GatherLine(pending, fill);
//   if (length > 0) TakeLeading(pending, length, line);  // newline included
#ifndef SUPPORT_LINEGATHER_H
#define SUPPORT_LINEGATHER_H

#include <cstring>

#include "support/strbuf.h"

namespace q9 {

// Calls fill until pending holds a newline.  The length of pending's first
// line with its newline; otherwise what fill returned when it brought no
// bytes (0 at the end, below 0 on failure).  Bytes pending already holds
// are searched once too.
template <typename Fill>
int GatherLine(StrBuf& pending, Fill&& fill) {
  int searched = 0;
  for (;;) {
    const char* from = pending.Text() + searched;
    const void* newline = std::memchr(from, '\n', pending.Length() - searched);
    if (newline)
      return static_cast<int>(static_cast<const char*>(newline) -
                              pending.Text()) +
             1;
    searched = pending.Length();
    int got = fill(pending);
    if (got <= 0) return got;
  }
}

// Moves the first length bytes of pending into line; pending keeps the
// rest.
void TakeLeading(StrBuf& pending, int length, StrBuf& line);

}  // namespace q9

#endif  // SUPPORT_LINEGATHER_H
