// The trust check before a command and the client's own "trust" command,
// over plain TCP and against the test server speaking TLS with a key made
// by openssl.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/client.h"
#include "support/msgtrust.h"
#include "tests/client/clienttesting.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs "trust" with the arguments on an initialised client.
void Trust(ClientApi& api, RecordingUser& user,
           std::vector<const char*> args) {
  api.SetCommandArgs(static_cast<int>(args.size()), args.data());
  api.Run("trust", &user);
}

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
  EXPECT_THAT(user.errors[0], HasSubstr("Only one of -y -n -d -l -i is allowed."));
  api.Final(&e);
  EXPECT_EQ(0, CountReceived(*server, "user-trust"));
}

// The help reaches the console (not a silent user) and leaves e clear.
TEST(TrustCommand, ShowTrustHelpPrintsTheHelpRecord) {
  Error help;
  help.Set(MsgTrust::Help);
  StrBuf expected;
  help.Format(&expected);
  Error e;
  testing::internal::CaptureStdout();
  Client::ShowTrustHelp(&e);
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(expected.Text()) + "\n", printed);
  EXPECT_THAT(printed, HasSubstr("trust -- Establish trust of an SSL connection"));
  EXPECT_FALSE(e.Failed());
}

// A TLS test server with a fresh self-signed key.
class TlsTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert = Scratch() + "/server.crt";
    key = Scratch() + "/server.key";
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    trustFile = Scratch() + "/trust-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(trustFile.c_str());
    server = ScriptedServer({{"cmd", {Call("client-OutputInfo",
                                           {{"data", "served"}})}},
                             {"discover", {Call("protocol", {{"unicode", ""}})}}},
                            {"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(server->Start());
  }

  // A client of the TLS server using the scratch trust file.
  // A null character set leaves the client to ask the server.
  void Connect(ClientApi& api, const char* charset = "none") {
    UseFixedSettings(api, "ssl:" + server->Address(), charset);
    api.GetClient()->Setting().SetTrustFilePath(StrPtr(trustFile.c_str()));
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Failed()) << [&] { StrBuf t; e.Format(&t); return std::string(t.Text()); }();
  }

  std::string Fingerprint() {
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
  api.Run("cmd", &user);
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("can't be established"));
  EXPECT_THAT(user.errors[0], HasSubstr("q9 trust"));
  EXPECT_EQ(0, CountReceived(*server, "user-cmd"));

  RecordingUser truster;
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
  std::string enviro = getenv("Q9ENVIRO");
  std::remove(enviro.c_str());
  std::string variable = "Q9_ssl:" + server->Address() + "_CHARSET=";
  ClientApi api;
  Connect(api, nullptr);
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
  user.replies = {"no"};
  Trust(api, user, {});
  Trust(api, user, {"-n"});
  EXPECT_EQ(2, api.ErrorCount());
  EXPECT_THAT(user.prompts,
              ::testing::ElementsAre(
                  "Are you sure you want to establish trust (yes/no)? "));
  RecordingUser replacement;
  Trust(api, replacement, {"-r", "-i", "AB:CD"});
  EXPECT_THAT(ReadFile(trustFile), HasSubstr("++++++"));
  Error e;
  api.Final(&e);
}

}  // namespace
