// The client services the server calls back, played by the Python test
// server: what reaches the ClientUser and the exact answers sent.
#include "client/clientservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientvarhandle.h"
#include "client/progresshandle.h"
#include "support/msgclient.h"
#include "support/passwordmangler.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// --- output --------------------------------------------------------------

TEST_F(ServiceTest, OutputReachesUserAsSent) {
  // Each case pairs one scripted server call with the only event the RecordingUser should log and
  // the error count the ClientApi should report once the command has run.
  struct Case {
    Step step;
    std::string event;
    int errors;
  };
  // The error count rises only for client-OutputError without a warning variable and for the
  // refused URL. A warning variable that is present with an empty value still keeps the count at
  // 0. A URL whose protocol is neither http nor https becomes an error event instead of a url
  // event. The binary case builds its data with an explicit length of 3, so the zero byte inside
  // must reach the user rather than cut the output short.
  const Case cases[] = {
      {Call("client-OutputInfo", {{"data", "plain"}}), "info0:plain", 0},
      {Call("client-OutputInfo", {{"data", "deep"}, {"level", "2"}}),
       "info2:deep", 0},
      {Call("client-OutputData", {{"data", "d"}, {"level", "1"}}), "info1:d",
       0},
      {Call("client-OutputError", {{"data", "bad"}}), "outerr:bad", 1},
      {Call("client-OutputError", {{"data", "meh"}, {"warning", ""}}),
       "outerr:meh", 0},
      {Call("client-OutputText", {{"data", "t\xe9"}, {"trans", "no"}}),
       "text:t\xe9", 0},
      {Call("client-OutputBinary", {{"data", std::string("a\0b", 3)}}),
       "binary:" + std::string("a\0b", 3), 0},
      {Call("client-ErrorPause", {{"data", "wait"}}), "pause:wait", 0},
      {Call("client-OpenUrl", {{"url", "https://example/x"}}),
       "url:https://example/x", 0},
      {Call("client-OpenUrl", {{"url", "file:///etc/passwd"}}),
       "error:Can't navigate to URL: protocol must either be http or https!",
       1},
  };
  // Each case runs against its own user, api and server, so events and error counts from one case
  // cannot leak into the next.
  for (const Case& c : cases) {
    RecordingUser fresh;
    ClientApi api2;
    // The scripted command "cmd" plays exactly this one step. Assigning here replaces the previous
    // case's server.
    server = ScriptedServer({{"cmd", {c.step}}});
    ASSERT_TRUE(server->Start());
    UseFixedSettings(api2, server->Address());
    Error e;
    api2.Init(&e);
    api2.Run("cmd", &fresh);
    // Streaming the call name labels any failure with the case that caused it.
    EXPECT_THAT(fresh.events, ElementsAre(c.event)) << c.step.call;
    EXPECT_EQ(c.errors, api2.ErrorCount()) << c.step.call;
    api2.Final(&e);
    AwaitRelease2(*server);
  }
}

// An Error packed with PackFormatted travels as client-HandleError data and comes back as its
// message text. An info-severity message goes to info output at level 0. The UnknownFlag message
// and the unpacked error both become error events.
TEST_F(ServiceTest, MessagesRouteBySeverityAndUnpackErrors) {
  Error packed;
  packed.Set(MsgClient::OpenFailed);
  StrBuf formatted;
  // The packed text is sent with its explicit length, so it arrives whole even if it holds zero
  // bytes.
  packed.PackFormatted(&formatted);
  const MessageId& info = MsgClient::Ticket;  // "%ticket%", severity info
  Play({Call("client-Message", {{"code0", std::to_string(info.code)},
                                {"fmt0", info.fmt},
                                {"ticket", "T0K"}}),
        Call("client-HandleError",
             {{"data", std::string(formatted.Text(), formatted.Length())}}),
        Call("client-Message",
             {{"code0", std::to_string(MsgClient::UnknownFlag.code)},
              {"fmt0", MsgClient::UnknownFlag.fmt}})});
  EXPECT_THAT(user.events, ElementsAre("info0:T0K", "error:Error opening file.",
                                       "error:Unknown flag.  Try ? for help."));
  // Two errors are counted, the unpacked OpenFailed and UnknownFlag; the info message does not
  // count.
  EXPECT_EQ(2, api.ErrorCount());
}

// --- tagged records ---------------------------------------------------------

TEST_F(ServiceTest, TaggedRecordsCollectUntilConsumed) {
  // The user receives the accumulated record after every call, four in all. Each call appends its
  // own variables followed by its func, which is why func repeats. client-FstatInfo passes the
  // record on and then drops it.
  Play({Call("client-FstatPartial", {{"depotFile", "//a"}}),
        Call("client-FstatPartial", {{"headRev", "3"}}),
        Call("client-FstatInfo", {{"otherOpen", "x"}}),
        Call("client-FstatInfo", {{"depotFile", "//b"}})});
  // Record 1 holds both partial calls. Record 2 adds the first FstatInfo's variables on top of
  // them.
  ASSERT_EQ(4u, user.records.size());
  EXPECT_EQ(NamesOf(user.records[1]),
            (std::vector<std::string>{"depotFile", "func", "headRev", "func"}));
  EXPECT_EQ(NamesOf(user.records[2]),
            (std::vector<std::string>{"depotFile", "func", "headRev", "func",
                                      "otherOpen", "func"}));
  // The record was passed on and dropped: the next starts afresh.
  EXPECT_EQ(user.records[3],
            (Vars{{"depotFile", "//b"}, {"func", "client-FstatInfo"}}));
}

// With partialConsumes set to 1, the user consumes the first partial record, so the service drops
// it. The second partial then starts afresh and holds only its depotFile and func, hence the size
// of 2.
TEST_F(ServiceTest, ConsumedPartialRecordIsDropped) {
  user.partialConsumes = 1;
  Play({Call("client-FstatPartial", {{"depotFile", "//a"}}),
        Call("client-FstatPartial", {{"depotFile", "//b"}})});
  ASSERT_EQ(2u, user.records.size());
  EXPECT_EQ(VarOf(user.records[1], "depotFile"), "//b");
  EXPECT_EQ(user.records[1].size(), 2u);
}

// --- replies ----------------------------------------------------------------

// The answer: the service's own variables, the client variables below
// server level 6, the echo of the call without "data" and "func", then
// "func".
TEST_F(ServiceTest, ReplyCarriesClientVarsOnlyBelowLevelSix) {
  // Level 5 is just below the cut-off and level 6 is at it, so the two runs check both sides of
  // the rule stated above.
  for (int level : {5, 6}) {
    // A fresh ServiceSession per level keeps the replies of the two runs apart.
    ServiceSession s;
    s.user.input = "typed";
    s.Play({Call("client-InputData",
                 {{"confirm", "dm-Input"}, {"data", "x"}, {"extra", "e"}}),
            Await("dm-Input")},
           level);
    Vars reply = s.Reply("dm-Input");
    std::vector<std::string> names = NamesOf(reply);
    ASSERT_FALSE(names.empty());
    // The typed input replaces the call's own data and leads the reply, ahead of any client
    // variables.
    EXPECT_EQ(reply.front(),
              (std::pair<std::string, std::string>("data", "typed")));
    // The echoed confirm and extra keep the order they were sent in, and func closes the reply.
    // The call's data is not echoed, since the typed answer already fills data.
    std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"confirm", "extra", "func"}));
    if (level == 6) {
      // At level 6 only data, confirm, extra and func remain: four names, so no client variable
      // was added.
      EXPECT_EQ(names.size(), 4u);
    } else {
      // Below level 6 the client variables follow data directly, with client first, and they
      // include the fixture's user name.
      EXPECT_EQ(names[1], "client");
      EXPECT_EQ(VarOf(reply, "user"), "alice");
    }
  }
}

// Level 10 is used. client-Prompt without confirm has nowhere to send its answer, so the call
// fails fatally. The three lines reach the user as a single error, no prompt is shown, the fatal
// count is 1 and the command ends with result 1.
TEST_F(ServiceTest, MissingRequiredVariableEndsCommandWithThreeMessages) {
  Play({Call("client-Prompt", {{"data", "Name:"}})}, 10);
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_EQ(user.errors[0],
            "Fatal client error; disconnecting!\n"
            "Operation 'client-Prompt' failed.\n"
            "Required parameter 'confirm' not set!");
  EXPECT_TRUE(user.prompts.empty());
  EXPECT_EQ(1, api.FatalErrorCount());
  EXPECT_EQ(1, finalResult);
}

// A call with no registered service is reported to the user. Its confirm target dm-Open is never
// sent, so the server can't mistake the failure for success.
TEST_F(ServiceTest, UnregisteredServiceIsNeverAnsweredAsSuccess) {
  Play({Call("client-NoSuchService",
             {{"handle", "h"}, {"confirm", "dm-Open"}})});
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(
      user.errors[0],
      HasSubstr("Internal function 'client-NoSuchService' unregistered!"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Open"));
}

// --- control services --------------------------------------------------------

TEST_F(ServiceTest, AckConfirmsOrDeclinesByHandleErrors) {
  // Flagging errors on handles bad1 and bad2 makes client-Ack treat them as failed. Handle good
  // carries no flag.
  Error e;
  GetClient()->Handles().FlagError(StrPtr("bad1"), &e);
  GetClient()->Handles().FlagError(StrPtr("bad2"), &e);
  // syncTime goes out only in the confirm answer. After the Acks, the client's sync time reads 0.
  GetClient()->SyncTime() = 77;  // as left by a closed file
  // A handle with errors gets its decline target when one is given and no answer otherwise. So
  // bad1 yields dm-No, while bad2 has no decline and yields nothing, not even its confirm. The
  // fourth call shows that a clean handle without confirm is still fatal.
  Play(
      {Call("client-Ack", {{"confirm", "dm-Yes"}, {"handle", "good"}}),
       Call("client-Ack",
            {{"confirm", "dm-Yes2"}, {"decline", "dm-No"}, {"handle", "bad1"}}),
       Call("client-Ack", {{"confirm", "dm-Yes3"}, {"handle", "bad2"}}),
       Call("client-Ack", {{"handle", "good"}})},
      10);
  // syncTime leads, then the echoed variables in call order, then func set to the confirm name.
  EXPECT_EQ(Reply("dm-Yes"), (Vars{{"syncTime", "77"},
                                   {"confirm", "dm-Yes"},
                                   {"handle", "good"},
                                   {"func", "dm-Yes"}}));
  EXPECT_EQ(VarOf(Reply("dm-No"), "syncTime"), "<absent>");
  EXPECT_EQ(0, GetClient()->SyncTime());
  EXPECT_EQ(1, CountReceived(*server, "dm-No"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Yes2"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Yes3"));
  // The last call lacks "confirm": fatal.
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("Required parameter 'confirm'"));
}

// Each client-Ping is answered with a dm-Ping. The answers are collected from the server's receive
// log in the order they arrived.
TEST_F(ServiceTest, PingEchoesWithBoundedDescription) {
  // The first ping shows what is echoed: desc comes first, then fileSize, value, tag and time in a
  // fixed order regardless of send order, and other is dropped. desc holds fileSize copies of the
  // byte b, so 5 gives bbbbb.
  Play({Call("client-Ping", {{"fileSize", "5"},
                             {"time", "t"},
                             {"tag", "g"},
                             {"value", "v"},
                             {"other", "o"}}),
        Call("client-Ping", {{"fileSize", "2000000"}}),
        Call("client-Ping", {{"fileSize", "-7"}}),
        Call("client-Ping", {{"token", "k"}})});
  EXPECT_TRUE(user.errors.empty()) << ::testing::PrintToString(user.errors);
  EXPECT_EQ(0, finalResult);
  std::vector<TestServerEntry> pings;
  for (const auto& entry : server->Log("recv"))
    if (entry.Func() == "dm-Ping") pings.push_back(entry);
  ASSERT_EQ(4u, pings.size());
  EXPECT_EQ(pings[0].vars, (Vars{{"desc", "bbbbb"},
                                 {"fileSize", "5"},
                                 {"value", "v"},
                                 {"tag", "g"},
                                 {"time", "t"},
                                 {"func", "dm-Ping"}}));
  // A fileSize of 2000000 yields a desc of only 1000000 bytes, the upper bound on the description.
  EXPECT_EQ(VarOf(pings[1].vars, "desc"), std::string(1000000, 'b'));
  // A negative fileSize gives an empty desc rather than an error. The earlier check on user.errors
  // covers all four pings.
  EXPECT_EQ(VarOf(pings[2].vars, "desc"), "");
  // Without fileSize no desc is added, and token is echoed as sent.
  EXPECT_EQ(pings[3].vars, (Vars{{"token", "k"}, {"func", "dm-Ping"}}));
}

// Two received files of 100 and 20 bytes give a recvFileCount of 2 and recvFileBytes of 120. These
// are sent to the function named by clientStatsFunc in the protocol call.
TEST_F(ServiceTest, ReleaseReportsFileCountsToStatisticsFunction) {
  GetClient()->CountReceivedFile(100);
  GetClient()->CountReceivedFile(20);
  Play({Call("protocol", {{"clientStatsFunc", "dm-Stats"}})});
  EXPECT_EQ(Reply("dm-Stats"), (Vars{{"recvFileCount", "2"},
                                     {"recvFileBytes", "120"},
                                     {"func", "dm-Stats"}}));
}

// --- prompts ----------------------------------------------------------------

TEST_F(ServiceTest, PromptRepliesFollowPasswordRules) {
  struct Case {
    Vars vars;
    std::string typed;
    std::string sent;  // "md5" stands for the digest of typed
  };
  // A prompt text containing password in any letter case, or a noecho flag, has its answer hashed.
  // An empty answer stays empty even under noecho or digest, so an empty hash is never sent.
  const Case cases[] = {
      {{{"data", "Client name:"}}, "ws2", "ws2"},
      {{{"data", "Enter PassWord:"}}, "s3cret", "md5"},
      {{{"data", "Code:"}, {"noecho", ""}}, "1234", "md5"},
      {{{"data", "Password:"}, {"noecho", ""}}, "", ""},
      {{{"data", "Password:"}, {"digest", ""}}, "", ""},
  };
  for (const Case& c : cases) {
    ServiceSession s;
    // Each session answers its single prompt with the case's typed text.
    s.user.replies = {c.typed};
    Vars vars = c.vars;
    vars.emplace_back("confirm", "dm-Reply");
    s.Play({Call("client-Prompt", vars), Await("dm-Reply")});
    // The md5 marker is resolved here; every other expectation is compared as written.
    std::string expected = c.sent == "md5" ? Md5Hex(c.typed) : c.sent;
    // The prompt text labels the failing case.
    EXPECT_EQ(VarOf(s.Reply("dm-Reply"), "data"), expected) << c.vars[0].second;
  }
}

// With truncate, the answer is cut to its first 16 characters before the first hash. Here that
// leaves 0123456789abcdef. That digest is hashed again with the digest value SALT appended, then
// once more with daddr appended.
TEST_F(ServiceTest, DigestPromptChainsThroughHashlib) {
  user.replies = {"0123456789abcdefXYZ"};
  Play({Call("client-Prompt", {{"data", "Password:"},
                               {"confirm", "dm-Login"},
                               {"digest", "SALT"},
                               {"truncate", ""}}),
        Await("dm-Login")},
       30);
  Vars reply = Reply("dm-Login");
  // daddr must be present, since the last hash in the chain depends on it.
  std::string daddr = VarOf(reply, "daddr");
  ASSERT_NE(daddr, "<absent>");
  std::string chain =
      Md5Hex(Md5Hex(Md5Hex("0123456789abcdef") + "SALT") + daddr);
  EXPECT_EQ(VarOf(reply, "data"), chain);
  // daddr is placed before data and every other reply variable.
  EXPECT_EQ(NamesOf(reply).front(), "daddr");
}

// A noprompt call reuses the last answer without asking again, until a message is reported. After
// the CantOverwrite message, the next noprompt call gets an empty answer instead of the saved one.
TEST_F(ServiceTest, NopromptReusesReplyUntilAFailureIsReported) {
  user.replies = {"hunter2"};
  const MessageId& warning = MsgClient::CantOverwrite;
  Play({Call("client-Prompt", {{"data", "Name:"}, {"confirm", "dm-A"}}),
        Call("client-Prompt",
             {{"noprompt", ""}, {"confirm", "dm-B"}, {"data", "ignored"}}),
        Call("client-Message",
             {{"code0", std::to_string(warning.code)}, {"fmt0", warning.fmt}}),
        Call("client-Prompt",
             {{"noprompt", ""}, {"confirm", "dm-C"}, {"data", "again"}}),
        Await("dm-C")},
       10);
  // Only the first prompt reached the user; both noprompt calls were answered without asking.
  EXPECT_EQ(1u, user.prompts.size());
  EXPECT_EQ(VarOf(Reply("dm-B"), "data"), "hunter2");
  EXPECT_EQ(VarOf(Reply("dm-C"), "data"), "");
}

// With mangle, the answer is scrambled by PasswordMangler. The key is the MD5 of the mangle value
// followed by the user value, M1 then the user name here.
TEST_F(ServiceTest, MangledPromptIsScrambledUnderUserKey) {
  user.replies = {"pw"};
  Play({Call("client-Prompt", {{"data", "Password:"},
                               {"confirm", "dm-M"},
                               {"mangle", "M1"},
                               {"user", "alice"}}),
        Await("dm-M")},
       10);
  StrBuf expected;
  Error e;
  PasswordMangler().Mangle(StrPtr("pw"), StrPtr(Md5Hex("M1alice").c_str()),
                           expected, &e);
  // The expected value is built with the same mangler, so the test only holds if that call
  // succeeds.
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(VarOf(Reply("dm-M"), "data"), expected.Text());
  // This also checks that the password is not sent as typed.
  EXPECT_NE(VarOf(Reply("dm-M"), "data"), "pw");
}

TEST_F(ServiceTest, MessageNamingALargeValueOftenIsCut) {
  // 80 copies of a 1 MiB value; the text stops at 64 MiB instead.
  std::string format;
  for (int i = 0; i < 80; ++i) format += "%big%";
  const MessageId& id = MsgClient::OutOfBounds;
  Play({Call("client-Message", {{"code0", std::to_string(id.code)},
                                {"fmt0", format},
                                {"big", std::string(1 << 20, 'b')}})});
  ASSERT_EQ(1u, user.errors.size());
  const std::string& text = user.errors[0];
  // 64 << 20 bytes is 64 of the 80 one-MiB copies. The remaining 16 are left out, and no other
  // byte is added.
  EXPECT_EQ(size_t{64} << 20, text.size());
  EXPECT_EQ(std::string::npos, text.find_first_not_of('b'));
}

// When a prompt arrives in message form (code0 and fmt0), the user is shown the formatted text
// with the call's variables filled in. The typed answer comes back as data as usual.
TEST_F(ServiceTest, PromptFromMessageFormUsesFormattedText) {
  user.replies = {"typed"};
  const MessageId& id = MsgClient::TypeAssumed;  // "%file% - %type%, ..."
  Play({Call("client-Prompt", {{"code0", std::to_string(id.code)},
                               {"fmt0", id.fmt},
                               {"file", "f"},
                               {"type", "text"},
                               {"type2", "binary"},
                               {"confirm", "dm-P"}}),
        Await("dm-P")});
  ASSERT_EQ(1u, user.prompts.size());
  EXPECT_EQ(user.prompts[0], "f - text, assuming binary.");
  EXPECT_EQ(VarOf(Reply("dm-P"), "data"), "typed");
}

// --- edit, input, progress ---------------------------------------------------

TEST_F(ServiceTest, EditDataComparesAndRemovesTheFile) {
  // An empty change means the user leaves the file as it is, so compare reports same and the
  // original form is returned. Otherwise the edited text comes back and compare reports diff.
  for (std::string change : {"", "changed\n"}) {
    ServiceSession s;
    s.user.editTo = change;
    s.Play({Call("client-EditData", {{"data", "form\n"},
                                     {"confirm", "dm-Ed"},
                                     {"decline", "dm-No"},
                                     {"compare", ""}}),
            Await("dm-Ed")});
    Vars reply = s.Reply("dm-Ed");
    EXPECT_EQ(VarOf(reply, "compare"), change.empty() ? "same" : "diff");
    EXPECT_EQ(VarOf(reply, "data"), change.empty() ? "form\n" : change);
    ASSERT_EQ(1u, s.user.events.size());
    // The single event holds a five-character prefix followed by the path of the edited file. stat
    // failing on that path shows the file was removed once the edit was read.
    std::string path = s.user.events[0].substr(5);
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st)) << path;
  }
}

// A progress call with a type creates a report that lives under its handle name. desc carries
// description and units, total and update feed the report, and done ends it. done 1 finishes with
// 2 and done 0 finishes with 1, each before the report is deleted.
TEST_F(ServiceTest, ProgressLivesUnderItsHandleUntilDone) {
  Play({Call("client-Progress", {{"handle", "p1"},
                                 {"type", "3"},
                                 {"desc", "Files"},
                                 {"units", "2"},
                                 {"total", "10"}}),
        Call("client-Progress", {{"handle", "p1"}, {"update", "4"}}),
        Call("client-Progress", {{"handle", "p1"}, {"done", "1"}}),
        Call("client-Progress",
             {{"handle", "p2"}, {"type", "1"}, {"desc", "X"}, {"done", "0"}})});
  EXPECT_THAT(
      user.events,
      ElementsAre("progress-made:3", "desc:Files/2", "total:10", "pos:4",
                  "finish:2", "progress-deleted", "progress-made:1", "desc:X/0",
                  "finish:1", "progress-deleted"));
  // After done, the handle p1 is gone from the registry.
  EXPECT_EQ(nullptr, GetClient()->Handles().Lookup(StrPtr("p1"), nullptr));
}

// Passing 2 as SetPosition's second argument ends the report at once. The pending description,
// total and position are published first, then finish:2, all while the report is still in scope.
TEST(ClientProgressReportTest, FailedEndPublishesChangesThenFinish) {
  std::vector<std::string> events;
  ClientProgressReport report(new RecordingProgress(&events));
  report.SetDescription(StrPtr("copy"));
  report.SetTotal(7);
  report.SetPosition(3, 2);
  EXPECT_THAT(events,
              ElementsAre("desc:copy/0", "total:7", "pos:3", "finish:2"));
}

// --- piecewise variables -----------------------------------------------------

TEST_F(ServiceTest, WriteVarPartialAssemblesPieces) {
  // Each piece of handle v announces an 11-byte value in 2 pieces. offset places its data, so the
  // pieces may arrive out of sequence.
  auto piece = [](const char* data, const char* offset, const char* seq) {
    return Call("client-WriteVarPartial", {{"handle", "v"},
                                           {"data", data},
                                           {"offset", offset},
                                           {"size", "11"},
                                           {"sequence", seq},
                                           {"count", "2"}});
  };
  // A size just under 4 GiB is accepted and costs only what arrives: a
  // piece past the bytes received is held apart, nothing assembled.
  beforeFinal = [this] {
    auto* big = dynamic_cast<ClientVarHandle*>(
        GetClient()->Handles().Lookup(StrPtr("big"), nullptr));
    ASSERT_NE(big, nullptr);
    // Handle big received 4 bytes at offset 2, past the 0 bytes received before them. They are
    // held apart and nothing is assembled, and at most 256 bytes are held.
    EXPECT_EQ(0, big->Data().Length());
    EXPECT_EQ(4, big->ReceivedBytes());
    EXPECT_LE(big->HeldBytes(), 256);
    auto* var = dynamic_cast<ClientVarHandle*>(
        GetClient()->Handles().Lookup(StrPtr("v"), nullptr));
    ASSERT_NE(var, nullptr);
    // world, sent first at offset 6, and hello, sent at offset 0, still assemble to hello world,
    // and both pieces are counted.
    EXPECT_STREQ(var->Data().Text(), "hello world");
    EXPECT_EQ(2, var->Received());
  };
  Play({piece("world", "6", "2"), piece("hello ", "0", "1"),
        Call("client-WriteVarPartial", {{"handle", "big"},
                                        {"data", "abcd"},
                                        {"offset", "2"},
                                        {"size", "4294967295"},
                                        {"sequence", "1"},
                                        {"count", "1"}})});
  EXPECT_TRUE(user.errors.empty());
}

// Ten handles each given one small piece just short of the largest end:
// what they hold follows the bytes received, so a client whose address
// space may grow by only 256 MiB neither fails nor ends.
TEST_F(ServiceTest, WriteVarPartialHoldsWhatArrivesNotWhatIsNamed) {
  std::vector<Step> steps;
  const std::string piece(70, 'x');
  // Each of the MaxHandles handles gets one 70-byte piece that ends exactly at HeldLimit, which is
  // the last byte a piece may reach.
  for (int i = 0; i < HandleRegistry::MaxHandles; ++i)
    steps.push_back(
        Call("client-WriteVarPartial",
             {{"handle", "v" + std::to_string(i)},
              {"data", piece},
              {"offset", std::to_string(ClientVarHandle::HeldLimit - 70)},
              {"size", "4000000000"},
              {"sequence", "1"},
              {"count", "2"}}));
  server = ScriptedServer({{"cmd", steps}});
  ASSERT_TRUE(server->Start());
  // The run happens while address space growth is capped at 256 MiB. Status 0 requires no errors
  // and a total held over all handles of at most 256 bytes per handle.
  int status = StatusWithinAddressSpace(256L << 20, [&] {
    UseFixedSettings(api, server->Address());
    Error e;
    api.Init(&e);
    api.Run("cmd", &user);
    // Measured before Final, while the handles are still registered.
    int64_t held = ClientVarHandle::HeldIn(GetClient()->Handles());
    api.Final(&e);
    bool small = held <= HandleRegistry::MaxHandles * 256;
    return user.errors.empty() && small ? 0 : 1;
  });
  EXPECT_EQ(0, status);
  AwaitRelease2(*server);
}

// Every case must be refused with the same single error, whatever bound it breaks.
TEST_F(ServiceTest, WriteVarPartialRefusesPiecesOutOfBounds) {
  struct Case {
    const char* size;
    const char* offset;
    const char* count;
  };
  // "data" is 4 bytes in every case.
  const Case cases[] = {
      {"11", "8", "1"},          // ends one byte past the size
      {"11", "-1", "1"},         // before the start
      {"-5", "0", "1"},          // negative size
      {"4294967296", "0", "1"},  // 4 GiB
      {"9223372036854775807", "9223372036854775806", "1"},  // overflow
      {"11", "0", "0"},                   // more pieces than announced
      {"4000000000", "2147483000", "1"},  // past what a buffer can hold
      {"4000000000", "1073741821", "1"},  // ends one byte past the limit
  };
  for (const Case& c : cases) {
    ServiceSession s;
    s.Play({Call("client-WriteVarPartial", {{"handle", "v"},
                                            {"data", "abcd"},
                                            {"offset", c.offset},
                                            {"size", c.size},
                                            {"sequence", "1"},
                                            {"count", c.count}})});
    // The size and offset label the failing case.
    ASSERT_EQ(1u, s.user.errors.size()) << c.size << " " << c.offset;
    EXPECT_THAT(s.user.errors[0],
                HasSubstr("Data received out of boundaries."));
  }
}

}  // namespace
