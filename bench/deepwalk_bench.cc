// Walking a deep tree as a user sees it: the project's test server asks the
// client (q9recv, a whole process) for the files under a directory
// (client-ReconcileAdd with traverse), once over a chain of directories
// N levels deep, each level holding a file and the next level, and once
// over one directory holding as many files as the chain has entries. A
// walk's cost should follow the entries it lists, not their depth, and the
// descriptors it holds should not follow the depth at all.
//
// Two cases of chain: bare (no ignore file anywhere, 2N entries) and one
// with an ignore file at every level (leaving out nothing listed, 3N
// entries). For each case and each N (Q9_DEEP_DEPTHS, comma-separated,
// default 300,1200,5000): the client's CPU seconds over the chain and over
// the flat directory (medians of Q9_DEEP_ITERATIONS rounds, default 5, the
// two run in turn, the first changing each round), their ratio, the
// client's peak memory (max RSS, median) over the chain, the peak
// descriptors the client held over the chain (sampled from /proc/PID/fd
// while it walks, in a run of its own), and whether the chain's walk
// completes with at most 64 descriptors allowed (RLIMIT_NOFILE); and the
// chain's seconds, memory and depth over those of the case's first depth.
//
// And a walk raced by a move: ws/g, a chain 600 levels deep with an ignore
// file at each, is listed while, as soon as the walk opens the ignore file
// at level 300 (seen by inotify), ws/g/d/d/d is moved away and its name
// linked to a decoy chain whose ignore files are FIFOs. The walk ends at
// the level moved, with an error, having done no more than the walk of
// the chain left alone: the client's CPU seconds over each (medians, run
// in turn as above) and their ratio, expected at most about 2. Each raced
// round prints the client's error naming the level moved.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/processpairs.h"
#include "bench/scriptserver.h"
#include "bench/walktrees.h"

namespace {

const BenchSettings& Settings() {
  static const BenchSettings settings("Q9_DEEP");
  return settings;
}

std::string Scratch() { return ScratchDir("deep"); }

// The kinds of chain, the benchmark's second argument.
enum ChainKind { kBare = 0, kIgnoreEveryLevel = 1, kKinds };
const char* const kKindNames[kKinds] = {"bare", "ignore"};

// The commands "chain" and "flat" for one depth.
std::string WriteScript(const std::string& chain, const std::string& flat,
                        const std::string& name) {
  std::string path = Scratch() + "/" + name + ".json";
  WriteWalkScript(path, {{"chain", chain}, {"flat", flat}});
  return path;
}

// The descriptors the process pid holds now; -1 once it is gone.
int DescriptorsOf(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* d = readdir(dir)) count += d->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Runs the client's command, untimed: its peak descriptors sampled while it
// runs (peak), or with at most limit descriptors allowed (limit > 0).
bool RunWatched(const std::string& address, const char* command, int limit,
                int* peak) {
  pid_t pid = fork();
  if (pid == 0) {
    PointClientSettingsAt(Scratch());
    unsetenv("TEMP");
    unsetenv("Q9CLIENTPATH");
    if (chdir(Scratch().c_str()) != 0) _exit(126);
    if (limit > 0) {
      // Whether it completes is the answer; what it says on the way is not.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(null);
      rlimit r = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_NOFILE, &r);
    }
    execl(Q9_RECV_COMMAND, Q9_RECV_COMMAND, address.c_str(), command,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (int count; peak && (count = DescriptorsOf(pid)) >= 0;) {
    if (count > *peak) *peak = count;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_DeepWalk(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  const bool ignoreFiles = kind == kIgnoreEveryLevel;
  state.SetLabel(kKindNames[kind]);
  std::string name = kKindNames[kind] + std::to_string(depth);
  std::string chain = Scratch() + "/chain-" + name;
  std::string flat = Scratch() + "/flat-" + name;
  const int entries = (ignoreFiles ? 3 : 2) * depth;
  if (!MakeChain(chain, depth, ignoreFiles ? "*.tmp\n" : nullptr) ||
      !MakeFlat(flat, entries, 0))
    return state.SkipWithError("making the trees failed");
  ScriptServer server(WriteScript(chain, flat, name));
  if (!server.Ready()) return state.SkipWithError("test server failed");
  const TimedRun walks[2] = {
      ClientCommandRun(Settings(), Scratch(), Q9_RECV_COMMAND, server.Address(),
                       "chain"),
      ClientCommandRun(Settings(), Scratch(), Q9_RECV_COMMAND, server.Address(),
                       "flat")};
  const char* const names[2] = {"chain walk", "flat walk"};
  RoundFigures rounds;
  if (!TimeInTurn(state, walks, names, &rounds)) return;
  int peak = 0;
  if (!RunWatched(server.Address(), "chain", 0, &peak))
    return state.SkipWithError("watched chain walk failed");
  state.counters["chain_s"] = rounds.Seconds(0);
  state.counters["flat_s"] = rounds.Seconds(1);
  state.counters["chain_flat_ratio"] = rounds.Ratio();
  state.counters["chain_rss_mib"] = rounds.RssMib(0);
  // Each kind's first depth is the baseline of its others.
  struct Baseline {
    double seconds = 0, rssMib = 0;
    int depth = 0;
  };
  static Baseline first[kKinds];
  if (first[kind].depth == 0)
    first[kind] = {rounds.Seconds(0), rounds.RssMib(0), depth};
  state.counters["chain_vs_first"] = rounds.Seconds(0) / first[kind].seconds;
  state.counters["rss_vs_first"] = rounds.RssMib(0) / first[kind].rssMib;
  state.counters["depth_vs_first"] =
      static_cast<double>(depth) / first[kind].depth;
  state.counters["peak_fds"] = peak;
  state.counters["done_in_64_fds"] =
      RunWatched(server.Address(), "chain", 64, nullptr);
  state.counters["entries"] = entries;
}

void Depths(benchmark::internal::Benchmark* b) {
  const char* text = Settings().Text("DEPTHS");
  std::string depths = text ? text : "300,1200,5000";
  std::vector<int> depthList;
  for (size_t at = 0; at < depths.size();) {
    size_t comma = depths.find(',', at);
    if (comma == std::string::npos) comma = depths.size();
    int depth = atoi(depths.substr(at, comma - at).c_str());
    if (depth > 0) depthList.push_back(depth);
    at = comma + 1;
  }
  for (int kind = 0; kind < kKinds; ++kind)
    for (int depth : depthList) b->Args({depth, kind});
}

// The raced walk's workspace: the chain g, the decoy chain, and "away",
// where g's level kMovedLevel is moved.
class RaceTree {
 public:
  static constexpr int kLevels = 600;
  static constexpr int kOpenedLevel = 300;  // its ignore file's open moves
  static constexpr int kMovedLevel = 3;

  explicit RaceTree(const std::string& ws)
      : ws(ws), chain(ws + "/g"), moved(LevelOf(kMovedLevel)) {}

  const std::string& Chain() const { return chain; }
  // The ignore file whose opening stages the move.
  std::string Watched() const { return LevelOf(kOpenedLevel) + "/.q9ignore"; }

  bool Make() const {
    return mkdir(ws.c_str(), 0755) == 0 &&
           MakeChain(chain, kLevels, "*.tmp\n") &&
           MakeChainOf(ws + "/decoy", kLevels, [](int fd) {
             return TouchFile(fd, "f") && mkfifoat(fd, ".q9ignore", 0644) == 0;
           });
  }
  // The level moved away and its name linked to the decoy.
  bool Move() const {
    return rename(moved.c_str(), (ws + "/away").c_str()) == 0 &&
           symlink((ws + "/decoy").c_str(), moved.c_str()) == 0;
  }
  bool MoveBack() const {
    return unlink(moved.c_str()) == 0 &&
           rename((ws + "/away").c_str(), moved.c_str()) == 0;
  }

 private:
  std::string LevelOf(int level) const {
    std::string at = chain;
    for (int n = 0; n < level; ++n) at += "/d";
    return at;
  }

  std::string ws, chain, moved;
};

// Watches a file for its opening by another process.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& file)
      : fd(inotify_init1(IN_CLOEXEC)),
        watched(inotify_add_watch(fd, file.c_str(), IN_OPEN) >= 0) {}
  ~OpenWatch() { close(fd); }

  // Whether the file was opened before the process pid ended, waiting for
  // one or the other.
  bool OpenedBeforeEnd(pid_t pid) {
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ready[2] = {{fd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    bool opened = watched && pidFd >= 0 && poll(ready, 2, -1) > 0 &&
                  (ready[0].revents & POLLIN);
    if (pidFd >= 0) close(pidFd);
    return opened;
  }

 private:
  int fd;
  bool watched;
};

// The client's walk of the chain, timed; raced, with the move staged as
// the walk opens the watched ignore file, after which the walk must end
// with an error and the chain is put back.
bool RunRaceWalk(const RaceTree& tree, const std::string& address, bool raced,
                 Cpu* cpu) {
  OpenWatch watch(tree.Watched());
  pid_t pid = StartClientCommand(Settings(), Scratch(), Q9_RECV_COMMAND,
                                 address, "walk", nullptr);
  bool moved = raced && watch.OpenedBeforeEnd(pid) && tree.Move();
  int exit = WaitExit(pid, cpu);
  if (!raced) return exit == 0;
  return tree.MoveBack() && moved && exit == 1;
}

void BM_RacedDeepWalk(benchmark::State& state) {
  RaceTree tree(Scratch() + "/race");
  if (!tree.Make()) return state.SkipWithError("making the trees failed");
  const std::string script = Scratch() + "/race.json";
  WriteWalkScript(script, {{"walk", tree.Chain()}});
  ScriptServer server(script);
  if (!server.Ready()) return state.SkipWithError("test server failed");
  const TimedRun walks[2] = {
      [&](Cpu* cpu) { return RunRaceWalk(tree, server.Address(), true, cpu); },
      [&](Cpu* cpu) {
        return RunRaceWalk(tree, server.Address(), false, cpu);
      }};
  const char* const names[2] = {"raced walk", "unraced walk"};
  RoundFigures rounds;
  if (!TimeInTurn(state, walks, names, &rounds)) return;
  state.counters["raced_s"] = rounds.Seconds(0);
  state.counters["unraced_s"] = rounds.Seconds(1);
  state.counters["raced_unraced_ratio"] = rounds.Ratio();
}

}  // namespace

BENCHMARK(BM_DeepWalk)
    ->Apply(Depths)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 5))
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_RacedDeepWalk)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 5))
    ->Unit(benchmark::kSecond);
