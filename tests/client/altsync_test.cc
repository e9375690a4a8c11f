// The alt-sync agent link, played by the Python test server with a
// scripted Python agent (tests/data/altsync_agent.py) that logs every line
// it reads.
#include "client/altsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include "net/keepalive.h"
#include "support/configurables.h"
#include "tests/charset/peer.h"
#include "tests/client/clienttesting.h"
#include "tests/support/processtesting.h"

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

// Says stop once, when the agent has logged that it stays silent: the
// client is waiting for that agent then, and for nothing else.
class StopWhenTheAgentIsSilent : public KeepAlive {
 public:
  explicit StopWhenTheAgentIsSilent(std::string log) : log(std::move(log)) {}
  int ShouldContinue() override {
    if (stopped || ReadFile(log).find("<silent>") == std::string::npos)
      return 1;
    stopped = true;
    return 0;
  }
  int PollInterval() override { return 20; }

 private:
  std::string log;
  bool stopped = false;
};

// The answers the server awaited and found not sent.
std::vector<std::string> Unanswered(const TestServer& server) {
  std::vector<std::string> funcs;
  for (const auto& entry : server.Log("unanswered"))
    funcs.push_back(VarOf(entry.vars, "func"));
  return funcs;
}

// A user that lets the agent answer a file check whenever the server
// sends output, as a file-check service does before checking the file.
class CheckingUser : public RecordingUser {
 public:
  Client* client = nullptr;
  std::vector<int> answered;
  std::function<void()> onError;   // runs as each error is reported
  std::function<void()> onOutput;  // runs as each output comes

  void HandleError(Error* e) override {
    if (onError) onError();
    RecordingUser::HandleError(e);
  }
  void OutputInfo(char, const char* text) override {
    if (onOutput) onOutput();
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

  // Two calls on a new session: the agent loses the first ("a"), and a
  // new agent answers the second ("b").  warmFirst: the agent answers a
  // call ("w") before them, and some output (which the user's onOutput
  // sees) comes between it and the lost call.
  void PlayALostCallThenAnother(bool warmFirst = false) {
    std::vector<Step> steps;
    if (warmFirst)
      steps = {Call("client-AltSync", {{"altSync", "w"}, {"confirm", "dm-W"}}),
               Await("dm-W"), Call("client-OutputInfo", {{"data", "next"}})};
    steps.insert(
        steps.end(),
        {Call("client-AltSync", {{"altSync", "a"}, {"confirm", "dm-Lost"}}),
         Call("client-AltSync", {{"altSync", "b"}, {"confirm", "dm-Ok"}}),
         Await("dm-Ok")});
    session->Start(steps);
    session->Run();
  }
  // What PlayALostCallThenAnother leaves: the lost call is not answered
  // and its status gives way to the second call's; the error shown;
  // and the agent's log, where `lost` matches the lines between the first
  // request and the second start.  Ends the session.
  void ExpectALostCallAndANewAgent(const std::string& error,
                                   std::vector<Matcher<std::string>> lost,
                                   bool warmFirst = false) {
    EXPECT_EQ(0, CountReceived(*session->server, "dm-Lost"));
    EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"), ElementsAre("pass"));
    EXPECT_THAT(session->user.errors, ElementsAre(error));
    EndSession();
    std::vector<Matcher<std::string>> lines = {"<start>[]"};
    if (warmFirst) lines.push_back(HasSubstr("\"altSync\":\"w\""));
    lines.push_back(HasSubstr("\"altSync\":\"a\""));
    lines.insert(lines.end(), lost.begin(), lost.end());
    lines.insert(lines.end(), {"<start>[]", HasSubstr("\"altSync\":\"b\""),
                               "{\"altSync\":\"quit\"}", "<end>"});
    EXPECT_THAT(AgentLog(), ElementsAreArray(lines));
  }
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

// A failed call is not answered: its "status" "fail" stays queued and
// goes to the server with the client's next message, whatever that is (a
// flush answer, the answer to a later call), and with or without a
// confirm function; an answer that sets a status of its own sends that
// one only.
TEST_F(AltSyncTest, AFailedCallIsNotAnsweredAndItsStatusGoesWithTheNext) {
  UseAgent({R"({"result":"error","error":"full"})",
            R"({"result":"error","error":"full"})", R"({"result":"success"})"});
  session->Start(
      {Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Ok"}}),
       AwaitIfSent("dm-Ok"), Call("client-AltSync", {{"altSync", "sync"}}),
       Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok")});
  session->Run();
  EXPECT_THAT(Unanswered(*session->server), ElementsAre("dm-Ok"));
  EXPECT_THAT(AnswerStatuses(*session->server, "flush2"), ElementsAre("fail"));
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"), ElementsAre("pass"));
  EXPECT_THAT(session->user.errors,
              ElementsAre("AltSync Error: full", "AltSync Error: full"));
}

// A message carries one status, the last set: a failed call's "fail"
// goes with the next message that sets none, and gives way to the status
// of one that does (a server's dictionary would find the first).
TEST_F(AltSyncTest, AMessageCarriesOneStatus) {
  const std::string failed = R"({"result":"error","error":"full"})";
  const Step failing =
      Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Lost"}});
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::vector<Step> steps;
    const char* answer;  // the message looked at
    const char* status;
  } cases[] = {
      {"a passing call",
       {failed, R"({"result":"success"})"},
       {failing,
        Call("client-AltSync", {{"altSync", "sync"}, {"confirm", "dm-Ok"}}),
        Await("dm-Ok")},
       "dm-Ok",
       "pass"},
      {"an answer that sets none",
       {failed},
       {failing, Call("client-Ack", {{"confirm", "dm-Ok"}}), Await("dm-Ok")},
       "dm-Ok",
       "fail"},
      {"a second failed call, then a flush",
       {failed, failed},
       {failing, failing, AwaitIfSent("dm-Lost")},
       "flush2",
       "fail"},
      {"a file check the agent answers",
       {failed, R"({"result":"success","checkFile":"virtual"})"},
       {failing,
        Call("client-OutputInfo", {{"altSync", "check"}, {"data", "f"}}),
        Await("dm-Checked")},
       "dm-Checked",
       "virtual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session = std::make_unique<Session>();
    UseAgent(c.replies);
    session->Start(c.steps);
    session->Run();
    EXPECT_EQ(0, CountReceived(*session->server, "dm-Lost"));
    EXPECT_THAT(AnswerStatuses(*session->server, c.answer),
                ElementsAre(c.status));
  }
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
// the call it had (not answered; its status goes with the next answer)
// and is started again for the next one.  One that keeps running after
// its output has ended is terminated.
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
    PlayALostCallThenAnother();
    std::vector<Matcher<std::string>> lost;
    if (c.terminated) lost.push_back("<terminated>");
    ExpectALostCallAndANewAgent("AltSync Error: Invalid JSON response: ", lost);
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

// An agent that ends while a child of its own holds its output open is
// noticed as it ends: it is reaped at once, the call fails as with any
// lost agent, and the next call starts a new agent though the child still
// holds the old one's pipe.
TEST_F(AltSyncTest, AnAgentThatEndsLeavingAChildOnItsPipeIsNoticed) {
  UseAgent({"<fork>", R"({"result":0})"});
  int agent = 0, child = 0;
  char agentState = '?';
  bool childRan = false;
  session->user.onError = [&] {
    std::string logged = ReadFile(log);
    size_t at = logged.find("<fork>");
    if (at == std::string::npos) return;
    std::istringstream(logged.substr(at + 6)) >> agent >> child;
    agentState = ProcessState(agent);
    childRan = Running(child);
  };
  PlayALostCallThenAnother();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(childRan) << "the failure waited for the child to end";
  EXPECT_EQ(0, agentState) << "the agent was not reaped";
  EXPECT_TRUE(Running(child));  // still, after the second call
  kill(child, SIGTERM);
  ExpectALostCallAndANewAgent("AltSync Error: Invalid JSON response: ",
                              {HasSubstr("<fork>")});
}

// An agent that stays and keeps its output open without a whole reply
// line is waited for as the server is: the connection's KeepAlive is
// asked as the wait goes on and can end it, and so does net.maxwait.  The
// call fails, the agent is stopped (terminated here, as it pays no heed
// to the end of its input) and the next call starts a new one.
//
// Where net.maxwait ends the wait, the limit holds for that call's wait
// alone: an agent starting counts as silence, and on a busy machine
// starting Python takes seconds.  So the agent is started and answers a
// call first, the limit is set as the output after that call comes, and
// it is lifted again as the lost call's failure is reported; the
// connection keeps its own limit throughout.
TEST_F(AltSyncTest, AWaitForASilentAgentEndsAsTheKeepAliveOrMaxWaitSays) {
  struct Case {
    const char* reply;
    bool keepAlive;  // else net.maxwait ends the wait
    const char* error;
  } cases[] = {
      {"<silent>", true, "AltSync Error: agent reply interrupted by client."},
      {"<part>{\"result\":0}", true,
       "AltSync Error: agent reply interrupted by client."},
      {"<part>{\"result\":0}", false,
       "AltSync Error: agent reply exceeded maximum configured duration of 2 "
       "seconds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.keepAlive ? " keep-alive" : ""));
    std::remove(log.c_str());
    session = std::make_unique<Session>();
    StopWhenTheAgentIsSilent stopper(log);
    bool limited = !c.keepAlive;
    if (limited) {
      UseAgent({R"({"result":0})", c.reply, R"({"result":0})"});
      session->user.onOutput = [this] {
        session->api.GetClient()->SetMaxWait(30000);
        Configurables::SetList("net.maxwait=2");
      };
      session->user.onError = [] { Configurables::SetList("net.maxwait=30"); };
    } else {
      UseAgent({c.reply, R"({"result":0})"});
      session->api.SetKeepAlive(&stopper);
    }
    PlayALostCallThenAnother(limited);
    ExpectALostCallAndANewAgent(c.error, {"<silent>", "<terminated>"}, limited);
  }
}

// An agent told to quit is closed off before it is waited for: one that
// writes more than its pipe holds as it goes finds its output gone,
// rather than wait on the client while the client waits on it.
TEST_F(AltSyncTest, AnAgentToldToQuitCannotWaitOnAFullPipe) {
  UseAgent({R"(<flood>{"result":0})"});
  session->Start(
      {Call("client-AltSync", {{"altSync", "a"}, {"confirm", "dm-Ok"}}),
       Await("dm-Ok")});
  session->Run();
  EXPECT_THAT(AnswerStatuses(*session->server, "dm-Ok"), ElementsAre("pass"));
  EndSession();
  EXPECT_THAT(AgentLog(),
              ElementsAre("<start>[]", HasSubstr("\"altSync\":\"a\""),
                          "{\"altSync\":\"quit\"}", "<end>", "<flood cut>"));
}

TEST_F(AltSyncTest, AgentFailingToStartIsReported) {
  setenv("Q9ALTSYNC", (dir + "/no-such-agent").c_str(), 1);
  session->Start(
      {Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}}),
       AwaitIfSent("dm-Ok")});
  session->Run();
  EXPECT_THAT(Unanswered(*session->server), ElementsAre("dm-Ok"));
  EXPECT_THAT(AnswerStatuses(*session->server, "flush2"), ElementsAre("fail"));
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
       AwaitIfSent("dm-Ok")});
  session->Run();
  EXPECT_THAT(Unanswered(*session->server), ElementsAre("dm-Ok"));
  EXPECT_THAT(AnswerStatuses(*session->server, "flush2"), ElementsAre("fail"));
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
                      AwaitIfSent("dm-Ended")});
  ASSERT_FALSE(port.empty());
  peer::WriteFile(channel,
                  std::string(OperationRequest(port, "a").size(), '.') + "\n");
  session->Run();
  EXPECT_EQ(0, CountReceived(*session->server, "dm-Empty"));
  EXPECT_THAT(Unanswered(*session->server), ElementsAre("dm-Ended"));
  EXPECT_THAT(AnswerStatuses(*session->server, "flush2"), ElementsAre("fail"));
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
