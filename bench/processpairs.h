// Timing the client as a whole process beside a plain program doing the
// same file work, as the file benchmarks do: both are children, timed by
// their CPU (user + system, from wait4), run alternately in each
// iteration, each after an untimed preparation. Pin the benchmark to two
// cores (taskset -c 2,3) for steadier figures.
//
// A benchmark's settings are environment variables under its own prefix
// (Q9_RECV, Q9_SEND): PREFIX_ITERATIONS the pairs a case; PREFIX_SETTLE,
// when set, writes the disk's dirty data back before each timed run;
// PREFIX_WRAP a command the timed processes run under, split at spaces,
// where "%role" becomes "client" or "plain" (bench/filebench_costs.py
// counts system calls and instructions that way).
//
// Counters: CPU µs a file of each (total, user, system), and the ratio
// client / plain of the totals (min, median and max over the iterations).
#ifndef BENCH_PROCESSPAIRS_H
#define BENCH_PROCESSPAIRS_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/clientscratch.h"

// The settings of one benchmark: PREFIX_NAME in the environment.
class BenchSettings {
 public:
  explicit BenchSettings(const char* prefix) : prefix(prefix) {}
  // The setting's text; null when unset.
  const char* Text(const char* name) const {
    return getenv((prefix + "_" + name).c_str());
  }
  // A positive number, else otherwise.
  int Number(const char* name, int otherwise) const {
    const char* n = Text(name);
    return n && atoi(n) > 0 ? atoi(n) : otherwise;
  }

 private:
  std::string prefix;
};

namespace processpairs {

// The scratch directory; a plain character array, as it outlives every
// exit handler.
inline char* ScratchBuffer() {
  static char dir[4096];
  return dir;
}

// Removing tens of thousands of files takes longer than the runs on a
// busy disk: a detached child removes them after the benchmark ends.
inline void RemoveScratchDir() {
  if (fork() != 0) return;
  setsid();
  if (fork() == 0)
    execl("/bin/rm", "rm", "-rf", ScratchBuffer(), static_cast<char*>(nullptr));
  _exit(0);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace processpairs

// The benchmark's scratch directory (settings, scripts and workspaces) in
// the temporary directory (TMPDIR, else /tmp), made on the first call as
// q9bench.KIND.XXXXXX and removed after the benchmark ends.
inline std::string ScratchDir(const char* kind) {
  static bool made = [kind] {
    const char* tmp = getenv("TMPDIR");
    char* dir = processpairs::ScratchBuffer();
    snprintf(dir, 4096, "%s/q9bench.%s.XXXXXX", tmp && *tmp ? tmp : "/tmp",
             kind);
    if (!mkdtemp(dir)) std::abort();
    std::atexit(processpairs::RemoveScratchDir);
    return true;
  }();
  (void)made;
  return processpairs::ScratchBuffer();
}

// A child's CPU seconds, user and system, and its peak resident memory.
struct Cpu {
  double user = 0, system = 0;
  long maxRssKb = 0;
  double Total() const { return user + system; }
};

// Waits for a child; its exit status, or -1 when it did not exit.
inline int WaitExit(pid_t pid, Cpu* cpu) {
  int status = 0;
  rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
    return -1;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  cpu->user = seconds(usage.ru_utime);
  cpu->system = seconds(usage.ru_stime);
  cpu->maxRssKb = usage.ru_maxrss;
  return WEXITSTATUS(status);
}

// Waits for a child; false when it failed.
inline bool WaitChild(pid_t pid, Cpu* cpu) { return WaitExit(pid, cpu) == 0; }

// In a child: runs program with args, under the WRAP setting when timed;
// returns only on failure.
inline void ExecWrapped(const BenchSettings& settings, const char* role,
                        bool timed, const char* program,
                        std::vector<std::string> args) {
  std::vector<std::string> words;
  const char* wrap = timed ? settings.Text("WRAP") : nullptr;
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

// Starts the client command (ADDRESS COMMAND, see bench/recvcommand.cc),
// to be timed, from the scratch directory with its settings there;
// clientPath, when not null, bounds the client (Q9CLIENTPATH). Its pid.
inline pid_t StartClientCommand(const BenchSettings& settings,
                                const std::string& scratch, const char* program,
                                const std::string& address, const char* command,
                                const char* clientPath) {
  pid_t pid = fork();
  if (pid == 0) {
    PointClientSettingsAt(scratch);
    unsetenv("TEMP");
    if (clientPath) {
      setenv("Q9CLIENTPATH", clientPath, 1);
    } else {
      unsetenv("Q9CLIENTPATH");
    }
    if (chdir(scratch.c_str()) != 0) _exit(126);
    ExecWrapped(settings, "client", true, program, {address, command});
    _exit(127);
  }
  return pid;
}

// Runs the client command as StartClientCommand starts it, timed.
inline bool RunClientCommand(const BenchSettings& settings,
                             const std::string& scratch, const char* program,
                             const std::string& address, const char* command,
                             const char* clientPath, Cpu* cpu) {
  return WaitChild(StartClientCommand(settings, scratch, program, address,
                                      command, clientPath),
                   cpu);
}

// Runs a plain program with args, timed, its output put away.
inline bool RunPlainProgram(const BenchSettings& settings, const char* program,
                            std::vector<std::string> args, Cpu* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ExecWrapped(settings, "plain", true, program, std::move(args));
    _exit(127);
  }
  return WaitChild(pid, cpu);
}

// The figures of two runs timed in turn round after round: the measured
// run (0) and its baseline (1).
struct RoundFigures {
  std::vector<double> seconds[2], rssMib[2], ratio;

  void Add(const Cpu cpu[2]) {
    for (int run = 0; run < 2; ++run) {
      seconds[run].push_back(cpu[run].Total());
      rssMib[run].push_back(cpu[run].maxRssKb / 1024.0);
    }
    ratio.push_back(cpu[1].Total() > 0 ? cpu[0].Total() / cpu[1].Total() : 0);
  }
  // Medians over the rounds.
  double Seconds(int run) const { return processpairs::Median(seconds[run]); }
  double RssMib(int run) const { return processpairs::Median(rssMib[run]); }
  double Ratio() const { return processpairs::Median(ratio); }
};

// A run a round: false when it failed.
using TimedRun = std::function<bool(Cpu*)>;

// The client command as a timed run, as RunClientCommand runs it.
inline TimedRun ClientCommandRun(const BenchSettings& settings,
                                 const std::string& scratch,
                                 const char* program,
                                 const std::string& address,
                                 const std::string& command) {
  return [&settings, scratch, program, address, command](Cpu* cpu) {
    return RunClientCommand(settings, scratch, program, address,
                            command.c_str(), nullptr, cpu);
  };
}

// Runs the measured run and its baseline once an iteration of state, the
// first changing each round, and times the iteration by the measured run;
// false, with state skipped naming the run that failed, when one fails.
inline bool TimeInTurn(benchmark::State& state, const TimedRun runs[2],
                       const char* const names[2], RoundFigures* rounds) {
  for (auto _ : state) {
    Cpu cpu[2];
    for (int turn = 0; turn < 2; ++turn) {
      int run = (turn + rounds->ratio.size()) % 2;
      if (!runs[run](&cpu[run])) {
        state.SkipWithError((std::string(names[run]) + " failed").c_str());
        return false;
      }
    }
    state.SetIterationTime(cpu[0].Total());
    rounds->Add(cpu);
  }
  return true;
}

// Writes the dirty data of dir's file system back, untimed, when the
// SETTLE setting is set: each timed run then starts from the same clean
// state instead of sharing the disk with the write-back of the run
// before it.
inline void Settle(const BenchSettings& settings, const std::string& dir) {
  if (!settings.Text("SETTLE")) return;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// One case: the client and the plain program over the same files.
struct ProcessPair {
  int files = 1;                        // the files a run handles
  const char* plainName = "plain";      // in failure messages
  std::function<void()> prepare;        // untimed, before every run
  std::function<bool(Cpu*)> runClient;  // false when it failed
  std::function<bool(Cpu*)> runPlain;
};

// Alternating client and plain runs, one pair an iteration, the first of
// the pair changing each time; reports the counters above.
inline void ComparePair(benchmark::State& state, const ProcessPair& pair) {
  using processpairs::Median;
  // Microseconds a file: total, user and system of each; and the ratio.
  std::vector<double> client, plain, clientUser, plainUser, clientSystem,
      plainSystem, ratio;
  for (auto _ : state) {
    Cpu cpu[2];  // client, plain
    for (int turn = 0; turn < 2; ++turn) {
      bool clientTurn = (turn + client.size()) % 2 == 0;
      pair.prepare();
      bool ran = clientTurn ? pair.runClient(&cpu[0]) : pair.runPlain(&cpu[1]);
      if (!ran)
        return state.SkipWithError(
            clientTurn ? "client failed"
                       : (std::string(pair.plainName) + " failed").c_str());
    }
    state.SetIterationTime(cpu[0].Total());
    const double perFile = 1e6 / pair.files;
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

#endif  // BENCH_PROCESSPAIRS_H
