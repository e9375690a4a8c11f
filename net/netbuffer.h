// NetBuffer: buffering and stream compression over one transport.
//
// Outgoing bytes gather in a send area and incoming bytes in a receive
// area, so the transport is called with large pieces through its duplex
// SendOrReceive.  Small writes stay pending until the caller flushes, the
// pending bytes reach the send limit, or the caller reads: then they leave
// in the same wait in which the reply arrives, so a call and its reply
// cost one round trip.  Large writes and reads bypass the areas.
//
// After StartSendCompression everything sent is one raw deflate stream
// (window bits -15, full flushes); after StartRecvCompression everything
// received is inflated likewise.
#ifndef NET_NETBUFFER_H
#define NET_NETBUFFER_H

#include <memory>

#include "net/nettransport.h"
#include "net/nettunable.h"

struct z_stream_s;

namespace q9 {

// Rewrites traced bytes before they are printed (for instance to mask
// secret values); installed by the layer that knows the message format.
typedef void (*NetTraceFilter)(const StrPtr& bytes, StrBuf& shown);

class NetBuffer : public NetTransport {
 public:
  // Takes ownership of the transport.
  explicit NetBuffer(NetTransport* transport);
  NetBuffer(const NetBuffer&) = delete;
  NetBuffer& operator=(const NetBuffer&) = delete;
  ~NetBuffer() override;

  // Takes the bytes; bytes below the send limit stay pending.
  void SendData(const char* data, int length, Error* recvError,
                Error* sendError);
  // Takes head and then body, as two SendData calls would (a failure
  // sending head sends no body); pieces that fit the send area together
  // are copied at once.
  void SendData(const StrPtr& head, const StrPtr& body, Error* recvError,
                Error* sendError);
  // Fills the buffer: length when all bytes came, 0 on end of stream or
  // failure.
  int ReceiveData(char* buffer, int length, Error* recvError, Error* sendError);
  // Sends everything pending, compressed output included.
  void Flush(Error* recvError, Error* sendError);
  // One duplex step into the receive area; false when it is full.
  bool Fill(Error* recvError, Error* sendError);
  // Enlarges the areas to at least these sizes, keeping their contents.
  void GrowBuffers(int recvSize, int sendSize);
  // Makes room in the receive area, growing it under net.autotune.
  void ReclaimSpace() { ReclaimReceiveSpace(true); }
  void StartSendCompression(Error* e);
  void StartRecvCompression(Error* e);
  // Forgets the received bytes not yet handed out; after a failed
  // receive they can never be read.
  void DropUnread() { ResetRecvRange(); }

  int RecvAreaSize() const { return recvSize_; }
  int SendAreaSize() const { return sendSize_; }
  // Received bytes not yet handed out (still compressed when inflating).
  int UnreadBytes() const { return static_cast<int>(io_.recvPtr - readPtr_); }
  // The first of the UnreadBytes() received bytes, or null while they are
  // compressed.
  const char* UnreadPlainBytes() const { return inflate_ ? nullptr : readPtr_; }
  int PendingBytes() const { return io_.SendPending(); }

  static void SetTraceFilter(NetTraceFilter filter);

  // NetTransport, forwarded to the wrapped transport except where noted.
  // Discards buffered input when the transport says stop.
  int ShouldContinue() override;
  int PollInterval() override;
  void CheckPeerProtocol(Error* e) override;
  void SetMaxWait(int ms) override;
  void DoHandshake(Error* e) override;
  int UsesSocket() override;
  const StrPtr& LocalAddress(int flags) override;
  const StrPtr& PeerAddress(int flags) override;
  int LocalPort() override;
  int IsLocalIPv6() override;
  int IsServerSide() override;
  void Send(const char* data, int length, Error* e) override {
    SendData(data, length, e, e);
  }
  int Receive(char* buffer, int length, Error* e) override {
    return ReceiveData(buffer, length, e, e);
  }
  void Close() override;
  void SetKeepAlive(KeepAlive* keepAlive) override;
  int SendBufferSize() override;
  int RecvBufferSize() override;
  // The wrapped transport's HalfClose with the two errors exchanged.
  void HalfClose(Error* first, Error* second) override;
  void EncryptionInfo(StrBuf& out) override;
  void PeerFingerprint(StrBuf& out) override;
  NetSslCredentials* PeerCredentials() override;
  // 1 while unread input is buffered.
  int ShouldReceive() override;
  int InfoText(StrBuf* out) override;
  int SocketFd() override;
  int Peek(int, char*, int) override { return -1; }

 private:
  struct InflateEnd {
    void operator()(z_stream_s* stream) const;
  };
  struct DeflateEnd {
    void operator()(z_stream_s* stream) const;
  };

  char* SendStart() { return sendArea_.get(); }
  char* SendAreaEnd() { return sendArea_.get() + sendSize_; }
  char* RecvStart() { return recvArea_.get(); }
  char* RecvAreaEnd() { return recvArea_.get() + recvSize_; }
  void ResetSendRange();
  void ResetRecvRange();
  void MovePendingToStart();
  void ReclaimReceiveSpace(bool mayGrow);
  // The pending bytes that make a send: net.sendlimit, at most the area.
  int SendLimit() const {
    const int limit = sendLimit_.Value();
    return limit < sendSize_ ? limit : sendSize_;
  }
  bool SendDirect(const char*& data, int& length, Error* recvError,
                  Error* sendError);
  bool AppendPending(const char*& data, int& length, Error* sendError);
  // Whether SendData of head then body would only append both to the
  // pending bytes: no trace, compression, direct send or send first.
  bool AppendsWhole(int headLength, int bodyLength) const;
  bool DeflateFlush(Error* sendError);
  int CopyUnread(char* buffer, int length);
  int InflateUnread(char* buffer, int length, Error* recvError);
  bool ReceiveDirect(char* buffer, int length, int& delivered, Error* recvError,
                     Error* sendError);
  void Trace(const char* label, const char* data, int length) const;

  std::unique_ptr<NetTransport> transport_;
  // Looked up once, read on every send.
  const NetTunable sendLimit_{"net.sendlimit"};
  char* readPtr_;
  NetIoRanges io_;
  std::unique_ptr<char[]> sendArea_;
  int sendSize_;
  std::unique_ptr<char[]> recvArea_;
  int recvSize_;
  bool compressPending_ = false;
  bool inflateEnded_ = false;
  std::unique_ptr<z_stream_s, InflateEnd> inflate_;
  std::unique_ptr<z_stream_s, DeflateEnd> deflate_;
};

}  // namespace q9

#endif  // NET_NETBUFFER_H
