// TLS endpoints against peers of their own making: the openssl tool's
// s_server and s_client (each protocol version, refused ciphers, a key
// update in the middle of a stream) and Python's ssl module, whose
// key-log file must hold the same secrets as ours.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "net/netssltransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/net/tlstestsupport.h"

using namespace q9;

namespace {

// An openssl s_server or s_client running in the background: the test
// types lines on its standard input and reads its output from a file.
class OpensslPeer {
 public:
  explicit OpensslPeer(const std::string& arguments) {
    static int counter = 0;
    std::string stem = Scratch() + "/openssl-" + std::to_string(counter++);
    std::string fifo = stem + ".in";
    output_ = stem + ".out";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    std::string command = "exec openssl " + arguments + " <'" + fifo + "' >'" +
                          output_ + "' 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Opening blocks until the shell has opened the other end.
    if (pid_ > 0) input_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  }
  OpensslPeer(const OpensslPeer&) = delete;
  OpensslPeer& operator=(const OpensslPeer&) = delete;
  ~OpensslPeer() { Finish(); }

  // One line on the tool's standard input ("K" asks for a key update).
  void Type(const std::string& line) {
    std::string text = line + "\n";
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) Close();
  }

  // Waits (boundedly) until the output holds the text.
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(20000);
    }
    return true;
  }

  std::string Output() const { return Shell("cat '" + output_ + "'"); }

  // The port after "ACCEPT host:" in an s_server's output.
  std::string AcceptPort() {
    if (!WaitFor("ACCEPT ")) return "";
    std::string out = Output();
    size_t line = out.find("ACCEPT ");
    size_t end = out.find('\n', line);
    size_t colon = out.rfind(':', end);
    return out.substr(colon + 1, end - colon - 1);
  }

  // Ends the input and waits (boundedly) for the tool to exit.
  void Finish() {
    Close();
    if (pid_ <= 0) return;
    for (int tries = 0; tries < 500; ++tries) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void Close() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::string output_;
};

// The protocol named on the ServerHello line of a tool's -msg trace, as
// "TLS 1.2" or "TLS 1.3".
std::string ServerHelloVersion(const std::string& trace) {
  size_t hello = trace.find("], ServerHello");
  if (hello == std::string::npos) return "<no ServerHello>";
  size_t line = trace.rfind('\n', hello) + 1;
  size_t version = trace.find("TLS 1.", line);
  return version < hello ? trace.substr(version, 7) : "<unknown>";
}

void SendText(NetTransport* t, const std::string& text, Error* e) {
  t->Send(text.data(), static_cast<int>(text.size()), e);
}

// Both contexts are made once per process and read their settings then:
// the suite lets the server side speak TLS 1.3 too and has every secret
// of ours written to a key-log file.
class TlsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Error e;
    ASSERT_TRUE(MakeServerCredentials(Dir(), &e)) << FormattedLines(e);
    unlink(OurKeyLog().c_str());
    Configurables::SetList(
        ("ssl.tls.version.max=13,ssl.keylog.file=" + OurKeyLog()).c_str());
  }
  static void TearDownTestSuite() { Configurables::ResetAll(); }

  static std::string Dir() { return Scratch() + "/tls-peers"; }
  static std::string Cert() { return Dir() + "/certificate.txt"; }
  static std::string Key() { return Dir() + "/privatekey.txt"; }
  static std::string OurKeyLog() { return Scratch() + "/ours.keylog"; }

  // An s_server with our key on a free loopback port.
  static std::string ServerArguments(const std::string& options) {
    return "s_server -accept 127.0.0.1:0 -naccept 1 -msg -cert '" + Cert() +
           "' -key '" + Key() + "' " + options;
  }

  std::unique_ptr<NetTransport> Connect(const std::string& port, Error* e) {
    std::unique_ptr<NetEndPoint> dialer(
        MakeNetEndPoint(StrPtr(("ssl:127.0.0.1:" + port).c_str()), e));
    std::unique_ptr<NetTransport> client(dialer->Connect(e));
    if (client) client->DoHandshake(e);
    return client;
  }

  // Listens; the s_client started with the options connects, and the
  // accepted connection's handshake runs.
  std::unique_ptr<NetTransport> AcceptFrom(std::unique_ptr<OpensslPeer>* peer,
                                           const std::string& options,
                                           Error* e) {
    listener_ = MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), e);
    listener_->Listen(e);
    if (e->Failed()) return nullptr;
    std::string port =
        std::to_string(NetSockNamePort(listener_->ListeningDescriptor()));
    peer->reset(new OpensslPeer("s_client -connect 127.0.0.1:" + port +
                                " -msg " + options));
    std::unique_ptr<NetTransport> server(listener_->Accept(nullptr, e));
    if (server) server->DoHandshake(e);
    return server;
  }

  std::unique_ptr<NetEndPoint> listener_;
};

struct VersionCase {
  const char* option;
  const char* version;
};
const VersionCase kVersions[] = {{"-tls1_2", "TLS 1.2"},
                                 {"-tls1_3", "TLS 1.3"}};

TEST_F(TlsPeers, ClientTalksToSServerInEachVersion) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.option);
    OpensslPeer server(ServerArguments(c.option));
    std::string port = server.AcceptPort();
    ASSERT_FALSE(port.empty()) << server.Output();
    Error e;
    std::unique_ptr<NetTransport> client = Connect(port, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e) << server.Output();
    SendText(client.get(), "ping-from-client\n", &e);
    EXPECT_TRUE(server.WaitFor("ping-from-client")) << server.Output();
    server.Type("pong-from-server");
    EXPECT_EQ("pong-from-server\n", ReceiveLine(client.get(), &e));
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
    client->Close();
    server.Finish();
    EXPECT_EQ(c.version, ServerHelloVersion(server.Output()));
  }
}

TEST_F(TlsPeers, ServerAnswersSClientInEachVersion) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.option);
    std::unique_ptr<OpensslPeer> client;
    Error e;
    std::unique_ptr<NetTransport> server = AcceptFrom(&client, c.option, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e) << client->Output();
    client->Type("ping-from-client");
    EXPECT_EQ("ping-from-client\n", ReceiveLine(server.get(), &e));
    SendText(server.get(), "pong-from-server\n", &e);
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
    EXPECT_TRUE(client->WaitFor("pong-from-server")) << client->Output();
    client->Finish();
    server->Close();
    EXPECT_EQ(c.version, ServerHelloVersion(client->Output()));
  }
}

// Our server offers only its own TLS 1.2 cipher; our client offers
// "AES256-SHA:CAMELLIA256-SHA:HIGH" and the library's TLS 1.3 suites.
TEST_F(TlsPeers, HandshakeWithoutASharedCipherFailsOnBothEnds) {
  struct Case {
    bool oursServes;
    const char* options;
    const char* ourError;
    const char* peerText;
  } cases[] = {
      {true, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",
       "SSL connection accept failed", "handshake failure"},
      {false, "-tls1_2 -cipher 'NULL-SHA256:@SECLEVEL=0'", "SSL connect to",
       "no shared cipher"},
      {false, "-tls1_3 -ciphersuites TLS_AES_128_CCM_8_SHA256",
       "SSL connect to", "no shared cipher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Error e;
    std::unique_ptr<OpensslPeer> peer;
    std::unique_ptr<NetTransport> ours;
    if (c.oursServes) {
      ours = AcceptFrom(&peer, c.options, &e);
    } else {
      peer.reset(new OpensslPeer(ServerArguments(c.options)));
      std::string port = peer->AcceptPort();
      ASSERT_FALSE(port.empty()) << peer->Output();
      ours = Connect(port, &e);
    }
    EXPECT_NE(std::string::npos, FormattedLines(e).find(c.ourError))
        << FormattedLines(e);
    peer->Finish();
    EXPECT_NE(std::string::npos, peer->Output().find(c.peerText))
        << peer->Output();
  }
}

// "K" makes the tool send a TLS 1.3 key update that asks for ours in
// return: the stream goes on under the new keys in both directions, and
// the tool's trace shows our update arriving.
TEST_F(TlsPeers, KeyUpdateRequestedMidStream) {
  const std::string ourUpdate =
      "<<< TLS 1.3, Handshake [length 0005], KeyUpdate";
  const std::string theirUpdate =
      ">>> TLS 1.3, Handshake [length 0005], KeyUpdate";
  for (bool oursServes : {false, true}) {
    SCOPED_TRACE(oursServes ? "s_client asks our server"
                            : "s_server asks our client");
    Error e;
    std::unique_ptr<OpensslPeer> peer;
    std::unique_ptr<NetTransport> ours;
    if (oursServes) {
      ours = AcceptFrom(&peer, "-tls1_3", &e);
    } else {
      peer.reset(new OpensslPeer(ServerArguments("-tls1_3")));
      std::string port = peer->AcceptPort();
      ASSERT_FALSE(port.empty()) << peer->Output();
      ours = Connect(port, &e);
    }
    ASSERT_FALSE(e.Failed()) << FormattedLines(e) << peer->Output();
    SendText(ours.get(), "before-update\n", &e);
    ASSERT_TRUE(peer->WaitFor("before-update")) << peer->Output();
    peer->Type("K");
    ASSERT_TRUE(peer->WaitFor(theirUpdate)) << peer->Output();
    peer->Type("after-update");
    EXPECT_EQ("after-update\n", ReceiveLine(ours.get(), &e));
    SendText(ours.get(), "answer-under-new-keys\n", &e);
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
    EXPECT_TRUE(peer->WaitFor("answer-under-new-keys")) << peer->Output();
    std::string trace = peer->Output();
    size_t update = trace.find(ourUpdate);
    ASSERT_NE(std::string::npos, update) << trace;
    EXPECT_LT(update, trace.find("answer-under-new-keys"));
    ours->Close();
    peer->Finish();
  }
}

// The key-log lines ("LABEL CLIENT_RANDOM SECRET") of one connection.
std::set<std::string> KeyLogLines(const std::string& path,
                                  const std::set<std::string>& randoms) {
  std::set<std::string> lines;
  std::istringstream in(Shell("cat '" + path + "'"));
  std::string line, label, random;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (line.empty() || line[0] == '#' || !(fields >> label >> random))
      continue;
    if (randoms.empty() || randoms.count(random)) lines.insert(line);
  }
  return lines;
}

// Our client writes the same secrets as Python's server does for the same
// connection, in the format every analyser reads.
TEST_F(TlsPeers, KeyLogHoldsTheSecretsThePeerLogs) {
  struct Case {
    const char* option;
    std::set<std::string> labels;
  } cases[] = {
      {"",
       {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET",
        "CLIENT_TRAFFIC_SECRET_0", "SERVER_TRAFFIC_SECRET_0",
        "EXPORTER_SECRET"}},
      {"--tls12", {"CLIENT_RANDOM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.option ? c.option : "TLS 1.3");
    std::string theirs = Scratch() + "/python.keylog";
    unlink(theirs.c_str());
    Peer server(kPeer + " --keylog='" + theirs + "' " + c.option + " server '" +
                Cert() + "' '" + Key() + "'");
    std::string port = server.Line();
    ASSERT_FALSE(port.empty());
    Error e;
    std::unique_ptr<NetTransport> client = Connect(port, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
    EXPECT_EQ("sni=127.0.0.1\n", ReceiveLine(client.get(), &e));
    client->Close();
    server.Finish();

    std::set<std::string> expected = KeyLogLines(theirs, {});
    std::set<std::string> randoms, labels;
    for (const std::string& line : expected) {
      std::istringstream fields(line);
      std::string label, random;
      fields >> label >> random;
      labels.insert(label);
      randoms.insert(random);
    }
    EXPECT_EQ(c.labels, labels);
    ASSERT_EQ(1u, randoms.size());
    EXPECT_EQ(expected, KeyLogLines(OurKeyLog(), randoms));
  }
}

}  // namespace
