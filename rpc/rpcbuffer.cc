/*
 * Encodes and decodes the variable framing that rpcbuffer.h describes. RpcSendBuffer appends to
 * one StrBuf, either a whole variable at once (Encode) or a streamed one: OpenVar leaves a zeroed
 * length gap that CloseVar later patches, and valueStart_ marks the open variable, with 0 meaning
 * none. ReplaceVar builds on Encode by compacting earlier copies of the name out of the message.
 * CopyVarsFrom copies runs of already encoded bytes straight from a received payload.
 * RpcRecvBuffer::Parse walks the payload once and stores views into vars_ and args_, so those
 * views hold only while payload_ is unchanged.
 */
#include "rpc/rpcbuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rpc/rpctrace.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

constexpr int kLengthBytes = 4;

// Little-endian: 300 is written as bytes 0x2c, 0x01, 0x00, 0x00.
void PutLength(char* at, uint32_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>((v >> 8) & 0xff);
  at[2] = static_cast<char>((v >> 16) & 0xff);
  at[3] = static_cast<char>((v >> 24) & 0xff);
}

// "data" and "func", which a reply does not echo.
bool IsDataOrFunc(const StrPtr& name) {
  // The length test comes first, so memcmp never reads past a shorter name.
  if (name.Length() != 4) return false;
  const char* text = name.Text();
  return std::memcmp(text, "data", 4) == 0 || std::memcmp(text, "func", 4) == 0;
}

// The first NUL in [p, end), or null. A name's few bytes are looked at
// here; memchr takes over past them.
const char* FindNul(const char* p, const char* end) {
  constexpr int kLookedAtHere = 16;
  // stop is the lesser of p + 16 and end; comparing end - p avoids forming a pointer past end.
  const char* stop = end - p > kLookedAtHere ? p + kLookedAtHere : end;
  for (; p < stop; ++p)
    if (*p == '\0') return p;
  // The whole range was scanned without finding a NUL; otherwise memchr searches what is left.
  if (p == end) return nullptr;
  return static_cast<const char*>(memchr(p, 0, end - p));
}

uint32_t GetLength(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  // b[3] is widened to uint32_t because shifting a promoted int byte of 0x80 or more left by 24
  // would overflow; the other shifts fit in an int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

// --- RpcSendBuffer -----------------------------------------------------------

StrBuf* RpcSendBuffer::OpenVar(const StrPtr& name) {
  CloseVar();
  data_.Append(name);
  // Reserves the name's NUL and the four length bytes, zeroed so they are defined until CloseVar
  // writes them.
  char* gap = data_.Alloc(1 + kLengthBytes);
  memset(gap, 0, 1 + kLengthBytes);
  // valueStart_ is at least 5 (the NUL plus the length), so 0 can safely mean that no variable is
  // open.
  valueStart_ = data_.Length();
  return &data_;
}

void RpcSendBuffer::CloseVar() {
  if (valueStart_ == 0) return;
  // For "data" opened on an empty buffer, valueStart_ is 9; after 10 value bytes the length 10
  // goes into offsets 5 to 8.
  PutLength(data_.Value() + valueStart_ - kLengthBytes,
            static_cast<uint32_t>(data_.Length() - valueStart_));
  data_.Extend('\0');
  valueStart_ = 0;
}

bool RpcSendBuffer::Holds(const StrPtr& text) const {
  const uintptr_t base = reinterpret_cast<uintptr_t>(data_.Text());
  const uintptr_t at = reinterpret_cast<uintptr_t>(text.Text());
  // at - base is computed only when at >= base; a view starting at the terminator counts as
  // outside.
  return at >= base && at - base < static_cast<uintptr_t>(data_.Length());
}

void RpcSendBuffer::AddVar(const StrPtr& name, const StrPtr& value) {
  Encode(name, value);
  if (RpcTraceOn(3)) TraceVar(name, value);
}

void RpcSendBuffer::Encode(const StrPtr& name, const StrPtr& value) {
  // A view of the bytes encoded so far moves when the buffer grows: it is
  // taken by its offset, after the growth.
  const char* base = data_.Text();
  // Tested before CloseVar and Alloc can move the bytes, while base still matches them.
  const bool nameInside = Holds(name);
  const bool valueInside = Holds(value);
  const std::ptrdiff_t nameAt = nameInside ? name.Text() - base : 0;
  const std::ptrdiff_t valueAt = valueInside ? value.Text() - base : 0;
  CloseVar();
  const int nameLength = name.Length();
  const int valueLength = value.Length();
  // One allocation covers the whole encoding: "user" with "bob" takes 4 + 1 + 4 + 3 + 1 = 13
  // bytes.
  char* at = data_.Alloc(nameLength + 1 + kLengthBytes + valueLength + 1);
  // The sources lie before the bytes just allocated, never in them.
  const char* nameFrom = nameInside ? data_.Text() + nameAt : name.Text();
  const char* valueFrom = valueInside ? data_.Text() + valueAt : value.Text();
  if (nameLength > 0) std::memcpy(at, nameFrom, nameLength);
  at += nameLength;
  *at++ = '\0';
  PutLength(at, static_cast<uint32_t>(valueLength));
  at += kLengthBytes;
  if (valueLength > 0) std::memcpy(at, valueFrom, valueLength);
  at[valueLength] = '\0';
}

void RpcSendBuffer::TraceVar(const StrPtr& name, const StrPtr& value) {
  RpcTraceVar("RpcSendBuffer", name, value,
              RpcIsSecretVar(name, RpcSecretScope::Active()), false);
}

void RpcSendBuffer::AddVar(const char* name, const StrPtr& value) {
  AddVar(StrPtr(name), value);
}

void RpcSendBuffer::ReplaceVar(const StrPtr& name, const StrPtr& value) {
  // The name and value may be views of the bytes dropped: the name is
  // kept aside and the value encoded before anything moves.
  StrBuf wanted(name);
  // Closing first makes an open variable count as earlier, so it is dropped if it has the same
  // name.
  CloseVar();
  const int added = data_.Length();
  // The new copy starts at offset added, which is not below the end given to DropVarsBefore, so it
  // survives.
  AddVar(name, value);
  DropVarsBefore(wanted, added);
}

void RpcSendBuffer::DropVarsBefore(const StrPtr& name, int end) {
  char* base = data_.Value();
  int read = 0;
  int kept = 0;
  // Walks the variables before end and compacts those with other names down to offset kept.
  while (read < end) {
    const char* nul =
        static_cast<const char*>(memchr(base + read, 0, end - read));
    const int nameLength = static_cast<int>(nul - (base + read));
    // Start of the following variable: name, NUL, four length bytes, value, NUL.
    const int next = read + nameLength + 1 + kLengthBytes +
                     static_cast<int>(GetLength(nul + 1)) + 1;
    if (StrPtr(base + read, nameLength) != name) {
      // The regions may overlap, hence memmove.
      if (kept != read) memmove(base + kept, base + read, next - read);
      kept += next - read;
    }
    read = next;
  }
  // tail is the bytes from end on, which is the copy just added.
  const int tail = data_.Length() - end;
  // Nothing was dropped, so every byte is already in place.
  if (kept == end) return;
  memmove(base + kept, base + end, tail);
  // Shrinking the length then requires writing the terminator again.
  data_.SetLength(kept + tail);
  data_.Terminate();
}

void RpcSendBuffer::CopyVarsFrom(RpcRecvBuffer& in) {
  const bool trace = RpcTraceOn(3);
  const StrBuf& payload = in.Payload();
  // Variables that stand encoded in the payload one after another are
  // copied as one run of bytes: the same bytes Encode would write.
  const char* runStart = nullptr;
  const char* runEnd = nullptr;
  StrPtrDict& vars = in.Vars();
  for (int i = 0; i < vars.Count(); ++i) {
    const StrPtr& name = vars.PairRecord(i).name;
    const StrPtr& value = vars.PairRecord(i).value;
    if (IsDataOrFunc(name)) continue;
    const char* encoded = EncodedIn(payload, name, value);
    // The run grows only when this variable starts exactly one byte past the previous one's value,
    // at the end of its NUL.
    if (encoded && encoded == runEnd) {
      runEnd = value.Text() + value.Length() + 1;
    } else {
      // A pending run is flushed before a gap or a re-encoded variable, so the stored order is
      // kept.
      AppendRun(runStart, runEnd);
      runStart = runEnd = nullptr;
      if (encoded) {
        runStart = encoded;
        runEnd = value.Text() + value.Length() + 1;
      } else {
        // A value that is not encoded in the payload, because it was replaced or converted, is
        // encoded afresh.
        Encode(name, value);
      }
    }
    if (trace) TraceVar(name, value);
  }
  AppendRun(runStart, runEnd);
}

const char* RpcSendBuffer::EncodedIn(const StrBuf& payload, const StrPtr& name,
                                     const StrPtr& value) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(payload.Text());
  const uintptr_t at = reinterpret_cast<uintptr_t>(name.Text());
  const uintptr_t size = static_cast<uintptr_t>(payload.Length());
  const int nameLength = name.Length();
  const int valueLength = value.Length();
  // name NUL length value NUL, all of it inside the payload.
  const uintptr_t encodedSize = static_cast<uintptr_t>(nameLength) + 1 +
                                kLengthBytes +
                                static_cast<uintptr_t>(valueLength) + 1;
  // Unsigned offsets check that the name starts inside the payload and that the whole encoding
  // fits; the subtraction form cannot overflow.
  if (at < begin || at - begin > size || encodedSize > size - (at - begin))
    return nullptr;
  const char* text = name.Text();
  const char* lengthAt = text + nameLength + 1;
  const char* valueAt = lengthAt + kLengthBytes;
  // The name must end at a NUL, the value view must start right after the length, the length must
  // match, and the value must end at a NUL.
  bool encoded = text[nameLength] == '\0' && value.Text() == valueAt &&
                 GetLength(lengthAt) == static_cast<uint32_t>(valueLength) &&
                 valueAt[valueLength] == '\0';
  return encoded ? text : nullptr;
}

void RpcSendBuffer::AppendRun(const char* start, const char* end) {
  if (!start || end <= start) return;
  // Closes any open variable so the run is not appended inside its value.
  CloseVar();
  const int length = static_cast<int>(end - start);
  std::memcpy(data_.Alloc(length), start, length);
}

void RpcSendBuffer::Clear() {
  data_.Clear();
  valueStart_ = 0;
}

void RpcSendBuffer::Release() {
  // Assigning a fresh StrBuf gives the old storage back.
  data_ = StrBuf();
  valueStart_ = 0;
}

// --- RpcRecvBuffer -----------------------------------------------------------

RpcRecvBuffer::RpcRecvBuffer() : args_(new StrPtrArray) {}

RpcRecvBuffer::~RpcRecvBuffer() = default;

void RpcRecvBuffer::ClearViews() {
  vars_.Clear();
  args_->Clear();  // keeps its block: no allocation once warm
}

void RpcRecvBuffer::Clear() {
  payload_.Clear();
  ClearViews();
}

bool RpcRecvBuffer::Holds(const StrPtr& text) const {
  const uintptr_t base = reinterpret_cast<uintptr_t>(payload_.Text());
  const uintptr_t at = reinterpret_cast<uintptr_t>(text.Text());
  // The payload's own terminator makes its last byte + 1 readable.
  if (at < base || text.Length() < 0 ||
      at - base + static_cast<uintptr_t>(text.Length()) >
          static_cast<uintptr_t>(payload_.Length()))
    return false;
  // Only NUL-terminated views pass; an empty view at the payload's end passes because of the
  // terminator.
  return text.Text()[text.Length()] == '\0';
}

void RpcRecvBuffer::Parse(Error* e) {
  // Old views are dropped first; on failure the variables parsed so far remain.
  ClearViews();
  bool trace = RpcTraceOn(3);
  bool secretData = trace && RpcMayCarrySecretData(payload_);
  const char* start = payload_.Text();
  const char* p = start;
  const char* end = start + payload_.Length();
  for (int count = 1; p < end; ++count) {
    // The test runs before each variable, so kMaxVariables variables parse and the next one fails.
    if (count > kMaxVariables) {
      if (trace)
        DebugSwitches::Print("Rpc Buffer holds over %d variables!\n",
                             kMaxVariables);
      e->Set(MsgNet::NotPartner);
      return;
    }
    const char* nul = FindNul(p, end);
    // Without a NUL the name runs to the end and is used only in the trace.
    const char* nameEnd = nul ? nul : end;
    StrPtr name(p, static_cast<int>(nameEnd - p));
    // Where the next variable would start, as a signed 64-bit offset so
    // that a hostile length cannot wrap the arithmetic.
    int64_t next = payload_.Length();
    // At least the NUL and four length bytes must remain.
    bool ok = nul && end - nul >= 1 + kLengthBytes;
    if (ok) {
      uint32_t v = GetLength(nul + 1);
      const char* value = nul + 1 + kLengthBytes;
      next = (value - start) + static_cast<int64_t>(v) + 1;
      // Lengths with the high bit set are rejected so they fit the int of a StrPtr. next <= length
      // keeps value[v] inside the payload: for "a" with "xyz" in 10 bytes, next is 6 + 3 + 1 = 10.
      ok = !(v & 0x80000000u) && next <= payload_.Length() && value[v] == '\0';
      if (ok) {
        StrPtr val(value, static_cast<int>(v));
        // An empty name marks a positional argument.
        if (name.IsEmpty())
          args_->Add(val);
        else
          vars_.Store(name, val);
        if (trace)
          RpcTraceVar("RpcRecvBuffer", name, val,
                      RpcIsSecretVar(name, secretData), true);
        p = value + v + 1;
        continue;
      }
    }
    if (trace) {
      // How far the claimed value would run past the end, clamped so it can be printed as an int.
      int64_t over = next - payload_.Length();
      DebugSwitches::Print(
          "Rpc Buffer parse failure %.*s %d!\n", name.Length(), name.Text(),
          static_cast<int>(over > INT32_MAX ? INT32_MAX : over));
    }
    e->Set(MsgNet::NotPartner);
    return;
  }
}

}  // namespace q9
