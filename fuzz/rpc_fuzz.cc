// The receive side of a connection: frames read from an in-memory
// transport, raw-deflate input, payloads split into variables and
// positional arguments, and each message kept as a tagged record.
//
// Input: one flag byte, then the received bytes. Flag bit 0 inflates from
// the first byte on; bit 1 inflates after the first message (as "compress2"
// would have it).
#include <cstdint>
#include <string>

#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "support/vvartree.h"
#include "tests/rpc/memorytransport.h"

namespace {

void Inspect(RpcRecvBuffer &msg, StrBufTreeIdx &record) {
  Error e;
  msg.Parse(&e);
  record.Clear();
  StrPtr name, value;
  for (int i = 0; msg.Vars().PairAt(i, name, value); ++i)
    record.Store(name, value);
  for (int i = 0; i < msg.ArgCount(); ++i) record.Store(StrPtr(""), *msg.Arg(i));
  for (int i = 0; record.PairAt(i, name, value); ++i) {
  }
  record.GetValue("func");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int flags = data[0];
  std::string inbox(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string outbox;
  RpcTransport transport(new MemoryTransport(&outbox, inbox));
  Error recvError, sendError;
  if (flags & 1) transport.StartRecvCompression(&recvError);
  RpcRecvBuffer msg;
  StrBufTreeIdx record;
  for (int messages = 0; !recvError.Failed(); ++messages) {
    msg.Clear();
    if (transport.ReceiveMessage(msg, &recvError, &sendError) <= 0) break;
    Inspect(msg, record);
    if (messages == 0 && (flags & 2)) transport.StartRecvCompression(&recvError);
  }
  return 0;
}
