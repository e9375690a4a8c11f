// Challenge answers, tickets and single sign-on, played by the Python
// test server; digests are checked with Python's hashlib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/client.h"
#include "client/loginssohandler.h"
#include "session/portticketfile.h"
#include "support/passwordmangler.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::HasSubstr;

namespace {

// --- client-Crypto -----------------------------------------------------------

TEST_F(ServiceTest, CryptoAnswersWithTheDigestChain) {
  // Each case sets the user password and, optionally, a second one. It then checks the token and
  // token2 answers to a client-Crypto challenge.
  struct Case {
    const char* password;
    const char* second;
    const char* name;
  };
  // A password that is already a hex MD5 digest is used as it is, not hashed again.
  const std::string hexDigest = Md5Hex("already hashed");
  const Case cases[] = {
      {"secret", "", "plain password"},
      {"0123456789abcdefXYZ", "", "truncated"},
      {hexDigest.c_str(), "", "hex digest used as it is"},
      {"secret", "secret", "second equal to the first"},
      {"secret", "other", "second password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSession s;
    s.api.SetUserPassword(c.password);
    if (*c.second)
      s.api.GetClient()->Setting().SetSecondPassword(StrPtr(c.second));
    std::vector<std::pair<std::string, std::string>> vars = {
        {"confirm", "dm-Crypto"}, {"token", "TOKEN"}};
    // Only the truncated case sends truncate, which cuts the password to 16 characters before it
    // is hashed.
    bool truncate = std::string(c.name) == "truncated";
    if (truncate) vars.push_back({"truncate", ""});
    s.Play({Call("client-Crypto", vars), Await("dm-Crypto")}, 30);
    Vars reply = s.Reply("dm-Crypto");
    std::string daddr = VarOf(reply, "daddr");
    ASSERT_NE("<absent>", daddr);
    // The chain mirrors the client: first the MD5 of the secret, skipped when it is already a
    // digest. Then the MD5 of the token followed by that digest, then the MD5 of that result
    // followed by daddr. For secret that is Md5Hex(Md5Hex("TOKEN" + Md5Hex("secret")) + daddr).
    auto chain = [&](std::string secret) {
      if (secret != hexDigest) {
        if (truncate) secret = secret.substr(0, 16);
        secret = Md5Hex(secret);
      }
      return Md5Hex(Md5Hex("TOKEN" + secret) + daddr);
    };
    EXPECT_EQ(chain(c.password), VarOf(reply, "token"));
    // token2 appears only for a second password that differs from the first. An equal second
    // password, or none at all, leaves it absent.
    if (*c.second && std::string(c.second) != c.password)
      EXPECT_EQ(chain(c.second), VarOf(reply, "token2"));
    else
      EXPECT_EQ("<absent>", VarOf(reply, "token2"));
  }
}

// A proxy or broker in front of the server places "ipaddr" and "svrname"
// (and optionally "password" and "port") among the extra variables; the
// answer then carries its client's address as "caddr" and, under index 0,
// a digest over the proxy's server name, its password, the token and the
// address the server sees.
TEST_F(ServiceTest, CryptoProxyPartAnswersForTheProxy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extras;
    const char* userPassword;   // empty: none
    const char* proxyPassword;  // the p of the digest ("" when none)
    bool proxyPart;
  };
  const Case cases[] = {
      {"all extras",
       {{"ipaddr", "10.1.2.3"},
        {"svrname", "Edge"},
        {"password", "pxpw"},
        {"port", "1999"}},
       "secret",
       "pxpw",
       true},
      {"no port: daddr is the peer",
       {{"ipaddr", "10.1.2.3"}, {"svrname", "Edge"}, {"password", "pxpw"}},
       "secret",
       "pxpw",
       true},
      {"no secret of the user",
       {{"ipaddr", "10.1.2.3"}, {"svrname", "Edge"}, {"password", "pxpw"}},
       "",
       "pxpw",
       true},
      {"no password: the ticket of the server name",
       {{"ipaddr", "10.1.2.3"}, {"svrname", "Edge"}},
       "",
       "PROXYTICKET",
       true},
      {"ipaddr alone is no proxy",
       {{"ipaddr", "10.1.2.3"}},
       "secret",
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSession s;
    // Each case gets a fresh ticket file that holds PROXYTICKET under server name Edge at
    // central:1666. This lets the case without a proxy password draw on it.
    std::string tickets = Scratch() + "/tickets-proxy";
    std::remove(tickets.c_str());
    {
      PortTicketFile seed{StrPtr(tickets.c_str())};
      Error e;
      // The test server compares names case-sensitively: the ticket is
      // looked up under the server name as sent.
      seed.Update(StrPtr("central:1666"), StrPtr("Edge"), StrPtr("PROXYTICKET"),
                  0, &e);
      ASSERT_FALSE(e.Failed());
    }
    s.api.SetTicketFilePath(tickets.c_str());
    if (*c.userPassword) s.api.SetUserPassword(c.userPassword);
    for (const auto& extra : c.extras)
      s.api.SetExtraVar(extra.first.c_str(), extra.second.c_str());
    s.Play({Call("client-Crypto", {{"confirm", "dm-Crypto"},
                                   {"token", "TOKEN"},
                                   {"serverAddress", "central:1666"}}),
            Await("dm-Crypto")},
           30);
    Vars reply = s.Reply("dm-Crypto");
    const std::string peer = s.server->Address();
    std::string port = VarOf(reply, "daddr");
    // Only the first case carries four extras including port, so its daddr is 1999. The others
    // fall back to the test server's peer address.
    bool extraPort = c.extras.size() == 4;
    EXPECT_EQ(extraPort ? "1999" : peer, port);
    // The user token uses daddr as it was answered. Without a user secret, the token is sent empty
    // rather than left out.
    if (*c.userPassword)
      EXPECT_EQ(Md5Hex(Md5Hex("TOKEN" + Md5Hex(c.userPassword)) + port),
                VarOf(reply, "token"));
    else
      EXPECT_EQ("", VarOf(reply, "token"));
    // ipaddr without svrname is no proxy, so none of the proxy variables appear.
    if (!c.proxyPart) {
      for (const char* name : {"caddr", "svrname0", "daddr0", "dhash0"})
        EXPECT_EQ("<absent>", VarOf(reply, name)) << name;
      continue;
    }
    EXPECT_EQ("10.1.2.3", VarOf(reply, "caddr"));
    EXPECT_EQ("Edge", VarOf(reply, "svrname0"));
    EXPECT_EQ(peer, VarOf(reply, "daddr0"));
    // dhash0 is the MD5 of the server name, the proxy password, the token and the peer address,
    // joined in that order. With no password extra, the ticket stored for Edge takes the
    // password's place.
    EXPECT_EQ(Md5Hex(std::string("Edge") + c.proxyPassword + "TOKEN" + peer),
              VarOf(reply, "dhash0"));
  }
}

// With no password and no ticket, the challenge is still answered, with an empty token, and the
// command ends with result 0.
TEST_F(ServiceTest, CryptoWithoutASecretAnswersAnEmptyToken) {
  Play({Call("client-Crypto", {{"confirm", "dm-Crypto"}, {"token", "T"}}),
        Await("dm-Crypto")},
       30);
  EXPECT_EQ("", VarOf(Reply("dm-Crypto"), "token"));
  EXPECT_EQ(0, finalResult);
}

// A challenge without token ends the command with result 1 and an error that names token.
TEST_F(ServiceTest, CryptoWithoutTokenIsFatal) {
  Play({Call("client-Crypto", {{"confirm", "dm-Crypto"}})}, 30);
  EXPECT_EQ(1, finalResult);
  ASSERT_FALSE(user.errors.empty());
  EXPECT_THAT(user.errors.back(), HasSubstr("token"));
}

// --- client-SetPassword ------------------------------------------------------

TEST_F(ServiceTest, LoginTicketIsStoredUnderAnyUser) {
  // With data2 set to login, the ticket in data is stored for the server address. The lookup under
  // an unrelated user name still finds it, and the following client-Crypto uses it as the secret.
  std::string tickets = Scratch() + "/tickets-login";
  api.SetTicketFilePath(tickets.c_str());
  Play({Call("client-SetPassword", {{"data", "TICKET1"},
                                    {"data2", "login"},
                                    {"serverAddress", "central:1666"}}),
        Call("client-Crypto", {{"confirm", "dm-Crypto"},
                               {"token", "T"},
                               {"serverAddress", "central:1666"}}),
        Await("dm-Crypto")},
       30);
  PortTicketFile file{StrPtr(tickets.c_str())};
  // The lookup uses a user name the test never set, which is how it checks that the ticket is
  // stored under any user.
  const StrPtr* stored = file.Lookup(StrPtr("central:1666"), StrPtr("anyone"));
  ASSERT_TRUE(stored);
  EXPECT_STREQ("TICKET1", stored->Text());
  // The new ticket answers the next challenge.
  Vars reply = Reply("dm-Crypto");
  EXPECT_EQ(Md5Hex(Md5Hex("T" + Md5Hex("TICKET1")) + VarOf(reply, "daddr")),
            VarOf(reply, "token"));
}

TEST_F(ServiceTest, LogoutRemovesTheTicketOfBothAddresses) {
  std::string tickets = Scratch() + "/tickets-logout";
  {
    PortTicketFile seed{StrPtr(tickets.c_str())};
    Error e;
    seed.Update(StrPtr("central:1666"), StrPtr("bob"), StrPtr("T1"), 0, &e);
    ASSERT_FALSE(e.Failed());
  }
  api.SetTicketFilePath(tickets.c_str());
  // With data2 set to logout, the entry seeded for the named user at central:1666 is removed.
  Play({Call("client-SetPassword", {{"data", "x"},
                                    {"data2", "logout"},
                                    {"user", "bob"},
                                    {"serverAddress", "central:1666"}})},
       30);
  PortTicketFile file{StrPtr(tickets.c_str())};
  EXPECT_EQ(nullptr, file.Lookup(StrPtr("central:1666"), StrPtr("bob")));
}

// A ticket whose text would add lines could plant entries for other
// servers: it is refused, the failure ends the command, and the file is
// left alone.
TEST_F(ServiceTest, TicketThatWouldAddLinesIsRefused) {
  std::string tickets = Scratch() + "/tickets-planted";
  const std::string before = "localhost:1666=ann:T0\n";
  WriteFile(tickets, before);
  api.SetTicketFilePath(tickets.c_str());
  // The ticket text holds a line end, so it is refused as non-printable. The error shows the entry
  // with the ticket masked by asterisks.
  Play({Call("client-SetPassword", {{"data", "T1\nvictim:1666=bob:EVIL"},
                                    {"data2", "login"},
                                    {"serverAddress", "central:1666"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       30);
  // The file keeps its earlier content byte for byte, and only one error is reported even though a
  // ping follows.
  EXPECT_EQ(before, ReadFile(tickets));
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0],
              HasSubstr("Non-printable characters not allowed in "
                        "'central:1666=******'."));
  EXPECT_NE(0, finalResult);
}

TEST_F(ServiceTest, ScrambledPasswordIsUnscrambledUnderTheOldOne) {
  api.SetUserPassword("oldpw");
  // The server scrambles a pad with the old password's digest and sends
  // the new password XORed with it, both as hex.
  PasswordMangler mangler;
  Error e;
  StrBuf pad, data;
  // The pad is encrypted under the hex MD5 of the old password.
  const std::string key = Md5Hex("oldpw");
  mangler.Crypt(StrPtr("0123456789ABCDEF0123456789ABCDEF"), StrPtr(key.c_str()),
                pad, 0, 1, &e);
  data.Set("00112233445566778899AABBCCDDEEFF");
  StrBuf expected(data);
  // XORing the sent data with the pad gives the new password the client should adopt. Its 32 hex
  // digits later serve directly as the digest.
  mangler.XorHex(expected, pad, &e);
  ASSERT_FALSE(e.Failed());
  Play({Call("client-SetPassword",
             {{"data", data.Text()},
              {"digest", "0123456789ABCDEF0123456789ABCDEF"}}),
        Call("client-Crypto", {{"confirm", "dm-Crypto"}, {"token", "T"}}),
        Await("dm-Crypto")},
       30);
  Vars reply = Reply("dm-Crypto");
  // A 32-digit hex value is its own digest.
  EXPECT_EQ(Md5Hex(Md5Hex(std::string("T") + expected.Text()) +
                   VarOf(reply, "daddr")),
            VarOf(reply, "token"));
}

// With output set, the ticket is shown to the user instead of being stored. No ticket file
// appears, and the earlier password keeps answering challenges.
TEST_F(ServiceTest, TicketShownOnlyWhenAskedForOutput) {
  std::string tickets = Scratch() + "/tickets-output";
  api.SetTicketFilePath(tickets.c_str());
  api.SetUserPassword("keep");
  Play({Call("client-SetPassword",
             {{"data", "SHOWN"}, {"output", ""}, {"data2", "login"}}),
        Call("client-Crypto", {{"confirm", "dm-Crypto"}, {"token", "T"}}),
        Await("dm-Crypto")},
       30);
  EXPECT_THAT(user.events, ::testing::Contains(HasSubstr(":SHOWN")));
  struct stat st;
  EXPECT_NE(0, stat(tickets.c_str(), &st)) << "no ticket file written";
  Vars reply = Reply("dm-Crypto");
  EXPECT_EQ(Md5Hex(Md5Hex("T" + Md5Hex("keep")) + VarOf(reply, "daddr")),
            VarOf(reply, "token"));
}

// --- client-SSO --------------------------------------------------------------

class FixedSso : public LoginSsoHandler {
 public:
  // A handler that always answers with the given status and result.
  FixedSso(int status, std::string result) : status(status), result(result) {}
  // Records maxLength and the Q9PORT value the client passes in, so tests can check both.
  int Authorize(StrDict* vars, int maxLength, StrBuf* out) override {
    seenLimit = maxLength;
    if (StrPtr* port = vars->GetValue("Q9PORT")) seenPort = port->Text();
    out->Set(result.c_str());
    return status;
  }
  int status;
  std::string result;
  int seenLimit = 0;
  std::string seenPort;
};

TEST_F(ServiceTest, SsoHandlerStatusBecomesTheAnswer) {
  struct Case {
    int status;
    int level;
    const char* answer;
    const char* sso;
  };
  // Pass and Fail return the handler's result as sso, while Unset and Exit send it empty. At level
  // 45 instead of 50, Exit is answered as fail with the text Client aborted SSO.
  const Case cases[] = {
      {LoginSsoHandler::Pass, 50, "pass", "RESULT"},
      {LoginSsoHandler::Fail, 50, "fail", "RESULT"},
      {LoginSsoHandler::Unset, 50, "unset", ""},
      {LoginSsoHandler::Exit, 50, "exit", ""},
      {LoginSsoHandler::Exit, 45, "fail", "Client aborted SSO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + "@" + std::to_string(c.level));
    ServiceSession s;
    // The handler is installed through the user; the raw pointer is kept only to read back
    // seenLimit and seenPort.
    auto* handler = new FixedSso(c.status, "RESULT");
    s.user.InstallSsoHandler(handler);
    s.Play({Call("client-SSO", {{"confirm", "dm-Sso"}, {"ssoArgs", "a"}}),
            Await("dm-Sso")},
           c.level);
    Vars reply = s.Reply("dm-Sso");
    EXPECT_EQ(c.answer, VarOf(reply, "status"));
    EXPECT_EQ(c.sso, VarOf(reply, "sso"));
    // The limit passed is 131072 bytes, and Q9PORT holds the test server's address.
    EXPECT_EQ(131072, handler->seenLimit);
    EXPECT_EQ(s.server->Address(), handler->seenPort);
  }
}

TEST_F(ServiceTest, SsoHandlerResultIsCutAtTheLimit) {
  // The result runs 500 bytes over the 131072-byte limit, with y at index 131071, the last
  // position kept. So the cut must keep exactly the first 131072 bytes.
  std::string big(131072 + 500, 'x');
  big[131071] = 'y';
  user.InstallSsoHandler(new FixedSso(LoginSsoHandler::Pass, big));
  Play({Call("client-SSO", {{"confirm", "dm-Sso"}}), Await("dm-Sso")}, 50);
  std::string sso = VarOf(Reply("dm-Sso"), "sso");
  EXPECT_EQ(131072u, sso.size());
  EXPECT_EQ('y', sso.back());
}

TEST_F(ServiceTest, SsoCommandGetsDataOnInputAndValuesAsWholeWords) {
  std::string script = Scratch() + "/sso.sh";
  {
    std::ofstream out(script);
    // The script copies its input, then prints each argument in brackets on its own line.
    out << "#!/bin/sh\ncat\nfor a in \"$@\"; do echo \"[$a]\"; done\n";
  }
  chmod(script.c_str(), 0700);
  // %ssoArgs% is filled with the server's ssoArgs value as a single argument. The value comes back
  // whole in brackets and the semicolon acts as plain text, alongside the fixed word.
  std::string setting = script + " %ssoArgs% fixed";
  setenv("Q9LOGINSSO", setting.c_str(), 1);
  Play({Call("client-SSO", {{"confirm", "dm-Sso"},
                            {"data", "from-server\n"},
                            {"ssoArgs", "x; touch pwned"}}),
        Await("dm-Sso")},
       50);
  // Removed right after the run, so later tests find no SSO command set.
  unsetenv("Q9LOGINSSO");
  Vars reply = Reply("dm-Sso");
  EXPECT_EQ("pass", VarOf(reply, "status"));
  // The exchange drops the output's last line end.
  EXPECT_EQ("from-server\n[x; touch pwned]\n[fixed]", VarOf(reply, "sso"));
}

// With neither a handler nor a Q9LOGINSSO command, the status is unset and sso is empty.
TEST_F(ServiceTest, SsoWithoutHandlerOrCommandIsUnset) {
  Play({Call("client-SSO", {{"confirm", "dm-Sso"}}), Await("dm-Sso")}, 50);
  EXPECT_EQ("unset", VarOf(Reply("dm-Sso"), "status"));
  EXPECT_EQ("", VarOf(Reply("dm-Sso"), "sso"));
}

}  // namespace
