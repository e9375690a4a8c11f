#include "client/clientvarhandle.h"

#include <cstring>

#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

ClientVarHandle::ClientVarHandle(int count, int64_t size, Error* e)
    : expected(count), size(size) {
  if (size < 0 || size >= SizeLimit || count < 0) {
    e->Set(MsgClient::OutOfBounds);
    bad = 1;
  }
}

void ClientVarHandle::AddPiece(const StrPtr& piece, int64_t offset,
                               int sequence, Error* e) {
  if (bad) return;
  int64_t length = piece.Length();
  // size - offset cannot overflow: both are checked non-negative first.
  bool fits = received < expected && sequence <= expected && offset >= 0 &&
              offset <= size && length <= size - offset &&
              offset + length <= EndLimit;
  if (!fits) {
    e->Set(MsgClient::OutOfBounds);
    bad = 1;
    return;
  }
  int end = static_cast<int>(offset + length);
  if (end > data.Length()) {
    // The gap before a piece that arrives early reads as zero bytes.
    int grow = end - data.Length();
    std::memset(data.Alloc(grow), 0, grow);
    data.Terminate();
  }
  std::memcpy(data.Value() + offset, piece.Text(), piece.Length());
  receivedBytes += length;
  ++received;
}

}  // namespace q9
