// Load benchmark: the trawlbot program against the least client that holds
// the same conversation, like for like, on a canned-reply server on
// loopback.
//
// The server (in this process, plain sockets, one thread per connection)
// serves one local depot holding one file, at a protocol level that makes
// every browse "fstat -Dc" of the depot, then "filelog" of the file. Each
// reply is prepared once and written in one piece.
//
// Both clients are whole programs, started with fork and exec and waited
// for with wait4: trawlbot (its options -s 1 -u bench, -c 1 for one
// connection, -c b for a new connection per browse), and rawclient
// (bench/rawclient.cc), which replays the conversation the server captured
// from trawlbot's own run with the same options: every connection, every
// command (set-up, depots, the browses, clean-up) and the closing
// "release2", each call built from its variables and each reply read and
// decoded up to the frame that ends it. The server counts the commands of
// every run and the two sides must agree.
//
// Each side also runs with 0 browses (start-up, library loading, set-up
// and clean-up, and for rawclient reading its script), and that run is
// taken off, so the figures are what the browses alone cost:
//
//   per command     (single(n) - single(0)) / (its commands - those of 0)
//   per connection  (perBrowse(m) - perBrowse(0) - per command x its
//                   commands less those of 0) / m
//
// with n = kSingleBrowses on one connection and m = kConnections browses
// on a connection each. Both of the client's processor time (user +
// system, from wait4; steadier on a loaded machine) and wall-clock time.
// The eight runs of a repeat are interleaved; the figures are the median
// of the repeats' (each from its own eight runs) and those from each
// configuration's fastest run.
//
// Most of what a connection costs trawlbot beyond the raw client are steps
// the library's rules prescribe, which the raw client (socket, connect, one
// receive time-out, close) leaves out:
//  - the server address is resolved with the address-configuration flag,
//    which asks the kernel (a netlink socket) for the configured address
//    families, instead of being taken as a ready socket address;
//  - the socket gets close-on-exec, and every connect sets SIGPIPE to
//    ignored, so that a write to a closed peer fails instead of killing;
//  - TCP keep-alives are switched on unless a tunable disables them;
//  - the socket is made non-blocking and each reply is awaited with select
//    before it is read, so that a wait can be bounded and interrupted;
//  - the send and receive buffer sizes (and the send low-water mark) are
//    read back, to be announced as "sndbuf" and "rcvbuf" in the "protocol"
//    message that precedes the first call;
//  - the connection ends gracefully: the sending direction is shut down
//    before the socket is closed.
// Both sides send the "protocol" message and "release2", since the raw
// client replays them. Pinning steadies the figures, and TRAWLBOT names
// another build of the tool to measure in the same way:
// taskset -c 2,3 bench/trawlbot_bench

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/clientscratch.h"
#include "bench/wireform.h"

namespace {

using wire::EncodeCall;
using wire::ReadFrame;
using wire::SetTimeouts;
using wire::ValueOf;
using wire::Vars;
using wire::WriteFull;

std::string FirstArg(const Vars& vars) { return ValueOf(vars, ""); }

// ---- canned-reply server ---------------------------------------------------

const char kSpecDef[] =
    "Client;code:301;rq;ro;fmt:L;len:32;;Owner;code:304;fmt:R;len:32;;"
    "Root;code:307;rq;type:line;len:64;;"
    "View;code:311;type:wlist;words:2;len:64;;";

class CannedServer {
 public:
  CannedServer() {
    release_ = EncodeCall("release", {});
    depots_ = EncodeCall("client-FstatInfo",
                         {{"name", "d"}, {"type", "local"}, {"map", "d/..."}}) +
              release_;
    fstat_ = EncodeCall("client-FstatInfo", {{"depotFile", "//d/f"},
                                             {"headAction", "add"},
                                             {"headType", "text"},
                                             {"headRev", "1"}}) +
             release_;
    filelog_ = EncodeCall("client-FstatInfo", {{"depotFile", "//d/f"},
                                               {"rev0", "1"},
                                               {"change0", "1"},
                                               {"action0", "add"}}) +
               release_;
    inputData_ = EncodeCall("client-InputData", {{"confirm", "dm-SpecSave"}});
  }
  ~CannedServer() { Stop(); }

  bool Start() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 64) != 0)
      return false;
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    if (listener_ < 0) return;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    listener_ = -1;
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int64_t Commands() const { return commands_.load(); }
  void ResetCommands() { commands_ = 0; }

  // The client side of the connections made while capturing.
  void Capture(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = on;
    if (on) captured_.clear();
  }
  wire::Script Captured() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SetTimeouts(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      int slot = -1;
      if (capturing_) {
        slot = static_cast<int>(captured_.size());
        captured_.emplace_back();
      }
      // Detached, so that thousands of finished connections leave no
      // stacks behind to slow down every fork of this process.
      ++active_;
      std::thread([this, fd, slot] { Serve(fd, slot); }).detach();
    }
  }

  // A frame the client sent.
  void Record(int slot, const std::string& frame) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    wire::Connection& connection = captured_[slot];
    if (connection.empty() || !connection.back().await.empty())
      connection.emplace_back();
    connection.back().frames.push_back(frame);
  }

  // Writes an answer that ends with a frame of `last` func, which the
  // client waited for before it sent again.
  bool Reply(int fd, int slot, const std::string& bytes, const char* last) {
    if (slot >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!captured_[slot].empty()) captured_[slot].back().await = last;
    }
    return WriteFull(fd, bytes);
  }

  void Serve(int fd, int slot) {
    std::string frame;
    Vars vars;
    while (ReadFrame(fd, &frame, &vars)) {
      Record(slot, frame);
      std::string func = ValueOf(vars, "func");
      if (func.rfind("user-", 0) != 0) continue;
      ++commands_;
      if (!Answer(fd, slot, func.substr(5), vars)) break;
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0) idle_.notify_all();
  }

  bool Answer(int fd, int slot, const std::string& command, const Vars& vars) {
    if (command == "fstat") return Reply(fd, slot, fstat_, "release");
    if (command == "filelog") return Reply(fd, slot, filelog_, "release");
    if (command == "depots") return Reply(fd, slot, depots_, "release");
    if (command == "client" && FirstArg(vars) == "-o") {
      std::string client = ValueOf(vars, "client");
      return Reply(fd, slot,
                   EncodeCall("protocol", {{"server2", "33"}}) +
                       EncodeCall("client-FstatInfo",
                                  {{"specdef", kSpecDef},
                                   {"Client", client},
                                   {"Owner", ValueOf(vars, "user")},
                                   {"Root", "/nowhere"},
                                   {"View0", "//d/... //" + client + "/..."}}) +
                       release_,
                   "release");
    }
    if (command == "client" && FirstArg(vars) == "-i") {
      if (!Reply(fd, slot, inputData_, "client-InputData")) return false;
      std::string frame;
      Vars reply;
      for (int i = 0; i < 16; ++i) {
        if (!ReadFrame(fd, &frame, &reply)) return false;
        Record(slot, frame);
        if (ValueOf(reply, "func") == "dm-SpecSave") break;
      }
    }
    return Reply(fd, slot, release_, "release");
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;  // connections being served; guarded by mutex_
  bool capturing_ = false;
  wire::Script captured_;
  std::atomic<int64_t> commands_{0};
  std::string release_, depots_, fstat_, filelog_, inputData_;
};

// ---- the two programs -------------------------------------------------------

// A scratch directory for the tool's settings files and the scripts,
// removed at exit. Plain character arrays: they outlive every exit handler.
char scratchDir[] = "/tmp/trawlbot-bench-XXXXXX";

const char* const kScratchFiles[] = {"/.q9enviro",        "/.q9tickets",
                                     "/.q9trust",         "/single.script",
                                     "/single0.script",   "/perBrowse.script",
                                     "/perBrowse0.script"};

void RemoveScratchDir() {
  for (const char* name : kScratchFiles)
    unlink((std::string(scratchDir) + name).c_str());
  rmdir(scratchDir);
}

const char* ScratchDir() {
  static bool made = [] {
    if (!mkdtemp(scratchDir)) std::abort();
    std::atexit(RemoveScratchDir);
    return true;
  }();
  (void)made;
  return scratchDir;
}

// What one run of a program cost its process.
struct Cost {
  double cpu = -1;  // user + system seconds; -1 when the run failed
  double wall = 0;  // seconds from fork to the end of wait4
};

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Forks, lets `prepare` set the child up, execs argv and waits.
template <typename Prepare>
Cost RunProgram(const std::vector<std::string>& argv, Prepare prepare) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    prepare();
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  Cost cost;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return cost;
  cost.wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  cost.cpu = CpuSeconds(usage);
  return cost;
}

Cost RunTrawlBot(const std::string& address, const char* connType,
                 int browses) {
  const char* tool = std::getenv("TRAWLBOT");  // another build to measure
  return RunProgram(
      {tool && *tool ? tool : Q9_TRAWLBOT, "-p", address, "-c", connType, "-n",
       std::to_string(browses), "-s", "1", "-u", "bench"},
      [] {
        PointClientSettingsAt(ScratchDir());
        // Settled, so that no run asks the server for it first.
        setenv("Q9CHARSET", "none", 1);
      });
}

Cost RunRawClient(int port, const std::string& script) {
  return RunProgram({Q9_RAWCLIENT, std::to_string(port), script}, [] {});
}

// ---- the comparison ---------------------------------------------------------

// Browses of the single-connection runs (two commands each), and of the
// runs with a connection per browse.
constexpr int kSingleBrowses = 10000;
constexpr int kConnections = 1000;
constexpr int kRepeats = 7;

// One trawlbot configuration: its options, its captured conversation, the
// commands it sends and what its runs cost each side.
struct Config {
  Config(const char* type, int n, const char* scriptName)
      : connType(type), browses(n), script(scriptName) {}

  const char* connType;
  int browses;
  std::string script;
  int64_t commands = 0;
  std::vector<Cost> costs[2];  // [0] trawlbot, [1] rawclient; one a repeat
};

enum { kSingle, kSingle0, kPerBrowse, kPerBrowse0 };

struct Fixture {
  CannedServer server;
  Config configs[4] = {{"1", kSingleBrowses, "/single.script"},
                       {"1", 0, "/single0.script"},
                       {"b", kConnections, "/perBrowse.script"},
                       {"b", 0, "/perBrowse0.script"}};
  bool ready = false;

  Fixture() {
    if (!server.Start()) return;
    for (Config& c : configs) {
      c.script = ScratchDir() + c.script;
      server.Capture(true);
      server.ResetCommands();
      if (RunTrawlBot(server.Address(), c.connType, c.browses).cpu < 0) return;
      server.Capture(false);
      c.commands = server.Commands();
      if (!wire::WriteScript(c.script.c_str(), server.Captured())) return;
    }
    ready = true;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Runs one side of a configuration once; false when it failed or sent
// other commands than the capture.
bool RunOnce(Fixture& f, Config& c, int side) {
  f.server.ResetCommands();
  Cost cost = side == 0 ? RunTrawlBot(f.server.Address(), c.connType, c.browses)
                        : RunRawClient(f.server.Port(), c.script);
  if (cost.cpu < 0 || f.server.Commands() != c.commands) {
    std::fprintf(stderr, "%s -c %s -n %d: %lld commands of %lld\n",
                 side ? "rawclient" : "trawlbot", c.connType, c.browses,
                 static_cast<long long>(f.server.Commands()),
                 static_cast<long long>(c.commands));
    return false;
  }
  c.costs[side].push_back(cost);
  return true;
}

// Microseconds per command and per connection of one side, from one cost
// of each configuration, with the 0-browse runs taken off.
struct Figures {
  double perCommand = 0, perConnection = 0;
};

Figures Derive(const Config* c, const double (&cost)[4]) {
  Figures figures;
  figures.perCommand =
      (cost[kSingle] - cost[kSingle0]) * 1e6 /
      static_cast<double>(c[kSingle].commands - c[kSingle0].commands);
  double commands =
      static_cast<double>(c[kPerBrowse].commands - c[kPerBrowse0].commands);
  figures.perConnection = ((cost[kPerBrowse] - cost[kPerBrowse0]) * 1e6 -
                           figures.perCommand * commands) /
                          c[kPerBrowse].browses;
  return figures;
}

double CostOf(const Cost& cost, bool wall) {
  return wall ? cost.wall : cost.cpu;
}

// The figures of each repeat, its four runs taken together.
std::vector<Figures> EachRepeat(const Config* c, int side, bool wall) {
  std::vector<Figures> all;
  for (size_t i = 0; i < c[0].costs[side].size(); ++i) {
    double cost[4];
    for (int k = 0; k < 4; ++k) cost[k] = CostOf(c[k].costs[side][i], wall);
    all.push_back(Derive(c, cost));
  }
  return all;
}

// The figures from each configuration's fastest run.
Figures FromFastest(const Config* c, int side, bool wall) {
  double cost[4];
  for (int k = 0; k < 4; ++k) {
    cost[k] = CostOf(c[k].costs[side][0], wall);
    for (const Cost& run : c[k].costs[side])
      cost[k] = std::min(cost[k], CostOf(run, wall));
  }
  return Derive(c, cost);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures MedianOf(const std::vector<Figures>& all) {
  std::vector<double> command, connection;
  for (const Figures& f : all) {
    command.push_back(f.perCommand);
    connection.push_back(f.perConnection);
  }
  Figures median;
  median.perCommand = Median(command);
  median.perConnection = Median(connection);
  return median;
}

void PrintLine(const char* what, const Figures& tool, const Figures& raw) {
  std::printf(
      "  %-22s per command %6.1f / %6.1f us = %5.2f   per connection "
      "%6.1f / %6.1f us = %5.2f\n",
      what, tool.perCommand, raw.perCommand, tool.perCommand / raw.perCommand,
      tool.perConnection, raw.perConnection,
      tool.perConnection / raw.perConnection);
}

void PrintFigures(const Config* c) {
  std::printf(
      "\ntrawlbot / rawclient (the same %lld and %lld commands, less the %lld "
      "of a 0-browse run; %d more connections):\n",
      static_cast<long long>(c[kSingle].commands),
      static_cast<long long>(c[kPerBrowse].commands),
      static_cast<long long>(c[kSingle0].commands), kConnections);
  for (bool wall : {false, true}) {
    std::string name = wall ? "wall, " : "cpu, ";
    PrintLine((name + "median repeat").c_str(),
              MedianOf(EachRepeat(c, 0, wall)),
              MedianOf(EachRepeat(c, 1, wall)));
    PrintLine((name + "fastest runs").c_str(), FromFastest(c, 0, wall),
              FromFastest(c, 1, wall));
  }
}

void BM_TrawlBotAgainstRawClient(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ready) return state.SkipWithError("canned server or trawlbot failed");
  for (auto _ : state) {
    for (Config& c : f.configs) {
      for (int side = 0; side < 2; ++side) {
        if (!RunOnce(f, c, side))
          return state.SkipWithError(side ? "rawclient failed"
                                          : "trawlbot failed");
      }
    }
  }
  const Config* c = f.configs;
  Figures tool = MedianOf(EachRepeat(c, 0, false));
  Figures raw = MedianOf(EachRepeat(c, 1, false));
  state.counters["cpu_us_per_cmd"] = tool.perCommand;
  state.counters["raw_cpu_us_per_cmd"] = raw.perCommand;
  state.counters["cpu_us_per_conn"] = tool.perConnection;
  state.counters["raw_cpu_us_per_conn"] = raw.perConnection;
  PrintFigures(c);
}
BENCHMARK(BM_TrawlBotAgainstRawClient)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRepeats);

}  // namespace
