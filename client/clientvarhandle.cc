/*
 * Assembles a value from pieces that may arrive out of order, each placed at a byte offset, within
 * a cap on the memory held. Bytes that continue from the start go into one contiguous buffer. A
 * piece that starts past that buffer's end is held apart, keyed by offset, until the buffer
 * reaches it. A newer piece overwrites the bytes it covers in both places. Any failed check or
 * allocation refuses the handle for good and drops what it held.
 */
#include "client/clientvarhandle.h"

#include <cstring>
#include <new>
#include <utility>

#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

ClientVarHandle::ClientVarHandle(int count, int64_t size, Error* e)
    : expected(count), size(size) {
  // A bad size or count marks the handle refused from the start, so every AddPiece is then
  // ignored.
  if (size < 0 || size >= SizeLimit || count < 0) {
    e->Set(MsgClient::OutOfBounds);
    bad = 1;
  }
}

void ClientVarHandle::AddPiece(const StrPtr& piece, int64_t offset,
                               int sequence, int64_t allowance, Error* e) {
  // Once refused, later pieces are dropped without setting the error again.
  if (bad) return;
  // For example, with size 100, a piece of 20 bytes at offset 90 fails because 20 exceeds 100 -
  // 90, and the handle is refused.
  int64_t length = piece.Length();
  // size - offset cannot overflow: both are checked non-negative first.
  bool fits = received < expected && sequence <= expected && offset >= 0 &&
              offset <= size && length <= size - offset &&
              offset + length <= HeldLimit;
  if (!fits || !Store(piece, offset, allowance)) {
    Refuse(e);
    return;
  }
  receivedBytes += length;
  ++received;
}

int64_t ClientVarHandle::HeldIn(const HandleRegistry& handles) {
  int64_t total = 0;
  // Sums what every registered handle of this kind holds; other kinds of handle in the registry
  // are skipped.
  for (int i = 0; i < handles.Count(); ++i) {
    if (auto* var = dynamic_cast<ClientVarHandle*>(handles.ObjectAt(i)))
      total += var->HeldBytes();
  }
  return total;
}

bool ClientVarHandle::Store(const StrPtr& piece, int64_t offset,
                            int64_t allowance) {
  // A piece past the contiguous end is first copied into a held piece that wholly contains it, so
  // that no new allocation is made.
  if (offset > data.Length()) {
    if (CopyIntoHeld(piece, offset)) return true;
    Uncover(offset, offset + piece.Length());
    return HoldApart(piece, offset, allowance);
  }
  Uncover(offset, offset + piece.Length());
  return Join(piece, offset, allowance) && JoinReached(allowance);
}

bool ClientVarHandle::CopyIntoHeld(const StrPtr& piece, int64_t offset) {
  // The held piece starting at or before offset is the only one that could contain it: held at 100
  // with 50 bytes, a 10-byte piece at 120 gives from 20, and 30 ≤ 50 fits.
  auto holder = early.upper_bound(offset);
  if (holder == early.begin()) return false;
  --holder;
  StrBuf& bytes = holder->second;
  int64_t from = offset - holder->first;
  if (from + piece.Length() > bytes.Length()) return false;
  std::memcpy(bytes.Value() + from, piece.Text(), piece.Length());
  return true;
}

void ClientVarHandle::Uncover(int64_t begin, int64_t end) {
  if (begin == end) return;
  auto next = early.upper_bound(begin);
  // Starts from the held piece at or before begin, since it may reach into the range; held pieces
  // never overlap, so the scan runs in offset order.
  if (next != early.begin()) --next;
  while (next != early.end() && next->first < end) {
    auto kept = next++;
    StrBuf& bytes = kept->second;
    int64_t from = kept->first;
    int64_t to = from + bytes.Length();
    if (to <= begin) continue;
    if (from < begin) {
      // Keeps its head: the newer piece runs to its end or past it (one
      // inside it was copied into it instead).
      bytes.SetLength(static_cast<int>(begin - from));
      bytes.Terminate();
    } else if (to <= end) {
      held -= bytes.Size() + PieceOverhead;
      early.erase(kept);
    } else {
      // Keeps its tail, which now starts where the newer piece ends.
      int tail = static_cast<int>(to - end);
      std::memmove(bytes.Value(), bytes.Text() + (end - from), tail);
      bytes.SetLength(tail);
      bytes.Terminate();
      // Re-keys the tail to its new start; no later held piece can start before end, so the scan
      // stops here.
      auto node = early.extract(kept);
      node.key() = end;
      early.insert(std::move(node));
      return;
    }
  }
}

bool ClientVarHandle::Join(const StrPtr& piece, int64_t offset,
                           int64_t allowance) {
  int64_t end = offset + piece.Length();
  if (end > data.Length()) {
    // The size a buffer's growth chooses, known before it is allocated.
    int64_t raised = end + 1;
    int64_t grown = data.Size() >= raised
                        ? data.Size()
                        : StrBuf::GrowthSize(raised, data.Size() == 0);
    // The check replaces the buffer's current size in the total with the size it would grow to.
    if (grown < 0 || held - data.Size() + grown > allowance) return false;
    int64_t before = data.Size();
    try {
      data.Alloc(static_cast<int>(end - data.Length()));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Counts the size actually allocated, not the estimate.
    held += data.Size() - before;
  }
  std::memcpy(data.Value() + offset, piece.Text(), piece.Length());
  return true;
}

bool ClientVarHandle::HoldApart(const StrPtr& piece, int64_t offset,
                                int64_t allowance) {
  // The cost is estimated before allocating; the total then gets the copy's real size.
  int64_t cost = StrBuf::GrowthSize(piece.Length() + 1, true) + PieceOverhead;
  if (held + cost > allowance) return false;
  try {
    auto kept = early.emplace(offset, StrBuf(piece));
    held += kept->second.Size() + PieceOverhead;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ClientVarHandle::JoinReached(int64_t allowance) {
  // Joins held pieces in offset order while they start within the buffer; each one joined may
  // bring the next within reach.
  while (!early.empty() && early.begin()->first <= data.Length()) {
    auto next = early.begin();
    if (!Join(next->second, next->first, allowance)) return false;
    held -= next->second.Size() + PieceOverhead;
    early.erase(next);
  }
  return true;
}

void ClientVarHandle::Refuse(Error* e) {
  e->Set(MsgClient::OutOfBounds);
  bad = 1;
  // Nothing more is assembled: what the handle held is given up.
  data = StrBuf();
  early.clear();
  held = 0;
}

}  // namespace q9
