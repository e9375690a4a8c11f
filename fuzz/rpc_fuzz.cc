// The receive side of a connection: frames read from an in-memory
// transport, raw-deflate input, payloads split into variables and
// positional arguments, and each message kept as a tagged record.
//
// Input: one flag byte, then the received bytes. Flag bit 0 inflates from
// the first byte on; bit 1 inflates after the first message (as "compress2"
// would have it); bits 2-4 choose the receive buffer size, so payloads
// arrive in pieces of every size.
#include <cstdint>
#include <cstring>
#include <string>

#include "net/netmemorytransport.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/vvartree.h"

using namespace q9;

namespace {

const char* const kBufferSizes[] = {
    "net.rcvbufsize=1",     "net.rcvbufsize=5",      "net.rcvbufsize=11",
    "net.rcvbufsize=64",    "net.rcvbufsize=1000",   "net.rcvbufsize=4096",
    "net.rcvbufsize=65536", "net.rcvbufsize=1048576"};

// Splits the payload and keeps it as a tagged record; returns the bytes of
// the record's values, which reads every one of them.
size_t Inspect(RpcRecvBuffer& msg, StrBufTreeIdx& record) {
  Error e;
  msg.Parse(&e);
  record.Clear();
  StrPtr name, value;
  for (int i = 0; msg.Vars().PairAt(i, name, value); ++i)
    record.Store(name, value);
  for (int i = 0; i < msg.ArgCount(); ++i)
    record.Store(StrPtr(""), *msg.Arg(i));
  size_t total = 0;
  for (int i = 0; record.PairAt(i, name, value); ++i)
    total += strlen(value.Text()) + name.Length();
  record.GetValue("func");
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int flags = data[0];
  Configurables::SetList(kBufferSizes[(flags >> 2) & 7]);
  std::string inbox(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string outbox;
  RpcTransport transport(new NetMemoryTransport(&outbox, inbox));
  Error recvError, sendError;
  if (flags & 1) transport.StartRecvCompression(&recvError);
  RpcRecvBuffer msg;
  StrBufTreeIdx record;
  size_t total = 0;
  for (int messages = 0; !recvError.Failed(); ++messages) {
    msg.Clear();
    if (transport.ReceiveMessage(msg, &recvError, &sendError) <= 0) break;
    total += Inspect(msg, record);
    if (messages == 0 && (flags & 2))
      transport.StartRecvCompression(&recvError);
  }
  Configurables::ResetAll();
  volatile size_t sink = total;
  (void)sink;
  return 0;
}
