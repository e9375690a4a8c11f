// Moving a directory as a user sees it: the project's test server asks the
// client (q9recv, a whole process) to move a tree (client-MoveFile), which
// first finds every link the tree carries and judges it, beside a plain C
// walk (q9plainwalk) that reads each listing and each link of the same
// tree. The client moving an empty directory gives its start-up and the
// move itself, which the tree's move costs as well; the library's walk
// alone (CarriedLinks::Below in a child of the benchmark) shows what of
// the rest is the walk and what the judging.
//
// The tree: ten directories, each holding about a hundred directories of
// a hundred files and links, Q9_MOVE_ENTRIES entries in all (default
// 100,000); one entry in a hundred is a link, one link in ten climbing out
// of the tree (../../../x) and the rest relative within it. Each run moves it
// from one directory to another; an untimed step moves it back. The
// climbing tree (BM_Move_ClimbingTree) has the same shape with one entry in
// ten a link, every one climbing out of the tree.
//
// Counters (medians over Q9_MOVE_ITERATIONS rounds, default 5, each round
// running the four in turn, the first changing): CPU ms (user + system) of
// the client moving the tree and moving an empty directory, of the plain
// walk and of the library's walk; walk_ratio, the client's CPU for the
// tree less that for the empty directory, over the plain walk's; and the
// client's peak resident memory for both moves (MiB) and their ratio.
// Q9_MOVE_SETTLE and Q9_MOVE_WRAP as bench/processpairs.h tells.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/processpairs.h"
#include "bench/scriptserver.h"
#include "files/carriedlinks.h"

using namespace q9;

namespace {

const BenchSettings& Settings() {
  static const BenchSettings settings("Q9_MOVE");
  return settings;
}

std::string Scratch() { return ScratchDir("move"); }

// The workspace: from/ holds the tree and an empty directory, to/ is where
// they are moved; both hold x, where the climbing links lead.
struct Workspace {
  std::string from, to;
  int entries = 0, links = 0, climbing = 0;
  int linkEvery = 100;    // one entry in so many is a link
  bool allClimb = false;  // else one link in ten climbs

  bool Make(const std::string& name, int wanted) {
    std::string root = Scratch() + "/" + name;
    from = root + "/from";
    to = root + "/to";
    bool made =
        mkdir(root.c_str(), 0755) == 0 && mkdir(from.c_str(), 0755) == 0 &&
        mkdir(to.c_str(), 0755) == 0 &&
        mkdir((from + "/empty").c_str(), 0755) == 0 && Touch(from + "/x") &&
        Touch(to + "/x") && mkdir((from + "/tree").c_str(), 0755) == 0;
    const int perDir = 100;
    for (int leaf = 0; made && entries < wanted; ++leaf) {
      std::string top = from + "/tree/t" + std::to_string(leaf % 10);
      if (leaf < 10) made = mkdir(top.c_str(), 0755) == 0;
      std::string dir = top + "/d" + std::to_string(leaf);
      made = made && mkdir(dir.c_str(), 0755) == 0;
      entries += leaf < 10 ? 2 : 1;
      for (int i = 0; made && i < perDir && entries < wanted; ++i, ++entries) {
        std::string at = dir + "/f" + std::to_string(i) + ".c";
        made = i % linkEvery != linkEvery / 2 ? Touch(at) : MakeLink(at, leaf);
      }
    }
    return made;
  }

  // The tree and the empty directory back where a move takes them from.
  void MoveBack() const {
    for (const char* name : {"/tree", "/empty"})
      rename((to + name).c_str(), (from + name).c_str());
  }

 private:
  static bool Touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && close(fd) == 0;
  }
  bool MakeLink(const std::string& at, int leaf) {
    ++links;
    bool climbs = allClimb || leaf % 10 == 0;
    climbing += climbs;
    std::string target =
        climbs ? "../../../x" : "../d" + std::to_string(leaf) + "/f1.c";
    return symlink(target.c_str(), at.c_str()) == 0;
  }
};

// The commands "tree" and "empty", each moving that directory.
std::string WriteScript(const Workspace& ws, const std::string& name) {
  auto move = [&ws](const char* name) {
    return "[" + CallStep("protocol", {{"server2", "40"}}) + "," +
           CallStep("client-MoveFile", {{"path", ws.from + "/" + name},
                                        {"path2", ws.to + "/" + name},
                                        {"confirm", "dm-Ok"}}) +
           "]";
  };
  std::string path = Scratch() + "/" + name + ".json";
  std::ofstream out(path);
  out << "{\"tree\":" << move("tree") << ",\"empty\":" << move("empty") << "}";
  return path;
}

bool RunPlainWalk(const Workspace& ws, Cpu* cpu) {
  return RunPlainProgram(Settings(), Q9_PLAIN_WALK, {ws.from + "/tree"}, cpu);
}

// The library's walk alone, in a child of the benchmark.
bool RunLibraryWalk(const Workspace& ws, Cpu* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<CarriedLink> links;
    bool walked =
        CarriedLinks::Below(AT_FDCWD, (ws.from + "/tree").c_str(), &links);
    _exit(walked && static_cast<int>(links.size()) == ws.links ? 0 : 1);
  }
  return WaitChild(pid, cpu);
}

void MoveTree(benchmark::State& state, const Workspace& ws, bool made,
              const std::string& name) {
  if (!made) return state.SkipWithError("making the tree failed");
  ScriptServer server(WriteScript(ws, name));
  if (!server.Ready()) return state.SkipWithError("test server failed");
  enum { kTree, kEmpty, kPlain, kLibrary, kRoles };
  const char* names[kRoles] = {"client moving the tree",
                               "client moving an empty directory", "plain walk",
                               "library walk"};
  std::vector<double> ms[kRoles], ratio;
  std::vector<double> rss[2];
  for (auto _ : state) {
    Cpu cpu[kRoles];
    for (int turn = 0; turn < kRoles; ++turn) {
      int role = (turn + ratio.size()) % kRoles;
      ws.MoveBack();
      Settle(Settings(), Scratch());
      bool ran = role == kPlain ? RunPlainWalk(ws, &cpu[role])
                 : role == kLibrary
                     ? RunLibraryWalk(ws, &cpu[role])
                     : RunClientCommand(Settings(), Scratch(), Q9_RECV_COMMAND,
                                        server.Address(),
                                        role == kTree ? "tree" : "empty",
                                        nullptr, &cpu[role]);
      if (!ran) return state.SkipWithError(names[role]);
    }
    state.SetIterationTime(cpu[kTree].Total());
    for (int role = 0; role < kRoles; ++role)
      ms[role].push_back(cpu[role].Total() * 1e3);
    rss[0].push_back(cpu[kTree].maxRssKb / 1024.0);
    rss[1].push_back(cpu[kEmpty].maxRssKb / 1024.0);
    ratio.push_back((cpu[kTree].Total() - cpu[kEmpty].Total()) /
                    cpu[kPlain].Total());
  }
  using processpairs::Median;
  state.counters["client_tree_ms"] = Median(ms[kTree]);
  state.counters["client_empty_ms"] = Median(ms[kEmpty]);
  state.counters["plain_ms"] = Median(ms[kPlain]);
  state.counters["library_ms"] = Median(ms[kLibrary]);
  state.counters["walk_ratio"] = Median(ratio);
  state.counters["rss_tree_mib"] = Median(rss[0]);
  state.counters["rss_empty_mib"] = Median(rss[1]);
  state.counters["rss_ratio"] = Median(rss[0]) / Median(rss[1]);
  state.counters["entries"] = ws.entries;
  state.counters["links"] = ws.links;
  state.counters["climbing"] = ws.climbing;
}

void BM_Move_Tree(benchmark::State& state) {
  static Workspace ws;
  static bool made = ws.Make("ws", Settings().Number("ENTRIES", 100000));
  MoveTree(state, ws, made, "ws");
}

void BM_Move_ClimbingTree(benchmark::State& state) {
  static Workspace ws;
  static bool made = [] {
    ws.linkEvery = 10;
    ws.allClimb = true;
    return ws.Make("climbing", Settings().Number("ENTRIES", 100000));
  }();
  MoveTree(state, ws, made, "climbing");
}

}  // namespace

BENCHMARK(BM_Move_Tree)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 5))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Move_ClimbingTree)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 5))
    ->Unit(benchmark::kMillisecond);
