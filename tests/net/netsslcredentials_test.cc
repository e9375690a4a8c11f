// TLS credentials: the TLS directory checks, generation (checked with the
// openssl tool), reading, config.txt, fingerprints and chain results.
#include "net/netsslcredentials.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Writes the text through a temporary stream that is flushed and closed at the end of its
// statement, so the chmod applies to the finished file; the default 0600 is the owner-only mode
// the credential checks accept, while 0644 is refused.
void WriteFile(const std::string& path, const std::string& text,
               mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A fresh TLS directory under the scratch directory, named by Q9SSLDIR.
class SslDir : public ::testing::Test {
 protected:
  // Each test gets its own directory named after itself, for example
  // "/tmp/ssldir-DirectoryProtection" when Q9_SCRATCH is unset, and every NetSslCredentials the
  // test makes finds it through Q9SSLDIR.
  void SetUp() override {
    const char* scratch = getenv("Q9_SCRATCH");
    std::string base = scratch ? scratch : "/tmp";
    dir_ = base + "/ssldir-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers from an earlier run are removed first, because generation refuses to write over
    // existing key or certificate files.
    Shell("rm -rf '" + dir_ + "'");
    mkdir(dir_.c_str(), 0700);
    // mkdir's mode is reduced by the umask, so the explicit chmod is what makes the directory
    // exactly 0700, the mode the directory check accepts.
    chmod(dir_.c_str(), 0700);
    setenv("Q9SSLDIR", dir_.c_str(), 1);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }

  std::string Key() const { return dir_ + "/privatekey.txt"; }
  std::string Cert() const { return dir_ + "/certificate.txt"; }

  // Generates credentials into the directory; the error text when it failed.
  std::string Generate() {
    NetSslCredentials credentials;
    Error e;
    credentials.GenerateCredentials(&e);
    return FormattedLines(e);
  }

  std::string dir_;
};

// Keeps the permission bits including setuid, setgid and sticky, and returns 0 when stat fails, so
// a missing file never compares equal to 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(SslDir, GeneratedCredentialsAreWhatOpensslExpects) {
  ASSERT_EQ("", Generate());
  EXPECT_EQ(0600u, ModeOf(Key()));
  EXPECT_EQ(0600u, ModeOf(Cert()));

  // The text dump is searched piece by piece: certificate version, serial 1, the signature
  // algorithm, key size, public exponent and the fixed subject fields, with any CN accepted after
  // them.
  std::string text = Shell("openssl x509 -in '" + Cert() + "' -noout -text");
  EXPECT_NE(std::string::npos, text.find("Version: 3 (0x2)")) << text;
  EXPECT_NE(std::string::npos, text.find("Serial Number: 1 (0x1)")) << text;
  EXPECT_NE(std::string::npos, text.find("sha1WithRSAEncryption")) << text;
  EXPECT_NE(std::string::npos, text.find("(2048 bit)")) << text;
  EXPECT_NE(std::string::npos, text.find("Exponent: 65537")) << text;
  EXPECT_NE(std::string::npos,
            text.find("Subject: C = US, ST = CA, L = Greywater, "
                      "O = Tarvonex Autogen Cert, CN = "))
      << text;
  std::string issuer =
      Shell("openssl x509 -in '" + Cert() + "' -noout -issuer");
  std::string subject =
      Shell("openssl x509 -in '" + Cert() + "' -noout -subject");
  // Cutting each line at its first '=' drops the differing "subject" and "issuer" labels, so equal
  // remainders mean the certificate names itself as issuer.
  EXPECT_EQ(subject.substr(subject.find('=')), issuer.substr(issuer.find('=')));
  EXPECT_EQ("RSA key ok\n",
            Shell("openssl rsa -in '" + Key() + "' -check -noout"));
  // The certificate verifies against itself: self-signed with its own key.
  EXPECT_NE(std::string::npos,
            Shell("openssl verify -CAfile '" + Cert() + "' '" + Cert() + "'")
                .find(": OK"));

  // A second object reads the generated files back, so this checks what was written to disk rather
  // than the generator's in-memory state.
  NetSslCredentials read;
  Error e;
  read.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  EXPECT_EQ(OpensslKeyFingerprint(Cert()), read.Fingerprint()->Text());
  // The fingerprint has a fixed length of 59 characters here.
  EXPECT_EQ(59, read.Fingerprint()->Length());
  read.RequireCredentials(&e);
  EXPECT_FALSE(e.Failed());
  StrBuf expiry;
  // GetExpiration gives the end date in the same text the tool prints after "notAfter=", so the
  // two match exactly once the shell's trailing newline is added.
  read.GetExpiration(expiry);
  std::string end = Shell("openssl x509 -in '" + Cert() + "' -noout -enddate");
  EXPECT_EQ("notAfter=" + std::string(expiry.Text()) + "\n", end);
}

TEST_F(SslDir, GenerationIsRefusedOverExistingCredentials) {
  // A single existing file with any content, here only the certificate, is enough for generation
  // to refuse.
  WriteFile(Cert(), "x");
  EXPECT_EQ(
      "Q9SSLDIR contains credentials, please remove key and "
      "certificate files.\n",
      Generate());
}

// Each case sets the mode of the test's directory and may point the object elsewhere with
// SetDirectory. Modes with no group or other bits, 0700 and 0500, pass; one group bit (0750) or
// other bit (0701) fails. A nonexistent path and an empty path give the same message.
TEST_F(SslDir, DirectoryProtection) {
  struct Case {
    const char* what;
    mode_t mode;
    const char* directory;  // null: the test's directory
    const char* message;    // null: accepted
  } cases[] = {
      {"0700", 0700, nullptr, nullptr},
      {"0500", 0500, nullptr, nullptr},
      {"0750", 0750, nullptr,
       "Q9SSLDIR directory or key and certificate files not secure."},
      {"0701", 0701, nullptr,
       "Q9SSLDIR directory or key and certificate files not secure."},
      {"missing", 0700, "/nonexistent/ssl",
       "Q9SSLDIR not defined or does not reference a valid directory."},
      {"empty", 0700, "",
       "Q9SSLDIR not defined or does not reference a valid directory."},
  };
  for (const Case& c : cases) {
    // The missing and empty cases still chmod the test's directory to 0700, but their check never
    // looks at it.
    chmod(dir_.c_str(), c.mode);
    NetSslCredentials credentials;
    if (c.directory) credentials.SetDirectory(StrPtr(c.directory));
    Error e;
    credentials.ValidateSslDir(&e);
    // FormattedLines ends every message line with a newline, so the expected text gets one too; an
    // accepted case expects the empty string.
    std::string expected = c.message ? std::string(c.message) + "\n" : "";
    EXPECT_EQ(expected, FormattedLines(e)) << c.what;
  }
  // Restores the owner-writable mode after the 0500 case so TearDown can delete the directory.
  chmod(dir_.c_str(), 0700);
}

// With Q9SSLDIR unset, the default constructor reports an empty directory, while the constructor
// given 1 reports a fixed directory and CN regardless of the environment.
TEST_F(SslDir, UnsetVariableLeavesTheDirectoryEmpty) {
  unsetenv("Q9SSLDIR");
  NetSslCredentials credentials;
  EXPECT_TRUE(credentials.Directory().IsEmpty());
  NetSslCredentials testMode(1);
  EXPECT_STREQ("/tmp/4kssldir", testMode.Directory().Text());
  EXPECT_STREQ("TestHost", testMode.SubjectField("CN").Text());
}

TEST_F(SslDir, CredentialFileChecks) {
  ASSERT_EQ("", Generate());
  Error e;
  NetSslCredentials credentials;
  // A read-only key (0400) still passes, so the check rejects only extra permissions, not missing
  // write permission.
  chmod(Key().c_str(), 0400);
  credentials.ValidateCredentialFiles(&e);
  EXPECT_FALSE(e.Failed()) << FormattedLines(e);

  chmod(Cert().c_str(), 0644);
  // The Error was not failed by the previous call, so no Clear is needed before reusing it here.
  credentials.ValidateCredentialFiles(&e);
  EXPECT_EQ("Q9SSLDIR directory or key and certificate files not secure.\n",
            FormattedLines(e));
  // Clear is needed because a failed Error keeps its earlier lines, and the next message would be
  // appended to them.
  e.Clear();
  // Reading also fails while the certificate is 0644.
  credentials.ReadCredentials(&e);
  EXPECT_TRUE(e.Failed());
  // The certificate is made owner-only again so the later checks fail only for ownership or
  // absence.
  chmod(Cert().c_str(), 0600);

  // Only root can hand a file to another user, so the ownership case runs only under root and is
  // passed over quietly otherwise.
  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    ASSERT_EQ(0, chown(Key().c_str(), nobody->pw_uid, nobody->pw_gid));
    e.Clear();
    credentials.ValidateCredentialFiles(&e);
    EXPECT_EQ(
        "Q9SSLDIR or credentials files not owned by Tarvonex process "
        "effective user.\n",
        FormattedLines(e));
    // Ownership goes back to uid and gid 0, the effective user here, so the following missing-file
    // case is not masked by the ownership failure.
    ASSERT_EQ(0, chown(Key().c_str(), 0, 0));
  }

  // With the key removed the message names both files, so it does not say which one is missing.
  unlink(Key().c_str());
  e.Clear();
  credentials.ValidateCredentialFiles(&e);
  EXPECT_EQ("Either privatekey.txt or certificate.txt files do not exist.\n",
            FormattedLines(e));
}

TEST_F(SslDir, ForeignOwnerOfTheDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody);
  // The directory keeps its 0700 mode and only its owner changes, so the ownership rule is the
  // only one that can fail.
  ASSERT_EQ(0, chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid));
  NetSslCredentials credentials;
  Error e;
  credentials.ValidateSslDir(&e);
  EXPECT_EQ(
      "Q9SSLDIR or credentials files not owned by Tarvonex process "
      "effective user.\n",
      FormattedLines(e));
}

// Builds a P-256 EC key and a self-signed certificate for it, so files, modes and dates are all
// acceptable and only the key type is wrong.
TEST_F(SslDir, KeyMustBeRsa) {
  Shell(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
      Key() + "' 2>/dev/null");
  Shell("openssl req -x509 -key '" + Key() + "' -subj /CN=ec -days 2 -out '" +
        Cert() + "' 2>/dev/null");
  // The tool's output files are made owner-only so the permission checks pass and the key type is
  // what the read stops on.
  chmod(Key().c_str(), 0600);
  chmod(Cert().c_str(), 0600);
  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  EXPECT_EQ("Fail load key, not of type RSA.\n", FormattedLines(e));
}

// Makes a CA-signed chain with openssl: leaf, intermediate, root.
class ChainFiles : public SslDir {
 protected:
  // Makes a 2048-bit RSA key and returns the path of NAME.pem. An empty issuer gives a self-signed
  // certificate; otherwise a request is signed with ISSUER.pem and ISSUER.key from this directory
  // with serial 7, so the issuer must already exist.
  std::string MakeCert(const std::string& name, const std::string& issuer,
                       const std::string& days) {
    std::string key = dir_ + "/" + name + ".key";
    std::string pem = dir_ + "/" + name + ".pem";
    Shell("openssl genrsa -out '" + key + "' 2048 2>/dev/null");
    if (issuer.empty()) {
      Shell("openssl req -x509 -key '" + key + "' -subj /CN=" + name +
            " -days " + days + " -out '" + pem + "' 2>/dev/null");
    } else {
      std::string csr = dir_ + "/" + name + ".csr";
      Shell("openssl req -new -key '" + key + "' -subj /CN=" + name +
            " -out '" + csr + "' 2>/dev/null");
      Shell("openssl x509 -req -in '" + csr + "' -CA '" + dir_ + "/" + issuer +
            ".pem' -CAkey '" + dir_ + "/" + issuer +
            ".key' -set_serial 7 -days " + days + " -out '" + pem +
            "' 2>/dev/null");
    }
    return pem;
  }
  // The leaf's key becomes privatekey.txt, and the already-quoted paths in rest are passed
  // unquoted to cat so they split into separate arguments, concatenated in order into
  // certificate.txt. The leaf's PEM must come first.
  void Install(const std::string& leaf, const std::string& rest) {
    Shell("cp '" + dir_ + "/" + leaf + ".key' '" + Key() + "'");
    Shell("cat " + rest + " > '" + Cert() + "'");
    chmod(Key().c_str(), 0600);
    chmod(Cert().c_str(), 0600);
  }
};

// certificate.txt holds leaf, middle and root in that order.
TEST_F(ChainFiles, ChainIsReadInFileOrder) {
  std::string root = MakeCert("root", "", "5");
  std::string middle = MakeCert("middle", "root", "5");
  std::string leaf = MakeCert("leaf", "middle", "5");
  Install("leaf", "'" + leaf + "' '" + middle + "' '" + root + "'");
  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  // The leaf is not counted: ChainAt(0) is the second certificate in the file, ChainAt(1) the
  // third, and an index past the end returns null.
  ASSERT_EQ(2, credentials.ChainCount());
  // X509_NAME_oneline writes the name in "/CN=middle" form, truncated to the 64-byte buffer.
  char name[64];
  X509_NAME_oneline(X509_get_subject_name(credentials.ChainAt(0)), name,
                    sizeof name);
  EXPECT_STREQ("/CN=middle", name);
  X509_NAME_oneline(X509_get_subject_name(credentials.ChainAt(1)), name,
                    sizeof name);
  EXPECT_STREQ("/CN=root", name);
  EXPECT_EQ(nullptr, credentials.ChainAt(2));
}

TEST_F(ChainFiles, ExpiredChainCertificateFailsTheRead) {
  std::string root = MakeCert("root", "", "5");
  // Valid for no time at all: its end is not after now.
  std::string middle = MakeCert("middle", "root", "0");
  // The leaf is signed by the root, not by middle, so the expired certificate is only an extra
  // entry in the file, yet the read still fails on its dates.
  std::string leaf = MakeCert("leaf", "root", "5");
  // Confirms the tool produced a certificate with an end date despite "-days 0", so the failure
  // below comes from the date and not from a missing file.
  ASSERT_NE("", Shell("openssl x509 -in '" + middle + "' -noout -enddate"));
  Install("leaf", "'" + leaf + "' '" + middle + "'");
  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  EXPECT_EQ("Certificate date range invalid.\n", FormattedLines(e));
}

TEST_F(SslDir, ConfigFile) {
  // A comment line with leading spaces, CRLF endings, padding around "=", a line without "=", a
  // repeated key and a value containing "=" are all in one file.
  WriteFile(dir_ + "/config.txt",
            "  # C = FR\r\n"
            "C = DE  \r\n"
            "c=lower\n"
            "no equals here\n"
            "CN=builder.example.com\n"
            "O=Acme=Works\n"
            "EX=30\n"
            "UNITS=hours\n"
            "UNITS=days\n"
            "SV=-2\n");
  NetSslCredentials credentials;
  Error e;
  credentials.ParseConfig(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  // C stays "DE": the CRLF and spaces are trimmed, and the lowercase "c=lower" line does not
  // replace it.
  EXPECT_STREQ("DE", credentials.SubjectField("C").Text());
  EXPECT_STREQ("builder.example.com", credentials.SubjectField("CN").Text());
  // Only the first "=" splits key from value, so "O=Acme=Works" keeps "Acme=Works" whole.
  EXPECT_STREQ("Acme=Works", credentials.SubjectField("O").Text());
  EXPECT_EQ(30, credentials.Validity());
  // "days" leaves an earlier unit in force.
  EXPECT_EQ(3600, credentials.Unit());
  // A negative SV is accepted as a start offset in days.
  EXPECT_EQ(-2, credentials.StartOffsetDays());
}

// Each case writes a new config.txt and parses it with a fresh object.
TEST_F(SslDir, ConfigFileErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"EX=0\n",
       "Certificate config.txt: invalid EX value \"0\", must be number > 0 "
       "and <= 24855 days.\n"},
      {"EX=30000\nC=NZ\n",
       "Certificate config.txt: invalid EX value \"30000\", must be number > "
       "0 and <= 24855 days.\n"},
      {"UNITS=weeks\n",
       "Certificate config.txt: invalid UNITS value, must be either secs, "
       "mins, hours, or days.\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ + "/config.txt", c.text);
    NetSslCredentials credentials;
    Error e;
    credentials.ParseConfig(&e);
    EXPECT_EQ(c.message, FormattedLines(e)) << c.text;
  }
  // Generation stops at a bad setting and writes nothing.
  WriteFile(dir_ + "/config.txt", "EX=0\n");
  // A nonempty return means generation failed; access then shows that no key file was created.
  EXPECT_NE("", Generate());
  EXPECT_NE(0, access(Key().c_str(), F_OK));
}

TEST_F(SslDir, ConfiguredLifetimeReachesTheCertificate) {
  // EX counts in the unit UNITS names, so 30 with "hours" means 30 × 3600 = 108000 seconds between
  // start and end.
  WriteFile(dir_ + "/config.txt", "EX=30\nUNITS=hours\nCN=cfg.example\n");
  ASSERT_EQ("", Generate());
  std::string dates = Shell("openssl x509 -in '" + Cert() +
                            "' -noout -startdate -enddate -subject");
  // 108,000 seconds: start and end differ by one day and six hours.
  std::string start = Shell("date -d \"$(openssl x509 -in '" + Cert() +
                            "' -noout -startdate | cut -d= -f2)\" +%s");
  std::string end = Shell("date -d \"$(openssl x509 -in '" + Cert() +
                          "' -noout -enddate | cut -d= -f2)\" +%s");
  EXPECT_EQ(108000, std::stol(end) - std::stol(start)) << dates;
  EXPECT_NE(std::string::npos, dates.find("CN = cfg.example")) << dates;
}

// The test-mode object builds its key and certificate in memory, without the directory fixture.
TEST(NetSslCredentialsCopy, CopiesShareWithoutOwning) {
  NetSslCredentials original(1);
  Error e;
  original.MakeSslCredentials(&e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  original.GetFingerprintFromCert(&e);
  {
    // Pointer equality shows the copy refers to the same OpenSSL objects rather than new ones.
    NetSslCredentials copy(original);
    EXPECT_EQ(original.Key(), copy.Key());
    EXPECT_EQ(original.Certificate(), copy.Certificate());
    EXPECT_STREQ(original.Fingerprint()->Text(), copy.Fingerprint()->Text());
    NetSslCredentials assigned;
    // Assignment into a default-constructed object gives it the same certificate pointer as the
    // original.
    assigned = copy;
    EXPECT_EQ(original.Certificate(), assigned.Certificate());
  }
  // The copies freed nothing: the original's objects are still usable.
  EXPECT_EQ(1, X509_verify(original.Certificate(), original.Key()));
}

// ---- The peer side ----

// Peer credentials holding the certificate, verified against an empty store.
std::unique_ptr<NetSslCredentials> Adopt(X509* cert, Error* e) {
  // The store is freed as soon as AdoptPeerChain returns, and each call gets a new empty store, so
  // the store holds no authority to vouch for the certificate.
  std::unique_ptr<NetSslCredentials> peer(new NetSslCredentials(1));
  X509_STORE* store = X509_STORE_new();
  peer->AdoptPeerChain(cert, nullptr, store, 1, e);
  X509_STORE_free(store);
  return peer;
}

TEST(NetSslCredentialsPeer, LoneSelfSignedCertificate) {
  TestCert server("server.example.com");
  Error e;
  std::unique_ptr<NetSslCredentials> peer = Adopt(server.cert, &e);
  ASSERT_FALSE(e.Failed()) << FormattedLines(e);
  EXPECT_EQ(59, peer->Fingerprint()->Length());
  // Adopting records a verification result for each depth, and depth 0 is the leaf itself.
  EXPECT_EQ(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, peer->VerifyResultAt(0));
  EXPECT_TRUE(peer->HasSelfSignedLeaf());
  // No authority of the store vouches for it, relaxed or not.
  Error relaxed;
  peer->ValidateChain(1, &relaxed);
  // A result of 0 from find means the output begins with this line; more lines may follow.
  EXPECT_EQ(0u, FormattedLines(relaxed).find(
                    "Certificate chain failed validation.\n"));
  // The reason is the verifier's own words, without OpenSSL's packed
  // error code in front.
  peer->ValidateChain(0, &e);
  EXPECT_EQ(FormattedLines(e),
            "Certificate chain failed validation.\n"
            "NetSslCredentials::ValidateChain: X509_verify_cert: self-signed "
            "certificate, depth=0 /C=US/ST=CA/L=Greywater/O=Tarvonex Autogen "
            "Cert/CN=server.example.com\n");
  // Its names are matched by the host-name rules.
  Error named, unnamed;
  peer->ValidateSubject(StrPtr("server.example.com"), &named);
  peer->ValidateSubject(StrPtr("other.example.com"), &unnamed);
  EXPECT_FALSE(named.Failed()) << FormattedLines(named);
  EXPECT_TRUE(unnamed.Failed());
}

// Certificates for the relaxation test, made by the openssl tool: an
// authority the store trusts and leaves it signed, plus a leaf signed by
// an impostor that carries the authority's name (no key identifier names
// the signer, so only the signature check tells them apart).
class Purposes : public ::testing::Test {
 protected:
  // Runs once for the suite. The shell steps are joined with "&&", so a failing step stops the
  // rest and Load later returns null, which the test asserts against. Both authorities are
  // self-signed with the same CN, and sign() takes the leaf name, the signing authority and the
  // extension file.
  static void SetUpTestSuite() {
    dir_ = Scratch() + "/purposes";
    std::string d = "'" + dir_ + "'";
    Shell("rm -rf " + d + " && mkdir -p " + d + " && cd " + d +
          " && for ca in ca impostor; do openssl req -x509 -newkey rsa:2048"
          " -nodes -keyout $ca.key -subj /CN=PurposeCA -days 3 -out $ca.pem"
          " 2>/dev/null; done"
          " && for use in serverAuth clientAuth; do"
          " printf 'extendedKeyUsage=%s\\nauthorityKeyIdentifier=none\\n'"
          " $use > $use.ext; done"
          " && sign() { openssl req -newkey rsa:2048 -nodes -keyout $1.key"
          " -subj /CN=localhost -out $1.csr 2>/dev/null && openssl x509 -req"
          " -in $1.csr -CA $2.pem -CAkey $2.key -set_serial 3 -days 3"
          " -extfile $3.ext -out $1.pem 2>/dev/null; }"
          " && sign server ca serverAuth && sign client ca clientAuth"
          " && sign forged impostor clientAuth");
  }
  // Returns null when the file could not be loaded, which every caller checks.
  static X509* Load(const std::string& name) {
    return LoadCertificate(dir_ + "/" + name + ".pem");
  }
  // Static so the suite setup and each test share one directory.
  static std::string dir_;
};

std::string Purposes::dir_;

// Only the leaf's purpose is relaxed, and verification goes on past it:
// a forged signature behind a wrong purpose still fails.
TEST_F(Purposes, OnlyTheLeafPurposeIsRelaxed) {
  // The server leaf fits the purpose and passes both checks; the client leaf has only the wrong
  // purpose and passes once relaxed; the forged leaf fails both because its signature does not
  // verify under the trusted authority.
  struct Case {
    const char* leaf;
    bool passesStrict;
    bool passesRelaxed;
  } cases[] = {
      {"server", true, true},
      {"client", false, true},
      {"forged", false, false},
  };
  X509* authority = Load("ca");
  ASSERT_NE(nullptr, authority);
  for (const Case& c : cases) {
    X509* leaf = Load(c.leaf);
    ASSERT_NE(nullptr, leaf) << c.leaf;
    // Each case gets a new store holding only the genuine authority, freed together with the leaf
    // at the end of the case.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority);
    NetSslCredentials peer;
    Error e;
    peer.AdoptPeerChain(leaf, nullptr, store, 1, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
    Error strict, relaxed;
    // Separate Error objects keep the strict and relaxed outcomes apart on the same adopted chain.
    peer.ValidateChain(0, &strict);
    peer.ValidateChain(1, &relaxed);
    EXPECT_EQ(!c.passesStrict, strict.Failed())
        << c.leaf << FormattedLines(strict);
    EXPECT_EQ(!c.passesRelaxed, relaxed.Failed())
        << c.leaf << FormattedLines(relaxed);
    X509_STORE_free(store);
    X509_free(leaf);
  }
  X509_free(authority);
}

// Certificates a careful client refuses, made by the openssl tool: a leaf
// under an intermediate the server does not send, a leaf with an unknown
// extension marked critical, leaves signed with MD5 and with SHA-1 and one
// with a 1024-bit RSA key (all by a root of the store), and a self-signed
// leaf.  Leaves share one EC key where the key is not the point.
class Refusals : public ::testing::Test {
 protected:
  // The script is written to make.sh and run with "sh -e", so the first failing command stops it;
  // the tool's stderr is discarded.
  static void SetUpTestSuite() {
    dir_ = Scratch() + "/refusals";
    Shell("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'");
    std::ofstream(dir_ + "/make.sh") << kScript;
    Shell("cd '" + dir_ + "' && sh -e make.sh 2>/dev/null");
  }
  // Gives NAME.pem by default, or NAME.key when ".key" is passed.
  static std::string Path(const std::string& name,
                          const char* extension = ".pem") {
    return dir_ + "/" + name + extension;
  }
  // In sign(), each call raises serial first, so the signed certificates get serials 2, 3 and so
  // on. "${6:-/CN=localhost}" supplies the default subject, "-$4" chooses the digest option, and
  // the request is piped straight into x509 -req. The closing loop copies leaf.key to a key file
  // for each leaf that shares it, so Path(leaf, ".key") exists for every case.
  static constexpr const char* kScript = R"(
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj /CN=Root \
  -days 3 -out root.pem
openssl ecparam -name prime256v1 -genkey -noout -out leaf.key
openssl ecparam -name prime256v1 -genkey -noout -out inter.key
openssl genrsa -out rsa1024.key 1024
openssl req -x509 -new -key leaf.key -subj /CN=Stranger -days 3 \
  -out stranger.pem
openssl req -x509 -new -key leaf.key -subj /CN=localhost -days 3 \
  -addext subjectAltName=DNS:localhost -out self-signed.pem
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n' >ca.ext
printf 'extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n' >leaf.ext
cp leaf.ext critical.ext
echo '1.3.6.1.4.1.55555.1=critical,ASN1:UTF8String:unknown' >>critical.ext
# sign NAME KEY SIGNER DIGEST EXTENSIONS [SUBJECT]
serial=1
sign() {
  serial=$((serial + 1))
  openssl req -new -key $2.key -subj ${6:-/CN=localhost} |
    openssl x509 -req -CA $3.pem -CAkey $3.key -set_serial $serial -days 2 \
      -$4 -extfile $5.ext -out $1.pem
}
sign inter inter root sha256 ca /CN=Inter
sign via-inter leaf inter sha256 leaf
sign critical leaf root sha256 critical
sign md5 leaf root md5 leaf
sign sha1 leaf root sha1 leaf
sign rsa1024 rsa1024 root sha256 leaf
for leaf in via-inter critical md5 sha1 self-signed; do cp leaf.key $leaf.key; done
# Certificates that have nothing to do with the via-inter leaf.
cat stranger.pem md5.pem >unrelated.pem
)";
  static std::string dir_;
};

std::string Refusals::dir_;

// Each refusal names its reason in OpenSSL's words, strict or relaxed,
// and a leaf issued by an authority is never taken for a self-signed one,
// however its verification ended: only a truly self-signed leaf is left to
// the trust file.  Python's ssl module, shown the same server, gives the
// same reason.
TEST_F(Refusals, EachRefusalNamesItsReason) {
  const char* const kChain = "Certificate chain failed validation.\n";
  const char* const kCert = "Certificate failed validation.\n";
  struct Case {
    const char* leaf;
    const char* sent;  // what the server sends after the leaf, if anything
    bool selfSigned;
    const char* refusal;
    const char* reason;
  } cases[] = {
      {"via-inter", "", false, kChain,
       "unable to get local issuer certificate"},
      {"critical", "", false, kCert, "unhandled critical extension"},
      {"md5", "", false, kCert, "CA signature digest algorithm too weak"},
      {"sha1", "", false, kCert, "CA signature digest algorithm too weak"},
      {"rsa1024", "", false, kCert, "EE certificate key too weak"},
      {"via-inter", "unrelated", false, kChain,
       "unable to get local issuer certificate"},
      {"self-signed", "", true, kChain, "self-signed certificate"},
  };
  std::vector<std::unique_ptr<OpensslServer>> servers;
  std::string pythonArguments;
  for (const Case& c : cases) {
    // "-naccept 1" makes each server take one connection, and "@SECLEVEL=0" lowers the tool's own
    // level so it agrees to serve the MD5, SHA-1 and 1024-bit leaves.
    std::string options = "-naccept 1 -cipher DEFAULT:@SECLEVEL=0 -cert '" +
                          Path(c.leaf) + "' -key '" + Path(c.leaf, ".key") +
                          "'";
    // An empty sent string means the server sends the leaf alone.
    if (*c.sent) options += " -cert_chain '" + Path(c.sent) + "'";
    servers.emplace_back(new OpensslServer("127.0.0.1", options));
    const std::string port = servers.back()->Port();
    ASSERT_NE("", port) << c.leaf;
    // Host, port and name triples are appended in case order, and the script prints one verdict
    // line per server in that order, which the second loop reads back with getline.
    pythonArguments += " 127.0.0.1 " + port + " localhost";
  }
  // Every server is started before the script runs, so each is already listening when the script
  // connects to it.
  std::istringstream python(Shell("python3 " + std::string(Q9_TEST_DATA_DIR) +
                                  "/net/verdict.py '" + Path("root") + "'" +
                                  pythonArguments));
  // The store holds only the root; Inter is never added, so via-inter's issuer can be found only
  // if the server sends it.
  X509_STORE* store = X509_STORE_new();
  X509* root = LoadCertificate(Path("root"));
  X509_STORE_add_cert(store, root);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " " + c.sent);
    std::string verdict;
    std::getline(python, verdict);
    EXPECT_EQ(std::string("refused: ") + c.reason, verdict);

    X509* leaf = LoadCertificate(Path(c.leaf));
    ASSERT_NE(nullptr, leaf);
    // Every certificate in the sent file is read until PEM_read_X509 returns null; without a file
    // the stack stays empty. It is freed with its contents after the case.
    STACK_OF(X509)* sent = sk_X509_new_null();
    if (*c.sent) {
      FILE* file = std::fopen(Path(c.sent).c_str(), "r");
      ASSERT_NE(nullptr, file);
      while (X509* next = PEM_read_X509(file, nullptr, nullptr, nullptr))
        sk_X509_push(sent, next);
      std::fclose(file);
    }
    NetSslCredentials peer;
    Error e;
    peer.AdoptPeerChain(leaf, sent, store, 2, &e);
    ASSERT_FALSE(e.Failed()) << FormattedLines(e);
    EXPECT_EQ(c.selfSigned, peer.HasSelfSignedLeaf());
    // Strict (0) and relaxed (1) checks must give the same refusal and reason.
    for (int ignoreMinor : {0, 1}) {
      Error check;
      peer.ValidateChain(ignoreMinor, &check);
      std::string text = FormattedLines(check);
      EXPECT_EQ(0u, text.find(c.refusal)) << text;
      // ", depth=0 /CN=" after the reason shows the failure is reported on the leaf in every case.
      EXPECT_NE(std::string::npos,
                text.find(std::string(": ") + c.reason + ", depth=0 /CN="))
          << text;
    }
    sk_X509_pop_free(sent, X509_free);
    X509_free(leaf);
  }
  X509_free(root);
  X509_STORE_free(store);
}

TEST(NetSslCredentialsPeer, NoCertificate) {
  NetSslCredentials peer;
  Error e;
  // With no certificate at all, adopting fails at once.
  peer.AdoptPeerChain(nullptr, nullptr, nullptr, 1, &e);
  EXPECT_EQ("SSL credentials do not exist.\n", FormattedLines(e));
  EXPECT_FALSE(peer.HasSelfSignedLeaf());
  Error subject;
  peer.ValidateSubject(StrPtr("localhost"), &subject);
  // With no certificate there is no name to compare, and the subject check does not fail.
  EXPECT_FALSE(subject.Failed());
}

TEST(NetSslCredentialsPeer, RecordedResultsGrowAndFillTheChain) {
  NetSslCredentials peer;
  TestCert other("other");
  // Recording at depth 7 grows the results: depth 7 holds the error, and the unrecorded depths
  // below it read -1.
  peer.RecordVerifyError(7, X509_V_ERR_CERT_HAS_EXPIRED, other.cert);
  EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, peer.VerifyResultAt(7));
  EXPECT_EQ(-1, peer.VerifyResultAt(6));
  // The chain grows to 7 entries and the certificate goes to index 6, one below its depth,
  // matching a chain list that leaves out the leaf at depth 0; the unfilled index 0 is null.
  ASSERT_EQ(7, peer.ChainCount());
  EXPECT_EQ(nullptr, peer.ChainAt(0));
  EXPECT_EQ(other.cert, peer.ChainAt(6));
  // An expired certificate in the chain is serious even when minor
  // failures are ignored.
  Error e;
  peer.ValidateChain(1, &e);
  // The message is the certificate-level one, not the chain-level one.
  EXPECT_EQ(0u, FormattedLines(e).find("Certificate failed validation.\n"));
}

}  // namespace
