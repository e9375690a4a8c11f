// Receiving files as a user sees it: the project's test server sends N
// new or replaced files of 1 KiB (open, write, close with commit) and the
// client (q9recv, a whole process) writes them, against a plain writer
// (q9plainwrite) writing the same files as a process of its own, by paths
// relative to the workspace as a checkout tool would. Both are timed by
// their CPU (user + system, from wait4), alternating in each iteration;
// pin the benchmark to two cores (taskset -c 2,3) for steadier figures.
//
// Counters: CPU µs a file of each (total, user, system), and the ratio
// client / writer of the totals (min, median and max over the
// iterations). Shapes: every file in a directory
// of its own, 10 and 100 files a directory, 4 levels deep, and 100 a
// directory 8 deep with Q9CLIENTPATH bounding the client; each for new
// and for replaced files.
//
// Settings: Q9_RECV_FILES sets N (default 10,000, so that the client's
// start-up, a few milliseconds, is a small share of each file);
// Q9_RECV_ITERATIONS the pairs a shape (default 3); Q9_RECV_SETTLE, when
// set, writes the disk's dirty data back before each timed run;
// Q9_RECV_WRAP a command the timed processes run under, split at spaces,
// where "%role" becomes "client" or "plain" (bench/recvfiles_costs.py
// counts system calls and instructions that way).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/clientscratch.h"
#include "bench/recvlayout.h"

namespace {

int NumberSetting(const char* name, int otherwise) {
  const char* n = getenv(name);
  return n && atoi(n) > 0 ? atoi(n) : otherwise;
}

int FileCount() { return NumberSetting("Q9_RECV_FILES", 10000); }

// Settings, scripts and workspaces, in the temporary directory (TMPDIR,
// else /tmp). A plain character array: it outlives every exit handler.
char scratchDir[4096];

// Removing tens of thousands of files takes longer than the runs on a
// busy disk: a detached child removes them after the benchmark ends.
void RemoveScratchDir() {
  if (fork() != 0) return;
  setsid();
  if (fork() == 0)
    execl("/bin/rm", "rm", "-rf", scratchDir, static_cast<char*>(nullptr));
  _exit(0);
}

std::string ScratchDir() {
  static bool made = [] {
    const char* tmp = getenv("TMPDIR");
    snprintf(scratchDir, sizeof scratchDir, "%s/q9bench.recv.XXXXXX",
             tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(scratchDir)) std::abort();
    std::atexit(RemoveScratchDir);
    return true;
  }();
  (void)made;
  return scratchDir;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string CallStep(
    const char* func,
    const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out = "{\"call\":\"" + std::string(func) + "\",\"vars\":[";
  for (size_t i = 0; i < vars.size(); ++i)
    out += (i ? ",[" : "[") + JsonText(vars[i].first) + "," +
           JsonText(vars[i].second) + "]";
  return out + "]}";
}

// The command "recv": every file of the layout, opened, written, closed
// with commit.
std::string WriteScript(const RecvLayout& layout) {
  std::string path = layout.root + ".json";
  std::ofstream out(path);
  out << "{\"recv\":[";
  const std::string content = RecvLayout::Content();
  for (int i = 0; i < layout.count; ++i) {
    out << (i ? "," : "")
        << CallStep("client-OpenFile", {{"path", layout.PathOf(i)},
                                        {"handle", "h"},
                                        {"func", "client-OpenFile"},
                                        {"type", "1"}})
        << ","
        << CallStep("client-WriteFile", {{"handle", "h"}, {"data", content}})
        << ","
        << CallStep(
               "client-CloseFile",
               {{"handle", "h"}, {"func", "client-CloseFile"}, {"commit", ""}});
  }
  out << "]}";
  return path;
}

// The test server playing a script, for as long as the object lives.
class Server {
 public:
  explicit Server(const std::string& script) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string server =
          std::string(Q9_SOURCE_DIR) + "/tests/server/q9testserver.py";
      execl(Q9_PYTHON, Q9_PYTHON, server.c_str(), "--script", script.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    pollfd p = {out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 &&
           read(out[0], &c, 1) == 1)
      line.push_back(c);
    close(out[0]);
    if (sscanf(line.c_str(), "PORT %d", &port) != 1) port = -1;
  }
  ~Server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  bool Ready() const { return port > 0; }

 private:
  pid_t pid = -1;
  int port = -1;
};

// A child's CPU seconds, user and system.
struct Cpu {
  double user = 0, system = 0;
  double Total() const { return user + system; }
};

// Waits for a child; false when it failed.
bool WaitChild(pid_t pid, Cpu* cpu) {
  int status = 0;
  rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  cpu->user = seconds(usage.ru_utime);
  cpu->system = seconds(usage.ru_stime);
  return true;
}

// Runs program with args, under Q9_RECV_WRAP when timed; returns only on
// failure.
void Exec(const char* role, bool timed, const char* program,
          std::vector<std::string> args) {
  std::vector<std::string> words;
  const char* wrap = timed ? getenv("Q9_RECV_WRAP") : nullptr;
  for (const char* p = wrap ? wrap : ""; *p;) {
    size_t length = strcspn(p, " ");
    std::string word(p, length);
    size_t at = word.find("%role");
    if (at != std::string::npos) word.replace(at, 5, role);
    if (!word.empty()) words.push_back(word);
    p += length + (p[length] ? 1 : 0);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
}

bool RunClient(const Server& server, const RecvLayout& layout, bool clientPath,
               Cpu* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    const std::string dir = ScratchDir();
    PointClientSettingsAt(dir);
    unsetenv("TEMP");
    if (clientPath) {
      setenv("Q9CLIENTPATH", layout.root.c_str(), 1);
    } else {
      unsetenv("Q9CLIENTPATH");
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    Exec("client", true, Q9_RECV_COMMAND, {server.Address(), "recv"});
    _exit(127);
  }
  return WaitChild(pid, cpu);
}

bool RunPlainWriter(const RecvLayout& layout, bool timed, Cpu* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    Exec("plain", timed, Q9_PLAIN_WRITER,
         {layout.root, std::to_string(layout.count),
          std::to_string(layout.filesPerDir), std::to_string(layout.depth)});
    _exit(127);
  }
  return WaitChild(pid, cpu);
}

// Moves the workspace out of the way (at once, where removing it would
// wait on the disk); it goes with the scratch directory.
void SetAside(const std::string& root) {
  static int count = 0;
  rename(root.c_str(), (root + ".old" + std::to_string(++count)).c_str());
}

bool HoldsContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  return text == RecvLayout::Content();
}

// One workspace layout with its server.
struct Fixture {
  RecvLayout layout;
  std::unique_ptr<Server> server;
};

Fixture& FixtureFor(int filesPerDir, int depth) {
  static std::map<std::pair<int, int>, Fixture> fixtures;
  Fixture& f = fixtures[{filesPerDir, depth}];
  if (!f.server) {
    f.layout.root = ScratchDir() + "/ws" + std::to_string(filesPerDir) + "x" +
                    std::to_string(depth);
    f.layout.count = FileCount();
    f.layout.filesPerDir = filesPerDir;
    f.layout.depth = depth;
    f.server = std::make_unique<Server>(WriteScript(f.layout));
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Writes the workspace's dirty data back, untimed, when Q9_RECV_SETTLE is
// set: each timed run then starts from the same clean state instead of
// sharing the disk with the write-back of the run before it.
void Settle(const RecvLayout& layout) {
  if (!getenv("Q9_RECV_SETTLE")) return;
  int fd = open(layout.root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) fd = open(ScratchDir().c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// Alternating client and writer runs; replaced: the files exist before
// each run, else the workspace is set aside before each.
void Receive(benchmark::State& state, int filesPerDir, int depth,
             bool clientPath, bool replaced) {
  Fixture& f = FixtureFor(filesPerDir, depth);
  if (!f.server->Ready()) return state.SkipWithError("test server failed");
  const RecvLayout& layout = f.layout;
  auto prepare = [&] {
    Cpu ignored;
    if (!replaced) {
      SetAside(layout.root);
    } else if (!HoldsContent(layout.PathOf(layout.count - 1))) {
      RunPlainWriter(layout, false, &ignored);
    }
    Settle(layout);
  };
  // Microseconds a file: total, user and system of each; and the ratio.
  std::vector<double> client, plain, clientUser, plainUser, clientSystem,
      plainSystem, ratio;
  for (auto _ : state) {
    Cpu cpu[2];  // client, writer
    for (int turn = 0; turn < 2; ++turn) {
      bool clientTurn = (turn + client.size()) % 2 == 0;
      prepare();
      bool ran = clientTurn ? RunClient(*f.server, layout, clientPath, &cpu[0])
                            : RunPlainWriter(layout, true, &cpu[1]);
      if (!ran || !HoldsContent(layout.PathOf(layout.count - 1)))
        return state.SkipWithError(clientTurn ? "client failed"
                                              : "writer failed");
    }
    state.SetIterationTime(cpu[0].Total());
    const double perFile = 1e6 / layout.count;
    client.push_back(cpu[0].Total() * perFile);
    plain.push_back(cpu[1].Total() * perFile);
    clientUser.push_back(cpu[0].user * perFile);
    plainUser.push_back(cpu[1].user * perFile);
    clientSystem.push_back(cpu[0].system * perFile);
    plainSystem.push_back(cpu[1].system * perFile);
    ratio.push_back(cpu[1].Total() > 0 ? cpu[0].Total() / cpu[1].Total() : 0);
  }
  state.counters["client_us_file"] = Median(client);
  state.counters["plain_us_file"] = Median(plain);
  state.counters["client_user_us"] = Median(clientUser);
  state.counters["plain_user_us"] = Median(plainUser);
  state.counters["client_sys_us"] = Median(clientSystem);
  state.counters["plain_sys_us"] = Median(plainSystem);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_med"] = Median(ratio);
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}

#define RECV_CASE(name, perDir, depth, clientPath, replaced) \
  void BM_Recv_##name(benchmark::State& state) {             \
    Receive(state, perDir, depth, clientPath, replaced);     \
  }                                                          \
  BENCHMARK(BM_Recv_##name)                                  \
      ->UseManualTime()                                      \
      ->Iterations(NumberSetting("Q9_RECV_ITERATIONS", 3))   \
      ->Unit(benchmark::kMillisecond)

RECV_CASE(New_OwnDir_4deep, 1, 4, false, false);
RECV_CASE(Replaced_OwnDir_4deep, 1, 4, false, true);
RECV_CASE(New_10a_4deep, 10, 4, false, false);
RECV_CASE(Replaced_10a_4deep, 10, 4, false, true);
RECV_CASE(New_100a_4deep, 100, 4, false, false);
RECV_CASE(Replaced_100a_4deep, 100, 4, false, true);
RECV_CASE(New_100a_8deep_ClientPath, 100, 8, true, false);
RECV_CASE(Replaced_100a_8deep_ClientPath, 100, 8, true, true);

}  // namespace
