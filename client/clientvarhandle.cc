#include "client/clientvarhandle.h"

#include <cstring>
#include <new>
#include <utility>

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
                               int sequence, int64_t allowance, Error* e) {
  if (bad) return;
  int64_t length = piece.Length();
  // size - offset cannot overflow: both are checked non-negative first.
  bool fits = received < expected && sequence <= expected && offset >= 0 &&
              offset <= size && length <= size - offset &&
              offset + length <= HeldLimit;
  bool stored =
      fits && (offset > data.Length()
                   ? HoldApart(piece, offset, allowance)
                   : Join(piece, offset, allowance) && JoinReached(allowance));
  if (!stored) {
    Refuse(e);
    return;
  }
  receivedBytes += length;
  ++received;
}

int64_t ClientVarHandle::HeldIn(const HandleRegistry& handles) {
  int64_t total = 0;
  for (int i = 0; i < handles.Count(); ++i) {
    if (auto* var = dynamic_cast<ClientVarHandle*>(handles.ObjectAt(i)))
      total += var->HeldBytes();
  }
  return total;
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
    if (grown < 0 || held - data.Size() + grown > allowance) return false;
    int64_t before = data.Size();
    try {
      data.Alloc(static_cast<int>(end - data.Length()));
    } catch (const std::bad_alloc&) {
      return false;
    }
    held += data.Size() - before;
  }
  std::memcpy(data.Value() + offset, piece.Text(), piece.Length());
  return true;
}

bool ClientVarHandle::HoldApart(const StrPtr& piece, int64_t offset,
                                int64_t allowance) {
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
