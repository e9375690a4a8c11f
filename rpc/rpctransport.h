// RpcTransport: the framing of RPC messages over a NetBuffer.
//
// A frame is a check byte (the XOR of the next four), the payload length
// L as a 32-bit little-endian number, and L payload bytes.  A received
// frame is accepted only for 11 <= L <= 0x1FFFFFFE.
#ifndef RPC_RPCTRANSPORT_H
#define RPC_RPCTRANSPORT_H

#include "net/netbuffer.h"

namespace q9 {

class Error;
class RpcRecvBuffer;
class RpcSendBuffer;

class RpcTransport : public NetBuffer {
 public:
  static constexpr int kHeaderSize = 5;
  static constexpr int kMinPayload = 11;
  static constexpr int kMaxPayload = 0x1FFFFFFE;

  // Takes ownership of the transport.
  explicit RpcTransport(NetTransport* transport);
  ~RpcTransport() override;

  // Frames and sends the message (its open variable already closed); a
  // message over the send limit sets "Rpc buffer too big to send!" in
  // sendError and sends nothing.
  void SendMessage(const RpcSendBuffer& msg, Error* recvError,
                   Error* sendError);
  // Appends one payload to msg's (emptied) payload: 1 when a message came,
  // 0 when no header could be read, -1 on a bad header or a short payload.
  int ReceiveMessage(RpcRecvBuffer& msg, Error* recvError, Error* sendError);
  // True when a whole frame is already buffered uncompressed, so that
  // ReceiveMessage needs no input.
  bool HasWholeMessage() const;

  // The largest payload SendMessage frames: kMaxPayload unless lowered,
  // which lets a test reach the limit without a 512 MiB message.
  int MaxSendPayload() const { return maxSendPayload_; }
  void SetMaxSendPayload(int limit) { maxSendPayload_ = limit; }

 private:
  int maxSendPayload_ = kMaxPayload;
};

}  // namespace q9

#endif  // RPC_RPCTRANSPORT_H
