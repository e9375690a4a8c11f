// NetSslTransport data transfer, close and the plain-client check.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/netsockaddr.h"
#include "net/netssltransport.h"
#include "net/nettunable.h"
#include "net/waitslice.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

StrBuf QueuedErrorText(unsigned long queued) {
  return queued ? SslErrorText(queued) : StrBuf();
}

}  // namespace

struct NetSslTransport::IoState {
  bool doRead = false;
  bool doWrite = false;
  bool writeWaitsWrite = false;
  bool writeWaitsRead = false;
  bool readWaitsWrite = false;
  bool readWaitsRead = false;
  // What is known of the socket: from the last select, or, before any,
  // assumed ready so that a read or write is tried before waiting. A read
  // or write that cannot move clears what it showed to be not ready.
  bool readable = true;
  bool writable = true;
  int pending = 0;
  int maxWait = 0;
  int result = 0;   // SendOrReceive's answer when an outcome ends the call
  Stopwatch timer;  // runs when there is a max wait

  void ClearWaits() {
    writeWaitsWrite = writeWaitsRead = readWaitsWrite = readWaitsRead = false;
  }
  bool ReadWaits() const { return readWaitsWrite || readWaitsRead; }
  bool CanWrite() const {
    return doWrite && (writable || (readable && writeWaitsRead));
  }
  // Reading is off while a write waits.
  bool ReadOff() const { return writeWaitsWrite || writeWaitsRead; }
  bool CanRead() const {
    return doRead && !ReadOff() &&
           (pending > 0 || readable || (writable && readWaitsWrite));
  }
  // After a read or write that wanted the socket readable (or writable):
  // it is not, and the operation waits for a select. A read that wants to
  // read leaves the write side untried.
  void Blocked(bool read, bool wantsRead) {
    readable = false;
    if (!(read && wantsRead)) writable = false;
  }
};

int NetSslTransport::SelectTimeout(const IoState& state) const {
  bool watchRead = state.readWaitsRead || state.writeWaitsRead || state.doRead;
  KeepAlive* asked = watchRead || state.maxWait > 0 ? keepAlive_ : nullptr;
  return WaitTimeoutMs(asked, state.maxWait);
}

NetSslTransport::Next NetSslTransport::ReadOutcome(IoState& state,
                                                   NetIoRanges& io, int n,
                                                   Error*, Error* recvError) {
  int savedErrno = errno;
  int code = SSL_get_error(ssl_, n);
  unsigned long queued = ERR_peek_error();
  if (code == SSL_ERROR_SSL && IsUnexpectedEof(queued)) {
    code = SSL_ERROR_SYSCALL;
    queued = 0;
  }
  state.result = 0;
  switch (code) {
    case SSL_ERROR_NONE:
      lastRead_ = 1;
      if (n <= 0) {
        state.Blocked(true, true);
        return Next::kTryWrite;
      }
      io.recvPtr += n;
      state.result = 1;
      return Next::kReturn;
    case SSL_ERROR_WANT_READ:
      state.ClearWaits();
      state.readWaitsRead = true;
      state.Blocked(true, true);
      return Next::kSelect;
    case SSL_ERROR_WANT_WRITE:
      state.ClearWaits();
      state.readWaitsWrite = true;
      state.Blocked(true, false);
      return Next::kSelect;
    case SSL_ERROR_SYSCALL:
      if (IsRetryableErrno(savedErrno)) {
        state.Blocked(true, true);
        return Next::kTryWrite;
      }
      if (queued) {
        recvError->SetNetError("read", QueuedErrorText(queued).Text());
        recvError->Set(MsgNet::SslRecvFailed);
        return Next::kReturn;
      }
      state.result = 1;
      if (n > 0) {
        lastRead_ = 1;
        io.recvPtr += n;
      } else {
        errno = savedErrno;
        recvError->SetNetError("read", n == 0 ? "SSL_read encountered an EOF."
                                              : std::strerror(savedErrno));
      }
      return Next::kReturn;
    case SSL_ERROR_ZERO_RETURN:
      return Next::kReturn;
    case SSL_ERROR_SSL:
      recvError->Set(MsgNet::SslProtocolError)
          << AddressText() << QueuedErrorText(queued);
      break;
    default:
      break;
  }
  if (n != 0 || state.writeWaitsWrite || state.doWrite) {
    if (n == 0 && SslTraceOn(1))
      DebugSwitches::Print("SSL read on a closed connection\n");
    recvError->SetNetError("read", "socket");
    recvError->Set(MsgNet::SslRecvFailed);
  }
  return Next::kReturn;
}

NetSslTransport::Next NetSslTransport::WriteOutcome(IoState& state,
                                                    NetIoRanges& io, int n,
                                                    Error* sendError) {
  int savedErrno = errno;
  int code = SSL_get_error(ssl_, n);
  unsigned long queued = ERR_peek_error();
  state.result = 0;
  switch (code) {
    case SSL_ERROR_NONE:
      lastRead_ = 0;
      if (n <= 0) {
        state.Blocked(false, false);
        return Next::kNewPass;
      }
      io.sendPtr += n;
      state.result = 1;
      return Next::kReturn;
    case SSL_ERROR_WANT_READ:
      state.ClearWaits();
      state.writeWaitsRead = true;
      state.Blocked(false, true);
      return Next::kSelect;
    case SSL_ERROR_WANT_WRITE:
      state.ClearWaits();
      state.writeWaitsWrite = true;
      state.Blocked(false, false);
      return Next::kSelect;
    case SSL_ERROR_SYSCALL:
      if (IsRetryableErrno(savedErrno)) {
        state.Blocked(false, false);
        return Next::kNewPass;
      }
      if (queued) {
        sendError->SetNetError("write", QueuedErrorText(queued).Text());
        sendError->Set(MsgNet::SslSendFailed);
        return Next::kReturn;
      }
      state.result = 1;
      if (n > 0) {
        lastRead_ = 0;
        io.sendPtr += n;
      } else {
        errno = savedErrno;
        sendError->SetNetError("write", n < 0
                                            ? std::strerror(savedErrno)
                                            : "SSL_write encountered an EOF.");
      }
      return Next::kReturn;
    case SSL_ERROR_ZERO_RETURN:
      return Next::kReturn;
    case SSL_ERROR_SSL:
      sendError->Set(MsgNet::SslProtocolError)
          << AddressText() << QueuedErrorText(queued);
      break;
    default:
      break;
  }
  if (n != 0) {
    sendError->SetNetError("write", "socket");
    sendError->Set(MsgNet::SslSendFailed);
  } else if (SslTraceOn(1)) {
    DebugSwitches::Print("SSL write on a closed connection\n");
  }
  return Next::kReturn;
}

// One step of TLS records over the non-blocking socket (plain TCP for a
// client that did not speak TLS; the handshake first if not yet made).  It
// reads while there is room and no receive failure, writes while bytes are
// pending and no send failure is set, and returns 0 when neither.  The
// socket counts as ready both ways until a blocked call or a select says
// otherwise, so an operation is tried before any wait; bytes held decrypted
// by OpenSSL (SSL_pending) are read at once.  SSL_read goes first, then
// SSL_write.
// WANT_READ/WANT_WRITE mean: repeat the same call with the same bytes once
// the socket is ready the way OpenSSL asked, which may be the other way: a
// read that wants a write is retried once writable; while a write waits
// reading is off, and a write that wants a read is retried once readable.
// A read that would block falls through to the write; a write that would
// block starts a new pass.  WaitForSocket selects for the waiting and open
// directions, polling (timeout 0) when decrypted bytes are held, else in
// the TCP step's slices; after every select, ready or not, the max wait
// and, when reading, the keep-alive end the call as in the TCP step.  The
// call returns 1 after the first read or write that moved bytes (WriteMore
// then writes on while OpenSSL takes more) and after a socket failure
// OpenSSL queued no error for, and 0 when the peer closed TLS, on other
// failures, the max wait or a keep-alive stop.
int NetSslTransport::SendOrReceive(NetIoRanges& io, Error* sendError,
                                   Error* recvError) {
  if (notTls_) return NetTcpTransport::SendOrReceive(io, sendError, recvError);
  if (SocketFd() < 0) {
    if (SslTraceOn(1))
      DebugSwitches::Print("connection closed, returning w/o doing anything\n");
    return 0;
  }
  IoState state;
  state.maxWait = MaxWaitMs();
  if (!ssl_) {
    DoHandshake(sendError);
    if (sendError->Failed()) return 0;
  }
  if (state.maxWait) state.timer.Start();
  for (;;) {  // a pass
    state.ClearWaits();
    Next next = Next::kSelect;
    while (next == Next::kSelect) {
      // What may move now.
      if (io.RecvRoom() > 0) {
        state.doRead = !recvError->Failed();
        if (recvError->Failed() && io.SendPending() == 0) return 0;
      } else {
        if (io.SendPending() == 0) return 0;
        state.doRead = false;
      }
      state.doWrite = io.SendPending() > 0 && !sendError->Failed();
      if (sendError->Failed() && !state.doRead) return 0;

      // The read or write is tried first; the socket is waited for only
      // when neither can move on what is known of it.
      state.pending = SSL_pending(ssl_);
      if (!state.CanRead() && !state.CanWrite() &&
          !WaitForSocket(state, sendError, recvError)) {
        return 0;
      }

      state.doRead = state.doRead && !state.ReadOff();
      if (state.CanRead()) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl_, io.recvPtr, io.RecvRoom());
        next = ReadOutcome(state, io, n, sendError, recvError);
        if (next == Next::kReturn) return state.result;
        if (next != Next::kTryWrite) continue;
      } else if (state.ReadWaits() && !state.CanWrite()) {
        // A waiting read goes on waiting, unless a write can move now.
        continue;
      }
      if (state.CanWrite()) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl_, io.sendPtr, io.SendPending());
        next = WriteOutcome(state, io, n, sendError);
        if (next == Next::kReturn) {
          if (state.result == 1 && n > 0) WriteMore(state, io, sendError);
          return state.result;
        }
        continue;
      }
      // Nothing done: wait for the socket again.
      state.readWaitsRead = state.readWaitsWrite = false;
      state.readable = state.writable = false;
      next = Next::kSelect;
    }
  }
}

bool NetSslTransport::WaitForSocket(IoState& state, Error* sendError,
                                    Error* recvError) {
  bool watchRead = false, watchWrite = false;
  if (state.readWaitsRead || state.writeWaitsRead || state.doRead) {
    watchRead = true;
    watchWrite = state.writeWaitsWrite || state.doWrite || state.readWaitsWrite;
  } else if (state.writeWaitsWrite || state.doWrite) {
    watchWrite = true;
  } else {
    watchWrite = state.readWaitsWrite;
  }
  int timeout = watchRead && state.pending > 0 ? 0 : SelectTimeout(state);
  int ready = WaitRetrying(watchRead, watchWrite, timeout);
  if (ready < 0) {
    recvError->SetSystemError("select", "socket");
    return false;
  }
  state.readable = selector_.Readable();
  state.writable = selector_.Writable();

  if (state.maxWait && state.timer.ElapsedMs() >= state.maxWait) {
    lastRead_ = 0;
    if (SslTraceOn(1)) DebugSwitches::Print("maxwait expired\n");
    Error* e = state.doRead ? recvError : sendError;
    e->Set(MsgNet::MaxWait)
        << (state.doRead ? "receive" : "send") << state.maxWait / 1000;
    return false;
  }
  if (state.doRead && keepAlive_ && !keepAlive_->ShouldContinue()) {
    lastRead_ = 0;
    recvError->Set(MsgNet::RecvInterrupted);
    return false;
  }
  if (SslTraceOn(5))
    DebugSwitches::Print(
        "ssl io: pending=%d readable=%d writable=%d doRead=%d "
        "doWrite=%d ww_w=%d ww_r=%d rw_w=%d rw_r=%d\n",
        state.pending, state.readable, state.writable, state.doRead,
        state.doWrite, state.writeWaitsWrite, state.writeWaitsRead,
        state.readWaitsWrite, state.readWaitsRead);
  return true;
}

void NetSslTransport::WriteMore(IoState& state, NetIoRanges& io,
                                Error* sendError) {
  // With partial writes on, a write takes one record at most; the rest
  // goes in more writes until OpenSSL takes no more. A write that cannot
  // move now is retried by a later call with the same bytes; a failure is
  // recorded, after the bytes that did go.
  while (io.SendPending() > 0) {
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(ssl_, io.sendPtr, io.SendPending());
    if (n > 0) {
      io.sendPtr += n;
      continue;
    }
    int savedErrno = errno;
    int code = SSL_get_error(ssl_, n);
    bool retry = code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
                 (code == SSL_ERROR_SYSCALL && IsRetryableErrno(savedErrno));
    if (!retry) {
      errno = savedErrno;
      WriteOutcome(state, io, n, sendError);
    }
    break;
  }
  state.result = 1;
}

int NetSslTransport::WaitRetrying(bool read, bool write, int timeoutMs) {
  int ready;
  do {
    ready = selector_.Wait(read, write, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

void NetSslTransport::DrainOneByte() {
  static const NetTunable maxclosewait("net.maxclosewait");
  int wait = maxclosewait.Value();
  int ready = WaitRetrying(true, false, wait < 0 ? -1 : wait);
  char byte;
  if (ready > 0 && read(SocketFd(), &byte, 1) < 0) {
    // Nothing to do: the socket closes next either way.
  }
}

void NetSslTransport::Close() {
  if (SocketFd() < 0) return;
  if (SslTraceOn(1)) {
    StrBuf local(LocalAddress(NetAddrWithPort));
    DebugSwitches::Print("NetSslTransport %s closing %s\n", local.Text(),
                         PeerAddress(NetAddrWithPort).Text());
  }
  if (SslTraceOn(4))
    DebugSwitches::Print("NetSslTransport lastRead=%d\n", lastRead_);
  if (lastRead_) DrainOneByte();
  if (ssl_) {
    if (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) {
      if (SslTraceOn(3)) DebugSwitches::Print("SSL_shutdown\n");
      SSL_shutdown(ssl_);
    } else {
      if (SslTraceOn(3)) DebugSwitches::Print("SSL_clear\n");
      SSL_clear(ssl_);
    }
    if (SslTraceOn(3)) DebugSwitches::Print("BIO_pop, SSL_free\n");
    BIO_pop(bio_);
    SSL_free(ssl_);  // frees the BIO too
    ssl_ = nullptr;
    bio_ = nullptr;
  }
  if (lastRead_) DrainOneByte();
  ShutdownAndClose();
}

void NetSslTransport::CheckPeerProtocol(Error* e) {
  int signature = PeekTlsSignature(SocketFd());
  if (signature == 0) {
    if (SslTraceOn(1))
      DebugSwitches::Print("Handshake peek from %s timed out.\n",
                           PeerAddress(NetAddrWithPort).Text());
    return;
  }
  if (signature == 1) return;
  if (SslTraceOn(1))
    DebugSwitches::Print("client %s does not speak TLS\n",
                         PeerAddress(NetAddrWithPort).Text());
  e->Set(MsgNet::SslClientNotSsl);
  notTls_ = 1;
}

}  // namespace q9
