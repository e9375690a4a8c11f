// Helpers shared by the TLS tests: error texts, shell commands, server
// credentials, certificates made in memory, line reads, the openssl tool's
// view of a certificate and the peers the tests talk to.
#ifndef TESTS_NET_TLSTESTSUPPORT_H
#define TESTS_NET_TLSTESTSUPPORT_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "net/netsslcredentials.h"
#include "net/nettransport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/net/testpeer.h"
#include "tests/support/errortesting.h"

using namespace q9;

// Standard output of a shell command.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The SHA-1 of the certificate's public key as the openssl tool computes
// it, written as upper-case hexadecimal pairs joined by ":".
inline std::string OpensslKeyFingerprint(const std::string& cert) {
  std::string hex = Shell("openssl x509 -in '" + cert +
                          "' -pubkey -noout | openssl pkey -pubin -outform DER"
                          " | sha1sum | cut -c1-40");
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && i < 40; i += 2) {
    if (!out.empty()) out += ':';
    out += static_cast<char>(std::toupper(hex[i]));
    out += static_cast<char>(std::toupper(hex[i + 1]));
  }
  return out;
}

// The first certificate of a PEM file, owned by the caller; null when
// there is none.
inline X509* LoadCertificate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return certificate;
}

// The per-test scratch directory.
inline std::string Scratch() {
  const char* scratch = getenv("Q9_SCRATCH");
  return scratch ? scratch : "/tmp";
}

// Makes the directory fresh, points Q9SSLDIR at it and generates server
// credentials there; false (with the error) when generation fails.
inline bool MakeServerCredentials(const std::string& dir, Error* e) {
  Shell("rm -rf '" + dir + "'");
  mkdir(dir.c_str(), 0700);
  setenv("Q9SSLDIR", dir.c_str(), 1);
  NetSslCredentials credentials;
  credentials.GenerateCredentials(e);
  return !e->Failed();
}

// Received text up to and including the first newline (or what came
// before the stream ended).
inline std::string ReceiveLine(NetTransport* t, Error* e) {
  std::string text;
  char buffer[256];
  while (text.find('\n') == std::string::npos) {
    int n = t->Receive(buffer, sizeof buffer, e);
    if (n <= 0) break;
    text.append(buffer, n);
  }
  return text;
}

// A certificate made in memory, signed by its own key.
struct TestCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  TestCert(const char* commonName) {
    NetSslCredentials maker(1);
    Error e;
    maker.SetSubjectField("CN", StrPtr(commonName));
    maker.MakeSslCredentials(&e);
    key = maker.Key();
    cert = maker.Certificate();
    EVP_PKEY_up_ref(key);
    X509_up_ref(cert);
  }
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Replaces the subject with one entry.
  void SetSubject(const char* field, const unsigned char* bytes, int length) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, bytes, length, -1, 0);
    X509_set_subject_name(cert, name);
    X509_NAME_free(name);
  }
  struct AltName {
    int type;
    const unsigned char* bytes;
    int length;
  };
  // Gives the certificate one subject-alternative-name extension.
  void AddAltNames(std::initializer_list<AltName> list) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const AltName& alt : list) {
      GENERAL_NAME* name = GENERAL_NAME_new();
      ASN1_STRING* value =
          alt.type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
      ASN1_STRING_set(value, alt.bytes, alt.length);
      GENERAL_NAME_set0_value(name, alt.type, value);
      sk_GENERAL_NAME_push(names, name);
    }
    X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
  }
};

// The Python TLS peer (tests/data/net/tlspeer.py), run by the interpreter
// itself (no launcher script, slow to start on a busy machine) in place of
// the shell, so that the peer is the process a Peer waits for and ends.
const std::string kPeer = std::string("exec '") + Q9_PYTHON + "' '" +
                          Q9_TEST_DATA_DIR + "/net/tlspeer.py'";

// The openssl tool's TLS server on an ephemeral port of the host (for
// IPv6 in brackets), answering every connection with a web page; the
// options name its certificate, key and the like.  It ends when it has
// served as many connections as -naccept says, or is ended with the object.
class OpensslServer {
 public:
  OpensslServer(const std::string& host, const std::string& options)
      : peer_("exec openssl s_server -accept '" + host + ":0' -www " + options +
              " </dev/null 2>/dev/null") {}
  // Empty when the tool did not start.  The first call waits until the
  // tool says it accepts ("ACCEPT host:port"), so that several servers
  // may start side by side.
  const std::string& Port() {
    for (std::string line; port_.empty() && !(line = peer_.Line()).empty();)
      if (line.compare(0, 7, "ACCEPT ") == 0)
        port_ = line.substr(line.rfind(':') + 1);
    return port_;
  }

 private:
  Peer peer_;
  std::string port_;
};

#endif  // TESTS_NET_TLSTESTSUPPORT_H
