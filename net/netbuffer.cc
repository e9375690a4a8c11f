/*
 * Implements the buffered NetTransport with optional compression. Writes gather in the send area
 * until a flush, the send limit or a read pushes them through the wrapped transport's duplex
 * SendOrReceive. Reads are served from the receive area, or go straight into the caller's buffer
 * when they are large. io_ holds both send and receive ranges, so one SendOrReceive moves pending
 * output and incoming input together. The other NetTransport queries are forwarded, with fixed
 * defaults when no transport is held.
 */
#include "net/netbuffer.h"

#include <zlib.h>

#include <cstring>

#include "net/nettunable.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// Shared by every NetBuffer in the process; while it is null, traced bytes are dumped as they are.
NetTraceFilter traceFilter = nullptr;

int TunableValue(const char* name) { return NetTunable(name).Value(); }

int Autotune() {
  static const NetTunable autotune("net.autotune");
  return autotune.Value();
}

// Copies only the old size's bytes into the new area; callers pass a larger newSize and rebase
// their own pointers.
void GrowArea(std::unique_ptr<char[]>& area, int& size, int newSize) {
  std::unique_ptr<char[]> bigger(new char[newSize]);
  std::memcpy(bigger.get(), area.get(), size);
  area.swap(bigger);
  size = newSize;
}

// A pointer rebased from one area to another at the same offset.
char* Rebase(char* p, const char* oldStart, char* newStart) {
  return newStart + (p - oldStart);
}

bool Inside(const char* p, const char* start, int size) {
  return p >= start && p <= start + size;
}

}  // namespace

void NetBuffer::InflateEnd::operator()(z_stream_s* stream) const {
  inflateEnd(stream);
  delete stream;
}

void NetBuffer::DeflateEnd::operator()(z_stream_s* stream) const {
  deflateEnd(stream);
  delete stream;
}

// The sizes come from net.bufsize and net.rcvbufsize and are raised to at least 1, so neither area
// is ever empty.
NetBuffer::NetBuffer(NetTransport* transport)
    : transport_(transport),
      sendSize_(TunableValue("net.bufsize")),
      recvSize_(TunableValue("net.rcvbufsize")) {
  if (sendSize_ < 1) sendSize_ = 1;
  if (recvSize_ < 1) recvSize_ = 1;
  sendArea_.reset(new char[sendSize_]);
  recvArea_.reset(new char[recvSize_]);
  ResetSendRange();
  ResetRecvRange();
}

NetBuffer::~NetBuffer() = default;

void NetBuffer::SetTraceFilter(NetTraceFilter filter) { traceFilter = filter; }

void NetBuffer::Trace(const char* label, const char* data, int length) const {
  DebugSwitches::Print("%s %d: ", label, length);
  StrPtr bytes(data, length);
  if (!traceFilter) {
    StrTools::DumpBytes(bytes);
    return;
  }
  StrBuf shown;
  traceFilter(bytes, shown);
  StrTools::DumpBytes(shown);
}

void NetBuffer::ResetSendRange() { io_.sendPtr = io_.sendEnd = SendStart(); }

void NetBuffer::ResetRecvRange() {
  readPtr_ = io_.recvPtr = RecvStart();
  io_.recvEnd = RecvAreaEnd();
}

// Example: 300 pending bytes at offset 3800 of a 4096-byte area move to offset 0, leaving 3796
// bytes of room after them.
void NetBuffer::MovePendingToStart() {
  int pending = io_.SendPending();
  std::memmove(SendStart(), io_.sendPtr, pending);
  io_.sendPtr = SendStart();
  io_.sendEnd = SendStart() + pending;
}

// The receive pointers are kept as offsets before the old area is freed and rebuilt from them
// afterwards.
void NetBuffer::GrowBuffers(int recvSize, int sendSize) {
  if (recvSize > recvSize_) {
    char* oldStart = RecvStart();
    int readOffset = static_cast<int>(readPtr_ - oldStart);
    int recvOffset = static_cast<int>(io_.recvPtr - oldStart);
    GrowArea(recvArea_, recvSize_, recvSize);
    readPtr_ = RecvStart() + readOffset;
    io_.recvPtr = RecvStart() + recvOffset;
  }
  io_.recvEnd = RecvAreaEnd();
  if (sendSize > sendSize_) {
    char* oldStart = SendStart();
    int oldSize = sendSize_;
    GrowArea(sendArea_, sendSize_, sendSize);
    // When sendPtr lies outside the old area, as during a direct send from caller memory, the send
    // range is left as it is.
    if (Inside(io_.sendPtr, oldStart, oldSize)) {
      io_.sendPtr = Rebase(io_.sendPtr, oldStart, SendStart());
      io_.sendEnd = Rebase(io_.sendEnd, oldStart, SendStart());
    }
  }
}

void NetBuffer::ReclaimReceiveSpace(bool mayGrow) {
  // When the read position has moved, space is reclaimed instead of grown: with nothing unread,
  // both positions return to the start; when input reached the area's end, the unread tail slides
  // to the start; otherwise room is still left after the tail.
  if (readPtr_ != RecvStart()) {
    int unread = UnreadBytes();
    if (unread == 0) {
      readPtr_ = io_.recvPtr = RecvStart();
    } else if (io_.recvPtr == RecvAreaEnd()) {
      std::memmove(RecvStart(), readPtr_, unread);
      readPtr_ = RecvStart();
      io_.recvPtr = RecvStart() + unread;
    }
    io_.recvEnd = RecvAreaEnd();
    return;
  }
  io_.recvEnd = RecvAreaEnd();
  static const NetTunable lowmark("net.rcvbuflowmark");
  // Growth needs the caller's permission, net.autotune on, and free room at or below
  // net.rcvbuflowmark.
  if (!mayGrow || !Autotune() || io_.RecvRoom() > lowmark.Value()) return;
  static const NetTunable step("net.rcvbufsize");
  static const NetTunable maxsize("net.rcvbufmaxsize");
  // The sum is taken in 64 bits so that it cannot overflow. Example: area 4096, step 4096 and
  // maximum 6000 give 8192, capped to 6000, so the area grows to 6000; a maximum of 4096 leaves
  // the area as it is.
  int64_t target = static_cast<int64_t>(recvSize_) + step.Value();
  if (target > maxsize.Value()) target = maxsize.Value();
  if (target <= recvSize_) return;
  GrowBuffers(static_cast<int>(target), 0);
  if (NetTraceOn(2)) DebugSwitches::Print("NetBuffer grow to %d\n", recvSize_);
}

bool NetBuffer::Fill(Error* recvError, Error* sendError) {
  if (NetTraceOn(5)) DebugSwitches::Print("NetBuffer fill\n");
  ReclaimSpace();
  if (io_.RecvRoom() <= 0 || !transport_) return false;
  return transport_->SendOrReceive(io_, sendError, recvError) != 0;
}

// Sends straight from the caller's memory; false when the transport gave
// up.
bool NetBuffer::SendDirect(const char*& data, int& length, Error* recvError,
                           Error* sendError) {
  io_.sendPtr = const_cast<char*>(data);
  io_.sendEnd = io_.sendPtr + length;
  ReclaimSpace();
  int moved = transport_->SendOrReceive(io_, sendError, recvError);
  // What left is how far the transport advanced sendPtr. Example: for 10000 bytes with sendPtr
  // moved 6000, data advances 6000 and length drops to 4000.
  int sent = static_cast<int>(io_.sendPtr - data);
  // The range is put back on the area before returning, so no later step sees a range in the
  // caller's memory.
  ResetSendRange();
  if (!moved) return false;
  data += sent;
  length -= sent;
  return true;
}

// Copies (or deflates) as much of the data as fits after the pending
// bytes; false on a deflate failure.
bool NetBuffer::AppendPending(const char*& data, int& length,
                              Error* sendError) {
  int room = static_cast<int>(SendAreaEnd() - io_.sendEnd);
  if (!deflate_) {
    // Room is positive here: SendData appends only while pending is below the limit, which is at
    // most the area size, and it first slides pending bytes that touch the end back to the start.
    int n = length < room ? length : room;
    std::memcpy(io_.sendEnd, data, n);
    io_.sendEnd += n;
    data += n;
    length -= n;
    return true;
  }
  z_stream_s* z = deflate_.get();
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z->avail_in = length;
  z->next_out = reinterpret_cast<Bytef*>(io_.sendEnd);
  z->avail_out = room;
  int status = deflate(z, Z_NO_FLUSH);
  int consumed = length - static_cast<int>(z->avail_in);
  int produced = room - static_cast<int>(z->avail_out);
  // Z_BUF_ERROR only says that no progress was possible this time.
  if ((status != Z_OK && status != Z_BUF_ERROR) ||
      (consumed == 0 && produced == 0)) {
    // If neither input was taken nor output made, SendData's loop could not advance, so that also
    // counts as a failure.
    sendError->Set(MsgSupp::Deflate);
    return false;
  }
  io_.sendEnd += produced;
  data += consumed;
  length -= consumed;
  // Deflate may keep output back inside its stream, so Flush must finish the block even when the
  // area shows nothing pending.
  compressPending_ = true;
  return true;
}

void NetBuffer::SendData(const char* data, int length, Error* recvError,
                         Error* sendError) {
  if (NetTraceOn(5)) Trace("NetBuffer snd", data, length);
  if (length <= 0 || !transport_) return;
  int limit = SendLimit();
  while (length > 0) {
    int pending = io_.SendPending();
    // A large write with nothing queued bypasses the area; byte order holds because nothing is
    // ahead of it.
    if (pending == 0 && length >= limit && !deflate_) {
      if (!SendDirect(data, length, recvError, sendError)) return;
      continue;
    }
    if (pending == 0) ResetSendRange();
    // A full load is pushed before more is appended, and the transport may take input in the same
    // step.
    if (pending >= limit) {
      ReclaimSpace();
      if (!transport_->SendOrReceive(io_, sendError, recvError)) return;
      continue;
    }
    if (io_.sendPtr != SendStart() && io_.sendEnd == SendAreaEnd())
      MovePendingToStart();
    if (!AppendPending(data, length, sendError)) return;
  }
}

// Example: limit 4096, 100 pending, head 50, body 2000 and room 3900. The 150 bytes stay below the
// limit and the 2050 fit, so both are copied, just as two SendData calls would append them without
// a send.
bool NetBuffer::AppendsWhole(int headLength, int bodyLength) const {
  if (!transport_ || deflate_ || headLength <= 0 || NetTraceOn(5)) return false;
  const int pending = io_.SendPending();
  // With nothing pending, the pending bytes start again at the area's start.
  const char* end = pending == 0 ? sendArea_.get() : io_.sendEnd;
  const int room = static_cast<int>(sendArea_.get() + sendSize_ - end);
  const int limit = SendLimit();
  // head neither goes direct nor waits for a send, and leaves body no
  // reason to.
  return !(pending == 0 && headLength >= limit) &&
         pending + headLength < limit && headLength + bodyLength <= room;
}

void NetBuffer::SendData(const StrPtr& head, const StrPtr& body,
                         Error* recvError, Error* sendError) {
  // A failure before the call still lets head go, as a first call would.
  if (sendError->Failed() || !AppendsWhole(head.Length(), body.Length())) {
    SendData(head.Text(), head.Length(), recvError, sendError);
    if (sendError->Failed()) return;
    SendData(body.Text(), body.Length(), recvError, sendError);
    return;
  }
  if (io_.SendPending() == 0) ResetSendRange();
  std::memcpy(io_.sendEnd, head.Text(), head.Length());
  io_.sendEnd += head.Length();
  if (body.Length() > 0) std::memcpy(io_.sendEnd, body.Text(), body.Length());
  io_.sendEnd += body.Length();
}

// One full-flush block of everything deflated since the last flush;
// false on a deflate failure.
bool NetBuffer::DeflateFlush(Error* sendError) {
  int room = static_cast<int>(SendAreaEnd() - io_.sendEnd);
  z_stream_s* z = deflate_.get();
  z->next_in = nullptr;
  z->avail_in = 0;
  z->next_out = reinterpret_cast<Bytef*>(io_.sendEnd);
  z->avail_out = room;
  // Z_FULL_FLUSH emits all output so far, aligned to a byte, and resets the compression state, so
  // the peer can inflate everything sent up to here.
  int status = deflate(z, Z_FULL_FLUSH);
  if (status != Z_OK && status != Z_BUF_ERROR) {
    sendError->Set(MsgSupp::Deflate);
    return false;
  }
  io_.sendEnd += room - static_cast<int>(z->avail_out);
  // More output is waiting exactly when this flush filled the room.
  compressPending_ = z->avail_out == 0;
  return true;
}

void NetBuffer::Flush(Error* recvError, Error* sendError) {
  if (NetTraceOn(1)) DebugSwitches::Print("NetBuffer flush\n");
  if (!transport_) return;
  for (;;) {
    // Ends when deflate holds nothing back and every pending byte has left, or earlier on a
    // failure.
    if (!compressPending_ && io_.SendPending() == 0) return;
    if (io_.SendPending() == 0)
      ResetSendRange();
    else if (io_.sendEnd == SendAreaEnd() && io_.sendPtr != SendStart())
      MovePendingToStart();
    // A flush needs room after the pending bytes; with no room, the pending bytes are sent first
    // and the flush is retried on the next pass.
    if (compressPending_ && io_.sendEnd < SendAreaEnd() &&
        !DeflateFlush(sendError))
      return;
    if (io_.SendPending() == 0) continue;
    ReclaimReceiveSpace(false);
    if (!transport_->SendOrReceive(io_, sendError, recvError)) return;
  }
}

int NetBuffer::CopyUnread(char* buffer, int length) {
  int n = UnreadBytes() < length ? UnreadBytes() : length;
  std::memcpy(buffer, readPtr_, n);
  readPtr_ += n;
  return n;
}

// Inflates unread input into the buffer: the bytes produced, or -1 on a
// failure or when the peer's stream ended.
int NetBuffer::InflateUnread(char* buffer, int length, Error* recvError) {
  z_stream_s* z = inflate_.get();
  z->next_in = reinterpret_cast<Bytef*>(readPtr_);
  z->avail_in = UnreadBytes();
  z->next_out = reinterpret_cast<Bytef*>(buffer);
  z->avail_out = length;
  int status = inflate(z, Z_NO_FLUSH);
  int consumed = UnreadBytes() - static_cast<int>(z->avail_in);
  int produced = length - static_cast<int>(z->avail_out);
  readPtr_ += consumed;
  // The stream end is remembered; ReceiveData then returns 0 unless this call already filled its
  // buffer.
  if (status == Z_STREAM_END) {
    inflateEnded_ = true;
    return produced;
  }
  // Making no progress at all also counts as a failure, so ReceiveData's loop cannot spin on a
  // stalled stream.
  if ((status != Z_OK && status != Z_BUF_ERROR) ||
      (consumed == 0 && produced == 0)) {
    recvError->Set(MsgSupp::Inflate);
    return -1;
  }
  return produced;
}

// Reads straight into the caller's memory; false when the transport gave
// up.
bool NetBuffer::ReceiveDirect(char* buffer, int length, int& delivered,
                              Error* recvError, Error* sendError) {
  char* start = buffer + delivered;
  io_.recvPtr = start;
  // At most one area's worth per step. Example: with 100000 wanted, 30000 delivered and an area of
  // 65536, the range is 65536 bytes; with 40000 delivered it would be 60000.
  io_.recvEnd =
      start + (length - delivered < recvSize_ ? length - delivered : recvSize_);
  int moved = transport_->SendOrReceive(io_, sendError, recvError);
  delivered += static_cast<int>(io_.recvPtr - start);
  // ReceiveData calls this only when nothing is unread, so putting the range back on the area
  // loses nothing.
  ResetRecvRange();
  return moved != 0;
}

int NetBuffer::ReceiveData(char* buffer, int length, Error* recvError,
                           Error* sendError) {
  if (!transport_) return 0;
  int delivered = 0;
  while (delivered < length) {
    int remaining = length - delivered;
    if (inflateEnded_) return 0;  // the peer ended its stream
    if (UnreadBytes() > 0) {
      if (!inflate_) {
        delivered += CopyUnread(buffer + delivered, remaining);
        continue;
      }
      int produced = InflateUnread(buffer + delivered, remaining, recvError);
      if (produced < 0) return 0;
      delivered += produced;
      continue;
    }
    // Large plain reads skip the area; compressed input must pass through inflate and so always
    // uses it.
    if (!inflate_ && remaining >= recvSize_) {
      if (!ReceiveDirect(buffer, length, delivered, recvError, sendError))
        return 0;
      continue;
    }
    // Deflate may hold bytes that are not yet in the send area, so they are flushed before
    // waiting; input that arrived during the flush is used first.
    if (deflate_) {
      Flush(recvError, sendError);
      if (UnreadBytes() > 0) continue;
    }
    // Nothing is unread here, so the whole area can take input, and pending plain bytes leave in
    // this same step.
    ResetRecvRange();
    if (!transport_->SendOrReceive(io_, sendError, recvError)) return 0;
  }
  if (NetTraceOn(5)) Trace("NetBuffer rcv", buffer, length);
  return length;
}

void NetBuffer::StartSendCompression(Error* e) {
  if (deflate_) return;
  static const NetTunable level("zlib.compression.level");
  // Raw deflate (window -15, memory level 8) at the level from zlib.compression.level, which is
  // looked up once; a second call does nothing.
  std::unique_ptr<z_stream_s> z(new z_stream_s());
  if (deflateInit2(z.get(), level.Value(), Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    e->Set(MsgSupp::DeflateInit);
    return;
  }
  deflate_.reset(z.release());
  if (NetTraceOn(4)) DebugSwitches::Print("NetBuffer send compressing\n");
}

void NetBuffer::StartRecvCompression(Error* e) {
  if (inflate_) return;
  std::unique_ptr<z_stream_s> z(new z_stream_s());
  // Raw inflate with window -15 matches the peer's raw deflate; on failure, z frees the stream and
  // compression stays off.
  if (inflateInit2(z.get(), -15) != Z_OK) {
    e->Set(MsgSupp::InflateInit);
    return;
  }
  inflate_.reset(z.release());
  if (NetTraceOn(4)) DebugSwitches::Print("NetBuffer recv compressing\n");
}

int NetBuffer::ShouldContinue() {
  if (!transport_) return 0;
  if (transport_->ShouldContinue()) return 1;
  ResetRecvRange();
  return 0;
}

int NetBuffer::PollInterval() {
  return transport_ ? transport_->PollInterval() : KeepAlive::PollInterval();
}

void NetBuffer::CheckPeerProtocol(Error* e) {
  if (transport_) transport_->CheckPeerProtocol(e);
}

void NetBuffer::SetMaxWait(int ms) {
  if (transport_) transport_->SetMaxWait(ms);
}

void NetBuffer::DoHandshake(Error* e) {
  if (transport_) transport_->DoHandshake(e);
}

int NetBuffer::UsesSocket() {
  return transport_ ? transport_->UsesSocket() : 0;
}

// Without a transport, addresses come back as the shared empty view and the port as -1.
const StrPtr& NetBuffer::LocalAddress(int flags) {
  return transport_ ? transport_->LocalAddress(flags) : EmptyStrPtr;
}

const StrPtr& NetBuffer::PeerAddress(int flags) {
  return transport_ ? transport_->PeerAddress(flags) : EmptyStrPtr;
}

int NetBuffer::LocalPort() { return transport_ ? transport_->LocalPort() : -1; }

int NetBuffer::IsLocalIPv6() {
  return transport_ ? transport_->IsLocalIPv6() : 0;
}

int NetBuffer::IsServerSide() {
  return transport_ ? transport_->IsServerSide() : 0;
}

void NetBuffer::Close() {
  if (transport_) transport_->Close();
}

void NetBuffer::SetKeepAlive(KeepAlive* keepAlive) {
  if (transport_) transport_->SetKeepAlive(keepAlive);
}

int NetBuffer::SendBufferSize() {
  return transport_ ? transport_->SendBufferSize() : 0;
}

int NetBuffer::RecvBufferSize() {
  return transport_ ? transport_->RecvBufferSize() : 0;
}

void NetBuffer::HalfClose(Error* first, Error* second) {
  if (transport_) transport_->HalfClose(second, first);
}

void NetBuffer::EncryptionInfo(StrBuf& out) {
  if (transport_)
    transport_->EncryptionInfo(out);
  else
    out.Clear();
}

void NetBuffer::PeerFingerprint(StrBuf& out) {
  if (transport_)
    transport_->PeerFingerprint(out);
  else
    out.Clear();
}

NetSslCredentials* NetBuffer::PeerCredentials() {
  return transport_ ? transport_->PeerCredentials() : nullptr;
}

// Buffered input counts first, so a reader is told to receive even when the transport itself has
// nothing waiting.
int NetBuffer::ShouldReceive() {
  if (UnreadBytes() > 0) return 1;
  return transport_ ? transport_->ShouldReceive() : 0;
}

int NetBuffer::InfoText(StrBuf* out) {
  return transport_ ? transport_->InfoText(out) : 0;
}

int NetBuffer::SocketFd() { return transport_ ? transport_->SocketFd() : -1; }

}  // namespace q9
