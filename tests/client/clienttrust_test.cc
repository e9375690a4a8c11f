// The trust check before a command and the client's own "trust" command,
// over plain TCP and against the test server speaking TLS with a key made
// by openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "client/client.h"
#include "session/portticketfile.h"
#include "support/configurables.h"
#include "support/msgtrust.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs "trust" with the arguments on an initialised client.
void Trust(ClientApi& api, RecordingUser& user, std::vector<const char*> args) {
  // Tests the client's check of a server's TLS key before a command, and its own "trust" command,
  // against the scripted test server over plain TCP and over TLS with keys made by openssl.
  // TlsTrustTest makes a certificate in SetUp, which CaSignedTrustTest overrides to issue one from
  // a test authority. It then starts a server playing "cmd" and "discover" and gives each test a
  // trust file named after the test. Connect points a ClientApi at that server and file. Entry
  // reads the file back through PortTicketFile, and Fingerprint computes the expected key digest
  // with openssl, so assertions compare what the client stored with the key the server presents.
  api.SetCommandArgs(static_cast<int>(args.size()), args.data());
  api.Run("trust", &user);
}

// On a plain connection each of the first three trust calls answers with the same info line. The
// fourth combines two exclusive options and yields one error through HandleError.
TEST(TrustCommand, PlainConnectionsNeedNoTrust) {
  auto server = ScriptedServer({{"cmd", {}}});
  ASSERT_TRUE(server->Start());
  ClientApi api;
  UseFixedSettings(api, server->Address());
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Failed());
  RecordingUser user;
  Trust(api, user, {});
  Trust(api, user, {"-y"});
  Trust(api, user, {"-l", "-r"});
  EXPECT_EQ(3, std::count(user.events.begin(), user.events.end(),
                          "info0:Only SSL connections require trust"));
  Trust(api, user, {"-y", "-n"});
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("Too many options on command!"));
  EXPECT_THAT(user.errors[0],
              HasSubstr("Only one of -y -n -d -l -i is allowed."));
  api.Final(&e);
  // None of the four calls reaches the server: no "user-trust" message is logged.
  EXPECT_EQ(0, CountReceived(*server, "user-trust"));
}

// The help reaches the console (not a silent user) and leaves e clear.
TEST(TrustCommand, ShowTrustHelpPrintsTheHelpRecord) {
  // The expected text is made by formatting the same MsgTrust::Help message; the printed copy only
  // adds a trailing newline.
  Error help;
  help.Set(MsgTrust::Help);
  StrBuf expected;
  help.Format(&expected);
  Error e;
  testing::internal::CaptureStdout();
  Client::ShowTrustHelp(&e);
  // Flushes stdio's buffer so the help text is on the captured descriptor before capture ends.
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(expected.Text()) + "\n", printed);
  EXPECT_THAT(printed,
              HasSubstr("trust -- Establish trust of an SSL connection"));
  EXPECT_FALSE(e.Failed());
}

// A TLS test server with a fresh self-signed key.
class TlsTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert = Scratch() + "/server.crt";
    key = Scratch() + "/server.key";
    ASSERT_NO_FATAL_FAILURE(MakeCertificate());
    // One trust file per test, removed first so entries from an earlier run cannot make the key
    // trusted already.
    trustFile = Scratch() + "/trust-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(trustFile.c_str());
    // "cmd" shows "served" to the user. "discover" answers with a protocol message carrying
    // "unicode", which a client without a character set asks for.
    server = ScriptedServer(
        {{"cmd", {Call("client-OutputInfo", {{"data", "served"}})}},
         {"discover", {Call("protocol", {{"unicode", ""}})}}},
        {"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(server->Start());
  }

  // A self-signed certificate for localhost.
  virtual void MakeCertificate() {
    // -nodes writes the key unencrypted, so the server can load it without a passphrase.
    ASSERT_EQ(0, Openssl("req -x509 -newkey rsa:2048 -nodes -days 2"
                         " -subj /CN=localhost -keyout '" +
                         key + "' -out '" + cert + "'"));
  }

  static int Openssl(const std::string& arguments) {
    return system(("openssl " + arguments + " >/dev/null 2>&1").c_str());
  }

  // A client of the TLS server using the scratch trust file, connected
  // through the address prefix and host given. A null character set
  // leaves the client to ask the server.
  void Connect(ClientApi& api, const std::string& prefix = "ssl",
               const std::string& host = "127.0.0.1",
               const char* charset = "none") {
    UseFixedSettings(api, ServerSetting(prefix, host), charset);
    // The trust file path is set on the client's settings before Init, so lookups and writes in
    // the test use the per-test file.
    api.GetClient()->Setting().SetTrustFilePath(StrPtr(trustFile.c_str()));
    Error e;
    api.Init(&e);
    // On failure the lambda formats the Init error so the message shows in the test output.
    ASSERT_FALSE(e.Failed()) << [&] {
      StrBuf t;
      e.Format(&t);
      return std::string(t.Text());
    }();
  }

  std::string ServerSetting(const std::string& prefix = "ssl",
                            const std::string& host = "127.0.0.1") const {
    return prefix + ":" + host + ":" + Port();
  }
  std::string Port() const {
    const std::string address = server->Address();
    return address.substr(address.rfind(':') + 1);
  }

  // The trust-file entry of an address, or "<none>".
  std::string Entry(const std::string& address, const char* tag = "**++**") {
    PortTicketFile file{StrPtr(trustFile.c_str())};
    const StrPtr* value = file.Lookup(StrPtr(address.c_str()), StrPtr(tag));
    return value ? value->Text() : "<none>";
  }

  std::string Fingerprint() {
    // Extracts the public key, encodes it as DER, and takes its SHA-1 with colon separators. sed
    // then drops the "(stdin)= " prefix and leaves e.g. "ab:cd:…".
    std::string command = "openssl x509 -in '" + cert +
                          "' -noout -pubkey | openssl pkey -pubin -outform DER"
                          " | openssl dgst -sha1 -c | sed 's/.*= //'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[256];
      if (fgets(line, sizeof line, pipe)) out = line;
      pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Upper-cased ("AB:CD:…") to match the form the client writes into the trust file.
    for (char& c : out) c = static_cast<char>(toupper(c));
    return out;
  }

  std::string cert, key, trustFile;
  std::unique_ptr<TestServer> server;
};

TEST_F(TlsTrustTest, UntrustedKeyStopsCommandsUntilTrusted) {
  ClientApi api;
  Connect(api);
  RecordingUser user;
  // The key is unknown, so the command stops before "user-cmd" is sent and the user gets one error
  // naming the trust command.
  api.Run("cmd", &user);
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("can't be established"));
  EXPECT_THAT(user.errors[0], HasSubstr("q9 trust"));
  EXPECT_EQ(0, CountReceived(*server, "user-cmd"));

  RecordingUser truster;
  // -y establishes trust without a prompt; the same client then runs "cmd" successfully.
  Trust(api, truster, {"-y"});
  EXPECT_THAT(truster.events, Contains(HasSubstr("Added trust for Q9PORT")));
  std::string fingerprint = Fingerprint();
  EXPECT_THAT(ReadFile(trustFile), HasSubstr(fingerprint));

  RecordingUser again;
  api.Run("cmd", &again);
  EXPECT_THAT(again.events, Contains("info0:served"));
  EXPECT_TRUE(again.errors.empty());
  Error e;
  api.Final(&e);

  // A new client of the same server is trusted from the file.
  ClientApi second;
  // A second ClientApi has no state from the first and is trusted only through the file.
  Connect(second);
  RecordingUser third;
  second.Run("cmd", &third);
  EXPECT_THAT(third.events, Contains("info0:served"));
  RecordingUser lister;
  Trust(second, lister, {"-l"});
  EXPECT_THAT(lister.events, Contains(HasSubstr(fingerprint)));
  second.Final(&e);
}

// "discover" cannot pass a refused key, so the first connection settles
// no character set and writes nothing; once the key is trusted the next
// connection asks the (unicode) server and settles from its answer.
TEST_F(TlsTrustTest, RefusedKeyLeavesCharsetToTheNextConnection) {
  // The enviro file is removed so a character set settled by an earlier test cannot be read back.
  // `variable` is the entry name the client writes for this server's address.
  std::string enviro = getenv("Q9ENVIRO");
  std::remove(enviro.c_str());
  std::string variable = "Q9_ssl:" + server->Address() + "_CHARSET=";
  ClientApi api;
  // A null character set makes Init try "discover", which the refused key stops: no unicode mode,
  // no error count, nothing written.
  Connect(api, "ssl", "127.0.0.1", nullptr);
  EXPECT_EQ(0, api.UnicodeMode());
  EXPECT_EQ(0, api.ErrorCount());
  EXPECT_THAT(ReadFile(enviro), Not(HasSubstr(variable)));
  EXPECT_TRUE(api.CharsetName().IsEmpty());

  RecordingUser truster;
  Trust(api, truster, {"-y"});
  Error e;
  api.Final(&e);
  EXPECT_EQ(0, CountReceived(*server, "user-discover"));

  e.Clear();
  // Init on the same client, now trusted, sends "discover" once. The unicode answer gives mode 1
  // and an "auto" entry in the enviro file.
  api.Init(&e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(1, CountReceived(*server, "user-discover"));
  EXPECT_EQ(1, api.UnicodeMode());
  EXPECT_THAT(ReadFile(enviro), HasSubstr(variable + "auto"));
  RecordingUser user;
  api.Run("cmd", &user);
  EXPECT_THAT(user.events, Contains("info0:served"));
  EXPECT_TRUE(user.errors.empty());
  api.Final(&e);
}

TEST_F(TlsTrustTest, RefusalsCountAsErrors) {
  ClientApi api;
  Connect(api);
  RecordingUser user;
  // Bare trust prompts once and takes the "no" reply, while -n refuses without a prompt. Each
  // refusal adds to ErrorCount, giving 2.
  user.replies = {"no"};
  Trust(api, user, {});
  Trust(api, user, {"-n"});
  EXPECT_EQ(2, api.ErrorCount());
  EXPECT_THAT(user.prompts,
              ::testing::ElementsAre(
                  "Are you sure you want to establish trust (yes/no)? "));
  RecordingUser replacement;
  // -r -i installs the given fingerprint as a replacement entry; the file then holds the "++++++"
  // text.
  Trust(api, replacement, {"-r", "-i", "AB:CD"});
  EXPECT_THAT(ReadFile(trustFile), HasSubstr("++++++"));
  Error e;
  api.Final(&e);
}

// Everything the user was shown, one event a line.
std::string Shown(const RecordingUser& user) {
  std::string out;
  for (const std::string& event : user.events) out += event + "\n";
  return out;
}

TEST_F(TlsTrustTest, ChangedKeyIsReplacedOnlyWithForce) {
  ClientApi api;
  Connect(api);
  const std::string ip = "127.0.0.1:" + Port();
  RecordingUser installer;
  // A made-up fingerprint is installed so the server's real key mismatches the stored entry.
  Trust(api, installer, {"-i", "AA:BB:CC"});
  ASSERT_EQ("AA:BB:CC", Entry(ip));

  RecordingUser refused;
  // -y without -f is refused with a warning and one counted error, and the stored entry stays
  // "AA:BB:CC".
  Trust(api, refused, {"-y"});
  EXPECT_THAT(Shown(refused), HasSubstr("IDENTIFICATION HAS CHANGED"));
  EXPECT_THAT(Shown(refused),
              HasSubstr("Can't trust mismatched Q9PORT key without the '-f' "
                        "force option."));
  EXPECT_EQ(1, api.ErrorCount());
  EXPECT_EQ("AA:BB:CC", Entry(ip));

  RecordingUser forced;
  // With -f the stored entry is replaced by the real fingerprint without any prompt.
  Trust(api, forced, {"-f", "-y"});
  EXPECT_THAT(Shown(forced), HasSubstr("Added trust for Q9PORT '" +
                                       ServerSetting() + "' (" + ip + ")"));
  EXPECT_EQ(Fingerprint(), Entry(ip));
  EXPECT_TRUE(forced.prompts.empty());
  Error e;
  api.Final(&e);
}

TEST_F(TlsTrustTest, TrustedKeyIsEstablishedAndDeleteRemovesIt) {
  ClientApi api;
  Connect(api);
  const std::string ip = "127.0.0.1:" + Port();
  RecordingUser first;
  Trust(api, first, {"-y"});
  ASSERT_EQ(Fingerprint(), Entry(ip));
  RecordingUser again;
  // A second -y finds the matching entry and reports it as already established instead of adding
  // it again.
  Trust(api, again, {"-y"});
  EXPECT_THAT(Shown(again), HasSubstr("Trust already established."));
  EXPECT_THAT(Shown(again), Not(HasSubstr("Added trust")));

  RecordingUser remover;
  // -d removes the IP entry and counts no error.
  Trust(api, remover, {"-d"});
  EXPECT_THAT(Shown(remover), HasSubstr("Removed trust for Q9PORT '" +
                                        ServerSetting() + "' (" + ip + ")"));
  EXPECT_EQ("<none>", Entry(ip));
  EXPECT_EQ(0, api.ErrorCount());
  Error e;
  api.Final(&e);

  // The next connection is a stranger again.
  ClientApi second;
  Connect(second);
  RecordingUser user;
  // With its entry deleted, a new client is refused as at first.
  second.Run("cmd", &user);
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("can't be established"));
  second.Final(&e);
}

TEST_F(TlsTrustTest, SelfSignedKeyCannotBeTrustedByHostNameAlone) {
  // At 2 only a host entry would be written, which a self-signed key cannot get. The call fails
  // and neither entry appears. The setting is reset before the ASSERT so an early return cannot
  // leave it set.
  Configurables::SetList("ssl.client.trust.name=2");
  ClientApi api;
  Connect(api, "ssl4", "localhost");
  RecordingUser user;
  Trust(api, user, {"-y"});
  Configurables::Reset("ssl.client.trust.name");
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0],
              HasSubstr("Cannot trust self-signed certificate by hostname!"));
  EXPECT_EQ("<none>", Entry("127.0.0.1:" + Port()));
  EXPECT_EQ("<none>", Entry("localhost:" + Port()));
  Error e;
  api.Final(&e);
}

// A server whose certificate for localhost is issued by a test authority.
class CaSignedTrustTest : public TlsTrustTest {
 protected:
  void MakeCertificate() override {
    const std::string ca = Scratch() + "/ca.crt", caKey = Scratch() + "/ca.key";
    const std::string request = Scratch() + "/server.csr";
    const std::string extensions = Scratch() + "/server.ext";
    ASSERT_EQ(0, Openssl("req -x509 -newkey rsa:2048 -nodes -days 2"
                         " -subj /CN=Test-Authority -keyout '" +
                         caKey + "' -out '" + ca + "'"));
    ASSERT_EQ(0, Openssl("req -newkey rsa:2048 -nodes -subj /CN=localhost"
                         " -keyout '" +
                         key + "' -out '" + request + "'"));
    // The subjectAltName names localhost, the host the client connects through.
    std::ofstream(extensions) << "subjectAltName=DNS:localhost\n";
    ASSERT_EQ(0, Openssl("x509 -req -in '" + request + "' -CA '" + ca +
                         "' -CAkey '" + caKey +
                         "' -CAcreateserial -days 2"
                         " -extfile '" +
                         extensions + "' -out '" + cert + "'"));
    // The server sends its chain: the certificate, then the authority's.
    std::ofstream(cert, std::ios::app) << ReadFile(ca);
  }
};

// The host entry is recorded beside the IP entry only for a certificate
// that is not self-signed and names the configured host; the setting
// chooses which of the two are written.
TEST_F(CaSignedTrustTest, HostEntryFollowsTheTrustNameSetting) {
  // Setting 0 writes the IP entry only, 1 writes both, and 2 writes the host entry only.
  struct Case {
    const char* setting;
    bool ipEntry;
    bool hostEntry;
  } cases[] = {
      {"ssl.client.trust.name=0", true, false},
      {"ssl.client.trust.name=1", true, true},
      {"ssl.client.trust.name=2", false, true},
  };
  const std::string ip = "127.0.0.1:" + Port();
  const std::string host = "localhost:" + Port();
  const std::string shownAs = ServerSetting("ssl4", "localhost");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each row starts from an empty trust file, so entries from earlier rows are not seen.
    std::remove(trustFile.c_str());
    // Without chain validation only the trust file can vouch for the key.
    Configurables::SetList("ssl.client.cert.validate=0");
    Configurables::SetList(c.setting);
    ClientApi api;
    Connect(api, "ssl4", "localhost");
    RecordingUser user;
    Trust(api, user, {"-y"});
    // Reset right after the trust call, so no row's settings reach the next row or later tests.
    Configurables::ResetAll();
    // errors[0] is only read when the expectation fails, that is when the list is not empty.
    EXPECT_TRUE(user.errors.empty()) << user.errors[0];
    EXPECT_EQ(c.ipEntry ? Fingerprint() : "<none>", Entry(ip));
    EXPECT_EQ(c.hostEntry ? Fingerprint() : "<none>", Entry(host));
    // The added line shows the host entry's address when one is written, else the IP one; e.g. row
    // 2 shows "(localhost:<port>)".
    EXPECT_THAT(Shown(user),
                HasSubstr("Added trust for Q9PORT '" + shownAs + "' (" +
                          (c.hostEntry ? host : ip) + ")"));
    Error e;
    api.Final(&e);
  }
}

}  // namespace
