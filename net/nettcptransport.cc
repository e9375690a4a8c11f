#include "net/nettcptransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "net/netsockaddr.h"
#include "net/nettunable.h"
#include "net/waitslice.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

int Autotune() {
  static const NetTunable autotune("net.autotune");
  return autotune.Value();
}

}  // namespace

NetTcpTransport::NetTcpTransport(int fd, int serverSide)
    : fd_(fd), selector_(fd), isServer_(serverSide != 0) {
  ApplyKeepAliveOptions(fd_, isServer_);
  SetSockBlocking(fd_, 0);
  if (NetTraceOn(1))
    DebugSwitches::Print("%s NetTcpTransport %s connected to %s\n", Side(),
                         LocalAddress(NetAddrWithPort).Text(),
                         PeerAddress(NetAddrWithPort).Text());
}

NetTcpTransport::~NetTcpTransport() { Close(); }

int NetTcpTransport::BytesReadable() const { return FdBytesReadable(fd_); }

int NetTcpTransport::ShouldContinue() { return FdPeerStillOpen(fd_); }

int NetTcpTransport::MaxWaitMs() {
  if (maxWaitMs_ < 0) maxWaitMs_ = WaitLimitAsInt(MaxWaitSettingMs());
  return maxWaitMs_;
}

int NetTcpTransport::ShouldReceive() { return Autotune() < 2 ? 1 : 0; }

void NetTcpTransport::Send(const char* data, int length, Error* e) {
  NetIoRanges io;
  io.sendPtr = const_cast<char*>(data);
  io.sendEnd = io.sendPtr + length;
  while (io.SendPending() > 0 && SendOrReceive(io, e, e)) {
  }
  // A wait that ended without moving the rest is still a failed send.
  if (io.SendPending() > 0 && !e->Failed()) e->Set(MsgNet::SendFailed);
}

int NetTcpTransport::Receive(char* buffer, int length, Error* e) {
  NetIoRanges io;
  io.recvPtr = buffer;
  io.recvEnd = buffer + length;
  SendOrReceive(io, e, e);
  int got = static_cast<int>(io.recvPtr - buffer);
  if (got > 0) return got;
  return e->Failed() ? -1 : 0;
}

bool NetTcpTransport::Interrupted(Error* recvError) {
  if (!keepAlive_ || keepAlive_->ShouldContinue()) return false;
  lastRead_ = 0;
  recvError->Set(MsgNet::RecvInterrupted);
  return true;
}

NetTcpTransport::StepResult NetTcpTransport::WriteStep(NetIoRanges& io,
                                                       Error* sendError,
                                                       bool readable,
                                                       bool autotune,
                                                       bool& progress) {
  ssize_t n = write(fd_, io.sendPtr, io.SendPending());
  if (n > 0) {
    if (NetTraceOn(4))
      DebugSwitches::Print("%s NetTcpTransport send %d bytes\n", Side(),
                           static_cast<int>(n));
    lastRead_ = 0;
    io.sendPtr += n;
    progress = true;
    return autotune && !readable ? kStepEnd : kStepGoOn;
  }
  if (n < 0 && IsRetryableErrno(errno)) return progress ? kStepEnd : kStepWait;
  if (n < 0) {
    sendError->SetNetError("write", "socket");
    sendError->Set(MsgNet::SendFailed);
  }
  return kStepGoOn;
}

NetTcpTransport::StepResult NetTcpTransport::ReadStep(NetIoRanges& io,
                                                      Error* recvError,
                                                      bool writeFollows,
                                                      bool& progress) {
  bool hadFailed = recvError->Failed();
  ssize_t n = read(fd_, io.recvPtr, io.RecvRoom());
  if (n > 0) {
    if (NetTraceOn(4))
      DebugSwitches::Print("%s NetTcpTransport recv %d bytes\n", Side(),
                           static_cast<int>(n));
    lastRead_ = hadFailed ? BytesReadable() > 0 : 1;
    io.recvPtr += n;
    progress = true;
    return writeFollows ? kStepGoOn : kStepEnd;
  }
  if (n == 0) return kStepEnd;  // end of stream
  if (IsRetryableErrno(errno)) {
    if (writeFollows) return kStepGoOn;
    return progress ? kStepEnd : kStepWait;
  }
  recvError->SetNetError("read", "socket");
  recvError->Set(MsgNet::RecvFailed);
  return kStepEnd;
}

// One step over the non-blocking socket.  It reads while there is room
// and no receive failure (or bytes are still readable after one), writes
// while bytes are pending and no send failure is set, and returns 0 when
// neither.  A send below net.sendlimit is tried once before any wait and
// ends the call (1) when bytes went.
// Otherwise select() waits for readable (when reading) and writable (when
// writing), in slices of the keep-alive's poll interval, else of 500 ms,
// cut to the max wait, else without limit (WaitTimeoutMs, the keep-alive
// asked while reading or under a max wait); EINTR waits again.  An
// empty slice checks the max wait, timed from the start of the call (it
// fails the receive when reading, else the send), and, when reading, the
// keep-alive, whose stop fails the receive as interrupted; every wake-up
// while reading checks the keep-alive too.  Once ready it writes, then
// reads if readable; under net.autotune a socket ready both ways is read
// first, so that neither peer blocks on full buffers.  A write or read
// that would block waits again unless bytes already moved.  Progress is
// any byte moved: the call ends after the first round that moved some
// (1), at end of stream or a failure (1 if that round moved bytes, else
// 0), and at the max wait or a keep-alive stop (0).
int NetTcpTransport::SendOrReceive(NetIoRanges& io, Error* sendError,
                                   Error* recvError) {
  if (fd_ < 0) return 0;
  bool reading =
      io.RecvRoom() > 0 && (!recvError->Failed() || BytesReadable() > 0);
  bool writing = io.SendPending() > 0 && !sendError->Failed();
  if (!reading && !writing) return 0;
  static const NetTunable sendlimit("net.sendlimit");
  if (writing && io.SendPending() < sendlimit.Value()) {
    // A small call goes out at once: the socket is non-blocking and the
    // write cannot wait, so the select() before it would only add a system
    // call to every round trip.  Larger sends keep the wait below, which
    // drains a readable socket first under autotuning.
    bool progress = false;
    WriteStep(io, sendError, false, true, progress);
    if (progress) return 1;
    if (sendError->Failed()) {
      if (!reading) return 0;
      writing = false;
    }
  }
  int maxWait = MaxWaitMs();
  // The keep-alive is asked while reading, and polled for its interval
  // while writing under a limit.
  KeepAlive* asked = reading || maxWait > 0 ? keepAlive_ : nullptr;
  Stopwatch timer;
  timer.Start();
  for (;;) {
    int timeout = WaitTimeoutMs(asked, maxWait);
    int ready = selector_.Wait(reading, writing, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      recvError->SetNetError("select", "socket");
      return 0;
    }
    if (ready == 0) {
      if (maxWait > 0 && timer.ElapsedMs() >= maxWait) {
        // A send that runs out of time is a send failure.
        lastRead_ = 0;
        Error* e = reading ? recvError : sendError;
        e->Set(MsgNet::MaxWait)
            << (reading ? "receive" : "send") << maxWait / 1000;
        return 0;
      }
      if (reading && Interrupted(recvError)) return 0;
      continue;
    }
    if (reading && Interrupted(recvError)) return 0;
    bool readable = selector_.Readable();
    bool writable = selector_.Writable();
    bool autotune = Autotune() != 0;
    // Under autotuning a readable socket is drained before writing, so
    // that both sides never block on full buffers at once.
    bool readFirst = writable && readable && autotune;
    bool progress = false;
    StepResult step;
    if (writable && !readFirst) {
      step = WriteStep(io, sendError, readable, autotune, progress);
      if (step == kStepEnd) return progress;
      if (step == kStepWait) continue;
      if (!readable) return progress;
    }
    if (readable) {
      step = ReadStep(io, recvError, readFirst, progress);
      if (step == kStepEnd) return progress;
      if (step == kStepWait) continue;
    }
    if (readFirst) {
      step = WriteStep(io, sendError, false, false, progress);
      if (step == kStepWait) continue;
      return progress;
    }
    if (progress) return 1;
  }
}

const StrPtr& NetTcpTransport::LocalAddress(int flags) {
  if (fd_ < 0)
    localAddr_.Set("unknown");
  else
    NetSockNameText(fd_, flags, localAddr_);
  return localAddr_;
}

const StrPtr& NetTcpTransport::PeerAddress(int flags) {
  if (flags & NetAddrConfigured) {
    if (flags & NetAddrWithPort)
      peerAddr_ = portParser_.Address();
    else
      peerAddr_ = portParser_.Host();
  } else if (fd_ < 0) {
    peerAddr_.Set("unknown");
  } else {
    NetPeerNameText(fd_, flags, peerAddr_);
  }
  return peerAddr_;
}

int NetTcpTransport::LocalPort() { return NetSockNamePort(fd_); }

int NetTcpTransport::IsLocalIPv6() { return NetSockNameIsIPv6(fd_); }

namespace {

int SocketIntOption(int fd, int option, int fallback) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) < 0) return fallback;
  return value;
}

}  // namespace

int NetTcpTransport::SendBufferSize() {
  int size = SocketIntOption(fd_, SO_SNDBUF, 4096) / 4 * 3;
  int lowat = SocketIntOption(fd_, SO_SNDLOWAT, 0);
  return size - lowat;
}

int NetTcpTransport::RecvBufferSize() {
  return SocketIntOption(fd_, SO_RCVBUF, 4096) / 4 * 3;
}

void NetTcpTransport::CheckPeerProtocol(Error* e) {
  if (fd_ < 0 || PeekTlsSignature(fd_) != 1) return;
  e->Set(MsgNet::SslServerNotSsl);
  ShutdownAndClose();
}

int NetTcpTransport::PeekTlsSignature(int fd) {
  unsigned char head[3];
  int n = Peek(fd, reinterpret_cast<char*>(head), 3);
  if (n < 3) {
    if (DebugSwitches::Level(DebugSsl) >= 1)
      DebugSwitches::Print("Peek return %d bytes.\n", n);
    return 0;
  }
  if (head[0] == 0x16 && head[1] == 0x03 && head[2] >= 1 && head[2] <= 4)
    return 1;
  if (DebugSwitches::Level(DebugSsl) >= 1)
    DebugSwitches::Print("Peek signature not SSL.\n");
  return 2;
}

int NetTcpTransport::Peek(int fd, char* buffer, int length) {
  int n = -1;
  for (int tries = 0; tries <= 200; ++tries) {
    n = static_cast<int>(recv(fd, buffer, length, MSG_PEEK));
    if (n >= 0 || !IsRetryableErrno(errno)) break;
    usleep(1000);
  }
  if (n < 0 && !IsRetryableErrno(errno) && DebugSwitches::Level(DebugSsl) >= 1)
    DebugSwitches::Print("%s Peek error is: %d\n", Side(), errno);
  return n;
}

void NetTcpTransport::Shutdown() {
  if (NetTraceOn(1)) {
    StrBuf local(LocalAddress(NetAddrWithPort));
    DebugSwitches::Print(
        "%s *** NetTcpTransport::Shutdown(): t=%d, shutdownCalled=%d, %s "
        "<--> %s\n",
        Side(), fd_, shutdownCalled_, local.Text(),
        PeerAddress(NetAddrWithPort).Text());
  }
  if (shutdownCalled_ || fd_ < 0 || isServer_) return;
  if (NetTraceOn(1)) {
    StrBuf local(LocalAddress(NetAddrWithPort));
    DebugSwitches::Print(
        "%s NetTcpTransport shutting down connection: %s <--> %s\n", Side(),
        local.Text(), PeerAddress(NetAddrWithPort).Text());
  }
  shutdownCalled_ = true;
  shutdown(fd_, SHUT_WR);
}

void NetTcpTransport::ShutdownAndClose() {
  Shutdown();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void NetTcpTransport::DrainBeforeClose() {
  static const NetTunable maxclosewait("net.maxclosewait");
  int wait = maxclosewait.Value();
  FdSelector poll(fd_);
  int ready;
  do {
    ready = poll.Wait(true, false, wait < 0 ? -1 : wait);
  } while (ready < 0 && errno == EINTR);
  char byte;
  if (ready > 0 && read(fd_, &byte, 1) < 0) {
    // Nothing to do: the socket closes next either way.
  }
}

void NetTcpTransport::Close() {
  if (fd_ < 0) return;
  if (NetTraceOn(1)) {
    StrBuf local(LocalAddress(NetAddrWithPort));
    DebugSwitches::Print("%s NetTcpTransport %s closing %s\n", Side(),
                         local.Text(), PeerAddress(NetAddrWithPort).Text());
    DebugSwitches::Print("%s NetTcpTransport lastRead=%d\n", Side(), lastRead_);
  }
  if (lastRead_) DrainBeforeClose();
  if (NetTraceOn(2)) {
    StrBuf info;
    if (InfoText(&info) && !info.IsEmpty())
      DebugSwitches::Print("tcp info: %s", info.Text());
  }
  ShutdownAndClose();
}

int NetTcpTransport::InfoText(StrBuf* out) {
  if (!out) return 0;
  return FormatTcpInfo(*out);
}

namespace {

void AppendField(StrBuf& out, const char* name, unsigned value,
                 const char* end) {
  out.Append(name);
  out.Append(" ");
  out << static_cast<int64_t>(value);
  out.Append(end);
}

}  // namespace

bool NetTcpTransport::FormatTcpInfo(StrBuf& out) {
  tcp_info info;
  socklen_t length = sizeof info;
  std::memset(&info, 0, sizeof info);
  if (fd_ < 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) < 0)
    return false;
  out.Clear();
  AppendField(out, "retransmits", info.tcpi_retransmits, "\t");
  AppendField(out, "probes", info.tcpi_probes, "\t");
  AppendField(out, "backoff", info.tcpi_backoff, "\n");
  out.Append("options");
  static const struct {
    unsigned bit;
    const char* name;
  } kOptions[] = {
      {1, " timestamps"}, {2, " sack"}, {4, " wscale"}, {8, " ecn"}};
  for (const auto& option : kOptions)
    if (info.tcpi_options & option.bit) out.Append(option.name);
  out.Append("\n");
  AppendField(out, "sscale", info.tcpi_snd_wscale, "\t");
  AppendField(out, "rscale", info.tcpi_rcv_wscale, "\n");
  AppendField(out, "rto", info.tcpi_rto, "\t");
  AppendField(out, "ato", info.tcpi_ato, "\t");
  AppendField(out, "snd_mss", info.tcpi_snd_mss, "\t");
  AppendField(out, "rcv_mss", info.tcpi_rcv_mss, "\n");
  AppendField(out, "unacked", info.tcpi_unacked, "\t");
  AppendField(out, "sacked", info.tcpi_sacked, "\t");
  AppendField(out, "lost", info.tcpi_lost, "\t");
  AppendField(out, "retrans", info.tcpi_retrans, "\t");
  AppendField(out, "fackets", info.tcpi_fackets, "\n");
  AppendField(out, "last_data_sent", info.tcpi_last_data_sent, "\t");
  AppendField(out, "last_data_recv", info.tcpi_last_data_recv, "\t");
  AppendField(out, "last_ack_recv", info.tcpi_last_ack_recv, "\t");
  AppendField(out, "pmtu", info.tcpi_pmtu, "\t");
  AppendField(out, "rcv_ssthresh", info.tcpi_rcv_ssthresh, "\t");
  AppendField(out, "rtt", info.tcpi_rtt, "\t");
  AppendField(out, "rttvar", info.tcpi_rttvar, "\t");
  AppendField(out, "snd_ssthresh", info.tcpi_snd_ssthresh, "\t");
  AppendField(out, "snd_cwnd", info.tcpi_snd_cwnd, "\t");
  AppendField(out, "advmss", info.tcpi_advmss, "\t");
  AppendField(out, "reordering", info.tcpi_reordering, "\n");
  return true;
}

void NetTcpTransport::ApplyKeepAliveOptions(int fd, bool serverSide) {
  static const NetTunable disable("net.keepalive.disable");
  static const NetTunable count("net.keepalive.count");
  static const NetTunable idle("net.keepalive.idle");
  static const NetTunable interval("net.keepalive.interval");
  const char* side = serverSide ? "->" : "<-";
  bool trace = NetTraceOn(1);
  if (disable.Value()) {
    if (trace)
      DebugSwitches::Print("%s NetTcpTransport: disabling TCP keepalives\n",
                           side);
    NetSetSockOpt(side, fd, SOL_SOCKET, SO_KEEPALIVE, 0, "SO_KEEPALIVE");
    return;
  }
  if (trace)
    DebugSwitches::Print("%s NetTcpTransport: enabling TCP keepalives\n", side);
  NetSetSockOpt(side, fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
  static const struct {
    const NetTunable& row;
    int option;
    const char* name;
    const char* trace;
  } kTimers[] = {
      {count, TCP_KEEPCNT, "TCP_KEEPCNT",
       "%s NetTcpTransport: setting TCP keepalive count = %d\n"},
      {idle, TCP_KEEPIDLE, "TCP_KEEPIDLE",
       "%s NetTcpTransport: setting TCP keepalive idle secs = %d\n"},
      {interval, TCP_KEEPINTVL, "TCP_KEEPINTVL",
       "%s NetTcpTransport: setting TCP keepalive interval secs = %d\n"},
  };
  for (const auto& timer : kTimers) {
    int value = timer.row.Value();
    if (!value) continue;
    if (trace) DebugSwitches::Print(timer.trace, side, value);
    NetSetSockOpt(side, fd, IPPROTO_TCP, timer.option, value, timer.name);
  }
}

void NetTcpTransport::SetSockBlocking(int fd, int blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    DebugSwitches::Print(
        "NetTcpTransport::SetSockBlocking: F_GETFL failed, error=\"%s\" "
        "(%d)\n",
        std::strerror(errno), errno);
    return;
  }
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (fcntl(fd, F_SETFL, flags) < 0)
    DebugSwitches::Print(
        "NetTcpTransport::SetSockBlocking: F_SETFL failed, error=\"%s\" "
        "(%d)\n",
        std::strerror(errno), errno);
}

bool NetTcpTransport::IsRetryableErrno(int error) {
  return error == EINTR || error == EAGAIN;
}

}  // namespace q9
