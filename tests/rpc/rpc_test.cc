// Rpc against the Python test server and between two library peers.
#include "rpc/rpc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/interrupthandler.h"
#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/msgsupp.h"
#include "tests/rpc/testserver.h"
#include "tests/rpc/tracecapture.h"
#include "tests/support/errortesting.h"
#include "tests/threadsanitizer.h"

using namespace q9;

namespace {

std::string Value(Rpc* rpc, const char* name) {
  StrPtr* v = rpc->GetValue(name);
  return v ? std::string(v->Text(), v->Length()) : std::string("<none>");
}

// An Rpc that records what its test handlers saw.
class RecordingRpc : public Rpc {
 public:
  using Rpc::Rpc;
  // OnError sets this on the client and OnServerError merges into it on the server. Tests read it
  // only after the dispatch loop has returned or the server thread has been joined.
  Error reported;                 // what reached errorHandler
  std::vector<std::string> data;  // "data" of each test-Data call
  // Stays -1 unless OnThird runs. Once it runs, it holds the dispatch depth seen inside the nested
  // loop that OnInner started.
  int innerDepth = -1;
  int depthAfterThirdLoop = -1;
  // Holds one entry for each flush1 call the server handled: that call's name-value pairs in wire
  // order, copied by OnFlush1 before the library handles the flush.
  std::vector<std::vector<std::pair<std::string, std::string>>> flushes;
};

// Both ClientPeer and ServerPeer build only RecordingRpc objects, and the handlers of both tables
// receive those Rpcs, so this downcast holds for every handler here.
RecordingRpc* Self(Rpc* rpc) { return static_cast<RecordingRpc*>(rpc); }

// Does what the client's own error handler does: report and end.
void OnError(Rpc* rpc, Error* e) {
  // Copies the error first and then adds Fatal, so the formatted text lists the fatal message
  // before the handler's own ones (newest first). SetReleased makes the running loop return as it
  // would at a release.
  Self(rpc)->reported = *e;
  Self(rpc)->reported.Set(MsgClient::Fatal);
  rpc->SetReleased();
}

void OnData(Rpc* rpc, Error*) { Self(rpc)->data.push_back(Value(rpc, "data")); }

// Starts a nested loop that runs until the next release. In NestedDispatchEndsBothLoopsAtRelease
// that loop handles client-Third, and the test expects the single release to end this loop and the
// outer one as well.
void OnInner(Rpc* rpc, Error*) { rpc->Dispatch(RpcDispatchMode::UntilRelease); }

// Called inside OnInner's loop, so the depth recorded here is 2. The extra Dispatch call must
// leave the depth unchanged, and the test checks this through depthAfterThirdLoop.
void OnThird(Rpc* rpc, Error*) {
  Self(rpc)->innerDepth = rpc->DispatchDepth();
  rpc->Dispatch(RpcDispatchMode::UntilRelease);  // a third level: no-op
  Self(rpc)->depthAfterThirdLoop = rpc->DispatchDepth();
}

// The calls routed here carry no positional argument, so the handler fails with the error
// RequirePositionalArg sets (NoPositional in HandlerFailuresAndTheUntilErrorLoop).
void OnMissingArg(Rpc* rpc, Error* e) { rpc->RequirePositionalArg(0, e); }

void OnAfter(Rpc* rpc, Error*) { Self(rpc)->data.push_back("after"); }

// Records how many positional arguments arrived. VariablesPerMessageAreCapped compares this count
// with the flood size the server script sent.
void OnArgs(Rpc* rpc, Error*) {
  Self(rpc)->data.push_back(std::to_string(rpc->PositionalCount()));
}

// Runs inside OnOuter's nested loop, so its entry lands in data before every entry OnOuter writes.
void OnPlain(Rpc* rpc, Error*) {
  Self(rpc)->data.push_back("inner " + Value(rpc, "confirm"));
}

// Takes a view of its call, dispatches a nested call, then records what
// the view shows and whether it still counts as text of the call handled.
void OnOuter(Rpc* rpc, Error*) {
  // This is a pointer into the call being handled, taken before the nested loop receives anything
  // else.
  StrPtr* confirm = rpc->GetValue("confirm");
  // The nested loop handles client-Plain (confirm "inner-Ok") and the release that follows it,
  // then returns here.
  rpc->Dispatch(RpcDispatchMode::UntilRelease);
  std::vector<std::string>& seen = Self(rpc)->data;
  seen.push_back(std::string(confirm->Text(), confirm->Length()));
  // The copy's bytes live in a StrBuf of this handler, not in the received message.
  StrBuf copy(*confirm);
  // Only the exact view is expected to count as received text. The 3-byte prefix of the same bytes
  // and the copy both give "not received".
  for (const StrPtr& text :
       {*confirm, StrPtr(confirm->Text(), 3), static_cast<const StrPtr&>(copy)})
    seen.push_back(rpc->IsReceivedText(text) ? "received" : "not received");
  // A fresh lookup after the nested loop must still find "outer-Ok", so the nested call did not
  // replace the outer call's variables.
  seen.push_back(Value(rpc, "confirm"));
}

// The pair of nulls ends the table. errorHandler is the entry the library uses for failures, and
// the other names are the callbacks the peers send to the client.
const RpcDispatchEntry kClientTable[] = {
    {"errorHandler", OnError},    {"test-Data", OnData},
    {"client-Inner", OnInner},    {"client-Third", OnThird},
    {"client-Bad", OnMissingArg}, {"client-After", OnAfter},
    {"test-Args", OnArgs},        {"client-Plain", OnPlain},
    {"client-Outer", OnOuter},    {nullptr, nullptr}};

// A client connected to an address, with the test table registered.
struct ClientPeer {
  // The table goes in before the address is set, and the Rpc is built afterwards. Connect runs
  // only if SetAddress succeeded, so connectError holds the first failure in either case.
  explicit ClientPeer(const std::string& address) {
    service.AddDispatchTable(kClientTable);
    service.SetAddress(address.c_str(), &connectError);
    rpc.reset(new RecordingRpc(&service));
    if (!connectError.Failed()) rpc->Connect(&connectError);
  }

  // One command: the call, the dispatch loop, "release2".
  void RunCommand(const char* func) {
    rpc->SendCall(func);
    rpc->Dispatch(RpcDispatchMode::UntilRelease);
    // release2 is sent after every command, so it follows each command in the server logs the
    // tests inspect.
    rpc->SendCall("release2");
  }

  // Declared before rpc, so rpc is destroyed first and never outlives the service it was built on.
  RpcService service;
  std::unique_ptr<RecordingRpc> rpc;
  Error connectError;
};

// Polls the server's log until it holds `count` received messages (the
// server logs asynchronously); gives up after a bounded number of tries.
std::vector<TestServerEntry> ReceivedLog(const TestServer& server,
                                         size_t count) {
  // At most 200 tries of 25 ms, about 5 s. Whatever the log holds by then is returned, even if it
  // is short, and the callers' size assertions report the shortfall.
  std::vector<TestServerEntry> log;
  for (int tries = 0; tries < 200; ++tries) {
    log = server.Log("recv");
    if (log.size() >= count) break;
    usleep(25000);
  }
  return log;
}

}  // namespace

TEST(RpcServerTest, ProtocolMessageGoesOnceFirstInOrder) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed()) << Formatted(client.connectError);
  // Service variables are set before Rpc variables. The expected log order (cmpfile, altSync,
  // client, then port before host) shows that the replaced host is sent after port.
  client.service.SetProtocolVar("cmpfile", "");
  client.service.SetProtocolVar("altSync", "");
  client.service.SetProtocolVar("client", "96");
  client.rpc->SetProtocolVar("host", "h1");
  client.rpc->SetProtocolVar("port", "p0");
  client.rpc->SetProtocolVar("host", "h2");  // replaces

  const char* args[] = {"one", "two"};
  client.rpc->SetArgs(2, args);
  client.rpc->SetValue("user", "bob");
  client.RunCommand("user-info");
  client.RunCommand("user-info");
  EXPECT_FALSE(client.rpc->RecvError()->Failed())
      << Formatted(*client.rpc->RecvError());
  // Counts user-info and release2 for each of the two commands, which makes 4.
  EXPECT_EQ(4, client.rpc->MessagesSent());  // the protocol is not counted
  EXPECT_GT(client.rpc->BytesReceived(), 0);
  client.rpc->ResetCounters();
  EXPECT_EQ(0, client.rpc->MessagesSent() + client.rpc->MessagesReceived() +
                   client.rpc->BytesSent() + client.rpc->BytesReceived());
  client.rpc->Disconnect();

  // Expects five entries: protocol, user-info, release2, user-info, release2. The protocol message
  // is sent once, before the first call.
  std::vector<TestServerEntry> log = ReceivedLog(server, 5);
  ASSERT_EQ(5u, log.size());
  std::vector<std::string> names;
  for (auto& var : log[0].vars) names.push_back(var.first);
  EXPECT_EQ(
      (std::vector<std::string>{"cmpfile", "altSync", "client", "port", "host",
                                "sndbuf", "rcvbuf", "autoTune", "func"}),
      names);
  // Indexes follow the expected name order: 2 is client, 4 is host, 5 is sndbuf and 7 is autoTune.
  EXPECT_EQ("96", log[0].vars[2].second);
  EXPECT_EQ("h2", log[0].vars[4].second);
  EXPECT_GT(std::stoi(log[0].vars[5].second), 0);
  EXPECT_EQ("1", log[0].vars[7].second);
  EXPECT_EQ("protocol", log[0].Func());
  // Positional arguments arrive as unnamed variables ahead of the named ones, and func comes last.
  EXPECT_EQ(
      (std::vector<std::pair<std::string, std::string>>{
          {"", "one"}, {"", "two"}, {"user", "bob"}, {"func", "user-info"}}),
      log[1].vars);
  EXPECT_EQ("release2", log[2].Func());
  EXPECT_EQ("user-info", log[3].Func());
  EXPECT_EQ("release2", log[4].Func());
}

TEST(RpcServerTest, CommandOverAStartedServersStandardStreams) {
  TestServer logOnly;
  // The rsh: address runs the server over the child's standard streams. logOnly is never started;
  // only its log path is used.
  std::string address = std::string("rsh:python3 ") + Q9_SOURCE_DIR +
                        "/tests/server/q9testserver.py --stdio --log " +
                        logOnly.LogPath();
  ClientPeer client(address);
  ASSERT_FALSE(client.connectError.Failed()) << Formatted(client.connectError);
  client.RunCommand("user-info");
  EXPECT_FALSE(client.rpc->RecvError()->Failed())
      << Formatted(*client.rpc->RecvError());
  client.rpc->Disconnect();
  std::vector<std::string> funcs;
  for (auto& entry : ReceivedLog(logOnly, 3)) funcs.push_back(entry.Func());
  EXPECT_EQ((std::vector<std::string>{"protocol", "user-info", "release2"}),
            funcs);
}

// The value set before the call travels in the protocol message itself, so the log holds exactly
// one entry.
TEST(RpcServerTest, ProtocolAsFirstCallSendsNoSeparateMessage) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.rpc->SetValue("server2", "5");
  EXPECT_GT(client.rpc->SendCall("protocol"), 0);
  client.rpc->Disconnect();
  std::vector<TestServerEntry> log = ReceivedLog(server, 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"server2", "5"}, {"func", "protocol"}}),
            log[0].vars);
}

TEST(RpcServerTest, FaultKnobsGiveTheirMessagesAndStopSending) {
  struct Case {
    const char* knob;
    const MessageId* recvMessage;
  } cases[] = {
      {"close-on-accept", &MsgNet::PartnerGone},
      {"bad-check", &MsgNet::NotPartner},
      {"len10", &MsgNet::NotPartner},
      {"lenmax", &MsgNet::NotPartner},
      {"short-payload", &MsgNet::PartialRead},
      {"close-mid-command", &MsgNet::PartnerGone},
      {"silence", &MsgNet::MaxWait},
      {"bad-deflate", &MsgSupp::Inflate},
  };
  // Sets a one-second limit, so the silence case fails with MaxWait after about a second instead
  // of waiting long.
  Configurables::SetList("net.maxwait=1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob);
    TestServer server({"--fault", c.knob});
    ASSERT_TRUE(server.Start());
    ClientPeer client(server.Address());
    ASSERT_FALSE(client.connectError.Failed());
    EXPECT_GT(client.rpc->SendCall("user-info"), 0);
    // SIGALRM's default action ends the process, so a dispatch that never returns ends the test
    // binary after 20 s.
    alarm(20);  // a loop that spins on undecodable input ends the test
    client.rpc->Dispatch(RpcDispatchMode::UntilRelease);
    alarm(0);
    const Error& failure = *client.rpc->RecvError();
    EXPECT_TRUE(failure.HasId(*c.recvMessage)) << Formatted(failure);
    // After a receive failure nothing is left to dispatch and SendCall sends nothing, so user-more
    // must be absent from every server log.
    EXPECT_EQ(0, client.rpc->MoreToDispatch());
    EXPECT_EQ(0, client.rpc->SendCall("user-more"));
    client.rpc->Disconnect();
    for (auto& entry : server.Log("recv")) EXPECT_NE("user-more", entry.Func());
  }
  Configurables::Reset("net.maxwait");
}

TEST(RpcServerTest, UnknownFunctionReachesTheErrorHandler) {
  TestServer server({"--fault", "unknown-func"});
  ASSERT_TRUE(server.Start());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.rpc->SendCall("user-info");
  client.rpc->Dispatch(RpcDispatchMode::UntilRelease);
  // The unknown function goes to errorHandler, not to the receive error, so RecvError stays clear
  // and the text is checked in reported.
  EXPECT_FALSE(client.rpc->RecvError()->Failed());
  std::string text = Formatted(client.rpc->reported);
  EXPECT_NE(std::string::npos,
            text.find("Internal function 'client-NoSuchService' unregistered!"))
      << text;
  EXPECT_LT(text.find("Fatal client error; disconnecting!"),
            text.find("Internal function"))
      << "newest message first";
  // The test expects the released flag to read 0 once the loop has returned, even though OnError
  // set it.
  EXPECT_EQ(0, client.rpc->IsReleased());
}

namespace {

// Writes a server script into the scratch directory; its path.
std::string WriteScript(const char* name, const std::string& json) {
  // Uses the scratch directory when Q9_SCRATCH is set, else the current directory.
  std::string path =
      std::string(getenv("Q9_SCRATCH") ? getenv("Q9_SCRATCH") : ".") + "/" +
      name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server reads it.
  std::ofstream(path) << json;
  return path;
}

}  // namespace

TEST(RpcServerTest, CompressionBothWays) {
  std::string payload(20000, 'c');
  std::string script = WriteScript(
      "compress-script.json",
      "{\"*\": [{\"call\": \"test-Data\", \"vars\": [[\"data\", \"" + payload +
          "\"]]}]}");
  // With the "*" key the script answers each call with test-Data carrying 20000 'c' bytes.
  TestServer server({"--compress", "--script", script});
  ASSERT_TRUE(server.Start());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.RunCommand("user-info");
  client.RunCommand("user-info");  // compressed in both directions now
  client.rpc->Disconnect();
  ASSERT_EQ(2u, client.rpc->data.size());
  EXPECT_EQ(payload, client.rpc->data[0]);
  EXPECT_EQ(payload, client.rpc->data[1]);
  // The expected log shows compress2 between the first user-info and its release2, so the second
  // command runs compressed in both directions.
  std::vector<TestServerEntry> log = ReceivedLog(server, 6);
  std::vector<std::string> funcs;
  for (auto& entry : log) funcs.push_back(entry.Func());
  EXPECT_EQ((std::vector<std::string>{"protocol", "user-info", "compress2",
                                      "release2", "user-info", "release2"}),
            funcs);
}

TEST(RpcServerTest, VariablesPerMessageAreCapped) {
  // A compressed frame of empty positional arguments, one named variable
  // and "func": exactly the cap is read, one more refused.
  const int cap = RpcRecvBuffer::kMaxVariables;
  struct Case {
    int flood;
    bool refused;
  } cases[] = {{cap - 2, false}, {cap - 1, true}};
  // Each message carries flood empty positionals plus x and func, which is flood + 2 variables. So
  // cap - 2 is exactly the cap and is read, while cap - 1 is one over and is refused as NotPartner
  // before test-Args runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flood);
    std::string script = WriteScript(
        "flood-script.json", "{\"*\": [{\"call\": \"test-Args\", \"flood\": " +
                                 std::to_string(c.flood) +
                                 ", \"vars\": [[\"x\", \"1\"]]}]}");
    TestServer server({"--compress", "--script", script});
    ASSERT_TRUE(server.Start());
    ClientPeer client(server.Address());
    ASSERT_FALSE(client.connectError.Failed());
    client.RunCommand("user-info");
    const Error& failure = *client.rpc->RecvError();
    EXPECT_EQ(c.refused, failure.HasId(MsgNet::NotPartner))
        << Formatted(failure);
    std::vector<std::string> seen;
    if (!c.refused) seen.push_back(std::to_string(c.flood));
    EXPECT_EQ(seen, client.rpc->data);
  }
}

// A call whose payload is one byte over the send limit never reaches the
// peer: the peer receives "client-Message" carrying the error instead. The
// limit is lowered for the test; the wire form of a variable is its name,
// a NUL, a 4-byte length, the value and a NUL.
TEST(RpcServerTest, MessageOverTheSendLimitArrivesAsClientMessage) {
  const int kLimit = 4096;
  // Computes the wire size of the call. For example, var("data", "") = 4+1+4+0+1 = 10 and
  // var("func", "user-big") = 4+1+4+8+1 = 18, so fits holds 4096 - 28 = 4068 bytes, and over = 1
  // makes the payload 4097.
  auto payloadOf = [](const std::string& data) {
    auto var = [](const std::string& name, const std::string& value) {
      return static_cast<int>(name.size() + 1 + 4 + value.size() + 1);
    };
    return var("data", data) + var("func", "user-big");
  };
  std::string fits(kLimit - payloadOf(""), 'x');
  ASSERT_EQ(kLimit, payloadOf(fits));
  // (severity 4, generic 38, subsystem 3, subcode 18)
  const std::string code =
      std::to_string((4u << 28) | (38u << 16) | (3u << 10) | 18u);
  for (int over : {0, 1}) {
    SCOPED_TRACE(over);
    TestServer server;
    ASSERT_TRUE(server.Start());
    ClientPeer client(server.Address());
    ASSERT_FALSE(client.connectError.Failed())
        << Formatted(client.connectError);
    // Lowers the limit on the client's transport only. The server keeps reading calls of any size.
    client.rpc->GetTransport()->SetMaxSendPayload(kLimit);
    client.rpc->SetValue("data", (fits + std::string(over, 'y')).c_str());
    // The oversized call still counts as sent, and SendError stays clear: the failure travels to
    // the peer instead.
    EXPECT_GT(client.rpc->SendCall("user-big"), 0);
    EXPECT_FALSE(client.rpc->SendError()->Failed());
    client.rpc->SendCall("release2");
    client.rpc->Disconnect();
    // Expects three entries: protocol, then the call or its client-Message replacement, then
    // release2.
    std::vector<TestServerEntry> log = ReceivedLog(server, 3);
    ASSERT_EQ(3u, log.size());
    const TestServerEntry& call = log[1];
    if (!over) {
      EXPECT_EQ("user-big", call.Func());
      ASSERT_EQ(2u, call.vars.size());
      EXPECT_EQ(fits, call.vars[0].second);
      continue;
    }
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"code0", code},
                  {"fmt0", "Rpc buffer too big to send!"},
                  {"func", "client-Message"}}),
              call.vars);
    EXPECT_EQ("release2", log[2].Func());
  }
}

// --- two library peers ---------------------------------------------------

namespace {

// Atomic because OnCount runs on the server thread. The test resets both counters before the
// server starts and reads them after Join.
std::atomic<int> serverCalls{0};
std::atomic<long> serverBytes{0};

void OnCount(Rpc* rpc, Error*) {
  ++serverCalls;
  serverBytes += rpc->GetValue("data") ? rpc->GetValue("data")->Length() : 0;
}

// Copies every pair of the flush1 call, then hands the call to the library so that flow control
// goes on as usual.
void OnFlush1(Rpc* rpc, Error* e) {
  std::vector<std::pair<std::string, std::string>> vars;
  StrPtr name, value;
  for (int i = 0; rpc->PairAt(i, name, value); ++i)
    vars.emplace_back(std::string(name.Text(), name.Length()),
                      std::string(value.Text(), value.Length()));
  Self(rpc)->flushes.push_back(vars);
  RpcHandleFlush1(rpc, e);
}

// Sent from inside a handler on the server thread. The client's single dispatch loop receives all
// three calls.
void OnNest(Rpc* rpc, Error*) {
  rpc->SendCall("client-Inner");
  rpc->SendCall("client-Third");
  rpc->SendCall("release");
}

// confirm is set again between the two sends, so client-Outer carries "outer-Ok" and client-Plain
// carries "inner-Ok". The client handles client-Plain inside OnOuter's nested loop.
void OnNestReply(Rpc* rpc, Error*) {
  rpc->SetValue("confirm", "outer-Ok");
  rpc->SendCall("client-Outer");
  rpc->SetValue("confirm", "inner-Ok");
  rpc->SendCall("client-Plain");
  rpc->SendCall("release");
}

// Echoes the received data back as test-Data. The release that follows ends the client's dispatch
// loop.
void OnEcho(Rpc* rpc, Error*) {
  rpc->SetValue("data", rpc->GetValue("data"));
  rpc->SendCall("test-Data");
  rpc->SendCall("release");
}

void OnStartCompressing(Rpc* rpc, Error* e) { rpc->BeginCompressing(e); }

// client-Bad fails in the client's handler. client-After then shows whether the client's loop goes
// on past that failure.
void OnBadThenAfter(Rpc* rpc, Error*) {
  rpc->SendCall("client-Bad");
  rpc->SendCall("client-After");
  rpc->SendCall("release");
}

// This is the only server handler that sets MsgNet::Reconnect. HandlerFailuresAndTheUntilErrorLoop
// expects only this failure to gain the "Operation ... failed." message.
void OnFatal(Rpc*, Error* e) { e->Set(MsgNet::Reconnect); }

// A "func" with a NUL inside: its first part names a real handler.
void OnNulName(Rpc* rpc, Error*) {
  // Stores a second "func" variable whose 17 bytes include a NUL after client-After. The client
  // must not treat its first part as the name of that handler.
  rpc->Store(StrPtr("func"), StrPtr("client-After\0tail", 17));
  rpc->SendCall("ignored");  // a lookup finds the first "func"
}

// Records failed handlers without ending the loop.
void OnServerError(Rpc* rpc, Error* e) { Self(rpc)->reported.Merge(*e); }

const RpcDispatchEntry kServerTable[] = {{"test-Count", OnCount},
                                         {"flush1", OnFlush1},
                                         {"test-Nest", OnNest},
                                         {"test-NestReply", OnNestReply},
                                         {"test-Echo", OnEcho},
                                         {"test-Compress", OnStartCompressing},
                                         {"test-BadThenAfter", OnBadThenAfter},
                                         {"test-Failed", OnMissingArg},
                                         {"test-Fatal", OnFatal},
                                         {"test-NulName", OnNulName},
                                         {"errorHandler", OnServerError},
                                         {nullptr, nullptr}};

// A listening library peer that serves one connection on its own thread
// until the client calls "release".
class ServerPeer {
 public:
  // Listens on port 0 and reads back the port the system chose. On any failure the constructor
  // returns before the thread starts, so ok() is false and Join does nothing.
  ServerPeer() {
    service_.AddDispatchTable(kServerTable);
    service_.SetAddress("127.0.0.1:0", &error_);
    service_.Listen(&error_);
    if (error_.Failed()) return;
    port_ = NetSockNamePort(service_.EndPoint()->ListeningDescriptor());
    rpc_.reset(new RecordingRpc(&service_));
    // Connect, Dispatch and Disconnect run on this thread, so the constructor returns while the
    // server side waits for its one client.
    thread_ = std::thread([this] {
      rpc_->Connect(&error_);
      rpc_->Dispatch(RpcDispatchMode::UntilRelease);
      rpc_->Disconnect();
    });
  }
  // Joining here means the thread never outlives the service, Rpc and error it uses.
  ~ServerPeer() { Join(); }

  // Tests call this before reading the server Rpc's records, so every write the thread made is
  // complete first.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  RecordingRpc* rpc() { return rpc_.get(); }
  bool ok() const { return port_ > 0; }

 private:
  RpcService service_;
  std::unique_ptr<RecordingRpc> rpc_;
  Error error_;
  int port_ = -1;
  std::thread thread_;
};

std::string VarOf(const std::vector<std::pair<std::string, std::string>>& vars,
                  const char* name) {
  for (auto& var : vars)
    if (var.first == name) return var.second;
  return "<none>";
}

}  // namespace

TEST(RpcPeerTest, DuplexCallsStayWithinTheHimarkAndDrainToZero) {
  serverCalls = 0;
  serverBytes = 0;
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  Rpc* rpc = client.rpc.get();
  // 300 calls of 3000 bytes each, 900000 bytes in all. After every duplex send the outstanding
  // count must stay within the himark.
  const int calls = 300;
  std::string chunk(3000, 'd');
  for (int i = 0; i < calls; ++i) {
    rpc->SetValue("data", chunk.c_str());
    rpc->SendCallDuplex("test-Count");
    EXPECT_LE(rpc->OutstandingBytes(), rpc->Himark());
  }
  // Waits until every byte has been acknowledged, so the outstanding count reads 0 right after.
  rpc->WaitAllAcked();
  EXPECT_EQ(0, rpc->OutstandingBytes());
  rpc->SendCall("release");
  rpc->FlushOutput();  // small calls wait in the buffer otherwise
  server.Join();
  EXPECT_EQ(calls, serverCalls.load());
  EXPECT_EQ(calls * 3000L, serverBytes.load());
  EXPECT_FALSE(rpc->RecvError()->Failed()) << Formatted(*rpc->RecvError());
}

TEST(RpcPeerTest, WaitAllAckedSendsAHardFlushAndDrains) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  Rpc* rpc = client.rpc.get();
  // Over the lowmark, so a flush follows at once; under the himark, so
  // the duplex loop does not wait for its answer.
  rpc->SetValue("data", std::string(1000, 'x').c_str());
  rpc->SendCallDuplex("test-Count");
  // Is more than the 1000 data bytes because it counts the whole call. The first flush's fseq must
  // equal it.
  int afterFirst = rpc->OutstandingBytes();
  EXPECT_GT(afterFirst, 1000);
  rpc->WaitAllAcked();
  EXPECT_EQ(0, rpc->OutstandingBytes());
  rpc->SendCall("release");
  rpc->FlushOutput();
  server.Join();

  // Expects two flushes: the one after the first call, with the himark and the fseq, and the hard
  // one from WaitAllAcked, with himark 0 and an empty flushHard.
  auto& flushes = server.rpc()->flushes;
  ASSERT_EQ(2u, flushes.size());
  EXPECT_EQ(std::to_string(rpc->Himark()), VarOf(flushes[0], "himark"));
  EXPECT_EQ(std::to_string(afterFirst), VarOf(flushes[0], "fseq"));
  EXPECT_EQ("<none>", VarOf(flushes[0], "flushHard"));
  EXPECT_EQ("0", VarOf(flushes[1], "himark"));
  EXPECT_EQ("", VarOf(flushes[1], "flushHard"));
  EXPECT_EQ("61", VarOf(flushes[1], "fseq"));
}

TEST(RpcPeerTest, NestedDispatchEndsBothLoopsAtRelease) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.rpc->SetValue("mark", "outer");
  client.rpc->SendCall("test-Nest");
  client.rpc->Dispatch(RpcDispatchMode::UntilRelease);
  // Both depths were recorded inside OnInner's nested loop. Once both loops have returned, the
  // depth is back at 0.
  EXPECT_EQ(2, client.rpc->innerDepth);
  EXPECT_EQ(2, client.rpc->depthAfterThirdLoop);
  EXPECT_EQ(0, client.rpc->DispatchDepth());
  EXPECT_EQ(0, client.rpc->IsReleased());
  EXPECT_FALSE(client.rpc->RecvError()->Failed());
  // The server thread ends only at release, so this send and flush must come before Join.
  client.rpc->SendCall("release");
  client.rpc->FlushOutput();
  server.Join();
}

// A nested loop receives into a buffer of its own: the views of the call
// being handled stay as they were, and only they count as its text (a
// reply names its function through such a view without copying it).
TEST(RpcPeerTest, ViewsOfTheCallHandledOutliveANestedDispatch) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.rpc->SendCall("test-NestReply");
  client.rpc->Dispatch(RpcDispatchMode::UntilRelease);
  EXPECT_EQ(
      (std::vector<std::string>{"inner inner-Ok", "outer-Ok", "received",
                                "not received", "not received", "outer-Ok"}),
      client.rpc->data);
  client.rpc->SendCall("release");
  client.rpc->FlushOutput();
  server.Join();
}

TEST(RpcPeerTest, CompressionStartedByEitherPeer) {
  for (int serverStarts = 0; serverStarts < 2; ++serverStarts) {
    SCOPED_TRACE(serverStarts ? "server starts" : "client starts");
    ServerPeer server;
    ASSERT_TRUE(server.ok());
    ClientPeer client(server.Address());
    ASSERT_FALSE(client.connectError.Failed());
    Rpc* rpc = client.rpc.get();
    Error e;
    // Case 1 makes the server begin compressing through test-Compress; case 0 begins on the
    // client.
    if (serverStarts)
      rpc->SendCall("test-Compress");
    else
      rpc->BeginCompressing(&e);
    std::string big;
    // The 200000-byte value repeats "abcdefgh".
    for (int i = 0; i < 200000; ++i) big.push_back("abcdefgh"[i % 8]);
    rpc->SetValue("data", big.c_str());
    rpc->SendCall("test-Echo");
    rpc->Dispatch(RpcDispatchMode::UntilRelease);
    rpc->SendCall("release");
    rpc->FlushOutput();
    server.Join();
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    EXPECT_FALSE(rpc->RecvError()->Failed()) << Formatted(*rpc->RecvError());
    ASSERT_EQ(1u, client.rpc->data.size());
    EXPECT_TRUE(big == client.rpc->data[0]);
  }
}

TEST(RpcPeerTest, HandlerFailuresAndTheUntilErrorLoop) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  RecordingRpc* rpc = client.rpc.get();
  // A 1 ms delay on each send and receive. The trace capture checks that both delays are reported.
  Configurables::SetList("rpc.delay=1");
  {
    TraceCapture capture("rpc=0");
    rpc->SendCall("test-Failed");
    rpc->SendCall("test-Fatal");
    // All three calls are queued before any dispatch. The server records the failures of the first
    // two and then answers the third with client-Bad, client-After and release.
    rpc->SendCall("test-BadThenAfter");
    // Stops at the failed handler without calling errorHandler.
    rpc->Dispatch(RpcDispatchMode::UntilError);
    EXPECT_NE(std::string::npos,
              capture.Text().find("Delaying RPC send by 1ms configured with "
                                  "'rpc.delay'\n"));
    EXPECT_NE(std::string::npos,
              capture.Text().find("Delaying RPC receive by 1ms"));
  }
  Configurables::Reset("rpc.delay");
  // UntilError stopped at client-Bad's failure. errorHandler was not called and client-After was
  // not yet handled.
  EXPECT_TRUE(rpc->LastHandlerError().HasId(MsgNet::NoPositional));
  EXPECT_FALSE(rpc->reported.Failed());
  EXPECT_TRUE(rpc->data.empty());
  // The remaining client-After and release are handled now.
  rpc->Dispatch(RpcDispatchMode::UntilRelease);
  EXPECT_EQ(std::vector<std::string>{"after"}, rpc->data);
  rpc->SendCall("release");
  rpc->FlushOutput();
  server.Join();

  // Only the fatal failure gains "Operation '%operation%' failed.".
  const Error& seen = server.rpc()->reported;
  EXPECT_TRUE(seen.HasId(MsgNet::NoPositional));
  EXPECT_TRUE(seen.HasId(MsgNet::Reconnect));
  ASSERT_TRUE(seen.HasId(MsgNet::OperationFailed));
  std::string text = Formatted(seen);
  EXPECT_NE(std::string::npos, text.find("Operation 'test-Fatal' failed."));
  EXPECT_EQ(std::string::npos, text.find("Operation 'test-Failed' failed."));
}

TEST(RpcPeerTest, FunctionNameWithNulMatchesNoHandler) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  client.rpc->SendCall("test-NulName");
  client.rpc->Dispatch(RpcDispatchMode::UntilRelease);
  // The NUL-bearing name reaches errorHandler as unregistered, and client-After's handler never
  // runs.
  EXPECT_TRUE(client.rpc->data.empty());
  EXPECT_TRUE(client.rpc->reported.HasId(MsgNet::FunctionUnregistered))
      << Formatted(client.rpc->reported);
  client.rpc->SendCall("release");
  client.rpc->FlushOutput();
  server.Join();
}

TEST(RpcPeerTest, HimarksFollowTheBuffersUnlessSetExplicitly) {
  ServerPeer server;
  ASSERT_TRUE(server.ok());
  ClientPeer client(server.Address());
  ASSERT_FALSE(client.connectError.Failed());
  Rpc* rpc = client.rpc.get();
  // With a peer buffer of 1000000, the peer himark is 1000000 minus the lowmark. The Rpc's own
  // himark is its receive buffer minus the lowmark, but never below 2000.
  rpc->ComputeHimarks(1000, 1000000);
  EXPECT_EQ(1000000 - rpc->Lowmark(), rpc->PeerHimark());
  EXPECT_EQ(std::max(rpc->RecvBufferSize() - rpc->Lowmark(), 2000),
            rpc->Himark());
  rpc->ComputeHimarks(1000, 100);  // a tiny peer: raised to rpc.himark
  // A peer buffer of 100 would give a negative value, and 2000 is expected instead.
  EXPECT_EQ(2000, rpc->PeerHimark());
  Configurables::SetList("rpc.himark=3000");
  rpc->ComputeHimarks(1000, 1000000);
  Configurables::Reset("rpc.himark");
  // With rpc.himark set, the test expects 2000 rather than the value derived from the buffer.
  EXPECT_EQ(2000, rpc->PeerHimark());
  rpc->SendCall("release");
  rpc->FlushOutput();
  server.Join();
}

TEST(RpcTest, SendToSelfMakesTheMessageTheReceivedOne) {
  RpcService service;
  Rpc rpc(&service);
  const char* args[] = {"first"};
  rpc.SetArgs(1, args);
  rpc.SetValue("name", "value");
  rpc.BeginVar(StrPtr("open"))->Append("streamed");
  Error e;
  // The message built above is delivered back as the received one, with its positional, named and
  // streamed variables.
  rpc.SendToSelf(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("value", Value(&rpc, "name"));
  EXPECT_EQ("streamed", Value(&rpc, "open"));
  ASSERT_EQ(1, rpc.PositionalCount());
  EXPECT_EQ("first", std::string(rpc.PositionalArg(0)->Text()));
  // Index 1 is past the single positional argument, so the call returns null and sets
  // NoPositional.
  EXPECT_EQ(nullptr, rpc.RequirePositionalArg(1, &e));
  EXPECT_TRUE(e.HasId(MsgNet::NoPositional));
}

TEST(RpcTest, WithoutConnectionNothingIsSent) {
  RpcService service;
  Rpc rpc(&service);
  Error e;
  // The failed Connect sets Unopened on the error passed in and on both the send and receive
  // errors. Every later call below then sends, reports or dispatches nothing.
  rpc.Connect(&e);  // no address: the service was never opened
  EXPECT_TRUE(e.HasId(MsgNet::Unopened));
  EXPECT_TRUE(rpc.SendError()->HasId(MsgNet::Unopened));
  EXPECT_TRUE(rpc.RecvError()->HasId(MsgNet::Unopened));
  EXPECT_EQ(0, rpc.SendCall("user-info"));
  EXPECT_EQ(-1, rpc.LocalPort());
  EXPECT_EQ(nullptr, rpc.PeerAddress(0));
  rpc.Dispatch(RpcDispatchMode::UntilRelease);  // returns at once
  EXPECT_EQ(0, rpc.DispatchDepth());
}

// The interrupt callback runs in a child process, since it marks the
// process interrupted for good.
TEST(RpcInterruptTest, CallbackShutsTheSocketAndIsRegisteredOnce) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignored so that a write to the shut socket fails instead of ending the child.
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    {
      // Reconnecting must not register a second callback: that one would
      // outlive the Rpc and run on freed memory below.
      ClientPeer first(server.Address());
      first.rpc->Disconnect();
      first.rpc->Connect(&first.connectError);
      first.rpc->Disconnect();
      first.rpc->Connect(&first.connectError);
      status |= first.connectError.Failed();
    }
    ClientPeer client(server.Address());
    client.rpc->SendCall("user-pending");
    // Bit 1 is set if the send failed before the interrupt, and bit 2 if the flush after it did
    // not fail. The parent expects all bits clear.
    status |= client.rpc->SendError()->Failed() << 1;
    GlobalInterruptHandler.OnInterrupt();
    // The socket no longer sends: the pending call cannot go out.
    client.rpc->FlushOutput();
    status |= !client.rpc->SendError()->Failed() << 2;
    // Ends the child at once without running destructors or gtest's exit handling.
    _exit(status);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The real SIGINT path while another thread holds the standard output's
// lock, with the network traces on: a callback that flushed through the
// buffers would trace, and wait for that lock for ever.
TEST(RpcInterruptTest, CallbackDoesNoWorkThatCouldBlock) {
  // The signal would not be handled here on this thread under the thread sanitizer, so the test
  // cannot run.
  if (kUnderThreadSanitizer) GTEST_SKIP() << kSignalsDeferredReason;
  TestServer server;
  ASSERT_TRUE(server.Start());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ClientPeer client(server.Address());
    client.rpc->SetValue("data", std::string(4000, 'x').c_str());
    client.rpc->SendCall("user-pending");
    // Turns network traces on for this thread, so a callback that flushed would try to trace while
    // stdout's lock is held.
    DebugSwitches::SetThreadLevels("net=1");
    std::atomic<bool> held{false};
    // Holds stdout's lock for the rest of the child's life.
    std::thread holder([&held] {
      flockfile(stdout);
      held = true;
      for (;;) pause();
    });
    while (!held) usleep(100);
    raise(SIGINT);  // handled on this thread
    _exit(3);
  }
  // Gives the child 5 s and polls every millisecond. A child still running at the deadline is
  // killed and the test fails.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the interrupt callback blocked";
    }
    usleep(1000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // Status 255 rather than 3 shows the child ended while handling SIGINT, not after raise
  // returned.
  EXPECT_EQ(255, WEXITSTATUS(status));
}
