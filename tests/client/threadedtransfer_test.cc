// Parallel transfer against the Python test server: the workers' own
// connections appear in the server's connection log, a barrier in the
// "transmit" script proves that they run at the same time, and the files
// they write are read back from disk.
#include "client/threadedtransfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/interrupthandler.h"
#include "support/strarray.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

namespace {

// A path in the test's scratch directory.
std::string InScratch(const std::string& name) {
  return Scratch() + "/" + name;
}

Json CallStep(const std::string& func, const Vars& vars, bool perConn = false) {
  Json pairs = Json::array();
  for (const auto& var : vars) pairs.push_back({var.first, var.second});
  Json step = {{"call", func}, {"vars", pairs}};
  if (perConn) step["per_conn"] = true;
  return step;
}

// Starts a server playing the script (command name to step list).
std::unique_ptr<TestServer> StartServer(const Json& script,
                                        std::vector<std::string> extra = {}) {
  static int counter = 0;
  std::string path =
      InScratch("transfer-script-" + std::to_string(counter++) + ".json");
  std::ofstream(path) << script.dump();
  std::vector<std::string> args = {"--pipelined", "--script", path};
  args.insert(args.end(), extra.begin(), extra.end());
  std::unique_ptr<TestServer> server(new TestServer(args));
  return server->Start() ? std::move(server) : nullptr;
}

// The connections on which the server received the function.
std::set<int> ConnsOf(const TestServer& server, const std::string& func) {
  std::set<int> conns;
  for (const auto& entry : server.Log("recv"))
    if (entry.Func() == func) conns.insert(entry.conn);
  return conns;
}

// The message with the function received on one connection.
Vars ReceivedOn(const TestServer& server, int conn, const std::string& func) {
  for (const auto& entry : server.Log("recv"))
    if (entry.conn == conn && entry.Func() == func) return entry.vars;
  return {};
}

std::vector<std::string> PositionalArgs(const Vars& vars) {
  std::vector<std::string> args;
  for (const auto& var : vars)
    if (var.first.empty()) args.push_back(var.second);
  return args;
}

// A command that asks for a parallel transfer and then says one more
// line, so that the test sees the command go on afterwards.
Json ReceiveCommand(const Vars& vars) {
  return Json::array({CallStep("client-ReceiveFiles", vars),
                      CallStep("client-OutputInfo",
                               {{"data", "after transfer"}, {"level", "0"}})});
}

class TransferTest : public ::testing::Test {
 protected:
  // Runs "cmd" of the script on a fresh connection as alice@ws1.
  void Run(const Json& script, std::vector<std::string> extra = {},
           const char* charset = "none") {
    server = StartServer(script, extra);
    ASSERT_TRUE(server);
    UseFixedSettings(api, server->Address(), charset);
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Failed());
    api.Run("cmd", &user);
    errorCount = api.ErrorCount();
    api.Final(&finalError);
    // Every connection ends with "release2", the first one last; the
    // server logs on its own threads, so wait for all of them.
    AwaitRelease2(*server);
    AwaitRelease2(*server, 1 + static_cast<int>(
                                   ConnsOf(*server, "user-transmit").size()));
  }

  std::unique_ptr<TestServer> server;
  ClientApi api;
  RecordingUser user;
  Error finalError;
  int errorCount = -1;
};

TEST_F(TransferTest, FilesArriveOverSeveralConnectionsAtOnce) {
  std::string dir = InScratch("ws-parallel");
  mkdir(dir.c_str(), 0700);
  Json transmit = Json::array({
      {{"barrier", "all-workers"}, {"count", 3}},
      CallStep("client-OpenFile",
               {{"path", dir + "/file%conn%"}, {"handle", "h%conn%"}}, true),
      CallStep("client-WriteFile",
               {{"handle", "h%conn%"}, {"data", "content of %conn%\n"}}, true),
      CallStep("client-CloseFile", {{"handle", "h%conn%"}, {"commit", ""}},
               true),
      CallStep("client-OutputInfo", {{"data", "sent %conn%"}, {"level", "0"}},
               true),
  });
  Run({{"cmd", ReceiveCommand({{"token", "tok1"},
                               {"peer", "3"},
                               {"blockCount", "7"},
                               {"clientSend", ""},
                               {"app", "loadtest"},
                               {"confirm", "dm-TransferFailed"}})},
       {"transmit", transmit}});

  std::set<int> workers = ConnsOf(*server, "user-transmit");
  ASSERT_EQ(workers.size(), 3u);
  EXPECT_EQ(workers.count(0), 0u) << "transmit ran on the first connection";
  for (const auto& entry : server->Log("barrier"))
    EXPECT_EQ(VarOf(entry.vars, "met"), "1")
        << "connection " << entry.conn << " ran alone";
  EXPECT_EQ(server->Log("barrier").size(), 3u);

  for (int conn : workers) {
    Vars protocol = ReceivedOn(*server, conn, "protocol");
    EXPECT_EQ(VarOf(protocol, "api"), "99999");
    EXPECT_EQ(VarOf(protocol, "app"), "loadtest");
    EXPECT_EQ(VarOf(protocol, "tag"), "");
    EXPECT_EQ(VarOf(protocol, "enableStreams"), "");
    EXPECT_EQ(VarOf(protocol, "proxyload"), "<absent>");
    EXPECT_EQ(VarOf(protocol, "port"), server->Address());
    Vars command = ReceivedOn(*server, conn, "user-transmit");
    EXPECT_THAT(PositionalArgs(command), ElementsAre("-ttok1", "-b7", "-r"));
    EXPECT_EQ(VarOf(command, "user"), "alice");
    EXPECT_EQ(VarOf(command, "client"), "ws1");
    EXPECT_EQ(VarOf(command, "prog"), "tester");
    std::string name = std::to_string(conn);
    EXPECT_EQ(ReadFile(dir + "/file" + name), "content of " + name + "\n");
  }

  std::multiset<std::string> infos;
  for (const std::string& event : user.events) infos.insert(event);
  for (int conn : workers)
    EXPECT_EQ(infos.count("info0:sent " + std::to_string(conn)), 1u);
  EXPECT_EQ(user.events.back(), "info0:after transfer");
  EXPECT_TRUE(user.errors.empty()) << user.errors[0];
  EXPECT_EQ(CountReceived(*server, "dm-TransferFailed"), 0);
  EXPECT_EQ(errorCount, 0);
}

TEST_F(TransferTest, WorkersTakeTheParentsCharacterSet) {
  // A worker that knows its set has no need to ask the server for one.
  // Several workers meet at a barrier, so that each one's start on the
  // shared user overlaps the others' (a race the thread checker sees).
  Run({{"cmd", ReceiveCommand({{"token", "t"}, {"peer", "6"}})},
       {"transmit", Json::array({{{"barrier", "all-workers"}, {"count", 6}}})}},
      {}, "utf8");
  EXPECT_EQ(ConnsOf(*server, "user-transmit").size(), 6u);
  EXPECT_EQ(CountReceived(*server, "user-discover"), 0);
  EXPECT_TRUE(user.errors.empty());
}

// The workers of one transfer act on files at the same time, each by its
// own client's rules: they run with a character set (each worker's start
// sets its client's), and two of the four learn from their server that it
// ignores case. Each writes a file, moves it, and lists its directory
// with digests through a map that names the directory in upper case, so
// only the case-insensitive workers find their file. Under the thread
// checker the run shows whether one worker's settings reach into
// another's.
TEST_F(TransferTest, WorkersMoveAndListFilesEachByItsOwnRules) {
  std::string dir = InScratch("ws-rules");
  mkdir(dir.c_str(), 0700);
  for (int conn = 1; conn <= 4; ++conn)
    mkdir((dir + "/w" + std::to_string(conn)).c_str(), 0700);
  std::string mine = dir + "/w%conn%";
  Json nocase = {{"call", "protocol"},
                 {"vars", Json::array({Json::array({"server2", "40"}),
                                       Json::array({"nocase", ""})})}};
  Json transmit = Json::array({
      CallStep("client-OpenFile", {{"path", mine + "/f"}, {"handle", "h"}},
               true),
      CallStep("client-WriteFile",
               {{"handle", "h"}, {"data", "content of %conn%\n"}}, true),
      CallStep("client-CloseFile", {{"handle", "h"}, {"commit", ""}}),
      CallStep("client-MoveFile",
               {{"path", mine + "/f"},
                {"path2", mine + "/moved"},
                {"confirm", "dm-Moved"}},
               true),
      {{"barrier", "all-workers"}, {"count", 4}},
  });
  for (int role : {0, 2}) {
    Json step = nocase;
    step["role"] = role;
    transmit.push_back(step);
  }
  transmit.push_back(CallStep("client-ReconcileAdd",
                              {{"dir", mine},
                               {"confirm", "dm-Add"},
                               {"traverse", ""},
                               {"sendDigest", ""},
                               {"mapTable0", dir + "/W%conn%/..."}},
                              true));
  Run({{"cmd", ReceiveCommand({{"token", "t"}, {"peer", "4"}})},
       {"transmit", transmit}},
      {}, "utf8");

  std::set<int> workers = ConnsOf(*server, "user-transmit");
  ASSERT_EQ(workers.size(), 4u);
  std::set<int> caseless;
  for (const auto& entry : server->Log("send"))
    if (entry.Func() == "protocol" && VarOf(entry.vars, "nocase") == "")
      caseless.insert(entry.conn);
  EXPECT_EQ(caseless.size(), 2u);
  std::map<int, Vars> listings;
  for (const auto& entry : server->Log("recv"))
    if (entry.Func() == "dm-Add") listings[entry.conn] = entry.vars;
  for (int conn : workers) {
    SCOPED_TRACE("connection " + std::to_string(conn));
    std::string own = dir + "/w" + std::to_string(conn);
    std::string content = "content of " + std::to_string(conn) + "\n";
    EXPECT_EQ(ReadFile(own + "/moved"), content);
    EXPECT_EQ(access((own + "/f").c_str(), F_OK), -1);
    ASSERT_EQ(listings.count(conn), 1u);
    if (caseless.count(conn)) {
      EXPECT_EQ(VarOf(listings[conn], "file0"), own + "/moved");
      EXPECT_EQ(VarOf(listings[conn], "digest0"), Md5Hex(content));
    } else {
      EXPECT_EQ(VarOf(listings[conn], "file0"), "<absent>");
    }
  }
  EXPECT_TRUE(user.errors.empty()) << user.errors[0];
  EXPECT_EQ(errorCount, 0);
}

TEST_F(TransferTest, FailedConnectionIsReportedOnceAndAnswered) {
  // The first connection and two workers are served; the server ends the
  // third worker's stream as soon as it connects (the workers connect one
  // after another, so it is always the third).
  Run({{"cmd", ReceiveCommand({{"token", "tok2"},
                               {"peer", "3"},
                               {"confirm", "dm-TransferFailed"}})},
       {"transmit", Json::array()}},
      {"--max-conns", "3"});

  EXPECT_EQ(ConnsOf(*server, "user-transmit").size(), 2u);
  ASSERT_EQ(server->Log("turned-away").size(), 1u);
  EXPECT_EQ(server->Log("turned-away")[0].conn, 3);
  ASSERT_EQ(user.errors.size(), 1u) << ::testing::PrintToString(user.errors);
  EXPECT_THAT(user.errors[0], HasSubstr("Partner exited unexpectedly."));
  Vars reply = Received(*server, "dm-TransferFailed");
  EXPECT_EQ(CountReceived(*server, "dm-TransferFailed"), 1);
  EXPECT_EQ(VarOf(reply, "token"), "tok2");
  EXPECT_EQ(user.events.back(), "info0:after transfer");
  EXPECT_EQ(errorCount, 1);
}

TEST(ThreadedTransferTest, WorkerThatCannotConnectIsReportedOnce) {
  // A socket bound but not listening: its port refuses every connect and
  // is nobody else's while the test holds it.
  int unused = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(unused, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length),
            0);
  ClientApi parent;
  UseFixedSettings(parent,
                   "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  RecordingUser user;
  Error e;
  ThreadedTransfer engine;

  EXPECT_EQ(
      engine.Transfer(&parent, &user, "transmit", nullptr, nullptr, 2, &e), 2);
  close(unused);
  ASSERT_EQ(user.errors.size(), 2u) << ::testing::PrintToString(user.errors);
  for (const std::string& error : user.errors)
    EXPECT_THAT(error, HasSubstr("Connect to server failed; check $Q9PORT."));
  EXPECT_FALSE(e.Failed());
}

TEST_F(TransferTest, WorkersRunInTurnWhenNoThreadCanBeMade) {
  struct passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody to limit";
  Json transmit = Json::array({CallStep(
      "client-OutputInfo", {{"data", "sent %conn%"}, {"level", "0"}}, true)});
  server =
      StartServer({{"cmd", ReceiveCommand({{"token", "t"},
                                           {"peer", "2"},
                                           {"confirm", "dm-TransferFailed"}})},
                   {"transmit", transmit}});
  ASSERT_TRUE(server);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may always make threads: as nobody, with no processes to
    // spare, every thread creation fails.
    struct rlimit none = {0, 0};
    if (setgid(nobody->pw_gid) || setuid(nobody->pw_uid) ||
        setrlimit(RLIMIT_NPROC, &none))
      _exit(2);
    UseFixedSettings(api, server->Address());
    Error e;
    api.Init(&e);
    api.Run("cmd", &user);
    int sent = 0;
    for (const std::string& event : user.events)
      sent += event.rfind("info0:sent ", 0) == 0;
    _exit(sent == 2 && user.errors.empty() && api.ErrorCount() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ConnsOf(*server, "user-transmit").size(), 2u);
  EXPECT_EQ(CountReceived(*server, "dm-TransferFailed"), 0);
}

// Records what the service hands an installed engine.
class RecordingTransfer : public ClientTransfer {
 public:
  explicit RecordingTransfer(int result) : result(result) {}
  int Transfer(ClientApi* parent, ClientUser* user, const char* command,
               StrArray* args, StrDict* protocolVars, int threads,
               Error*) override {
    parentClient = parent->GetClient();
    seenUser = user;
    seenCommand = command;
    for (int i = 0; i < args->Count(); ++i)
      seenArgs.push_back(args->Get(i)->Text());
    StrPtr name, value;
    for (int i = 0; protocolVars->PairAt(i, name, value); ++i)
      seenVars.emplace_back(name.Text(), value.Text());
    seenThreads = threads;
    return result;
  }

  int result;
  Client* parentClient = nullptr;
  ClientUser* seenUser = nullptr;
  std::string seenCommand;
  std::vector<std::string> seenArgs;
  Vars seenVars;
  int seenThreads = -1;
};

TEST_F(TransferTest, InstalledEngineGetsTheRequestAndIsKept) {
  auto* engine = new RecordingTransfer(0);
  user.SetParallelTransfer(engine);
  Run({{"cmd", ReceiveCommand({{"token", "tok3"},
                               {"peer", "4"},
                               {"blockCount", "5"},
                               {"scanSize", "9"},
                               {"clientSend", ""},
                               {"doPublish", ""},
                               {"proxyload", "x"},
                               {"proxyverbose", "y"},
                               {"app", "web"},
                               {"confirm", "dm-TransferFailed"}})}});

  ASSERT_EQ(user.ParallelTransfer(), engine);
  EXPECT_EQ(engine->parentClient, api.GetClient());
  EXPECT_EQ(engine->seenUser, &user);
  EXPECT_EQ(engine->seenCommand, "transmit");
  EXPECT_THAT(engine->seenArgs,
              ElementsAre("-ttok3", "-b5", "-s9", "-r", "-p"));
  EXPECT_EQ(engine->seenVars,
            (Vars{{"proxyload", ""}, {"proxyverbose", ""}, {"app", "web"}}));
  EXPECT_EQ(engine->seenThreads, 4);
  EXPECT_EQ(CountReceived(*server, "dm-TransferFailed"), 0);
  EXPECT_EQ(errorCount, 0);
}

TEST(TransferServiceTest, PeerCountAndFailuresFromTheEngine) {
  struct Row {
    const char* peer;
    int failures;
    int threads;
    int replies;
  } rows[] = {
      {"2", 2, 2, 1},    // any failure: one reply, one error
      {"-5", 0, -1, 1},  // no connection: the command fails at once
      {"0", 0, -1, 1},
      {"99999999999", 0, 100, 0},  // a hostile count is bounded
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    ServiceSession session;
    auto* engine = new RecordingTransfer(row.failures);
    session.user.SetParallelTransfer(engine);
    session.Play(
        {Call("client-ReceiveFiles",
              {{"token", "t"}, {"peer", row.peer}, {"confirm", "dm-Failed"}})});
    EXPECT_EQ(engine->seenThreads, row.threads);
    EXPECT_EQ(CountReceived(*session.server, "dm-Failed"), row.replies);
    EXPECT_EQ(session.finalResult, row.replies ? 1 : 0);
    if (row.threads < 0) {
      ASSERT_EQ(1u, session.user.errors.size());
      EXPECT_THAT(session.user.errors[0],
                  HasSubstr("Data received out of boundaries."));
    }
  }
}

TEST(TransferServiceTest, MissingTokenOrPeerIsReportedAndNothingRuns) {
  for (const char* missing : {"token", "peer"}) {
    SCOPED_TRACE(missing);
    ServiceSession session;
    auto* engine = new RecordingTransfer(0);
    session.user.SetParallelTransfer(engine);
    Vars vars = {{"confirm", "dm-Failed"}};
    vars.emplace_back(std::string(missing) == "token" ? "peer" : "token", "2");
    session.Play({Call("client-ReceiveFiles", vars),
                  Call("client-OutputInfo", {{"data", "went on"}})});
    ASSERT_EQ(session.user.errors.size(), 1u);
    EXPECT_THAT(session.user.errors[0],
                HasSubstr("Required parameter '" + std::string(missing) +
                          "' not set!"));
    EXPECT_EQ(engine->seenThreads, -1);
    EXPECT_EQ(CountReceived(*session.server, "dm-Failed"), 0);
    EXPECT_EQ(session.user.events.back(), "info0:went on");
  }
}

// A user that lets workers make their own indicators.
class ParallelProgressUser : public RecordingUser {
 public:
  int AllowsParallelProgress() override { return 1; }
};

TEST(ThreadedTransferTest, ProgressOnlyWhereTheUserAllowsIt) {
  RecordingUser plain;
  ParallelProgressUser parallel;
  ClientApi parent;
  Error e;
  ThreadedTransfer engine;

  engine.Transfer(&parent, &plain, "transmit", nullptr, nullptr, 0, &e);
  EXPECT_EQ(engine.MakeProgress(1), nullptr);
  EXPECT_EQ(engine.MakeProgressForSize(1, 1 << 20), nullptr);

  engine.Transfer(&parent, &parallel, "transmit", nullptr, nullptr, 0, &e);
  std::unique_ptr<ClientProgress> made(engine.MakeProgress(2));
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(parallel.events.front(), "progress-made:2");
  EXPECT_FALSE(e.Failed());
}

TEST(ThreadedTransferTest, InterruptSuspensionIsRestored) {
  RecordingUser user;
  ClientApi parent;
  Error e;
  ThreadedTransfer engine;
  ASSERT_FALSE(GlobalInterruptHandler.IsSuspended());
  engine.Transfer(&parent, &user, "transmit", nullptr, nullptr, 0, &e);
  EXPECT_FALSE(GlobalInterruptHandler.IsSuspended());

  GlobalInterruptHandler.Suspend();
  engine.Transfer(&parent, &user, "transmit", nullptr, nullptr, 0, &e);
  EXPECT_TRUE(GlobalInterruptHandler.IsSuspended());
  GlobalInterruptHandler.Resume();
}

// Raises SIGINT from the thread that delivers the line "interrupt".
class InterruptingUser : public RecordingUser {
 public:
  void OutputInfo(char level, const char* text) override {
    if (std::string(text) == "interrupt") raise(SIGINT);
    RecordingUser::OutputInfo(level, text);
  }
};

// Leaves a marker file when the clean-up callbacks run.
const char* markerPath;
void LeaveMarker(void*) {
  int fd = open(markerPath, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) close(fd);
}

TEST(ThreadedTransferTest, InterruptDuringTransferSkipsTheCleanUp) {
  Json interrupt = Json::array(
      {CallStep("client-OutputInfo", {{"data", "interrupt"}, {"level", "0"}})});
  struct Row {
    const char* where;
    Json script;
    bool cleanedUp;
  } rows[] = {
      {"worker",
       {{"cmd", ReceiveCommand({{"token", "t"}, {"peer", "1"}})},
        {"transmit", interrupt}},
       false},
      {"first connection", {{"cmd", interrupt}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    std::unique_ptr<TestServer> server = StartServer(row.script);
    ASSERT_TRUE(server);
    std::string marker = InScratch("cleaned-up");
    unlink(marker.c_str());
    markerPath = marker.c_str();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      GlobalInterruptHandler.Install();
      GlobalInterruptHandler.AddCallback(LeaveMarker, nullptr);
      ClientApi api;
      InterruptingUser user;
      UseFixedSettings(api, server->Address());
      Error e;
      api.Init(&e);
      api.Run("cmd", &user);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, row.cleanedUp);
  }
}

}  // namespace
