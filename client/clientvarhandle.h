// A large variable the server sends in numbered pieces
// ("client-WriteVarPartial"), assembled under the server's handle name.
//
// Pieces are checked against the announced count and size before they are
// stored.  What a handle holds grows with the bytes that arrive, never with
// the size announced or the offsets named: a piece that joins the value
// assembled from offset 0 is copied into it, and one that arrives early is
// held apart until the gap before it is filled.  Where pieces overlap,
// the bytes of the one that arrived last stand: a new piece cuts what it
// covers out of the pieces held apart (so that these never overlap each
// other or the assembled value), or is copied into the one that already
// spans it.  The piecewise variables of a connection together hold at
// most HeldLimit bytes; the service hands each handle what the others
// leave.  Once a piece is refused the handle is bad, gives up what it held
// and ignores the rest.
#ifndef CLIENT_CLIENTVARHANDLE_H
#define CLIENT_CLIENTVARHANDLE_H

#include <cstdint>
#include <map>

#include "client/handleregistry.h"
#include "support/strbuf.h"

namespace q9 {

class Error;

class ClientVarHandle : public LastChance {
 public:
  // Sizes of 4 GiB and more are refused.
  static constexpr int64_t SizeLimit = int64_t(1) << 32;
  // What the piecewise variables of one connection may hold together,
  // buffers and bookkeeping counted; no value is assembled past it either.
  static constexpr int64_t HeldLimit = int64_t(1) << 30;
  static_assert(HeldLimit <= StrBuf::kMaxLength, "a buffer holds the value");
  // What holding one early piece apart costs besides its bytes.
  static constexpr int64_t PieceOverhead = 128;

  // Sets "Data received out of boundaries." and marks the handle bad when
  // size is negative or at least SizeLimit, or count is negative.
  ClientVarHandle(int count, int64_t size, Error* e);

  // Stores one piece at offset, the handle holding at most allowance bytes
  // afterwards.  Refuses (with "Data received out of boundaries.", marking
  // the handle bad) a piece past the count, the size or HeldLimit, and one
  // that would take the handle past its allowance or cannot be allocated.
  // A bad handle ignores every piece.  Where pieces overlap, the bytes
  // placed last stand.
  void AddPiece(const StrPtr& data, int64_t offset, int sequence,
                int64_t allowance, Error* e);

  // What the piecewise variables registered in handles hold together.
  static int64_t HeldIn(const HandleRegistry& handles);

  bool IsBad() const { return bad; }
  int Received() const { return received; }
  int64_t ReceivedBytes() const { return receivedBytes; }
  // The bytes held: the assembled value's buffer and the early pieces.
  int64_t HeldBytes() const { return held; }
  // The value assembled from offset 0 up to the first missing byte.
  const StrBuf& Data() const { return data; }

 private:
  // Places a piece that passed the checks; false when it cannot be held.
  bool Store(const StrPtr& piece, int64_t offset, int64_t allowance);
  // Copies a piece that lies wholly within one piece held apart into it;
  // false when no held piece spans it.
  bool CopyIntoHeld(const StrPtr& piece, int64_t offset);
  // Cuts [begin, end) out of the pieces held apart, which are older than
  // the piece that covers it.
  void Uncover(int64_t begin, int64_t end);
  // Copies a piece that starts within the assembled value into it; false
  // when the growth is not allowed or fails.
  bool Join(const StrPtr& piece, int64_t offset, int64_t allowance);
  // Holds a piece that starts past the assembled value apart.
  bool HoldApart(const StrPtr& piece, int64_t offset, int64_t allowance);
  // Joins the held pieces that the assembled value now reaches.
  bool JoinReached(int64_t allowance);
  void Refuse(Error* e);

  StrBuf data;                           // the value assembled from 0
  std::multimap<int64_t, StrBuf> early;  // pieces past its end, by offset
  int64_t held = 0;
  int bad = 0;
  int expected;
  int received = 0;
  int64_t size;
  int64_t receivedBytes = 0;
};

}  // namespace q9

#endif  // CLIENT_CLIENTVARHANDLE_H
