// The server trust check over real TLS connections to a Python peer, with
// a self-signed server key and with a CA-signed chain.
#include "rpc/rpctrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"
#include "tests/net/tlstestsupport.h"

using namespace q9;

namespace {

// A TLS peer serving one connection with the given files; it ends when
// that connection closes.
class Server {
 public:
  // peer_ is declared before port_, so the peer has started before its first output line is read
  // as the port.
  Server(const std::string& cert, const std::string& key)
      : peer_(kPeer + " server '" + cert + "' '" + key + "'"),
        port_(peer_.Line()) {}
  const std::string& Port() const { return port_; }

 private:
  Peer peer_;
  std::string port_;
};

// The openssl tool's TLS server, serving one connection with a leaf and
// the chain it sends after it.
class ToolServer : public OpensslServer {
 public:
  // -naccept 1 makes the tool exit after a single connection, and -cert_chain sends the chain file
  // after the leaf.
  ToolServer(const std::string& leaf, const std::string& key,
             const std::string& chain)
      : OpensslServer("127.0.0.1", "-naccept 1 -cert '" + leaf + "' -key '" +
                                       key + "' -cert_chain '" + chain + "'") {}
};

// The suite builds its certificates and the client's own credentials once. Each test starts
// without a trust file and ends with the validation setting reset.
class Trust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = Scratch() + "/trust";
    // The directory is recreated each run with mode 700, so old certificates cannot leak into a
    // new run.
    Shell("rm -rf '" + dir_ + "' && mkdir -m 700 '" + dir_ + "'");
    // A CA, a server certificate it signed for "localhost" and one for
    // another name; the client trusts the CA.
    std::string d = "'" + dir_ + "'";
    // Each name.pem is the leaf followed by the CA certificate, so a server using it sends the
    // whole chain. The .leaf files hold the leaf alone, for the tool server's separate chain
    // argument.
    Shell("cd " + d +
          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key "
          "-subj /CN=TestCA -days 3 -out ca.pem 2>/dev/null"
          " && for n in localhost elsewhere; do"
          " openssl req -newkey rsa:2048 -nodes -keyout $n.key -subj /CN=$n"
          " -out $n.csr 2>/dev/null &&"
          " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key"
          " -set_serial 9 -days 3 -out $n.leaf 2>/dev/null &&"
          " cat $n.leaf ca.pem > $n.pem; done"
          // A root of the server's own making, which the store lacks, and
          // a leaf for "localhost" it signed.
          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ownroot.key"
          " -subj /CN=OwnRoot -days 3 -out ownroot.pem 2>/dev/null"
          " && openssl req -newkey rsa:2048 -nodes -keyout own.key"
          " -subj /CN=localhost -out own.csr 2>/dev/null"
          " && openssl x509 -req -in own.csr -CA ownroot.pem -CAkey ownroot.key"
          " -set_serial 11 -days 3 -out own.leaf 2>/dev/null");
    // ca.pem is the only authority the client trusts. OwnRoot is deliberately not added.
    Configurables::SetList(("ssl.client.ca.path=" + dir_ + "/ca.pem").c_str());
    setenv("Q9SSLDIR", dir_.c_str(), 1);
    Error e;
    // Mode 1 creates certificate.txt and privatekey.txt in Q9SSLDIR; these are the self-signed key
    // files used by SelfSigned.
    RpcCredentialsCommand(1, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  }

  void SetUp() override {
    trust_ = Scratch() + "/.trustfile";
    // Removing the file means every test starts with no trust entries.
    unlink(trust_.c_str());
  }
  // Tests change the validation setting, so it is reset to keep later tests on the default.
  void TearDown() override { Configurables::Reset("ssl.client.cert.validate"); }

  // Connects an Rpc to the address and runs the handshake.
  std::unique_ptr<Rpc> Connect(const std::string& address) {
    Error e;
    // A new service is made for each connection and kept in the fixture while the Rpc is in use.
    service_.reset(new RpcService);
    service_->SetAddress(address.c_str(), &e);
    std::unique_ptr<Rpc> rpc(new Rpc(service_.get()));
    rpc->Connect(&e);
    rpc->DoHandshake(&e);
    // Connect and handshake share one Error, so a single check covers both steps.
    EXPECT_FALSE(e.Failed()) << FormattedLines(e);
    return rpc;
  }

  std::string Check(Rpc& rpc) {
    Error e;
    rpc.CheckServerTrust(&e, StrPtr(trust_.c_str()));
    // Returns the formatted error text, which is empty when the server is trusted.
    return FormattedLines(e);
  }

  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next Check reads it.
  void WriteTrust(const std::string& lines) { std::ofstream(trust_) << lines; }
  std::string TrustFile() { return Shell("cat '" + trust_ + "'"); }

  static std::string SelfSigned() { return dir_ + "/certificate.txt"; }
  static std::string SelfSignedKey() { return dir_ + "/privatekey.txt"; }
  // This is the fingerprint the client is expected to report for the self-signed key.
  static std::string Fingerprint() {
    return OpensslKeyFingerprint(SelfSigned());
  }

  static std::string dir_;
  std::string trust_;
  std::unique_ptr<RpcService> service_;
};

std::string Trust::dir_;

TEST_F(Trust, SelfSignedServerNeedsATrustEntry) {
  Server server(SelfSigned(), SelfSignedKey());
  std::string address = "127.0.0.1:" + server.Port();
  std::unique_ptr<Rpc> rpc = Connect("ssl:" + address);
  std::string unknown = "The authenticity of '" + address +
                        "' can't be established,\nthis may be your first "
                        "attempt to connect to this Q9PORT.\nThe fingerprint "
                        "for the key sent to your client is\n" +
                        Fingerprint() + "\n";
  // A self-signed key with no trust entry gives the first-contact message with its fingerprint.
  EXPECT_EQ(unknown, Check(*rpc));

  // A pending entry is accepted once and promoted.
  WriteTrust(address + "=++++++:" + Fingerprint() + "\n");
  EXPECT_EQ("", Check(*rpc));
  // The pending marker ++++++ is rewritten as **++**, and the promoted entry keeps passing on a
  // second check.
  EXPECT_EQ(address + "=**++**:" + Fingerprint() + "\n", TrustFile());
  EXPECT_EQ("", Check(*rpc));

  // Without validation the chain is never consulted.
  unlink(trust_.c_str());
  // With the trust file gone and validation off, the first-contact message returns.
  Configurables::SetList("ssl.client.cert.validate=0");
  EXPECT_EQ(unknown, Check(*rpc));
}

TEST_F(Trust, ChangedKeyOfTheNumericAddressWins) {
  Server server(SelfSigned(), SelfSignedKey());
  // The client connects by name, but the trust file also holds an entry for the numeric address.
  std::unique_ptr<Rpc> rpc = Connect("ssl:localhost:" + server.Port());
  std::string numeric = "127.0.0.1:" + server.Port();
  // A fingerprint that is not the server's, standing for a key that has changed.
  std::string old =
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33";
  WriteTrust(numeric + "=**++**:" + old + "\n" + "localhost:" + server.Port() +
             "=**++**:" + Fingerprint() + "\n");
  std::string text = Check(*rpc);
  // The numeric address's mismatch wins over the matching name entry, and the warning opens the
  // report.
  EXPECT_EQ(0u, text.find("******* WARNING Q9PORT IDENTIFICATION HAS CHANGED! "
                          "*******\n"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find("to the Tarvonex Q9PORT '" + numeric + "'\n"))
      << text;
  // The configured address is consulted when the numeric one has no entry.
  WriteTrust("localhost:" + server.Port() + "=**++**:" + Fingerprint() + "\n");
  // With only the name entry left, that entry is consulted and the key is trusted.
  EXPECT_EQ("", Check(*rpc));
}

TEST_F(Trust, ValidChainNamingTheServerIsTrusted) {
  struct Case {
    const char* name;
    bool trusted;
  } cases[] = {{"localhost", true}, {"elsewhere", false}};
  for (const Case& c : cases) {
    std::string base = dir_ + "/" + c.name;
    Server server(base + ".pem", base + ".key");
    std::unique_ptr<Rpc> rpc = Connect("ssl:localhost:" + server.Port());
    // These leaves were signed by the CA, so any trust must come from the chain and not from a
    // self-signed key.
    ASSERT_FALSE(rpc->PeerCredentials()->HasSelfSignedLeaf());
    std::string text = Check(*rpc);
    if (c.trusted) {
      EXPECT_EQ("", text);
    } else {
      // A chain that fails on the name gives both the subject mismatch and the first-contact text,
      // so the user can still add an entry.
      EXPECT_NE(std::string::npos,
                text.find("Certificate's subject (elsewhere) doesn't match "
                          "Q9PORT (localhost)."))
          << text;
      EXPECT_NE(std::string::npos, text.find("The authenticity of ")) << text;
    }
  }
}

// Relaxed validation (2) still needs an authority of the store at the end
// of the chain: a server's own root does not vouch for its key.
TEST_F(Trust, ChainMustEndInAnAuthorityOfTheStore) {
  struct Case {
    const char* what;
    const char* leaf;
    const char* key;
    const char* chain;
    bool trusted;
  } cases[] = {
      {"own root", "own.leaf", "own.key", "ownroot.pem", false},
      {"root in the store", "localhost.leaf", "localhost.key", "ca.pem", true},
  };
  for (const Case& c : cases) {
    // Both validation settings are tried for every case; the verdict is expected to be the same at
    // 1 and at 2.
    for (const char* validate : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.what) + " at " + validate);
      Configurables::SetList(
          (std::string("ssl.client.cert.validate=") + validate).c_str());
      ToolServer server(dir_ + "/" + c.leaf, dir_ + "/" + c.key,
                        dir_ + "/" + c.chain);
      // An empty port means the tool server failed to start.
      ASSERT_NE("", server.Port());
      std::unique_ptr<Rpc> rpc = Connect("ssl:localhost:" + server.Port());
      std::string text = Check(*rpc);
      if (c.trusted) {
        EXPECT_EQ("", text);
        continue;
      }
      EXPECT_NE(std::string::npos,
                text.find("The authenticity of '127.0.0.1:" + server.Port() +
                          "' can't be established"))
          << text;
      EXPECT_NE(std::string::npos,
                text.find("Certificate chain failed validation."))
          << text;
    }
  }
}

TEST_F(Trust, PlainConnectionPassesUntouched) {
  Error e;
  // Port 0 lets the system choose a free port, which is then read back from the listening socket.
  std::unique_ptr<NetEndPoint> listener(
      MakeNetEndPoint(StrPtr("tcp:127.0.0.1:0"), &e));
  listener->Listen(&e);
  std::string port =
      std::to_string(NetSockNamePort(listener->ListeningDescriptor()));
  std::unique_ptr<Rpc> rpc = Connect("tcp:127.0.0.1:" + port);
  // A plain TCP connection has no certificate to judge, so the check stays silent.
  EXPECT_EQ("", Check(*rpc));
  RpcService none;
  Rpc unconnected(&none);
  // An Rpc that never connected also passes.
  EXPECT_EQ("", Check(unconnected));
}

TEST(RpcCredentialsCommand, ReadPrintsTheFingerprint) {
  std::string dir = Scratch() + "/creds";
  // A separate empty directory keeps this test apart from the suite's credentials.
  Shell("rm -rf '" + dir + "' && mkdir -m 700 '" + dir + "'");
  setenv("Q9SSLDIR", dir.c_str(), 1);
  Error e;
  RpcCredentialsCommand(1, &e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  testing::internal::CaptureStdout();
  // Mode 2 prints the fingerprint of the certificate that mode 1 created, to stdout.
  RpcCredentialsCommand(2, &e);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "Fingerprint: " + OpensslKeyFingerprint(dir + "/certificate.txt") + "\n",
      out);
  // Running mode 1 again refuses to overwrite the existing key and certificate files.
  RpcCredentialsCommand(1, &e);
  EXPECT_EQ(
      "Q9SSLDIR contains credentials, please remove key and "
      "certificate files.\n",
      FormattedLines(e));
}

}  // namespace
