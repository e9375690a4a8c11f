/*
 * Frames RPC messages on a NetBuffer. Each message starts with a header of one check byte (the XOR
 * of the four length bytes) and a 32-bit little-endian payload length. SendMessage builds the
 * header and sends it together with the payload. ReceiveMessage reads and checks the header, then
 * reads the payload in pieces sized by net.rcvbufsize. HasWholeMessage peeks at buffered bytes
 * without consuming them. The first construction installs the trace filter that redacts secrets.
 */
#include "rpc/rpctransport.h"

#include <cstdint>
#include <mutex>

#include "net/nettunable.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctrace.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

void BuildHeader(uint32_t length, unsigned char* header) {
  // A length of 300 (0x12C) gives bytes 2C 01 00 00 and a check byte of 2C^01 = 2D.
  for (int i = 0; i < 4; ++i) header[1 + i] = (length >> (8 * i)) & 0xff;
  header[0] = header[1] ^ header[2] ^ header[3] ^ header[4];
}

// The payload length of a valid header, or -1.
int64_t CheckHeader(const unsigned char* header) {
  if (header[0] != (header[1] ^ header[2] ^ header[3] ^ header[4])) return -1;
  uint32_t length = header[1] | header[2] << 8 | header[3] << 16 |
                    static_cast<uint32_t>(header[4]) << 24;
  // A length outside the allowed range is rejected just like a bad check byte.
  if (length < RpcTransport::kMinPayload || length > RpcTransport::kMaxPayload)
    return -1;
  return length;
}

}  // namespace

RpcTransport::RpcTransport(NetTransport* transport) : NetBuffer(transport) {
  // Installed by the first connection; parallel transfer makes the others
  // at the same time on several threads, which must not write it again.
  static std::once_flag installed;
  std::call_once(installed,
                 [] { NetBuffer::SetTraceFilter(RpcRedactWireBytes); });
}

RpcTransport::~RpcTransport() = default;

void RpcTransport::SendMessage(const RpcSendBuffer& msg, Error* recvError,
                               Error* sendError) {
  // An oversized message fails before any byte is sent.
  if (msg.Length() > maxSendPayload_) {
    sendError->Set(MsgNet::BufferTooBig);
    return;
  }
  unsigned char header[kHeaderSize];
  BuildHeader(static_cast<uint32_t>(msg.Length()), header);
  SendData(StrPtr(reinterpret_cast<const char*>(header), kHeaderSize),
           msg.Data(), recvError, sendError);
}

bool RpcTransport::HasWholeMessage() const {
  const unsigned char* at =
      reinterpret_cast<const unsigned char*>(UnreadPlainBytes());
  int64_t unread = UnreadBytes();
  if (!at || unread < kHeaderSize) return false;
  int64_t length = CheckHeader(at);
  // With a header length of 100, it is true only when 100 payload bytes follow the header in the
  // buffer.
  return length >= 0 && length <= unread - kHeaderSize;
}

int RpcTransport::ReceiveMessage(RpcRecvBuffer& msg, Error* recvError,
                                 Error* sendError) {
  static const NetTunable rcvbufsize("net.rcvbufsize");
  unsigned char header[kHeaderSize];
  if (!ReceiveData(reinterpret_cast<char*>(header), kHeaderSize, recvError,
                   sendError))
    return 0;
  int64_t length = CheckHeader(header);
  if (length < 0) {
    recvError->Set(MsgNet::NotPartner);
    return -1;
  }
  // A tunable of zero or less reads one byte at a time. With 256, a 1000-byte payload arrives as
  // 256, 256, 256 and 232.
  int piece = rcvbufsize.Value() > 0 ? rcvbufsize.Value() : 1;
  StrBuf& payload = msg.Payload();
  for (int64_t left = length; left > 0;) {
    int n = left < piece ? static_cast<int>(left) : piece;
    int before = payload.Length();
    char* into = payload.Alloc(n);
    if (!ReceiveData(into, n, recvError, sendError)) {
      // Only the failed piece is rolled back; pieces already received stay in the payload.
      payload.SetLength(before);
      payload.Terminate();
      recvError->Set(MsgNet::PartialRead);
      return -1;
    }
    left -= n;
  }
  return 1;
}

}  // namespace q9
