// The alt-sync agent link, played by the Python test server with a
// scripted Python agent (tests/data/altsync_agent.py) that logs every line
// it reads.
#include "client/altsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/configurables.h"
#include "tests/charset/peer.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Matcher;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ValuesOf(const Vars& vars, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& var : vars)
    if (var.first == name) values.push_back(var.second);
  return values;
}

// The statuses that each answer with the function carried, in the order
// received; an answer with several shows them joined by "+".
std::vector<std::string> AnswerStatuses(const TestServer& server,
                                        const std::string& func) {
  std::vector<std::string> statuses;
  for (const auto& entry : server.Log("recv")) {
    if (entry.Func() != func) continue;
    std::string joined;
    for (const std::string& status : ValuesOf(entry.vars, "status"))
      joined += (joined.empty() ? "" : "+") + status;
    statuses.push_back(joined);
  }
  return statuses;
}

// A user that lets the agent answer a file check whenever the server
// sends output, as a file-check service does before checking the file.
class CheckingUser : public RecordingUser {
 public:
  Client* client = nullptr;
  std::vector<int> answered;
  void OutputInfo(char, const char* text) override {
    Error e;
    answered.push_back(AltSyncCheckFile(client, StrPtr("dm-Checked"),
                                        StrPtr(text), StrPtr("text"), &e));
    if (e.Failed()) HandleError(&e);
  }
};

// One connection to a scripted server; the agent comes from Q9ALTSYNC.
struct Session {
  std::unique_ptr<TestServer> server;
  ClientApi api;
  CheckingUser user;

  std::string Start(const std::vector<Step>& steps) {
    server = ScriptedServer({{"cmd", steps}});
    if (!server->Start()) return "";
    UseFixedSettings(api, server->Address());
    return server->Address();
  }
  void Run() {
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Failed());
    user.client = api.GetClient();
    api.Run("cmd", &user);
    if (beforeFinal) beforeFinal();
    api.Final(&e);
    AwaitRelease2(*server);
  }
  // Called once the command ran, before Final finishes the handler.
  std::function<void()> beforeFinal;
  Vars Reply(const std::string& func) { return Received(*server, func); }
};

class AltSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = Scratch() + "/" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
    replies = dir + "/replies";
    log = dir + "/log";
    std::remove(log.c_str());
    session = std::make_unique<Session>();
    // A call left unanswered leaves client and server each waiting for
    // the other: the client gives up, and the test fails instead of hanging.
    Configurables::SetList("net.maxwait=30");
  }
  void TearDown() override {
    unsetenv("Q9ALTSYNC");
    Configurables::Reset("net.maxwait");
  }

  // The scripted agent as Q9ALTSYNC, answering with the reply lines.
  void UseAgent(const std::vector<std::string>& replyLines,
                const std::string& words = "") {
    std::string text;
    for (const std::string& line : replyLines) text += line + "\n";
    peer::WriteFile(replies, text);
    std::string setting = "python3 \"" Q9_TEST_DATA_DIR
                          "/altsync_agent.py\" \"" +
                          replies + "\" \"" + log + "\"" + words;
    setenv("Q9ALTSYNC", setting.c_str(), 1);
  }
  // The request line of a call that forwards only "altSync".
  static std::string OperationRequest(const std::string& port,
                                      const std::string& operation) {
    return "{\"altSync\":\"" + operation + "\",\"client\":\"ws1\",\"port\":\"" +
           port + "\",\"user\":\"alice\"}\n";
  }
  // Ends the client: the agent then receives its quit line.
  void EndSession() { session.reset(); }
  std::vector<std::string> AgentLog() { return Lines(ReadFile(log)); }

  std::string dir, replies, log;
  std::unique_ptr<Session> session;
};

TEST_F(AltSyncTest, RequestCarriesTheCallsVariablesAndTheReplyItsResults) {
  UseAgent({R"({"result":"success","checkFile":"same","extra":5})",
            R"({"result":true})"},
           " %Q9CLIENT% %port% %path%");
  std::string port = session->Start(
      {Call("client-AltSync", {{"altSync", "check"},
                               {"n", "7"},
                               {"z", "007"},
                               {"zero", "0"},
                               {"flag", "true"},
                               {"path", "a b;c"},
                               {"fileRec", "x"},
                               {"Recent", "y"},
                               {"user", "mallory"},
                               {"handle", "h"},
                               {"confirm", "dm-Ok"},
                               {"altSyncResults", "checkFile,extra,none"},
                               {"clientRoot", "/ws/root"}}),
       Await("dm-Ok"),
       Call("client-AltSync", {{"altSync", "check"},
                               {"n", "7"},
                               {"z", "007"},
                               {"altSyncVars", "n"},
                               {"confirm", "dm-Two"}}),
       Await("dm-Two")});
  ASSERT_FALSE(port.empty());
  session->beforeFinal = [this] {
    const StrPtr* root = AltSyncClientRoot(session->api.GetClient());
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("/ws/root", root->Text());
  };
  session->Run();

  Vars ok = session->Reply("dm-Ok");
  EXPECT_EQ("pass", VarOf(ok, "status"));
  EXPECT_EQ("same", VarOf(ok, "checkFile"));
  EXPECT_EQ("5", VarOf(ok, "extra"));
  EXPECT_EQ("<absent>", VarOf(ok, "none"));
  EXPECT_EQ("pass", VarOf(session->Reply("dm-Two"), "status"));
  EndSession();

  // One agent for both calls; the setting's words each stay one argument.
  EXPECT_THAT(
      AgentLog(),
      ElementsAre(
          "<start>[\"ws1\", \"" + port + "\", \"a b;c\"]",
          "{\"Recent\":\"y\",\"altSync\":\"check\",\"altSyncResults\":"
          "\"checkFile,extra,none\",\"client\":\"ws1\",\"clientRoot\":"
          "\"/ws/root\",\"flag\":true,\"n\":7,\"path\":\"a b;c\",\"port\":\"" +
              port + "\",\"user\":\"alice\",\"z\":\"007\",\"zero\":0}",
          "{\"client\":\"ws1\",\"n\":7,\"port\":\"" + port +
              "\",\"user\":\"alice\"}",
          "{\"altSync\":\"quit\"}", "<end>"));
}

TEST_F(AltSyncTest, PassGoesOnToTheNamedService) {
  UseAgent({R"({"result":"pass"})"});
  session->Start({Call("client-AltSync", {{"altSync", "show"},
                                          {"passFunc", "client-OutputText"},
                                          {"data", "shown by the service"},
                                          {"confirm", "dm-Ok"}})});
  session->Run();
  EXPECT_THAT(session->user.events, ElementsAre("text:shown by the service"));
  // The service answered nothing: client-AltSync did not answer either.
  EXPECT_EQ(0, CountReceived(*session->server, "dm-Ok"));
}

TEST_F(AltSyncTest, PassWithoutAServiceFailsAndStillConfirms) {
  UseAgent({R"({"result":"pass"})"});
  session->Start(
      {Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok")});
  session->Run();
  EXPECT_EQ("fail", VarOf(session->Reply("dm-Ok"), "status"));
  EXPECT_THAT(session->user.errors,
              ElementsAre("AltSync Error: Cannot passthrough AltSync "
                          "command: sync"));
}

// A failed call is answered with its own status and leaves nothing
// queued: every answer carries the status of its own call alone.  A
// failed call without a confirm function is not answered.
TEST_F(AltSyncTest, AnswerCarriesOnlyItsOwnCallsStatus) {
  std::vector<std::string> replyLines(5,
                                      R"({"result":"error","error":"full"})");
  replyLines.push_back(R"({"result":"success"})");
  UseAgent(replyLines);
  std::vector<Step> steps(
      5, Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Ok"}}));
  steps.insert(steps.begin() + 1,
               Call("client-AltSync", {{"altSync", "sync"}}));
  steps.push_back(Await("dm-Ok"));
  session->Start(steps);
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"),
              ElementsAre("fail", "fail", "fail", "fail", "pass"));
  EXPECT_EQ(5u, session->user.errors.size());
}

TEST_F(AltSyncTest, UnknownOrSelfPassFunctions) {
  UseAgent({R"({"result":"pass"})"});
  session->Start(
      // Passing a call back to this service could go on forever.
      {Call("client-AltSync", {{"altSync", "b"},
                               {"passFunc", "client-AltSync"},
                               {"confirm", "dm-Ok"}}),
       Await("dm-Ok"),
       // An unknown service ends the command.
       Call("client-AltSync",
            {{"altSync", "a"}, {"passFunc", "client-Nope"}})});
  session->Run();
  EXPECT_EQ("fail", VarOf(session->Reply("dm-Ok"), "status"));
  ASSERT_EQ(2u, session->user.errors.size());
  EXPECT_THAT(session->user.errors[0],
              HasSubstr("Cannot passthrough AltSync command: b"));
  EXPECT_THAT(session->user.errors[1],
              HasSubstr("Internal function 'client-Nope' unregistered!"));
}

TEST_F(AltSyncTest, WithoutAnAgentTheStatusIsUnset) {
  unsetenv("Q9ALTSYNC");
  session->Start(
      {Call("client-AltSync",
            {{"altSync", "check"}, {"confirm", "dm-Ok"}, {"decline", "dm-No"}}),
       Await("dm-No"),
       Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok")});
  session->Run();
  EXPECT_EQ("unset", VarOf(session->Reply("dm-No"), "status"));
  EXPECT_EQ("unset", VarOf(session->Reply("dm-Ok"), "status"));
}

// An agent that ends without answering, however it goes about it, fails
// the call it had (which is still answered: the server waits for it) and
// is started again for the next one.  One that keeps running after its
// output has ended is terminated.
TEST_F(AltSyncTest, AnAgentThatExitsIsReportedAndStartedAgain) {
  struct Case {
    const char* reply;
    bool terminated;  // the agent logs "<terminated>" on SIGTERM
  } cases[] = {{"<exit>", false}, {"<close>", false}, {"<linger>", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::remove(log.c_str());
    session = std::make_unique<Session>();
    UseAgent({c.reply, R"({"result":0})"});
    session->Start(
        {Call("client-AltSync", {{"altSync", "a"}, {"confirm", "dm-Lost"}}),
         Call("client-AltSync", {{"altSync", "b"}, {"confirm", "dm-Ok"}}),
         Await("dm-Ok")});
    session->Run();
    EXPECT_THAT(AnswerStatuses(*session->server, "dm-Lost"),
                ElementsAre("fail"));
    EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"), ElementsAre("pass"));
    EXPECT_THAT(session->user.errors,
                ElementsAre("AltSync Error: Invalid JSON response: "));
    EndSession();
    std::vector<Matcher<std::string>> lines = {"<start>[]",
                                               HasSubstr("\"altSync\":\"a\""),
                                               "<start>[]",
                                               HasSubstr("\"altSync\":\"b\""),
                                               "{\"altSync\":\"quit\"}",
                                               "<end>"};
    if (c.terminated) lines.insert(lines.begin() + 2, "<terminated>");
    EXPECT_THAT(AgentLog(), ElementsAreArray(lines));
  }
}

// A reply that the agent's output ends with, without a line end, counts;
// the agent cannot answer again, and the next call starts a new one.
TEST_F(AltSyncTest, AReplyThatEndsTheOutputCountsAndTheNextCallStartsAgain) {
  UseAgent({R"(<last>{"result":"success"})", R"({"result":0})"});
  session->Start(
      {Call("client-AltSync", {{"altSync", "a"}, {"confirm", "dm-Ok"}}),
       Call("client-AltSync", {{"altSync", "b"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok"), Await("dm-Ok")});
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"),
              ElementsAre("pass", "pass"));
  EXPECT_THAT(session->user.errors, ElementsAre());
  EndSession();
  EXPECT_THAT(AgentLog(),
              ElementsAre("<start>[]", HasSubstr("\"altSync\":\"a\""),
                          "<start>[]", HasSubstr("\"altSync\":\"b\""),
                          "{\"altSync\":\"quit\"}", "<end>"));
}

TEST_F(AltSyncTest, AgentFailingToStartIsReported) {
  setenv("Q9ALTSYNC", (dir + "/no-such-agent").c_str(), 1);
  session->Start(
      {Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}})});
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"), ElementsAre("fail"));
  ASSERT_EQ(1u, session->user.errors.size());
  EXPECT_THAT(session->user.errors[0],
              HasSubstr("AltSync Error: Failed to start AltSync agent."));
}

TEST_F(AltSyncTest, MissingOperationIsFatal) {
  UseAgent({});
  session->Start({Call("client-AltSync", {{"confirm", "dm-Ok"}})});
  session->Run();
  EXPECT_EQ(0, CountReceived(*session->server, "dm-Ok"));
  ASSERT_FALSE(session->user.errors.empty());
  EXPECT_THAT(session->user.errors[0],
              HasSubstr("Required parameter 'altSync' not set!"));
  EXPECT_FALSE(std::ifstream(log).good());  // no agent was started
}

TEST_F(AltSyncTest, ChannelAgentAnswersThroughTheFile) {
  // The channel is one file: the request overwrites the room left for it
  // and the reply is read from behind it.
  std::string channel = dir + "/channel";
  setenv("Q9ALTSYNC", ("pipe:" + channel).c_str(), 1);
  std::string port =
      session->Start({Call("client-AltSync", {{"altSync", "go"},
                                              {"altSyncVars", "altSync"},
                                              {"altSyncResults", "said"},
                                              {"confirm", "dm-Ok"}}),
                      Await("dm-Ok")});
  ASSERT_FALSE(port.empty());
  std::string request = OperationRequest(port, "go");
  std::string reply = "{\"result\":\"success\",\"said\":\"hello\"}\n";
  peer::WriteFile(channel, std::string(request.size(), '.') + reply);
  session->Run();
  Vars ok = session->Reply("dm-Ok");
  EXPECT_EQ("pass", VarOf(ok, "status"));
  EXPECT_EQ("hello", VarOf(ok, "said"));
  EndSession();
  EXPECT_EQ(request + reply + "{\"altSync\":\"quit\"}\n", ReadFile(channel));
}

TEST_F(AltSyncTest, ChannelThatEndsWithoutAReplyFails) {
  // Nothing answered: the channel is closed and the call fails rather
  // than passing with no results.
  setenv("Q9ALTSYNC", "pipe:/dev/null", 1);
  session->Start(
      {Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}}),
       Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok"), Await("dm-Ok")});
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"),
              ElementsAre("fail", "fail"));
  EXPECT_THAT(session->user.errors,
              ElementsAre("AltSync Error: Invalid JSON response: ",
                          "AltSync Error: Invalid JSON response: "));
}

TEST_F(AltSyncTest, AnEmptyLineOnAChannelIsAReplyNotItsEnd) {
  // The empty line fails its call, and the channel stays open: the next
  // request follows it in the same file, finds the end of the channel's
  // data and fails too; only then is the channel told to quit.
  std::string channel = dir + "/channel";
  setenv("Q9ALTSYNC", ("pipe:" + channel).c_str(), 1);
  std::string port =
      session->Start({Call("client-AltSync", {{"altSync", "a"},
                                              {"altSyncVars", "altSync"},
                                              {"confirm", "dm-Empty"}}),
                      Call("client-AltSync", {{"altSync", "b"},
                                              {"altSyncVars", "altSync"},
                                              {"confirm", "dm-Ended"}}),
                      Await("dm-Ended")});
  ASSERT_FALSE(port.empty());
  peer::WriteFile(channel,
                  std::string(OperationRequest(port, "a").size(), '.') + "\n");
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Empty"),
              ElementsAre("fail"));
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ended"),
              ElementsAre("fail"));
  EXPECT_THAT(session->user.errors,
              ElementsAre("AltSync Error: Invalid JSON response: ",
                          "AltSync Error: Invalid JSON response: "));
  EndSession();
  EXPECT_EQ(OperationRequest(port, "a") + "\n" + OperationRequest(port, "b") +
                "{\"altSync\":\"quit\"}\n",
            ReadFile(channel));
}

TEST_F(AltSyncTest, FileCheckAnsweredByTheAgent) {
  UseAgent({R"({"result":"success","checkFile":"virtual"})",
            R"({"result":"success","checkFile":"exists"})",
            R"({"result":"success","checkFile":"odd"})",
            R"({"result":"error","error":"no"})"});
  Vars check = {{"altSync", "check"}, {"data", "f"}};
  session->Start({Call("client-OutputInfo", check), Await("dm-Checked"),
                  Call("client-OutputInfo", check),
                  Call("client-OutputInfo", {{"data", "plain"}}),
                  Call("client-OutputInfo", check), Await("dm-Checked"),
                  Call("client-OutputInfo", check)});
  session->Run();
  // virtual: answered; exists: the caller checks; no "altSync": not asked;
  // another word: "exists" answered; a failure: the caller checks.
  EXPECT_THAT(session->user.answered, ElementsAre(1, 0, 0, 1, 0));
  std::vector<Vars> answers;
  for (const auto& entry : session->server->Log("recv"))
    if (entry.Func() == "dm-Checked") answers.push_back(entry.vars);
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ("virtual", VarOf(answers[0], "status"));
  EXPECT_EQ("text", VarOf(answers[0], "type"));
  EXPECT_EQ("exists", VarOf(answers[1], "status"));
  EXPECT_THAT(session->user.errors, ElementsAre("AltSync Error: no"));
}

}  // namespace
