// Load benchmark of the trawlbot binary against a canned-reply server on
// loopback, next to a raw client that replays the same request bytes.
//
// The server (in this process, plain sockets, one thread per connection)
// serves one local depot holding one file: every browse is "fstat -Dc" of
// the depot, then "filelog" of the file.  Each reply is prepared once and
// written in one piece.
//
//   TrawlBot/single      trawlbot -c 1: one connection for the whole run
//   Raw/single           the browse requests trawlbot sent, replayed on one
//                        connection, each reply read up to "release"
//   TrawlBot/perBrowse   trawlbot -c b: a new connection per browse
//   Raw/perBrowse        connect, the same protocol and command bytes,
//                        "release2", close; once per browse
//
// Counters: commands per second (every command the server answered) and
// CPU time per command of the client side (the trawlbot child's user and
// system time, and the same for the raw client, which runs in a child
// process too).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// ---- wire form -------------------------------------------------------------

std::string EncodeCall(const char* func, Vars vars) {
  vars.emplace_back("func", func);
  std::string payload;
  for (auto& [name, value] : vars) {
    payload += name;
    payload.push_back('\0');
    uint32_t n = static_cast<uint32_t>(value.size());
    for (int i = 0; i < 4; ++i)
      payload.push_back(static_cast<char>(n >> (8 * i)));
    payload += value;
    payload.push_back('\0');
  }
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string frame(5, '\0');
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(n >> (8 * i));
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  return frame + payload;
}

// The variables of one payload; stops at the first malformed one.
Vars DecodePayload(const std::string& payload) {
  Vars vars;
  size_t pos = 0;
  while (pos < payload.size()) {
    size_t nul = payload.find('\0', pos);
    if (nul == std::string::npos || nul + 5 > payload.size()) break;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(
               static_cast<unsigned char>(payload[nul + 1 + i]))
           << (8 * i);
    size_t start = nul + 5;
    if (n > payload.size() - start || start + n >= payload.size()) break;
    vars.emplace_back(payload.substr(pos, nul - pos), payload.substr(start, n));
    pos = start + n + 1;
  }
  return vars;
}

std::string ValueOf(const Vars& vars, const char* name) {
  for (auto& var : vars)
    if (var.first == name) return var.second;
  return std::string();
}

std::string FirstArg(const Vars& vars) { return ValueOf(vars, ""); }

bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// One frame: the whole frame in `frame`, its payload's variables in vars.
bool ReadFrame(int fd, std::string* frame, Vars* vars) {
  char header[5];
  if (!ReadFull(fd, header, 5)) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(header[1 + i]))
         << (8 * i);
  if (n > (1u << 24)) return false;
  std::string payload(n, '\0');
  if (!ReadFull(fd, &payload[0], n)) return false;
  *frame = std::string(header, 5) + payload;
  *vars = DecodePayload(payload);
  return true;
}

void SetTimeouts(int fd) {
  timeval limit = {10, 0};  // a stuck peer ends the run instead of hanging
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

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

  // Frames received, by connection, while capturing.
  void Capture(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = on;
    if (on) captured_.clear();
  }
  std::vector<std::vector<std::string>> Captured() {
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

  void Record(int slot, const std::string& frame) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    captured_[slot].push_back(frame);
  }

  void Serve(int fd, int slot) {
    std::string frame;
    Vars vars;
    while (ReadFrame(fd, &frame, &vars)) {
      Record(slot, frame);
      std::string func = ValueOf(vars, "func");
      if (func.rfind("user-", 0) != 0) continue;
      ++commands_;
      if (!Answer(fd, func.substr(5), vars)) break;
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0) idle_.notify_all();
  }

  bool Answer(int fd, const std::string& command, const Vars& vars) {
    if (command == "fstat") return WriteFull(fd, fstat_);
    if (command == "filelog") return WriteFull(fd, filelog_);
    if (command == "depots") return WriteFull(fd, depots_);
    if (command == "client" && FirstArg(vars) == "-o") {
      std::string client = ValueOf(vars, "client");
      return WriteFull(
          fd, EncodeCall("protocol", {{"server2", "33"}}) +
                  EncodeCall("client-FstatInfo",
                             {{"specdef", kSpecDef},
                              {"Client", client},
                              {"Owner", ValueOf(vars, "user")},
                              {"Root", "/nowhere"},
                              {"View0", "//d/... //" + client + "/..."}}) +
                  release_);
    }
    if (command == "client" && FirstArg(vars) == "-i") {
      if (!WriteFull(fd, inputData_)) return false;
      std::string frame;
      Vars reply;
      for (int i = 0; i < 16; ++i) {
        if (!ReadFrame(fd, &frame, &reply)) return false;
        if (ValueOf(reply, "func") == "dm-SpecSave") break;
      }
    }
    return WriteFull(fd, release_);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;  // connections being served; guarded by mutex_
  bool capturing_ = false;
  std::vector<std::vector<std::string>> captured_;
  std::atomic<int64_t> commands_{0};
  std::string release_, depots_, fstat_, filelog_, inputData_;
};

// ---- the tool and the raw client --------------------------------------------

std::string TrawlBotPath() {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? static_cast<size_t>(n) : 0);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/trawlbot";
}

// A scratch directory for the tool's settings files, removed at exit.
// Plain character arrays: they outlive every exit handler.
char scratchDir[] = "/tmp/trawlbot-bench-XXXXXX";

void RemoveScratchDir() {
  for (const char* name : {"/.q9enviro", "/.q9tickets", "/.q9trust"})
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

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits for a child; its CPU seconds, or -1 when it failed.
double WaitChild(pid_t pid) {
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return CpuSeconds(usage);
}

// Runs trawlbot; returns its CPU seconds (user + system), or -1.
double RunTrawlBot(const std::string& address, const char* connType,
                   int browses) {
  pid_t pid = fork();
  if (pid == 0) {
    const std::string dir = ScratchDir();
    setenv("HOME", dir.c_str(), 1);
    setenv("Q9ENVIRO", (dir + "/.q9enviro").c_str(), 1);
    setenv("Q9TICKETS", (dir + "/.q9tickets").c_str(), 1);
    setenv("Q9TRUST", (dir + "/.q9trust").c_str(), 1);
    setenv("TMP", dir.c_str(), 1);
    unsetenv("Q9CONFIG");
    std::string path = TrawlBotPath(), n = std::to_string(browses);
    execl(path.c_str(), "trawlbot", "-p", address.c_str(), "-c", connType, "-n",
          n.c_str(), "-s", "1", "-u", "bench", static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitChild(pid);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  SetTimeouts(fd);
  return fd;
}

std::string FuncOf(const std::string& frame) {
  return ValueOf(DecodePayload(frame.substr(5)), "func");
}

// Sends the frames; after each command reads the reply up to "release".
bool Replay(int fd, const std::vector<std::string>& frames) {
  std::string pending;
  for (const std::string& frame : frames) {
    pending += frame;
    if (FuncOf(frame).rfind("user-", 0) != 0) continue;
    if (!WriteFull(fd, pending)) return false;
    pending.clear();
    std::string reply;
    Vars vars;
    do {
      if (!ReadFrame(fd, &reply, &vars)) return false;
    } while (ValueOf(vars, "func") != "release");
  }
  return pending.empty() || WriteFull(fd, pending);
}

// The browse frames of a captured single-connection run: from the first
// walk command to the last.
std::vector<std::string> BrowseFrames(const std::vector<std::string>& conn) {
  std::vector<std::string> frames;
  for (const std::string& frame : conn) {
    std::string func = FuncOf(frame);
    if (func == "user-fstat" || func == "user-filelog") frames.push_back(frame);
  }
  return frames;
}

// ---- benchmarks -------------------------------------------------------------

constexpr int kBrowses = 1000;

struct Fixture {
  CannedServer server;
  std::vector<std::string> singleFrames;     // the walk on one connection
  std::vector<std::string> perBrowseFrames;  // one browse's connection
  bool ready = false;

  Fixture() {
    ScratchDir();  // made (and removed at exit) here, not in a child
    if (!server.Start()) return;
    server.Capture(true);
    if (RunTrawlBot(server.Address(), "1", kBrowses) < 0) return;
    auto single = server.Captured();
    server.Capture(true);
    if (RunTrawlBot(server.Address(), "b", 2) < 0) return;
    auto perBrowse = server.Captured();
    server.Capture(false);
    if (single.empty() || perBrowse.size() < 3) return;
    singleFrames = BrowseFrames(single[0]);
    perBrowseFrames = perBrowse[1];  // protocol, fstat, filelog, release2
    ready = !singleFrames.empty();
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Report(benchmark::State& state, int64_t commands, double cpuSeconds) {
  state.counters["commands_per_s"] = benchmark::Counter(
      static_cast<double>(commands), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_cmd"] =
      commands ? cpuSeconds * 1e6 / static_cast<double>(commands) : 0;
}

void TrawlBotRun(benchmark::State& state, const char* connType) {
  Fixture& f = Shared();
  if (!f.ready) return state.SkipWithError("canned server or trawlbot failed");
  f.server.ResetCommands();
  double cpu = 0;
  for (auto _ : state) {
    double used = RunTrawlBot(f.server.Address(), connType, kBrowses);
    if (used < 0) return state.SkipWithError("trawlbot failed");
    cpu += used;
  }
  Report(state, f.server.Commands(), cpu);
}

void BM_TrawlBotSingle(benchmark::State& state) { TrawlBotRun(state, "1"); }
void BM_TrawlBotPerBrowse(benchmark::State& state) { TrawlBotRun(state, "b"); }

// The raw client runs in a child process, as trawlbot does, so that both
// talk to the server across the same process boundary.  connections
// connections each replay frames.
double RunRawClient(int port, const std::vector<std::string>& frames,
                    int connections) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < connections; ++i) {
      int fd = Connect(port);
      bool ok = fd >= 0 && Replay(fd, frames);
      if (fd >= 0) close(fd);
      if (!ok) _exit(1);
    }
    _exit(0);
  }
  return WaitChild(pid);
}

void RawRun(benchmark::State& state, bool perBrowse) {
  Fixture& f = Shared();
  if (!f.ready) return state.SkipWithError("canned server or trawlbot failed");
  f.server.ResetCommands();
  double cpu = 0;
  for (auto _ : state) {
    double used =
        perBrowse ? RunRawClient(f.server.Port(), f.perBrowseFrames, kBrowses)
                  : RunRawClient(f.server.Port(), f.singleFrames, 1);
    if (used < 0) return state.SkipWithError("replay failed");
    cpu += used;
  }
  Report(state, f.server.Commands(), cpu);
}

void BM_RawSingle(benchmark::State& state) { RawRun(state, false); }
void BM_RawPerBrowse(benchmark::State& state) { RawRun(state, true); }

BENCHMARK(BM_TrawlBotSingle)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_RawSingle)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_TrawlBotPerBrowse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_RawPerBrowse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
