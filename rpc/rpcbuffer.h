// The encoding of one RPC message.
//
// A message is a flat list of variables, each one
//
//   name  NUL  value length (u32 little-endian)  value  NUL
//
// with nothing between them.  A variable with an empty name is a
// positional argument.  RpcSendBuffer encodes the message being built;
// RpcRecvBuffer holds one received payload and splits it into views of
// its named variables and positional arguments, without copying values.
//
//   RpcSendBuffer out;
//   out.AddVar("user", StrPtr("bob"));
//   out.OpenVar(StrPtr("data"))->Append(chunk, n);   // streamed value
//   out.CloseVar();
#ifndef RPC_RPCBUFFER_H
#define RPC_RPCBUFFER_H

#include <memory>

#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace q9 {

class Error;
class RpcRecvBuffer;

class RpcSendBuffer {
 public:
  RpcSendBuffer() = default;
  RpcSendBuffer(const RpcSendBuffer&) = delete;
  RpcSendBuffer& operator=(const RpcSendBuffer&) = delete;

  // Closes an open variable, then starts one named `name`; the caller
  // appends the value to the returned buffer and calls CloseVar.
  StrBuf* OpenVar(const StrPtr& name);
  // Patches the open variable's length and ends it; nothing when no
  // variable is open.
  void CloseVar();
  void AddVar(const StrPtr& name, const StrPtr& value);
  void AddVar(const char* name, const StrPtr& value);
  // Adds the variable and drops every earlier one of that name from the
  // message, so that it carries the name once, with this value.
  void ReplaceVar(const StrPtr& name, const StrPtr& value);
  // Every named variable of `in` in its stored order but "data" and
  // "func"; positional arguments are not copied.
  void CopyVarsFrom(RpcRecvBuffer& in);
  // Appends another buffer's encoded variables byte for byte.
  void AppendEncoded(const RpcSendBuffer& other) { data_.Append(other.data_); }

  // Length 0 and no open variable; the allocation stays.
  void Clear();
  // As Clear, and gives the allocation back.
  void Release();

  bool HasOpenVar() const { return valueStart_ != 0; }
  const StrBuf& Data() const { return data_; }
  int Length() const { return data_.Length(); }

 private:
  // Whether text lies in the bytes encoded so far.
  bool Holds(const StrPtr& text) const;
  // Appends the variable, encoded; AddVar traces it too.
  void Encode(const StrPtr& name, const StrPtr& value);
  void TraceVar(const StrPtr& name, const StrPtr& value);
  // Where the variable stands encoded in payload (its name's first byte),
  // the value's view right after its name and length; null when it does
  // not (a value replaced or converted since the payload was parsed).
  static const char* EncodedIn(const StrBuf& payload, const StrPtr& name,
                               const StrPtr& value);
  // Drops the variables named `name` that start before offset end,
  // closing up the bytes after them.
  void DropVarsBefore(const StrPtr& name, int end);
  // Appends the encoded bytes [start, end) (nothing for a null start).
  void AppendRun(const char* start, const char* end);

  StrBuf data_;
  int valueStart_ = 0;
};

class RpcRecvBuffer {
 public:
  RpcRecvBuffer();
  RpcRecvBuffer(const RpcRecvBuffer&) = delete;
  RpcRecvBuffer& operator=(const RpcRecvBuffer&) = delete;
  ~RpcRecvBuffer();

  // The received bytes; the transport appends to it.
  StrBuf& Payload() { return payload_; }
  const StrBuf& Payload() const { return payload_; }

  // The most variables (named and positional) one message may hold.  Real
  // messages hold a few hundred; the largest, a tagged record listing every
  // file of a big change, some hundred thousand.  The cap keeps the views
  // of one frame within a few tens of MiB: empty variables of six bytes
  // each would otherwise cost nearly three times the frame.
  static constexpr int kMaxVariables = 1 << 20;

  // Empties the variables and arguments (the payload stays) and splits
  // the payload.  A malformed variable, or one past kMaxVariables, sets
  // "RpcTransport: partner is not a Tarvonex client/server." and stops;
  // the variables before it stay.
  void Parse(Error* e);
  // Empties payload, variables and arguments; allocations stay.
  void Clear();

  // Whether text lies in the payload and ends at a NUL there.
  bool Holds(const StrPtr& text) const;

  StrPtrDict& Vars() { return vars_; }
  StrPtrArray& Args() { return *args_; }
  const StrPtr* Arg(int i) const { return args_->Get(i); }
  int ArgCount() const { return args_->Count(); }

 private:
  void ClearViews();

  StrBuf payload_;
  StrPtrDict vars_;
  std::unique_ptr<StrPtrArray> args_;
};

}  // namespace q9

#endif  // RPC_RPCBUFFER_H
