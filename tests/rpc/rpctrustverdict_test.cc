// The trust check's verdict on the certificates a careful TLS client
// refuses (wrong purposes, names and addresses that do not fit, weak
// signatures and keys) and on those it must still accept, each served by
// the openssl tool and judged in the same run by Python's ssl module.
#include <openssl/ssl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/netsockaddr.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/net/tlstestsupport.h"

using namespace q9;

namespace {

// An Rpc whose configured host is a name standing for the loopback address
// it reached, as if that name resolved there (no such name resolves here).
class NamedRpc : public Rpc {
 public:
  NamedRpc(RpcService* service, const std::string& name,
           const std::string& port)
      : Rpc(service), name_(name), port_(port) {}
  const StrPtr* PeerAddress(int flags) override {
    if (name_.empty() || !(flags & NetAddrConfigured))
      return Rpc::PeerAddress(flags);
    configured_.Set(
        (flags & NetAddrWithPort ? name_ + ":" + port_ : name_).c_str());
    return &configured_;
  }

 private:
  std::string name_;
  std::string port_;
  StrBuf configured_;
};

class TrustVerdict : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = Scratch() + "/verdict";
    Shell("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "' && sh " +
          Q9_TEST_DATA_DIR + "/net/verdictcerts.sh '" + dir_ + "'");
    Configurables::SetList(
        ("ssl.client.ca.path=" + dir_ + "/root.pem").c_str());
    // The tool's web server says nothing until asked: closing need not
    // wait for its last words.
    Configurables::SetList("net.maxclosewait=0");
  }
  void TearDown() override { Configurables::Reset("ssl.client.cert.validate"); }

  static std::string dir_;
};

std::string TrustVerdict::dir_;

// The trust check's report at the validation setting; empty when trusted.
std::string Check(Rpc& rpc, int validate, const std::string& trustPath) {
  Configurables::SetList(
      ("ssl.client.cert.validate=" + std::to_string(validate)).c_str());
  Error e;
  rpc.CheckServerTrust(&e, StrPtr(trustPath.c_str()));
  return FormattedLines(e);
}

// The security level of a TLS context made with the library's defaults and
// the system's configuration, as the client's own context is made.
int ContextSecurityLevel() {
  SSL_CTX* context = SSL_CTX_new(TLS_method());
  int level = SSL_CTX_get_security_level(context);
  SSL_CTX_free(context);
  return level;
}

// How the client names the server: "localhost", "127.0.0.1", "[::1]", ""
// for a bare port, or a name standing for 127.0.0.1 (see NamedRpc).
bool Resolves(const std::string& contact) {
  return contact.empty() || contact == "localhost" || contact[0] == '[' ||
         contact == "127.0.0.1" || contact == "[0:0:0:0:0:0:0:1]";
}

// Validation 1 (the default) trusts what Python trusts, with two marked
// exceptions.  Validation 2 relaxes only the leaf's purpose (a leaf for
// client authentication or for signing certificates); a chain that does
// not end in the store's root, or whose intermediate may not vouch for
// servers, fails there too.  Validation 0 takes no chain as proof: only
// the trust file vouches for a key, so nothing here is trusted by it.
TEST_F(TrustVerdict, ClientRefusesWhatACarefulClientRefuses) {
  const int level = ContextSecurityLevel();
  struct Case {
    const char* cert;
    const char* contact;
    bool trusted;  // at validation 1
    bool relaxed;  // also trusted at validation 2
    bool python;   // Python's verdict
  } cases[] = {
      // Names.
      {"cn-san-localhost", "localhost", true, false, true},
      {"cn-san-localhost", "", true, false, true},  // a bare port
      {"cn-localhost", "localhost", true, false, true},
      {"cn-localhost-san-other", "localhost", false, false, false},
      {"cn-nul", "localhost", false, false, false},
      {"san-other-no-cn", "", false, false, false},
      {"san-wild", "a.example.test", true, false, true},
      {"san-wild", "a.b.example.test", false, false, false},
      {"san-wild", "example.test", false, false, false},
      // Addresses stand for themselves only.
      {"san-ip4", "127.0.0.1", true, false, true},
      {"san-ip4", "localhost", false, false, false},
      {"san-ip6", "[::1]", true, false, true},
      {"san-ip6", "[0:0:0:0:0:0:0:1]", true, false, true},
      {"cn-ip4", "localhost", false, false, false},
      // An address in the common name of a certificate without alternative
      // names still names that address; Python reads no common name for
      // an address.
      {"cn-ip4", "127.0.0.1", true, false, false},
      {"cn-wild-ip4", "127.0.0.1", false, false, false},
      // Purposes.
      {"client-only", "localhost", false, true, false},
      {"certsign-only", "localhost", false, true, false},
      {"via-clientca", "localhost", false, false, false},
      {"via-serverca", "localhost", true, false, true},
      {"via-stranger", "localhost", false, false, false},
      // Signatures and keys: MD5 never passes, SHA-1 not from level 1 on,
      // a 1024-bit RSA key not from level 2 on (Python works at level 2).
      {"md5", "localhost", false, false, false},
      {"sha1", "localhost", false, false, false},
      {"rsa1024", "localhost", level < 2, false, false},
      {"self-signed", "localhost", false, false, false},
  };
  const std::string trustPath = Scratch() + "/.verdict-trust";
  // The servers start side by side; each stays up for one connection of
  // ours and then one of Python's, made for all of them at the end by one
  // interpreter.
  std::vector<std::unique_ptr<OpensslServer>> servers;
  for (const Case& c : cases) {
    std::string base = dir_ + "/" + c.cert;
    std::string options = "-naccept 2 -cipher DEFAULT:@SECLEVEL=0 -cert '" +
                          base + ".pem' -key '" + base + ".key'";
    if (access((base + ".chain").c_str(), R_OK) == 0)
      options += " -cert_chain '" + base + ".chain'";
    servers.emplace_back(new OpensslServer(
        c.contact[0] == '[' ? "[::1]" : "127.0.0.1", options));
  }
  std::string pythonArguments;
  for (size_t i = 0; i < servers.size(); ++i) {
    const Case& c = cases[i];
    std::string contact = c.contact;
    SCOPED_TRACE(std::string(c.cert) + " as '" + contact + "'");
    bool six = !contact.empty() && contact[0] == '[';
    const std::string port = servers[i]->Port();
    ASSERT_NE("", port);
    std::string name = contact.empty() ? "localhost" : contact;
    if (six) name = name.substr(1, name.size() - 2);
    pythonArguments +=
        std::string(six ? " ::1 " : " 127.0.0.1 ") + port + " '" + name + "'";

    std::string address = Resolves(contact)
                              ? (contact.empty() ? "" : contact + ":") + port
                              : "127.0.0.1:" + port;
    RpcService service;
    Error e;
    service.SetAddress(("ssl:" + address).c_str(), &e);
    NamedRpc rpc(&service, Resolves(contact) ? "" : contact, port);
    rpc.Connect(&e);
    rpc.DoHandshake(&e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
    unlink(trustPath.c_str());
    for (int validate : {0, 1, 2}) {
      bool expected = validate == 0   ? false
                      : validate == 1 ? c.trusted
                                      : c.trusted || c.relaxed;
      EXPECT_EQ(expected, Check(rpc, validate, trustPath).empty())
          << "validate " << validate << "\n"
          << Check(rpc, validate, trustPath);
    }
    // A key the trust file holds is trusted whatever it names and however
    // it was signed.
    StrBuf fingerprint;
    rpc.PeerFingerprint(fingerprint);
    std::ofstream(trustPath) << (six ? "[::1]:" : "127.0.0.1:") << port
                             << "=**++**:" << fingerprint.Text() << "\n";
    for (int validate : {0, 1, 2})
      EXPECT_EQ("", Check(rpc, validate, trustPath))
          << "trusted by file, validate " << validate;
  }

  std::string python =
      Shell("python3 " + std::string(Q9_TEST_DATA_DIR) + "/net/verdict.py '" +
            dir_ + "/root.pem'" + pythonArguments);
  std::istringstream lines(python);
  for (const Case& c : cases) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(c.python, line == "trusted")
        << c.cert << " as '" << c.contact << "': " << line;
  }
}

}  // namespace
