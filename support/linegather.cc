/*
 * Moves a gathered line off the front of the pending buffer.
 */
#include "support/linegather.h"

namespace q9 {

void TakeLeading(StrBuf& pending, int length, StrBuf& line) {
  line.Set(pending.Text(), length);
  int rest = pending.Length() - length;
  // Source and destination overlap, so memmove is used; length must not exceed pending's length.
  std::memmove(pending.Value(), pending.Text() + length, rest);
  pending.SetLength(rest);
  pending.Terminate();
}

}  // namespace q9
