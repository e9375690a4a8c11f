// TLS endpoints and transports over loopback, against Python's ssl module
// and against themselves.
#include "net/netssltransport.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "net/netsslendpoint.h"
#include "net/nettcptransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"
#include "support/timestamp.h"
#include "tests/net/tlstestsupport.h"

using namespace q9;

namespace {

template <class T>
std::unique_ptr<T> Owned(NetTransport* transport) {
  return std::unique_ptr<T>(static_cast<T*>(transport));
}

// Accepts one connection on the listener and runs its handshake.
std::unique_ptr<NetTransport> AcceptAndShake(NetEndPoint* listener, Error* e) {
  std::unique_ptr<NetTransport> server(listener->Accept(nullptr, e));
  if (server) server->DoHandshake(e);
  return server;
}

// Server credentials generated once under the scratch directory.
class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Error e;
    ASSERT_TRUE(MakeServerCredentials(Dir(), &e)) << FormattedLines(e);
  }
  void TearDown() override { Configurables::ResetAll(); }

  static std::string Dir() { return Scratch() + "/tls"; }
  static std::string Cert() { return Dir() + "/certificate.txt"; }
  static std::string Key() { return Dir() + "/privatekey.txt"; }

  static std::string Fingerprint() { return OpensslKeyFingerprint(Cert()); }

  // A listening TLS endpoint on an ephemeral loopback port.
  std::unique_ptr<NetEndPoint> ListenTls(Error* e) {
    std::unique_ptr<NetEndPoint> listener(
        MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), e));
    listener->Listen(e);
    port_ = std::to_string(NetSockNamePort(listener->ListeningDescriptor()));
    return listener;
  }

  std::unique_ptr<NetSslTransport> ConnectTls(const std::string& address,
                                              Error* e) {
    std::unique_ptr<NetEndPoint> dialer(
        MakeNetEndPoint(StrPtr(address.c_str()), e));
    return Owned<NetSslTransport>(dialer->Connect(e));
  }

  // Connects client_ to server_ through listener_ and runs both
  // handshakes.
  void ShakeHands() {
    listener_ = ListenTls(&e_);
    ASSERT_FALSE(e_.Failed()) << FormattedLines(e_);
    std::thread peer(
        [&] { server_ = AcceptAndShake(listener_.get(), &serverError_); });
    client_ = ConnectTls("ssl:127.0.0.1:" + port_, &e_);
    if (client_) client_->DoHandshake(&e_);
    peer.join();
    ASSERT_FALSE(e_.Failed()) << FormattedLines(e_);
    ASSERT_FALSE(serverError_.Failed()) << FormattedLines(serverError_);
  }

  // Connects client_ (TLS) to server_, a plain TCP connection.
  void ConnectToPlainServer() {
    listener_ = MakeNetEndPoint(StrPtr("tcp:127.0.0.1:0"), &e_);
    listener_->Listen(&e_);
    port_ = std::to_string(NetSockNamePort(listener_->ListeningDescriptor()));
    client_ = ConnectTls("ssl:127.0.0.1:" + port_, &e_);
    server_.reset(listener_->Accept(nullptr, &e_));
    ASSERT_FALSE(e_.Failed()) << FormattedLines(e_);
  }

  std::string port_;
  Error e_;
  Error serverError_;
  std::unique_ptr<NetEndPoint> listener_;
  std::unique_ptr<NetTransport> server_;
  std::unique_ptr<NetSslTransport> client_;
};

TEST_F(Tls, ClientTalksToPythonServer) {
  Peer server(kPeer + " server '" + Cert() + "' '" + Key() + "'");
  std::string port = server.Line();
  ASSERT_FALSE(port.empty());
  Error e;
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port, &e);
  ASSERT_TRUE(client) << FormattedLines(e);
  StrBuf fingerprint;
  client->PeerFingerprint(fingerprint);
  EXPECT_TRUE(fingerprint.IsEmpty());  // no handshake yet
  client->DoHandshake(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  client->PeerFingerprint(fingerprint);
  EXPECT_EQ(Fingerprint(), fingerprint.Text());
  EXPECT_TRUE(client->PeerCredentials()->HasSelfSignedLeaf());
  StrBuf info;
  client->EncryptionInfo(info);
  EXPECT_STREQ("encrypted", info.Text());
  EXPECT_EQ("sni=127.0.0.1\n", ReceiveLine(client.get(), &e));
  client->Send("ping\n", 5, &e);
  EXPECT_EQ("ping\n", ReceiveLine(client.get(), &e));
  EXPECT_FALSE(e.Failed()) << FormattedLines(e);
  // The peer's certificate outlives the connection.
  client->Close();
  EXPECT_EQ(1, X509_check_issued(client->PeerCredentials()->Certificate(),
                                 client->PeerCredentials()->Certificate()) ==
                   X509_V_OK);
}

TEST_F(Tls, DuplexStepsWithSendAndReceiveOpen) {
  // The Python server speaks TLS 1.3 and sends session tickets but no data
  // of its own: reads that only consume the tickets must not hold the
  // pending write back.
  Peer server(kPeer + " server '" + Cert() + "' '" + Key() + "' 1 quiet");
  std::string port = server.Line();
  Error e;
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port, &e);
  client->SetMaxWait(5000);  // a stuck step fails instead of hanging
  char out[] = "ping\n";
  char in[64];
  NetIoRanges io;
  io.sendPtr = out;
  io.sendEnd = out + 5;
  io.recvPtr = in;
  io.recvEnd = in + sizeof in;
  Error sendError, recvError;
  std::string received;
  for (int steps = 0; steps < 50; ++steps) {
    if (!client->SendOrReceive(io, &sendError, &recvError)) break;
    received.assign(in, io.recvPtr - in);
    if (io.SendPending() == 0 && received == "ping\n") break;
  }
  EXPECT_FALSE(sendError.Failed()) << FormattedLines(sendError);
  EXPECT_FALSE(recvError.Failed()) << FormattedLines(recvError);
  EXPECT_EQ(0, io.SendPending());
  EXPECT_EQ("ping\n", received);
}

TEST_F(Tls, EmptyHostSendsLocalhostAsServerName) {
  Peer server(kPeer + " server '" + Cert() + "' '" + Key() + "'");
  std::string port = server.Line();
  Error e;
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port, &e);
  ASSERT_TRUE(client);
  NetPortParser parsed(StrPtr(("ssl::" + port).c_str()));
  ASSERT_TRUE(parsed.Host().IsEmpty());
  client->SetPortParser(parsed);
  EXPECT_EQ("sni=localhost\n", ReceiveLine(client.get(), &e));
  EXPECT_FALSE(e.Failed()) << FormattedLines(e);
}

TEST_F(Tls, ServerAnswersPythonClient) {
  Error e;
  std::unique_ptr<NetEndPoint> listener = ListenTls(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  EXPECT_EQ(1, listener->UsesTls());
  StrBuf fingerprint, expiry;
  listener->KeyFingerprint(fingerprint);
  EXPECT_EQ(Fingerprint(), fingerprint.Text());
  listener->CertExpiration(expiry);
  EXPECT_EQ("notAfter=" + std::string(expiry.Text()) + "\n",
            Shell("openssl x509 -in '" + Cert() + "' -noout -enddate"));

  struct Case {
    const char* customList;  // for the endpoint, null for the default
    const char* clientCiphers;
    const char* negotiated;
  } cases[] = {
      {nullptr, "AES256-SHA", "AES256-SHA TLSv1.2 hello\n"},
      {"ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA:AES256-SHA",
       "ECDHE-RSA-AES128-SHA TLSv1.2 hello\n"},
  };
  for (const Case& c : cases) {
    if (c.customList) listener->UseCipherList(c.customList);
    Peer client(kPeer + " client " + port_ + " 'hello\n' " + c.clientCiphers);
    std::unique_ptr<NetTransport> server(listener->Accept(nullptr, &e));
    ASSERT_TRUE(server) << FormattedLines(e);
    server->CheckPeerProtocol(&e);
    server->DoHandshake(&e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
    StrBuf none;
    server->PeerFingerprint(none);
    EXPECT_TRUE(none.IsEmpty());  // only a client learns a peer key
    std::string line = ReceiveLine(server.get(), &e);
    server->Send(line.data(), static_cast<int>(line.size()), &e);
    // The client's close notification ends the stream without an error.
    char byte;
    EXPECT_EQ(0, server->Receive(&byte, 1, &e));
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
    server->Close();
    EXPECT_EQ(c.negotiated, client.Finish());
  }
}

TEST_F(Tls, EndpointRefusals) {
  Error e;
  std::unique_ptr<NetEndPoint> endpoint(
      MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), &e));
  ASSERT_TRUE(endpoint);
  endpoint->TryListen(&e);
  EXPECT_EQ("Invalid operation for SSL on 127.0.0.1:0.\n", FormattedLines(e));

  unsetenv("Q9SSLDIR");
  Error listenError;
  std::unique_ptr<NetEndPoint> unconfigured(
      MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), &listenError));
  unconfigured->Listen(&listenError);
  setenv("Q9SSLDIR", Dir().c_str(), 1);
  EXPECT_EQ("Q9SSLDIR not defined or does not reference a valid directory.\n",
            FormattedLines(listenError));
  EXPECT_EQ(-1, unconfigured->ListeningDescriptor());
}

TEST_F(Tls, LargeTransferBetweenOurOwnEnds) {
  Error e;
  std::unique_ptr<NetEndPoint> listener = ListenTls(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  std::unique_ptr<NetTransport> server;
  Error serverError;
  std::string received;
  const size_t kSize = 3 << 20;
  std::thread peer([&] {
    server = AcceptAndShake(listener.get(), &serverError);
    char buffer[70000];
    while (received.size() < kSize) {
      int n = server->Receive(buffer, sizeof buffer, &serverError);
      if (n <= 0) break;
      received.append(buffer, n);
    }
    server->Send("done", 4, &serverError);
  });
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port_, &e);
  std::string data(kSize, 0);
  for (size_t i = 0; i < kSize; ++i)
    data[i] = static_cast<char>(i * 7 + i / 977);
  client->Send(data.data(), static_cast<int>(kSize), &e);
  char reply[8] = "";
  int n = client->Receive(reply, sizeof reply, &e);
  peer.join();
  EXPECT_FALSE(e.Failed()) << FormattedLines(e);
  EXPECT_FALSE(serverError.Failed()) << FormattedLines(serverError);
  EXPECT_EQ("done", std::string(reply, n > 0 ? n : 0));
  EXPECT_TRUE(received == data);
}

TEST_F(Tls, OneSendTakesEveryRecordTheSocketAccepts) {
  ShakeHands();
  // Room for the whole block in the socket buffers: one call must hand
  // all of it over, not one record of 16 KiB.
  int size = 200 * 1024;
  setsockopt(client_->SocketFd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(server_->SocketFd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::string data(64 * 1024, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  NetIoRanges io;
  io.sendPtr = data.data();
  io.sendEnd = data.data() + data.size();
  Error sendError, recvError;
  EXPECT_EQ(1, client_->SendOrReceive(io, &sendError, &recvError));
  EXPECT_EQ(0, io.SendPending());
  EXPECT_FALSE(sendError.Failed()) << FormattedLines(sendError);

  server_->SetMaxWait(2000);  // a short send fails instead of hanging
  std::string received;
  char buffer[70000];
  while (received.size() < data.size()) {
    int n = server_->Receive(buffer, sizeof buffer, &serverError_);
    if (n <= 0) break;
    received.append(buffer, n);
  }
  EXPECT_TRUE(received == data);
}

TEST_F(Tls, PeerClosingWithoutNotificationIsAnEndOfStreamError) {
  ShakeHands();
  // The last operation was no read and no notification arrived: the
  // client closes without sending one.
  client_->Close();
  client_->Close();
  char buffer[16];
  NetIoRanges io;
  io.recvPtr = buffer;
  io.recvEnd = buffer + sizeof buffer;
  Error sendError, recvError;
  EXPECT_EQ(1, server_->SendOrReceive(io, &sendError, &recvError));
  EXPECT_EQ(buffer, io.recvPtr);
  EXPECT_NE(std::string::npos, FormattedLines(recvError).find(
                                   "read: SSL_read encountered an EOF.: "))
      << FormattedLines(recvError);
  EXPECT_FALSE(sendError.Failed());
}

TEST_F(Tls, StalledPeerEndsTheSendAtTheMaxWait) {
  ShakeHands();
  client_->SetMaxWait(1000);
  std::string data(64 << 20, 'x');  // more than the socket buffers hold
  client_->Send(data.data(), static_cast<int>(data.size()), &e_);
  EXPECT_EQ("TCP send exceeded maximum configured duration of 1 seconds.\n",
            FormattedLines(e_));
}

// A keep-alive that says stop at once.
class StopAtOnce : public KeepAlive {
 public:
  int ShouldContinue() override { return 0; }
};

TEST_F(Tls, KeepAliveInterruptsAReceive) {
  ShakeHands();
  StopAtOnce stop;
  client_->SetKeepAlive(&stop);
  char byte;
  EXPECT_EQ(-1, client_->Receive(&byte, 1, &e_));
  EXPECT_EQ("TCP receive interrupted by client.\n", FormattedLines(e_));
}

TEST_F(Tls, SendWithNoRoomAndAFailedSendReturnsAtOnce) {
  ShakeHands();
  // No KeepAlive and no max wait: a select here would never return.
  char data[4] = "abc";
  NetIoRanges io;
  io.sendPtr = data;
  io.sendEnd = data + 3;
  Error sendError, recvError;
  sendError.Set(MsgNet::SslSendFailed);
  EXPECT_EQ(0, client_->SendOrReceive(io, &sendError, &recvError));
  EXPECT_EQ(data, io.sendPtr);
}

TEST_F(Tls, PlainClientAtTlsServerIsToldInPlainText) {
  struct Case {
    const char* what;
    std::string firstBytes;
  } cases[] = {
      {"text request", "GET / HTTP/1.0\r\n\r\n"},
      {"TLS minor version 5", std::string("\x16\x03\x05\x00\x10", 5)},
  };
  for (const Case& c : cases) {
    Error e;
    std::unique_ptr<NetEndPoint> listener = ListenTls(&e);
    std::unique_ptr<NetEndPoint> dialer(
        MakeNetEndPoint(StrPtr(("tcp:127.0.0.1:" + port_).c_str()), &e));
    std::unique_ptr<NetTransport> plain(dialer->Connect(&e));
    ASSERT_TRUE(plain) << FormattedLines(e);
    plain->Send(c.firstBytes.data(), static_cast<int>(c.firstBytes.size()), &e);
    std::unique_ptr<NetTransport> server(listener->Accept(nullptr, &e));
    Error check;
    server->CheckPeerProtocol(&check);
    EXPECT_EQ(
        "Failed client connect, server using SSL.\nClient must add SSL "
        "protocol prefix to Q9PORT.\n",
        FormattedLines(check))
        << c.what;
    EXPECT_EQ(1, static_cast<NetSslTransport*>(server.get())->NotTls());
    server->Send("refused\n", 8, &e);
    EXPECT_EQ("refused\n", ReceiveLine(plain.get(), &e)) << c.what;
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
  }
}

TEST_F(Tls, ClientHandshakeWithAPlainServerFails) {
  ConnectToPlainServer();
  const char kGreeting[] = "this is no TLS server at all\n";
  server_->Send(kGreeting, sizeof kGreeting - 1, &e_);
  ASSERT_FALSE(e_.Failed()) << FormattedLines(e_);
  client_->DoHandshake(&e_);
  EXPECT_TRUE(e_.HasId(MsgNet::SslConnectFailed)) << FormattedLines(e_);
  EXPECT_TRUE(e_.HasId(MsgNet::SslProtocolError)) << FormattedLines(e_);
  EXPECT_EQ(0u,
            FormattedLines(e_).find("SSL connect to ssl:127.0.0.1:" + port_ +
                                    " failed (SSL protocol error) {"))
      << FormattedLines(e_);
  // A failed handshake leaves no connection object: nothing moves later.
  char byte;
  Error again;
  EXPECT_EQ(-1, client_->Receive(&byte, 1, &again));
}

// A plain server that reads the client's hello, answers in its own way and
// closes: whatever it said, or if it said nothing, the report tells the
// user to fix the TLS settings.
TEST_F(Tls, PlainServerThatAnswersAndClosesIsAProtocolError) {
  const std::string cases[] = {"", "no\n", "this is no TLS server at all\n"};
  for (const std::string& reply : cases) {
    SCOPED_TRACE("reply '" + reply + "'");
    Error e, serverError;
    std::unique_ptr<NetEndPoint> listener(
        MakeNetEndPoint(StrPtr("tcp:127.0.0.1:0"), &e));
    listener->Listen(&e);
    std::string port =
        std::to_string(NetSockNamePort(listener->ListeningDescriptor()));
    std::thread peer([&] {
      std::unique_ptr<NetTransport> plain(
          listener->Accept(nullptr, &serverError));
      if (!plain) return;
      // The whole first record: its header, then the length it gives.
      auto receive = [&](size_t length) {
        std::string bytes(length, '\0');
        for (size_t got = 0; got < length && !serverError.Failed();) {
          int n = plain->Receive(&bytes[got], static_cast<int>(length - got),
                                 &serverError);
          if (n <= 0) break;
          got += n;
        }
        return bytes;
      };
      std::string header = receive(5);
      receive(static_cast<unsigned char>(header[3]) << 8 |
              static_cast<unsigned char>(header[4]));
      if (!reply.empty())
        plain->Send(reply.data(), static_cast<int>(reply.size()), &serverError);
      plain->Close();
    });
    std::unique_ptr<NetSslTransport> client =
        ConnectTls("ssl:127.0.0.1:" + port, &e);
    if (client) client->DoHandshake(&e);
    peer.join();
    ASSERT_FALSE(serverError.Failed()) << FormattedLines(serverError);
    EXPECT_NE(
        std::string::npos,
        FormattedLines(e).find("SSL protocol error (fix the TLS settings): "
                               "ssl:127.0.0.1:" +
                               port))
        << FormattedLines(e);
    EXPECT_TRUE(e.HasId(MsgNet::SslConnectFailed)) << FormattedLines(e);
  }
}

// A peer that goes away in the middle of the handshake closed the
// connection; it is no fault of the TLS settings.
TEST_F(Tls, PeerClosingMidHandshakeIsAClosedConnection) {
  // Client side: the server sends ten bytes of its hello and closes.
  Peer cutter(kPeer + " cut");
  std::string port = cutter.Line();
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port, &e_);
  ASSERT_TRUE(client) << FormattedLines(e_);
  client->DoHandshake(&e_);
  cutter.Finish();
  EXPECT_TRUE(e_.HasId(MsgNet::SslEof)) << FormattedLines(e_);
  EXPECT_FALSE(e_.HasId(MsgNet::SslProtocolError)) << FormattedLines(e_);
  EXPECT_EQ(0u, FormattedLines(e_).find("SSL connect to ssl:127.0.0.1:" + port +
                                        " failed (connection closed) {"))
      << FormattedLines(e_);

  // Server side: a raw client sends one record header and closes.
  std::unique_ptr<NetEndPoint> listener = ListenTls(&serverError_);
  std::unique_ptr<NetEndPoint> dialer(
      MakeNetEndPoint(StrPtr(("tcp:127.0.0.1:" + port_).c_str()), &e_));
  std::unique_ptr<NetTransport> raw(dialer->Connect(&e_));
  ASSERT_TRUE(raw) << FormattedLines(e_);
  EXPECT_EQ(5, write(raw->SocketFd(), "\x16\x03\x01\x00\x40", 5));
  raw->Close();
  AcceptAndShake(listener.get(), &serverError_);
  EXPECT_TRUE(serverError_.HasId(MsgNet::SslEof))
      << FormattedLines(serverError_);
  EXPECT_FALSE(serverError_.HasId(MsgNet::SslProtocolError))
      << FormattedLines(serverError_);
  EXPECT_EQ(0u, FormattedLines(serverError_)
                    .find("SSL connection accept failed (connection closed) "))
      << FormattedLines(serverError_);
}

TEST_F(Tls, SilentServerTimesTheHandshakeOut) {
  Configurables::SetList("ssl.client.timeout=1");
  ConnectToPlainServer();
  client_->DoHandshake(&e_);
  EXPECT_EQ("SSL connect to ssl:127.0.0.1:" + port_ + " timed out.\n",
            FormattedLines(e_));
}

TEST_F(Tls, HandshakeLimits) {
  struct Case {
    const char* settings;
    int setMaxWait;  // -1: none given
    int limit;
    int slice;
  } cases[] = {
      {"ssl.client.timeout=30,net.maxwait=60", -1, 60000, 500},
      {"ssl.client.timeout=30,net.maxwait=0", -1, 30000, 500},
      {"ssl.client.timeout=30,net.maxwait=0", 200, 30000, 200},
      // More days than an int holds milliseconds for: the longest wait.
      {"ssl.client.timeout=3000000,net.maxwait=0", -1, INT_MAX, 500},
  };
  for (const Case& c : cases) {
    Configurables::SetList(c.settings);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    NetSslTransport transport(fds[0], 0, nullptr, nullptr);
    if (c.setMaxWait >= 0) transport.SetMaxWait(c.setMaxWait);
    int limit, slice;
    transport.HandshakeLimits(&limit, &slice);
    EXPECT_EQ(c.limit, limit) << c.settings;
    EXPECT_EQ(c.slice, slice) << c.settings;
    close(fds[1]);
    Configurables::ResetAll();
  }
}

TEST_F(Tls, VersionWindows) {
  struct Case {
    const char* settings;
    bool server;
    int min;
    int max;
  } cases[] = {
      {"", true, 12, 12},
      {"", false, 12, 13},
      {"ssl.tls.version.min=11", false, 11, 13},
      {"ssl.tls.version.max=12", false, 12, 12},
      {"ssl.tls.version.max=12,ssl.client.tls.version.max=13", false, 12, 13},
      {"ssl.tls.version.min=13,ssl.tls.version.max=12", true, 13, 12},
  };
  for (const Case& c : cases) {
    Configurables::SetList(c.settings);
    int min, max;
    NetSslTransport::VersionWindow(c.server, &min, &max);
    EXPECT_EQ(c.min, min) << c.settings;
    EXPECT_EQ(c.max, max) << c.settings;
    Configurables::ResetAll();
  }
  // With the window inverted every version is switched off.
  Configurables::SetList("ssl.tls.version.min=13,ssl.tls.version.max=12");
  SSL_CTX* context = NetSslTransport::InitContext("Server");
  ASSERT_NE(nullptr, context);
  uint64_t all = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 |
                 SSL_OP_NO_TLSv1_3;
  EXPECT_EQ(all, SSL_CTX_get_options(context) & all);
  EXPECT_EQ(0u, SSL_CTX_get_options(context) & SSL_OP_NO_ENCRYPT_THEN_MAC);
  SSL_CTX_free(context);
  Configurables::ResetAll();
  Configurables::SetList("ssl.enable.etm=0");
  context = NetSslTransport::InitContext("Client");
  EXPECT_NE(0u, SSL_CTX_get_options(context) & SSL_OP_NO_ENCRYPT_THEN_MAC);
  EXPECT_EQ(0u, SSL_CTX_get_options(context) & all & ~SSL_OP_NO_TLSv1 &
                    ~SSL_OP_NO_TLSv1_1);
  SSL_CTX_free(context);
}

// ---- Tests that need fresh process-wide contexts ----
//
// The contexts are made once per process, so these run as TlsChild tests in
// a new process of this binary (Q9_TLS_CHILD set), with their settings and
// paths in the environment; the parent plays the other side.

const char* ChildSetting(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

std::string ReadText(const std::string& path) {
  return Shell("cat '" + path + "' 2>/dev/null");
}

// A child's descriptor for the line it hands its parent: the pipe that
// ChildRun::Line() reads.
const int kChildLineFd = 3;

// Hands the parent a line, such as the child's port.
void TellParent(const std::string& line) {
  std::string text = line + "\n";
  if (write(kChildLineFd, text.data(), text.size()) < 0)
    perror("writing to the parent");
}

// TlsChild.<test> run by a child process of this binary, with the
// environment assignments in env. The child runs the very program file of
// this process (through /proc), even when a new build has replaced the file
// since it started. Its output goes to a file in the scratch directory and
// comes with every failure report.
class ChildRun {
 public:
  ChildRun(const std::string& test, const std::string& env)
      : name_("TlsChild." + test),
        log_(Scratch() + "/child." + std::to_string(++runs_) + "." + test +
             ".log"),
        peer_(Command(env)) {}

  // The line the child hands over; empty when it ended without one or
  // stayed silent for Peer::kPatience.
  std::string Line() { return peer_.Line(); }

  // Waits for the child's end; true when it ran and passed its test.
  bool Finish() {
    peer_.Finish();
    return peer_.ExitedWithZero() &&
           ReadText(log_).find("[       OK ] " + name_) != std::string::npos;
  }

  // How the child ended and what it wrote, ending it first when it runs.
  std::string Report() {
    peer_.Finish();
    return "\n" + name_ + " " + peer_.Ending() + "; its output (" + log_ +
           "):\n" + ReadText(log_);
  }

 private:
  // Sharding or a report file meant for this run would make the child skip
  // its test or overwrite the report.
  std::string Command(const std::string& env) const {
    return "exec env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX "
           "-u GTEST_OUTPUT " +
           env + " Q9_TLS_CHILD=1 /proc/" + std::to_string(getpid()) +
           "/exe --gtest_filter=" + name_ + " " + std::to_string(kChildLineFd) +
           ">&1 >'" + log_ + "' 2>&1";
  }

  static int runs_;
  std::string name_;
  std::string log_;
  Peer peer_;
};

int ChildRun::runs_ = 0;

class TlsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("Q9_TLS_CHILD")) GTEST_SKIP() << "run by the Tls tests";
    Configurables::SetList(ChildSetting("Q9_TLS_SETTINGS"));
  }
};

TEST_F(TlsChild, ServeOneHandshake) {
  Error e;
  std::unique_ptr<NetEndPoint> listener(
      MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), &e));
  listener->Listen(&e);
  TellParent(std::to_string(NetSockNamePort(listener->ListeningDescriptor())));
  std::unique_ptr<NetTransport> server = AcceptAndShake(listener.get(), &e);
  WriteText(ChildSetting("Q9_TLS_RESULT"), FormattedLines(e));
}

TEST_F(TlsChild, ConnectTwice) {
  // The first connection makes the client context; the key-log setting is
  // then given before the second.
  std::string address =
      std::string("ssl:127.0.0.1:") + ChildSetting("Q9_TLS_PORT");
  Error e;
  std::unique_ptr<NetEndPoint> dialer(
      MakeNetEndPoint(StrPtr(address.c_str()), &e));
  std::unique_ptr<NetTransport> first(dialer->Connect(&e));
  first->DoHandshake(&e);
  first.reset();
  Configurables::SetList(ChildSetting("Q9_TLS_LATER"));
  std::unique_ptr<NetTransport> second(dialer->Connect(&e));
  second->DoHandshake(&e);
  WriteText(ChildSetting("Q9_TLS_RESULT"), FormattedLines(e));
}

TEST_F(Tls, NoProtocolVersionLeftFailsEveryHandshake) {
  std::string result = Scratch() + "/result.txt";
  unlink(result.c_str());
  ChildRun child(
      "ServeOneHandshake",
      "Q9_TLS_SETTINGS=ssl.tls.version.min=13,ssl.tls.version.max=12 "
      "Q9_TLS_RESULT='" +
          result + "'");
  // Waits for the child's listener.
  std::string port = child.Line();
  ASSERT_FALSE(port.empty()) << child.Report();
  Error e;
  std::unique_ptr<NetSslTransport> client =
      ConnectTls("ssl:127.0.0.1:" + port, &e);
  ASSERT_TRUE(client) << FormattedLines(e);
  client->DoHandshake(&e);
  EXPECT_TRUE(e.Failed());
  ASSERT_TRUE(child.Finish()) << child.Report();
  std::string serverText = ReadText(result);
  EXPECT_NE(std::string::npos,
            serverText.find("SSL connection accept failed (TLS protocol) "))
      << serverText;
  EXPECT_NE(std::string::npos,
            serverText.find("SSL protocol error (fix the TLS settings): "))
      << serverText;
}

TEST_F(Tls, KeyLogFileFollowsTheSettingAtContextCreation) {
  std::string log = Scratch() + "/keylog.txt";
  std::string result = Scratch() + "/result.txt";
  for (bool settingFirst : {true, false}) {
    unlink(log.c_str());
    unlink(result.c_str());
    Peer server(kPeer + " server '" + Cert() + "' '" + Key() + "' 2");
    std::string port = server.Line();
    ASSERT_FALSE(port.empty()) << "the Python server " << server.Ending();
    std::string setting = "ssl.keylog.file=" + log;
    ChildRun child("ConnectTwice",
                   "Q9_TLS_PORT=" + port + " Q9_TLS_RESULT='" + result + "' " +
                       (settingFirst ? "Q9_TLS_SETTINGS='" : "Q9_TLS_LATER='") +
                       setting + "'");
    ASSERT_TRUE(child.Finish()) << child.Report();
    EXPECT_EQ("", ReadText(result));
    std::string lines = ReadText(log);
    if (settingFirst) {
      EXPECT_NE(std::string::npos, lines.find("CLIENT_TRAFFIC_SECRET_0 "))
          << lines;
      struct stat st;
      ASSERT_EQ(0, stat(log.c_str(), &st));
      EXPECT_EQ(0600u, st.st_mode & 0777);
    } else {
      EXPECT_EQ("", lines);
    }
  }
}

TEST(NetSslTransportText, NamesAndVersions) {
  EXPECT_STREQ(" (None)", NetSslTransport::ErrorName(0));
  EXPECT_STREQ(" (Zero_Return)", NetSslTransport::ErrorName(6));
  EXPECT_STREQ(" (Want_Async)", NetSslTransport::ErrorName(9));
  EXPECT_STREQ("(unknown)", NetSslTransport::ErrorName(10));
  StrBuf text;
  NetSslTransport::VersionText(text, 0x1010117FUL);
  EXPECT_STREQ("1.1.1", text.Text());
  NetSslTransport::VersionText(text, 0x30000020UL);
  EXPECT_STREQ("3.0.0", text.Text());
  EXPECT_EQ(1500, NetSslTransport::ElapsedMs(PreciseTime(11, 600000000),
                                             PreciseTime(10, 100000000)));
  EXPECT_EQ(-1, NetSslTransport::ElapsedMs(PreciseTime(10, 999999),
                                           PreciseTime(10, 1999999)));
}

}  // namespace
