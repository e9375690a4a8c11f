// The Client's connection life cycle against the Python test server: the
// frames it sends, "discover", the ring of commands, failures and Final.
#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "charset/charsetapi.h"
#include "client/clientapi.h"
#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/msgserver.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Message ids travel as their numeric code in decimal, as the "code0" value below needs.
std::string Code(const MessageId& id) { return std::to_string(id.code); }

TEST(ClientTest, ProtocolAndCommandFramesInOrder) {
  auto serverPtr = ScriptedServer({{"*", {}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Failed());
  const char* args[] = {"//depot/a", "//depot/b"};
  api.SetCommandArgs(2, args);
  api.Run("fstat", &user);
  EXPECT_EQ(0, api.Final(&e));
  AwaitRelease2(server);

  // The server log holds each received frame in order: first the protocol frame, then the command
  // frame, and last the release2 sent by Final.
  std::vector<TestServerEntry> sent = server.Log("recv");
  ASSERT_GE(sent.size(), 3u);
  Vars protocol = sent[0].vars;
  ASSERT_GE(protocol.size(), 5u);
  // The pair is wrapped in parentheses because the comma between its template arguments would
  // otherwise split the EXPECT_EQ macro's arguments.
  EXPECT_EQ(protocol[0], (std::pair<std::string, std::string>("cmpfile", "")));
  EXPECT_EQ(protocol[1], (std::pair<std::string, std::string>("altSync", "")));
  EXPECT_EQ(protocol[2], (std::pair<std::string, std::string>("client", "96")));
  EXPECT_EQ(VarOf(protocol, "host"), "box");
  EXPECT_EQ(VarOf(protocol, "port"), server.Address());
  // The protocol frame ends with a pair whose value is "protocol".
  EXPECT_EQ(protocol.back().second, "protocol");

  Vars command = sent[1].vars;
  std::vector<std::string> names = NamesOf(command);
  // Command arguments come first as unnamed pairs, one per SetCommandArgs entry, followed by the
  // fixed run of named settings.
  std::vector<std::string> expected = {"",     "",   "prog",   "client", "cwd",
                                       "host", "os", "locale", "user"};
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9),
            expected);
  EXPECT_EQ(command[0].second, "//depot/a");
  EXPECT_EQ(command[1].second, "//depot/b");
  EXPECT_EQ(VarOf(command, "prog"), "tester");
  EXPECT_EQ(VarOf(command, "client"), "ws1");
  EXPECT_EQ(VarOf(command, "user"), "alice");
  EXPECT_EQ(VarOf(command, "os"), "UNIX");
  // The tail: the optional charset, then utf8bom, clientCase, func last.
  size_t n = names.size();
  // Counting from the end keeps these positions fixed whether or not the optional charset pair
  // comes before them.
  EXPECT_EQ(names[n - 3], "utf8bom");
  EXPECT_EQ(names[n - 2], "clientCase");
  EXPECT_EQ(command.back(),
            (std::pair<std::string, std::string>("func", "user-fstat")));
  EXPECT_EQ(sent.back().Func(), "release2");
}

TEST(ClientTest, InitRootReplacesHostEverywhere) {
  auto serverPtr = ScriptedServer({{"*", {}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  // The variable is set before the ClientApi is made and removed once release2 is awaited, so no
  // later test sees it. VarOf's "<absent>" shows that host is missing from both frames.
  setenv("Q9INITROOT", "/ws/root", 1);
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  api.Run("info", &user);
  api.Final(&e);
  AwaitRelease2(server);
  unsetenv("Q9INITROOT");

  std::vector<TestServerEntry> sent = server.Log("recv");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(VarOf(sent[0].vars, "host"), "<absent>");
  EXPECT_EQ(VarOf(sent[1].vars, "host"), "<absent>");
  EXPECT_EQ(VarOf(sent[1].vars, "initroot"), "/ws/root");
}

// "discover" runs on the first connection only and records the answer
// under the per-server name in the enviro file.
TEST(ClientTest, DiscoverSettlesCharsetOnFirstConnectionOnly) {
  // Each case scripts the server's answer to "discover" and gives the charset setting the enviro
  // file must then hold. No answer, or an unknown-command message, gives "none"; a protocol frame
  // carrying unicode gives "auto".
  struct Case {
    std::vector<Step> discover;
    const char* setting;
  };
  std::vector<Step> unicodeServer = {Call("protocol", {{"unicode", ""}})};
  std::vector<Step> unknown = {
      Call("client-Message", {{"code0", Code(MsgServer::UnknownCommand)},
                              {"fmt0", MsgServer::UnknownCommand.fmt}})};
  for (const Case& c :
       {Case{{}, "none"}, Case{unicodeServer, "auto"}, Case{unknown, "none"}}) {
    auto serverPtr = ScriptedServer({{"discover", c.discover}, {"*", {}}});
    TestServer& server = *serverPtr;
    ASSERT_TRUE(server.Start());
    std::string enviro = std::string(getenv("Q9ENVIRO"));
    // Removing the enviro file drops any earlier record, so the first connection of each case must
    // discover again.
    remove(enviro.c_str());
    ClientApi api;
    // No charset is passed here, unlike the failing case below, which passes an unknown one.
    UseFixedSettings(api, server.Address(), nullptr);
    RecordingUser user;
    Error e;
    api.Init(&e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(0, api.ErrorCount());
    api.Run("info", &user);
    api.Final(&e);
    AwaitRelease2(server);
    // Clearing e keeps anything from the first session out of the second Init.
    e.Clear();
    api.Init(&e);
    api.Run("info", &user);
    api.Final(&e);
    AwaitRelease2(server);

    // There are two sessions but only one discover, since the record from the first session spares
    // the second.
    EXPECT_EQ(1, CountReceived(server, "user-discover"));
    EXPECT_EQ(2, CountReceived(server, "user-info"));
    EXPECT_THAT(ReadFile(enviro),
                HasSubstr("Q9_" + server.Address() + "_CHARSET=" + c.setting));
    EXPECT_TRUE(user.errors.empty());
  }
}

TEST(ClientTest, UnknownCharsetFailsInitWithoutConnecting) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address(), "no-such-set");
  Error e;
  // Init returns 0 even here. The failure shows only in e, which carries both the connect message
  // and the charset one, and the empty log shows that no frame was sent.
  EXPECT_EQ(0, api.Init(&e));
  StrBuf text;
  e.Format(&text);
  EXPECT_THAT(text.Text(),
              HasSubstr("Connect to server failed; check $Q9PORT."));
  EXPECT_THAT(text.Text(), HasSubstr("Unknown Q9CHARSET no-such-set."));
  EXPECT_TRUE(server.Log("recv").empty());
}

// The first command completes before RunTag returns; after that up to
// four are in flight and posting a fifth waits for the oldest.
TEST(ClientTest, RingOfFourWaitsForOldest) {
  auto serverPtr = ScriptedServer({{"*", {}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  Error e;
  api.Init(&e);
  RecordingUser users[5];
  // c0 has finished by the time RunTag returns. c1 to c3 then stay in flight, and posting c4 as
  // the fifth completes c1, the oldest, but not c2.
  api.RunTag("c0", &users[0]);
  EXPECT_EQ(1, users[0].finished);
  api.RunTag("c1", &users[1]);
  api.RunTag("c2", &users[2]);
  api.RunTag("c3", &users[3]);
  EXPECT_EQ(0, users[1].finished);
  api.RunTag("c4", &users[4]);
  EXPECT_EQ(1, users[1].finished);
  EXPECT_EQ(0, users[2].finished);
  // WaitTag drains the ring, so every user has finished exactly once.
  api.WaitTag();
  for (auto& user : users) EXPECT_EQ(1, user.finished);
  EXPECT_EQ(0, api.Final(&e));
}

TEST(ClientTest, ReceiveFailureReachesUserOnceAndFinalReturnsIt) {
  // The server closes the connection in the middle of the command, so the client's receive fails.
  TestServer server({"--fault", "close-mid-command"});
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  api.Run("info", &user);
  EXPECT_EQ(1u, user.errors.size());
  EXPECT_TRUE(api.ConnectionLost());
  // Final returns 1 and reports the same failure through e, with the text the user got. The user
  // still holds one error, not two.
  EXPECT_EQ(1, api.Final(&e));
  EXPECT_TRUE(e.Failed());
  ASSERT_EQ(1u, user.errors.size());
  StrBuf text;
  e.Format(&text);
  EXPECT_EQ(user.errors[0], text.Text());
}

TEST(ClientTest, UndecodableCompressedInputEndsTheCommandPromptly) {
  TestServer server({"--fault", "bad-deflate"});
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  // SIGALRM's default action ends the process, so a spin fails the run within 20 seconds instead
  // of hanging it; alarm(0) cancels the alarm once Run returns.
  alarm(20);  // the command must end, not spin on the bytes left unread
  api.Run("info", &user);
  alarm(0);
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("Inflate failed!"));
  EXPECT_EQ(1, user.finished);
  EXPECT_EQ(1, api.Final(&e));
}

TEST(ClientTest, ProgrammingErrorsGoToTheUserAndSendNothing) {
  auto serverPtr = ScriptedServer({{"*", {}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  api.RunTag("info", &user);
  // With no user, this misuse reaches nobody and so adds no entry to user.errors.
  api.RunTag("info", nullptr);  // nobody to tell; must not crash
  Error e;
  api.Init(&e);
  api.Final(&e);
  AwaitRelease2(server);
  api.Run("info", &user);
  api.WaitTag(&user);
  // With no user and no default user, this error is told to nobody.
  api.Run("info");  // no default user
  EXPECT_THAT(user.errors, ElementsAre(HasSubstr("RunTag() before Init()"),
                                       HasSubstr("Run() after Final()"),
                                       HasSubstr("WaitTag() after Final()")));
  // Three errors are counted after Init: Run and WaitTag after Final, and the user-less Run. The
  // two calls before Init are not counted.
  EXPECT_EQ(3, api.ErrorCount());  // Init starts the count afresh
  // None of these calls reached the server as a command.
  EXPECT_EQ(0, CountReceived(server, "user-info"));
}

TEST(ClientTest, RunWithoutUserUsesDefaultUser) {
  auto serverPtr =
      ScriptedServer({{"*", {Call("client-OutputInfo", {{"data", "hello"}})}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  RecordingUser user;
  // The user given at construction receives the output of a Run("info") called without one.
  ClientApi api(&user);
  UseFixedSettings(api, server.Address());
  Error e;
  api.Init(&e);
  api.Run("info");
  api.Final(&e);
  AwaitRelease2(server);
  EXPECT_THAT(user.events, ElementsAre("info0:hello"));
}

TEST(ClientTest, CommandWithoutUserRunsQuietly) {
  auto serverPtr =
      ScriptedServer({{"*",
                       {Call("client-OutputInfo", {{"data", "x"}}),
                        Call("client-OutputError", {{"data", "y"}})}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  Error e;
  api.Init(&e);
  // With a null user the output and error frames are dropped, but each command's OutputError still
  // counts, so two commands give two errors.
  api.Run("info", nullptr);
  api.RunTag("info", nullptr);
  api.WaitTag(nullptr);
  EXPECT_EQ(2, api.ErrorCount());  // the errors still count
  // Final returns 1 with the counted errors, while e stays clear because the connection did not
  // fail.
  EXPECT_EQ(1, api.Final(&e));
  EXPECT_FALSE(e.Failed());
}

TEST(ClientTest, WrappedClientOutlivesApi) {
  // The Client is made outside the ClientApi that wraps it and is still used after the api has
  // gone. Destroying the api must therefore leave it whole, and the user name written through the
  // api stays in it.
  Client client;
  {
    ClientApi api(&client);
    api.SetUserName("bob");
  }
  EXPECT_EQ(client.Setting().UserName(), "bob");
}

TEST(ClientTest, ServerProtocolValues) {
  // Both server and server2 are sent. Below, asking for "server" gives server2's 45, an empty
  // nocase reads as "1", and extensionsEnabled reads "1" though it is never sent.
  std::vector<Step> steps = {Call("protocol", {{"server", "30"},
                                               {"server2", "45"},
                                               {"nocase", ""},
                                               {"security", "3"}})};
  auto serverPtr =
      ScriptedServer({{"first", steps}, {"second", {Call("protocol")}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  api.Run("first", &user);
  EXPECT_STREQ(api.ServerProtocolValue("server")->Text(), "45");
  EXPECT_STREQ(api.ServerProtocolValue("nocase")->Text(), "1");
  EXPECT_STREQ(api.ServerProtocolValue("security")->Text(), "3");
  EXPECT_STREQ(api.ServerProtocolValue("extensionsEnabled")->Text(), "1");
  EXPECT_EQ(api.ServerProtocolValue("nonsense"), nullptr);
  // The second command's protocol frame has no values: nocase is then gone, but server2 still
  // reads 45.
  api.Run("second", &user);
  EXPECT_STREQ(api.ServerProtocolValue("server2")->Text(), "45");
  EXPECT_EQ(api.ServerProtocolValue("nocase"), nullptr);
  api.Final(&e);
  AwaitRelease2(server);
}

TEST(ClientTest, StoreThroughApiTranslatesButAssignmentDoesNot) {
  auto serverPtr = ScriptedServer({{"*", {}}});
  TestServer& server = *serverPtr;
  ASSERT_TRUE(server.Start());
  ClientApi api;
  UseFixedSettings(api, server.Address());
  RecordingUser user;
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Failed());
  // A "utf8" view validates what goes through it: the bad text is refused
  // as a stored value but passes as a raw assignment.
  api.SetTranslation(CharSetApi::kUtf8, -2, -2, -2);
  api.SetValue("word", StrPtr("caf\xc3\xa9"));
  api.SetValue("bad", StrPtr("caf\xe9"));
  api.SetAssignment("raw=caf\xe9");
  api.Run("info", &user);
  api.Final(&e);
  AwaitRelease2(server);
  // In the "user-info" frame, the valid value arrives unchanged, the invalid one is absent rather
  // than altered, and unicode is sent empty.
  Vars command = Received(server, "user-info");
  EXPECT_EQ(VarOf(command, "word"), "caf\xc3\xa9");
  EXPECT_EQ(VarOf(command, "raw"), "caf\xe9");
  for (const auto& var : command) EXPECT_NE(var.first, "bad");
  EXPECT_EQ(VarOf(command, "unicode"), "");
}

TEST(ClientTest, ExtensionsAreNotPartOfThisBuild) {
  ClientApi api;
  Error e;
  api.TurnOnExtensions(&e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_FALSE(api.ExtensionsOn());
}

// Setting a password forgets the ticket it replaces, so that the next
// lookup does not take the cached value for the ticket's.
TEST(ClientTest, SetUserPasswordEmptiesTheTicketKey) {
  // The ticket file line pairs the server port with a user and a ticket. So ann on alpha:1666
  // reads TICKET, and the ticket key becomes that port.
  std::string tickets = Scratch() + "/pw-tickets";
  std::ofstream(tickets) << "alpha:1666=ann:TICKET\n";
  Client client;
  ClientSettings& settings = client.Setting();
  settings.SetTicketFilePath(StrPtr(tickets.c_str()));
  settings.SetUserName(StrPtr("ann"));
  settings.SetServerPort(StrPtr("alpha:1666"));
  EXPECT_EQ(std::string("TICKET"), settings.UserPassword().Text());
  EXPECT_EQ(std::string("alpha:1666"), settings.TicketKey().Text());

  // This call empties the key, and UserPassword then gives "mine" rather than the ticket read
  // before.
  client.SetUserPassword(StrPtr("mine"), true);
  EXPECT_TRUE(settings.TicketKey().IsEmpty());
  EXPECT_EQ(std::string("mine"), settings.UserPassword().Text());
}

}  // namespace
