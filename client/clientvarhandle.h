// A large variable the server sends in numbered pieces
// ("client-WriteVarPartial"), assembled under the server's handle name.
//
// Pieces are checked against the announced count and size before they are
// copied; the buffer grows as pieces arrive, so an announced size costs
// nothing until data backs it.  Once a piece is refused the handle is bad
// and ignores the rest.
#ifndef CLIENT_CLIENTVARHANDLE_H
#define CLIENT_CLIENTVARHANDLE_H

#include <cstdint>

#include "client/handleregistry.h"
#include "support/strbuf.h"

namespace q9 {

class Error;

class ClientVarHandle : public LastChance {
 public:
  // Sizes of 4 GiB and more are refused.
  static constexpr int64_t SizeLimit = int64_t(1) << 32;
  // The value is assembled in one buffer, so no piece may end past 1 GiB,
  // whatever size was announced: far more than any variable a server
  // sends, and well within what a buffer can hold.
  static constexpr int64_t EndLimit = int64_t(1) << 30;
  static_assert(EndLimit <= StrBuf::kMaxLength, "a buffer holds the value");

  // Sets "Data received out of boundaries." and marks the handle bad when
  // size is negative or at least SizeLimit, or count is negative.
  ClientVarHandle(int count, int64_t size, Error* e);

  // Copies one piece at offset; refuses (with "Data received out of
  // boundaries.", marking the handle bad) a piece past the count, the
  // size or EndLimit.  A bad handle ignores every piece.
  void AddPiece(const StrPtr& data, int64_t offset, int sequence, Error* e);

  bool IsBad() const { return bad; }
  int Received() const { return received; }
  int64_t ReceivedBytes() const { return receivedBytes; }
  const StrBuf& Data() const { return data; }

 private:
  StrBuf data;  // the bytes up to the furthest piece end
  int bad = 0;
  int expected;
  int received = 0;
  int64_t size;
  int64_t receivedBytes = 0;
};

}  // namespace q9

#endif  // CLIENT_CLIENTVARHANDLE_H
