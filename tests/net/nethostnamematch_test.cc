// Host-name matching: common names, alternative names, wildcards and
// addresses, over certificates made in memory.
#include "net/nethostnamematch.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/net/tlstestsupport.h"

using namespace q9;

namespace {

struct NameCase {
  const char* server;  // the name the client contacted
  bool matches;
};

template <size_t N>
void ExpectMatches(X509* certificate, const NameCase (&cases)[N]) {
  for (const NameCase& c : cases) {
    Error check;
    MatchCertificateHost(certificate, StrPtr(c.server), &check);
    EXPECT_EQ(!c.matches, check.Failed())
        << "'" << c.server << "' " << FormattedLines(check);
  }
}

TEST(HostNameMatch, SubjectMatching) {
  TestCert wildcard("*.example.com");
  const NameCase cases[] = {
      {"build.example.com", true},
      {"example.com", false},
      {"a.b.example.com", false},
      {"BUILD.EXAMPLE.COM", true},  // names compare without case
      {"*.EXAMPLE.com", true},      // the common name itself, any case
      {"", false},                  // an empty name never matches
  };
  ExpectMatches(wildcard.cert, cases);
  Error e;
  MatchCertificateHost(wildcard.cert, StrPtr("example.com"), &e);
  EXPECT_EQ(
      "Certificate's subject (*.example.com) doesn't match Q9PORT "
      "(example.com).\n",
      FormattedLines(e));
  // A certificate without a common name reads as an empty one, which names
  // no server either.
  TestCert nameless("x");
  const unsigned char organisation[] = "Example";
  nameless.SetSubject("O", organisation, sizeof organisation - 1);
  const NameCase empty[] = {{"", false}, {"localhost", false}};
  ExpectMatches(nameless.cert, empty);
}

// A wildcard stands for one whole leftmost label, and only over a domain
// of at least two labels; it never stands for part of an address.  An
// address names that address only, compared as an address.
TEST(HostNameMatch, CommonNames) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  } cases[] = {
      {"*.com", "example.com", false},  // one label after the wildcard
      {"*.com", "a.b.com", false},
      {"*.co.uk", "shop.co.uk", true},
      {"*.example.com", ".example.com", false},  // an empty label
      {"*.example.", "a.example.", false},       // an empty last label
      {"*.example..com", "a.example..com", false},
      {"f*.example.com", "foo.example.com", false},   // part of a label
      {"*.*.example.com", "a.b.example.com", false},  // not leftmost only
      {"*.a*.example.com", "x.ab.example.com", false},
      {"*", "localhost", false},
      {"*.", "a.", false},
      {"*.0.0.1", "127.0.0.1", false},
      {"*.168.1.1", "192.168.1.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
      {"::1", "[::1]", true},
      {"0:0:0:0:0:0:0:1", "[::1]", true},
      {"::1", "::2", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    TestCert cert(c.pattern);
    Error check;
    MatchCertificateHost(cert.cert, StrPtr(c.host), &check);
    EXPECT_EQ(!c.matches, check.Failed()) << c.pattern << " " << c.host;
  }
}

// The common name of a certificate with alternative names is not read.
TEST(HostNameMatch, CommonNameGivesWayToAlternativeNames) {
  TestCert other("localhost");
  const unsigned char dns[] = "other.example";
  other.AddAltNames({{GEN_DNS, dns, static_cast<int>(sizeof dns - 1)}});
  const NameCase cases[] = {{"localhost", false}, {"other.example", true}};
  ExpectMatches(other.cert, cases);
}

TEST(HostNameMatch, AlternativeNames) {
  TestCert server("server");
  const unsigned char dns[] = "alt.example.net";
  const unsigned char wild[] = "*.wild.example.net";
  unsigned char v4[4], v6[16];
  inet_pton(AF_INET, "192.0.2.7", v4);
  inet_pton(AF_INET6, "2001:db8::7", v6);
  server.AddAltNames({{GEN_DNS, dns, static_cast<int>(sizeof dns - 1)},
                      {GEN_DNS, wild, static_cast<int>(sizeof wild - 1)},
                      {GEN_IPADD, v4, 4},
                      {GEN_IPADD, v6, 16}});
  const NameCase cases[] = {
      {"ALT.example.net", true},
      {"a.wild.example.net", true},
      {"wild.example.net", false},
      {"a.b.wild.example.net", false},
      {"192.0.2.7", true},
      {"[2001:DB8::7]", true},
      {"[2001:db8:0:0:0:0:0:7]", true},
      {"2001:db8::7", true},
      {"192.0.2.8", false},
      {"alt.example.net.evil", false},
      {"server", false},  // the common name is not read
  };
  ExpectMatches(server.cert, cases);
}

TEST(HostNameMatch, MalformedNames) {
  const unsigned char nul[] = "good.example\0.evil";
  const unsigned char shortIp[] = {10, 0, 0};
  struct Case {
    int type;  // 0: the common name
    const unsigned char* bytes;
    int length;
    const char* server;
  } cases[] = {
      {GEN_DNS, nul, sizeof nul - 1, "good.example"},
      {GEN_IPADD, shortIp, 3, "10.0.0.0"},
      {0, nul, sizeof nul - 1, "good.example"},
  };
  for (const Case& c : cases) {
    TestCert server("server");
    if (c.type)
      server.AddAltNames({{c.type, c.bytes, c.length}});
    else
      server.SetSubject("CN", c.bytes, c.length);
    Error e;
    MatchCertificateHost(server.cert, StrPtr(c.server), &e);
    EXPECT_EQ("Certificate is malformed.\n", FormattedLines(e)) << c.type;
  }
}

// Names compare without ASCII case, the wildcard's domain too: each
// certificate is made by the openssl tool under a root, served by its
// s_server, and judged by Python's ssl module as well as by us.
TEST(HostNameMatch, CaseIsIgnoredAsPythonIgnoresIt) {
  struct Case {
    const char* names;  // the leaf's alternative names
    const char* host;
    bool matches;
  } cases[] = {
      {"DNS:*.EXAMPLE.test", "a.example.test", true},
      {"DNS:*.example.test", "A.EXAMPLE.TEST", true},
      {"DNS:*.Example.Test", "a.b.example.test", false},
      {"DNS:*.EXAMPLE.test", "example.test", false},
      {"DNS:Build.Example.Test", "build.EXAMPLE.test", true},
  };
  std::string dir = Scratch() + "/names";
  std::string d = "'" + dir + "'";
  Shell("rm -rf " + d + " && mkdir " + d + " && cd " + d +
        " && openssl ecparam -name prime256v1 -genkey -noout -out key.pem"
        " && openssl req -x509 -new -key key.pem -subj /CN=NamesRoot -days 3"
        " -out root.pem");
  std::vector<std::unique_ptr<OpensslServer>> servers;
  std::string pythonArguments;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string leaf = dir + "/leaf" + std::to_string(i);
    Shell("cd " + d + " && echo subjectAltName=" + cases[i].names + " >'" +
          leaf + ".ext' && openssl req -new -key key.pem -subj /CN=Leaf" +
          " | openssl x509 -req -CA root.pem -CAkey key.pem -set_serial " +
          std::to_string(i + 2) + " -days 2 -extfile '" + leaf +
          ".ext' -out '" + leaf + ".pem' 2>/dev/null");
    servers.emplace_back(new OpensslServer(
        "127.0.0.1",
        "-naccept 1 -cert '" + leaf + ".pem' -key " + d + "/key.pem"));
    const std::string port = servers.back()->Port();
    ASSERT_NE("", port) << cases[i].names;
    pythonArguments += " 127.0.0.1 " + port + " '" + cases[i].host + "'";
  }
  std::istringstream python(Shell("python3 " + std::string(Q9_TEST_DATA_DIR) +
                                  "/net/verdict.py " + d + "/root.pem" +
                                  pythonArguments));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.names) + " for " + c.host);
    std::string verdict;
    std::getline(python, verdict);
    EXPECT_EQ(c.matches, verdict == "trusted") << verdict;
    X509* leaf = LoadCertificate(dir + "/leaf" + std::to_string(i) + ".pem");
    ASSERT_NE(nullptr, leaf);
    Error e;
    MatchCertificateHost(leaf, StrPtr(c.host), &e);
    EXPECT_EQ(c.matches, !e.Failed()) << FormattedLines(e);
    X509_free(leaf);
  }
}

}  // namespace
