// TCP endpoints and transports over loopback.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "net/nettcpendpoint.h"
#include "net/nettcptransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/timestamp.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// A keep-alive that says stop from its stopAt-th question on.
class CountingKeepAlive : public KeepAlive {
 public:
  // stopAt is the number of the first question answered with stop. interval is what PollInterval
  // reports to the waiting transport.
  CountingKeepAlive(int stopAt, int interval)
      : stopAt_(stopAt), interval_(interval) {}
  // The count rises before the comparison. With stopAt 3 the answers run 1, 1, 0 (1 < 3, 2 < 3,
  // then 3 < 3 fails), which is why a wait ended this way shows exactly three calls.
  int ShouldContinue() override { return ++calls_ < stopAt_; }
  int PollInterval() override { return interval_; }
  int calls() const { return calls_; }

 private:
  int stopAt_;
  int interval_;
  int calls_ = 0;
};

// A listening endpoint with one accepted connection and its client side.
class TcpPair {
 public:
  // Listens first, reads back the port the system chose for a :0 address, dials it with the same
  // prefix, and only then accepts, so the connection is already queued when Accept runs on this
  // one thread. One Error is shared by every step, so a failure anywhere leaves ok() false.
  explicit TcpPair(const char* listenAddress) {
    Error e;
    listener_ = MakeNetEndPoint(StrPtr(listenAddress), &e);
    listener_->Listen(&e);
    ok_ = !e.Failed();
    // After a failed listen the port stays -1 and neither transport exists, so tests must check
    // ok() before using client() or server().
    if (!ok_) return;
    port_ = NetSockNamePort(listener_->ListeningDescriptor());
    // For "tcp6:[::1]:0" and a chosen port of 40123, the prefix is "tcp6:[::1]:" and the dial
    // address is "tcp6:[::1]:40123".
    std::string connectTo =
        ConnectPrefix(listenAddress) + std::to_string(port_);
    std::unique_ptr<NetEndPoint> dialer(
        MakeNetEndPoint(StrPtr(connectTo.c_str()), &e));
    // The cast relies on a TCP address yielding a TCP transport. A failed Connect gives null,
    // which the check below catches.
    client_.reset(static_cast<NetTcpTransport*>(dialer->Connect(&e)));
    server_.reset(
        static_cast<NetTcpTransport*>(listener_->Accept(nullptr, &e)));
    // A clear Error is not enough: a null from Connect or Accept must also count as failure.
    ok_ = !e.Failed() && client_ && server_;
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  NetEndPoint* listener() { return listener_.get(); }
  NetTcpTransport* client() { return client_.get(); }
  NetTcpTransport* server() { return server_.get(); }

 private:
  static std::string ConnectPrefix(const char* listenAddress) {
    std::string text(listenAddress);
    // Cuts after the last colon, so the bracketed host keeps its own colons. With no colon, rfind
    // gives npos and npos + 1 wraps to 0, giving an empty prefix.
    return text.substr(0, text.rfind(':') + 1);
  }

  bool ok_ = false;
  int port_ = -1;
  std::unique_ptr<NetEndPoint> listener_;
  std::unique_ptr<NetTcpTransport> client_;
  std::unique_ptr<NetTcpTransport> server_;
};

bool HaveIPv6Loopback() {
  // A socket of this family can exist on a host with no ::1 configured, so only a successful bind
  // to the loopback address counts.
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A port on which nothing listens (bound once, then released).
int FreePort() {
  // Binding port 0 on loopback makes the system assign a port. Closing the socket without
  // listening leaves a number that nothing here listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int port = NetSockNamePort(fd);
  close(fd);
  return port;
}

// Each parameter is a listen address, and its prefix picks the endpoint and address family.
class TcpFamilyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TcpFamilyTest, ListenAcceptConnectAndExchange) {
  if (std::string(GetParam()).find("::1") != std::string::npos &&
      !HaveIPv6Loopback())
    GTEST_SKIP() << "no IPv6 loopback on this host";
  TcpPair pair(GetParam());
  ASSERT_TRUE(pair.ok());
  // The accepted transport reports 1 and the dialed one reports 0.
  EXPECT_EQ(1, pair.server()->IsServerSide());
  EXPECT_EQ(0, pair.client()->IsServerSide());

  Error e;
  pair.client()->Send("hello", 5, &e);
  char buffer[16];
  ASSERT_EQ(5, pair.server()->Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ("hello", std::string(buffer, 5));
  pair.server()->Send("back", 4, &e);
  ASSERT_EQ(4, pair.client()->Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ("back", std::string(buffer, 4));
  EXPECT_FALSE(e.Failed());

  // The bound address names the listener's port; the peer address of the
  // client names the same port.
  StrBuf bound(pair.listener()->BoundAddress(NetAddrWithPort));
  StrBuf peer(pair.client()->PeerAddress(NetAddrWithPort));
  EXPECT_EQ(bound, peer);
  EXPECT_GT(pair.client()->SendBufferSize(), 0);
  EXPECT_GT(pair.client()->RecvBufferSize(), 0);

  // Half-closing the client ends the server's input.
  pair.client()->Shutdown();
  // End of stream reads as 0 with no error, unlike the -1 of a timed-out or interrupted wait in
  // later tests.
  EXPECT_EQ(0, pair.server()->Receive(buffer, sizeof buffer, &e));
  EXPECT_FALSE(e.Failed());
  // Once the peer has half-closed, ShouldContinue reports 0 instead of waiting.
  EXPECT_EQ(0, pair.server()->ShouldContinue());
}

// Covers an explicit IPv4 prefix, an IPv6 prefix with a bracketed host, and the generic tcp:
// prefix with a numeric IPv4 host.
INSTANTIATE_TEST_SUITE_P(Loopback, TcpFamilyTest,
                         ::testing::Values("tcp4:127.0.0.1:0", "tcp6:[::1]:0",
                                           "tcp:127.0.0.1:0"));

TEST(TcpTransportTest, ServerSideShutdownDoesNothing) {
  // An address with no prefix also makes a working TCP pair.
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // The server's Shutdown leaves its sending side open: the byte still arrives and the client
  // still sees a live peer.
  pair.server()->Shutdown();
  Error e;
  pair.server()->Send("x", 1, &e);
  EXPECT_FALSE(e.Failed());
  char byte;
  EXPECT_EQ(1, pair.client()->Receive(&byte, 1, &e));
  EXPECT_EQ(1, pair.client()->ShouldContinue());
}

TEST(TcpTransportTest, MaxWaitEndsSilentReceive) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  Stopwatch watch;
  watch.Start();
  char buffer[8];
  Error e;
  // The transport reads net.maxwait on its first wait.
  Configurables::SetList("net.maxwait=2");
  // Nothing is ever sent, so only the limit can end this wait. It returns -1, not the 0 of an
  // ended stream.
  EXPECT_EQ(-1, pair.client()->Receive(buffer, sizeof buffer, &e));
  // Restores the default so later pairs start without the 2-second limit.
  Configurables::Reset("net.maxwait");
  EXPECT_GE(watch.ElapsedMs(), 2000);
  EXPECT_EQ("TCP receive exceeded maximum configured duration of 2 seconds.",
            Formatted(e));
}

// A keep-alive polled less often than the limit does not stretch it, and
// a limit of more days than an int holds milliseconds for is still one.
TEST(TcpTransportTest, MaxWaitHoldsBesideASlowPollAndForLongLimits) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // With 60000 ms polls and a stop only at question 1000, the keep-alive never ends this wait. The
  // 30000 ms bound shows the 300 ms limit cut the first poll short.
  CountingKeepAlive keepAlive(1000, 60000);
  pair.client()->SetKeepAlive(&keepAlive);
  pair.client()->SetMaxWait(300);
  Stopwatch watch;
  watch.Start();
  char buffer[8];
  Error e;
  EXPECT_EQ(-1, pair.client()->Receive(buffer, sizeof buffer, &e));
  EXPECT_LT(watch.ElapsedMs(), 30000);
  // The message gives whole seconds, so 300 ms shows as 0; the 1000 ms limit below shows as 1.
  EXPECT_EQ("TCP receive exceeded maximum configured duration of 0 seconds.",
            Formatted(e));

  TcpPair longer("127.0.0.1:0");
  ASSERT_TRUE(longer.ok());
  // 2200000 seconds is 2200000000 ms, above the int maximum of 2147483647. The expected value
  // shows the limit is held near that maximum rather than wrapped.
  Configurables::SetList("net.maxwait=2200000");  // about 25 days
  int limit = longer.client()->MaxWaitMs();
  Configurables::Reset("net.maxwait");
  EXPECT_GE(limit, 2147483000);
}

TEST(TcpTransportTest, SendTimeoutIsASendError) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  pair.client()->SetMaxWait(1000);
  // The server never reads: the client's buffers fill, then the wait for
  // room runs out.
  std::string block(1 << 20, 'x');
  // The same megabyte is offered again each round, up to 256 rounds, so the loop ends on a send
  // error or after 256 MiB.
  NetIoRanges io;
  Error sendError, recvError;
  for (int round = 0; round < 256 && !sendError.Failed(); ++round) {
    io.sendPtr = &block[0];
    io.sendEnd = io.sendPtr + block.size();
    // A return of 0 from SendOrReceive ends the inner loop; the round check then sees the failed
    // send Error.
    while (io.SendPending() > 0 &&
           pair.client()->SendOrReceive(io, &sendError, &recvError)) {
    }
  }
  // The timeout lands only in the send Error, although both Errors were passed.
  EXPECT_FALSE(recvError.Failed());
  EXPECT_EQ("TCP send exceeded maximum configured duration of 1 seconds.",
            Formatted(sendError));
}

TEST(TcpTransportTest, KeepAliveStopEndsWaitAtNextPoll) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // Stopping at the third question with 20 ms polls ends the silent receive with -1 and the
  // client-interrupt text.
  CountingKeepAlive keepAlive(3, 20);
  pair.client()->SetKeepAlive(&keepAlive);
  char buffer[8];
  Error e;
  EXPECT_EQ(-1, pair.client()->Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ(3, keepAlive.calls());
  EXPECT_EQ("TCP receive interrupted by client.", Formatted(e));

  CountingKeepAlive stopAccept(2, 20);
  Error acceptError;
  // Accept takes its keep-alive per call. Stopping at the second question makes it return null
  // with the same receive text.
  EXPECT_EQ(nullptr, pair.listener()->Accept(&stopAccept, &acceptError));
  EXPECT_EQ(2, stopAccept.calls());
  EXPECT_EQ("TCP receive interrupted by client.", Formatted(acceptError));
}

TEST(TcpTransportTest, KeepAliveSeesDataBeforeStopping) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // This keep-alive would stop only at its thousandth question; the test checks that data already
  // waiting is read.
  CountingKeepAlive keepAlive(1000, 20);
  pair.server()->SetKeepAlive(&keepAlive);
  Error e;
  pair.client()->Send("ping", 4, &e);
  char buffer[8];
  EXPECT_EQ(4, pair.server()->Receive(buffer, sizeof buffer, &e));
  // The transport's own ShouldContinue still reports a live peer after the read.
  EXPECT_EQ(1, pair.server()->ShouldContinue());
}

TEST(TcpEndPointTest, RefusedConnectReportsTheChain) {
  int port = FreePort();
  std::string address = "127.0.0.1:" + std::to_string(port);
  Error e;
  std::unique_ptr<NetEndPoint> dialer(
      MakeNetEndPoint(StrPtr(address.c_str()), &e));
  EXPECT_EQ(nullptr, dialer->Connect(&e));
  // The Error chains the endpoint's context line above the failed system call and its message.
  EXPECT_EQ("TCP connect to " + address + " failed.\nconnect: " + address +
                ": Connection refused",
            Formatted(e));
}

TEST(TcpEndPointTest, PortOutOfRangeFailsBeforeLookup) {
  Error e;
  std::unique_ptr<NetEndPoint> dialer(
      MakeNetEndPoint(StrPtr("no-such-host.invalid:70000"), &e));
  // 70000 is above the largest TCP port, 65535, and the .invalid host could never resolve. Getting
  // the range message alone shows the check runs before any name lookup.
  EXPECT_EQ(nullptr, dialer->Connect(&e));
  EXPECT_EQ(
      "TCP connect to no-such-host.invalid:70000 failed.\n"
      "TCP port number 70000 is out of range.",
      Formatted(e));
}

TEST(TcpEndPointTest, ListenOnBusyPortFails) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  std::string address = "127.0.0.1:" + std::to_string(pair.port());
  Error e;
  std::unique_ptr<NetEndPoint> second(
      MakeNetEndPoint(StrPtr(address.c_str()), &e));
  // Binding the port the pair already holds fails, and the bind message is chained under the
  // listen context.
  second->Listen(&e);
  EXPECT_EQ("TCP listen on " + address + " failed.\nbind: " + address +
                ": Address already in use",
            Formatted(e));
  EXPECT_EQ(-1, second->ListeningDescriptor());
}

TEST(TcpEndPointTest, LocalHostAndOtherPort) {
  Error e;
  std::unique_ptr<NetTcpEndPoint> endPoint(new NetTcpEndPoint(&e));
  endPoint->SetPortParser(NetPortParser("127.0.0.1:1666"));
  EXPECT_TRUE(endPoint->IsLocalHost(StrPtr("127.0.0.1:1666"), 2));
  EXPECT_TRUE(endPoint->IsLocalHost(StrPtr("[::1]:1666"), 2));
  // A bare port, the IPv6 loopback and an rsh: address all count as local here.
  EXPECT_TRUE(endPoint->IsLocalHost(StrPtr("1666"), 2));
  EXPECT_TRUE(endPoint->IsLocalHost(StrPtr("rsh:cmd"), 2));
  EXPECT_FALSE(endPoint->IsLocalHost(StrPtr("10.1.2.3:1666"), 2));
  EXPECT_EQ(0, endPoint->IsOtherPort(StrPtr("somehost:1666")));
  EXPECT_EQ(1, endPoint->IsOtherPort(StrPtr("somehost:1667")));
  // The same port gives 0 whatever the host, and a different port gives 1. A host with a comma
  // also gives 1.
  EXPECT_EQ(1, endPoint->IsOtherPort(StrPtr("a,b:1666")));

  endPoint->SetPortParser(NetPortParser("tcp6:[::1]:1"));
  // DisplayHost keeps an IPv6 host's brackets and drops the prefix and port.
  EXPECT_EQ(StrPtr("[::1]"), endPoint->DisplayHost());
}

TEST(TcpTransportTest, TlsSignatureIsRefusedByPlainServer) {
  struct Row {
    const char* bytes;
    bool refused;
  } rows[] = {{"\x16\x03\x03", true},
              {"\x16\x03\x01", true},
              {"\x16\x03\x05", false},
              {"GET", false}};
  // Each row gets a fresh pair, since a refusal closes the server's socket.
  for (const Row& row : rows) {
    TcpPair pair("127.0.0.1:0");
    ASSERT_TRUE(pair.ok());
    // The bytes are written straight onto the client's socket, bypassing the transport, so the
    // server's check sees exactly these three first.
    ASSERT_EQ(3, write(pair.client()->SocketFd(), row.bytes, 3));
    Error e;
    pair.server()->CheckPeerProtocol(&e);
    EXPECT_EQ(row.refused, e.Failed());
    if (row.refused) {
      EXPECT_EQ("Failed client SSL connection setup, server not using SSL.",
                Formatted(e));
      // After a refusal the server transport reports no socket.
      EXPECT_EQ(-1, pair.server()->SocketFd());
    }
  }
}

// Under autotuning a large send first drains what the peer has sent; a
// small call leaves at once.
TEST(TcpTransportTest, DuplexStepReadsBeforeLargeWrites) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  Error e;
  pair.server()->Send("reply", 5, &e);
  FdSelector ready(pair.client()->SocketFd());
  // The reply is sent and awaited first, so the step below starts with 5 bytes readable.
  ASSERT_EQ(1, ready.Wait(true, false, 5000));
  std::string out(8192, 'c');
  char in[16];
  NetIoRanges io;
  io.sendPtr = &out[0];
  io.sendEnd = io.sendPtr + out.size();
  io.recvPtr = in;
  io.recvEnd = in + sizeof in;
  Error sendError, recvError;
  // One step reads the 5 waiting bytes and sends all 8192: recvPtr moves by 5 and sendPtr reaches
  // the end.
  EXPECT_EQ(1, pair.client()->SendOrReceive(io, &sendError, &recvError));
  EXPECT_EQ(in + 5, io.recvPtr);
  EXPECT_EQ(&out[0] + out.size(), io.sendPtr);
  std::string got(out.size(), '\0');
  int total = 0;
  // Reads until all 8192 bytes have arrived or a receive returns 0 or less. n starts at 1 only so
  // that the loop runs.
  for (int n = 1; n > 0 && total < static_cast<int>(got.size()); total += n)
    n = pair.server()->Receive(&got[total], got.size() - total, &e);
  EXPECT_EQ(out, got.substr(0, total));

  pair.server()->Send("again", 5, &e);
  ASSERT_EQ(1, ready.Wait(true, false, 5000));
  char call[] = "call";
  io.sendPtr = call;
  io.sendEnd = call + 4;
  io.recvPtr = in;
  // The 4-byte call goes out in one step, and the step returns with "again" still unread, so
  // recvPtr stays at in.
  EXPECT_EQ(1, pair.client()->SendOrReceive(io, &sendError, &recvError));
  EXPECT_EQ(call + 4, io.sendPtr);
  EXPECT_EQ(in, io.recvPtr);
}

// Descriptors above the 1024 of a plain fd_set work in every wait.
TEST(TcpTransportTest, DescriptorAbove1024) {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const int high = 1500;
  // Raises the soft limit to the hard one only when 1500 would not fit. If the hard limit is also
  // too low, the test is skipped.
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur <= static_cast<rlim_t>(high))
    GTEST_SKIP() << "descriptor limit below " << high;
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // The client socket now also sits on descriptor 1500, past the range of a plain fd_set.
  int moved = dup2(pair.client()->SocketFd(), high);
  ASSERT_EQ(high, moved);
  NetTcpTransport transport(high, 0);
  CountingKeepAlive keepAlive(1000, 20);
  // The keep-alive and the 5000 ms limit send Send and Receive through the transport's waits,
  // which is where the high descriptor matters.
  transport.SetKeepAlive(&keepAlive);
  transport.SetMaxWait(5000);
  Error e;
  transport.Send("abc", 3, &e);
  char buffer[8];
  EXPECT_EQ(3, pair.server()->Receive(buffer, sizeof buffer, &e));
  pair.server()->Send("xyz", 3, &e);
  EXPECT_EQ(3, transport.Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ(1, transport.ShouldContinue());
  EXPECT_FALSE(e.Failed());
}

TEST(TcpTransportTest, InfoTextDescribesConnection) {
  TcpPair pair("127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  StrBuf info;
  // On success it fills text that starts with the retransmits field and has a line starting with
  // rto.
  ASSERT_EQ(1, pair.client()->InfoText(&info));
  EXPECT_EQ(0, std::string(info.Text()).find("retransmits "));
  EXPECT_NE(std::string::npos, std::string(info.Text()).find("\nrto "));
  // Without a buffer to fill it returns 0.
  EXPECT_EQ(0, pair.client()->InfoText(nullptr));
}

}  // namespace

#include <sys/un.h>

#include "net/netaddrlookup.h"

namespace {

TEST(NetEndPointTest, PrefixPicksTheEndpoint) {
  struct Row {
    const char* address;
    bool made;
    int stdio;
  } rows[] = {{"1666", true, 0},
              {"tcp46:host:1666", true, 0},
              {"TCP6:[::1]:1666", true, 0},
              {"ssl64:host:1666", true, 0},
              {"rsh:cmd", true, 1},
              {"jsh:cmd", true, 1}};
  // Every row should make an endpoint with a clear Error. stdio is 1 only for rsh: and jsh:, and a
  // prefix in capitals is accepted.
  for (const Row& row : rows) {
    Error e;
    std::unique_ptr<NetEndPoint> endPoint(
        MakeNetEndPoint(StrPtr(row.address), &e));
    EXPECT_EQ(row.made, endPoint != nullptr) << row.address;
    EXPECT_EQ(!row.made, e.Failed()) << row.address;
    if (endPoint) {
      EXPECT_EQ(row.stdio, endPoint->IsStdio()) << row.address;
      // The endpoint keeps a port parser equal to one parsed from the same address text.
      EXPECT_EQ(NetPortParser(row.address), endPoint->GetPortParser());
    }
  }
}

// The base duplex step of transports without a wait of their own.
TEST(NetTransportTest, BaseStepSendsBeforeReceiving) {
  // Only abstract members are overridden, so SendOrReceive and PollInterval come from the
  // NetTransport base.
  class Recording : public NetTransport {
   public:
    std::string sent;
    int receives = 0;
    int ShouldContinue() override { return 1; }
    int UsesSocket() override { return 0; }
    const StrPtr& LocalAddress(int) override { return EmptyStrPtr; }
    const StrPtr& PeerAddress(int) override { return EmptyStrPtr; }
    int IsServerSide() override { return 0; }
    void Send(const char* data, int length, Error*) override {
      sent.append(data, length);
    }
    // Writes one 'r' and returns 1, so each receive moves recvPtr by exactly one.
    int Receive(char* buffer, int, Error*) override {
      ++receives;
      buffer[0] = 'r';
      return 1;
    }
    void Close() override {}
    void SetKeepAlive(KeepAlive*) override {}
    int SendBufferSize() override { return 2048; }
    int RecvBufferSize() override { return 2048; }
  } transport;
  char out[] = "call", in[4];
  NetIoRanges io;
  io.sendPtr = out;
  io.sendEnd = out + 4;
  io.recvPtr = in;
  io.recvEnd = in + 4;
  Error se, re;
  // With bytes pending, the base step sends all four and does not receive in the same call.
  EXPECT_EQ(1, transport.SendOrReceive(io, &se, &re));
  EXPECT_EQ("call", transport.sent);
  EXPECT_EQ(0, transport.receives);
  // With nothing left to send, the next step receives instead.
  EXPECT_EQ(1, transport.SendOrReceive(io, &se, &re));
  EXPECT_EQ(1, transport.receives);
  EXPECT_EQ(in + 1, io.recvPtr);
  EXPECT_EQ(500, transport.PollInterval());
}

TEST(TcpEndPointTest, TrialBindAndConfiguredPeerAddress) {
  Error e;
  std::unique_ptr<NetEndPoint> trial(
      MakeNetEndPoint(StrPtr("127.0.0.1:1666"), &e));
  // TryListen succeeds but leaves no listening descriptor.
  trial->TryListen(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(-1, trial->ListeningDescriptor());

  TcpPair pair("tcp4:127.0.0.1:0");
  ASSERT_TRUE(pair.ok());
  // The configured peer address is the dialed host without a port; adding NetAddrWithPort appends
  // the pair's port.
  EXPECT_EQ(StrPtr("127.0.0.1"), pair.client()->PeerAddress(NetAddrConfigured));
  StrBuf configured(
      pair.client()->PeerAddress(NetAddrConfigured | NetAddrWithPort));
  EXPECT_EQ(StrPtr(("127.0.0.1:" + std::to_string(pair.port())).c_str()),
            configured);
}

TEST(TcpEndPointTest, ConnectUnix) {
  const char* scratch = getenv("Q9_SCRATCH");
  // Uses Q9_SCRATCH when set, /tmp otherwise. A socket file left from an earlier run is removed so
  // that bind can create it.
  std::string path = std::string(scratch ? scratch : "/tmp") + "/unix.sock";
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 1));
  Error e;
  int fd = NetTcpEndPoint::ConnectUnix(StrPtr(path.c_str()), &e);
  EXPECT_GE(fd, 0) << Formatted(e);
  if (fd >= 0) close(fd);
  close(listener);
  unlink(path.c_str());

  struct Row {
    std::string path;
    const char* message;
  } rows[] = {
      {"",
       "Fail to setup Unix-domain socket during open with error: "
       "invalid filename."},
      {std::string(200, 'p'),
       "Fail to setup Unix-domain socket during open "
       "with error: invalid filename."},
      // Refusals are retried for ten seconds; other errors end at once.
      {"/etc/passwd/x",
       "Fail to setup Unix-domain socket during connect "
       "with error: Not a directory."},
  };
  for (const Row& row : rows) {
    Error failure;
    // The length is passed explicitly, so the empty row is a zero-length StrPtr.
    EXPECT_EQ(-1, NetTcpEndPoint::ConnectUnix(
                      StrPtr(row.path.c_str(), row.path.size()), &failure));
    EXPECT_EQ(row.message, Formatted(failure));
  }
}

TEST(NetAddrLookupTest, FailureCarriesResolverText) {
  NetAddrLookup lookup;
  lookup.Reset(StrPtr("buildhost"), StrPtr("1666"));
  // AI_NUMERICHOST forbids name lookup, so a host name fails with EAI_NONAME, and the Error
  // carries that code's gai_strerror text.
  lookup.SetFlags(AI_NUMERICHOST);
  Error e;
  EXPECT_FALSE(lookup.Resolve(&e));
  EXPECT_EQ(EAI_NONAME, lookup.Code());
  EXPECT_EQ(gai_strerror(EAI_NONAME), Formatted(e));
  // The same object is reused after Reset with a numeric host, which resolves; the port is read
  // back from the first result's address.
  lookup.Reset(StrPtr("127.0.0.1"), StrPtr("1666"));
  Error ok;
  ASSERT_TRUE(lookup.Resolve(&ok));
  EXPECT_EQ(1666, NetSockAddrPort(lookup.Result()->ai_addr));
}

}  // namespace
