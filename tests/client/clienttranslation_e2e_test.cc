// Clients with a character set against the Python test server. A "utf16"
// client tells the server its content set but keeps its variables in UTF-8
// (names and protocol values are ASCII texts, which a two-byte set cannot
// carry); a "utf8" client validates what its caller stores and reports a
// text that cannot be converted instead of sending it.
//
// Expected bytes are made here from u8 literals by the compiler, not by the
// library's converters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/clientapi.h"
#include "support/msgclient.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;

namespace {

std::string Utf8(const char* text) { return text; }

class TranslatingClientTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("Q9CHARSET"); }

  // Plays one command "cmd" made of the steps on a fresh client whose set
  // comes from Q9CHARSET, with arguments given in that set; returns what
  // its user was handed.
  std::vector<std::string> Play(const char* charset, std::vector<Step> steps,
                                const std::vector<std::string>& args = {}) {
    setenv("Q9CHARSET", charset, 1);
    server = ScriptedServer({{"cmd", steps}});
    if (!server->Start()) return {"server did not start"};
    ClientApi api;
    RecordingUser user;
    // No charset argument: the set comes from Q9CHARSET.
    UseFixedSettings(api, server->Address(), nullptr);
    Error e;
    api.Init(&e);
    if (e.Failed()) return {"Init failed"};
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    if (!argv.empty()) {
      api.SetCommandArgs(static_cast<int>(argv.size()), argv.data());
      StrBuf text;
      api.TranslationError()->Format(&text);
      argsError = text.Text();
    }
    api.Run("cmd", &user);
    api.Final(&e);
    AwaitRelease2(*server);
    return user.events;
  }

  std::unique_ptr<TestServer> server;
  std::string argsError;  // the translation error left by the arguments
};

// The command says that the client translates and into which content set
// (17 is "utf16"); arguments and settings go out as given.
TEST_F(TranslatingClientTest, WideSetKeepsVariablesAndSettingsIntact) {
  const std::string wide = Utf8(u8"\u4e2d\u6587\U0002070e");
  std::vector<std::string> events = Play("utf16", {}, {wide, "plain"});
  Vars command = Received(*server, "user-cmd");
  ASSERT_GE(command.size(), 2u);
  EXPECT_EQ(command[0], (std::pair<std::string, std::string>("", wide)));
  EXPECT_EQ(command[1], (std::pair<std::string, std::string>("", "plain")));
  EXPECT_EQ(VarOf(command, "unicode"), "");
  EXPECT_EQ(VarOf(command, "charset"), "17");
  EXPECT_EQ(VarOf(command, "client"), "ws1");
  EXPECT_EQ(VarOf(command, "user"), "alice");
  EXPECT_EQ(argsError, "");
  EXPECT_TRUE(events.empty());
}

// What the server says reaches the user of a "utf16" client whole.
TEST_F(TranslatingClientTest, WideSetHandsServerTextsOnUnchanged) {
  const MessageId& info = MsgClient::Ticket;  // "%ticket%", severity info
  const std::string wide = Utf8(u8"\u4e2d\u6587\U0002070e");
  struct Case {
    Step step;
    std::string event;
  };
  const Case cases[] = {
      {Call("client-OutputInfo", {{"data", wide}}), "info0:" + wide},
      {Call("client-OutputText", {{"data", Utf8(u8"Gr\u00fc\u00dfe\n")}}),
       "text:" + Utf8(u8"Gr\u00fc\u00dfe\n")},
      {Call("client-Message", {{"code0", std::to_string(info.code)},
                               {"fmt0", info.fmt},
                               {"ticket", wide}}),
       "info0:" + wide},
  };
  for (const Case& c : cases)
    EXPECT_THAT(Play("utf16", {c.step}), ElementsAre(c.event)) << c.step.call;
}

// A "utf8" client validates what its caller stores: an argument that is
// not UTF-8 never reaches the server, and the caller finds the failure,
// with the bytes in hexadecimal, in the translation error.
TEST_F(TranslatingClientTest, UntranslatableArgumentIsReportedNotSent) {
  Play("utf8", {}, {"ok", "bad\xc3("});
  EXPECT_EQ(argsError, "No Translation for parameter '' value '626164C328'!");
  Vars command = Received(*server, "user-cmd");
  ASSERT_FALSE(command.empty());
  EXPECT_EQ(command[0], (std::pair<std::string, std::string>("", "ok")));
  for (const auto& var : command) EXPECT_NE(var.second, "bad\xc3(");
}

}  // namespace
