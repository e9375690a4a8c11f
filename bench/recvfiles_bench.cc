// Receiving files as a user sees it: the project's test server sends N
// new or replaced files of 1 KiB (open, write, close with commit) and the
// client (q9recv, a whole process) writes them, against a plain writer
// (q9plainwrite) writing the same files as a process of its own, by paths
// relative to the workspace as a checkout tool would. The pairs are timed
// and reported as bench/processpairs.h tells.
//
// Shapes: every file in a directory of its own, 10 and 100 files a
// directory, 4 levels deep, and 100 a directory 8 deep with Q9CLIENTPATH
// bounding the client; each for new and for replaced files. Two more rows
// run, in the client's place, the plain writer making the client's own
// calls for each file (100 a directory, new and replaced): what those
// calls alone cost.
//
// Settings: Q9_RECV_FILES sets N (default 10,000, so that the client's
// start-up, a few milliseconds, is a small share of each file);
// Q9_RECV_ITERATIONS the pairs a shape (default 3); Q9_RECV_SETTLE and
// Q9_RECV_WRAP as bench/processpairs.h tells.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "bench/processpairs.h"
#include "bench/recvlayout.h"
#include "bench/scriptserver.h"

namespace {

const BenchSettings& Settings() {
  static const BenchSettings settings("Q9_RECV");
  return settings;
}

int FileCount() { return Settings().Number("FILES", 10000); }

std::string Scratch() { return ScratchDir("recv"); }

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

bool RunClient(const ScriptServer& server, const RecvLayout& layout,
               bool clientPath, Cpu* cpu) {
  return RunClientCommand(Settings(), Scratch(), Q9_RECV_COMMAND,
                          server.Address(), "recv",
                          clientPath ? layout.root.c_str() : nullptr, cpu);
}

// The plain writer; guarded: making the client's path-guard and write
// calls, in the client's place.
bool RunPlainWriter(const RecvLayout& layout, bool timed, Cpu* cpu,
                    bool guarded = false) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args = {layout.root, std::to_string(layout.count),
                                     std::to_string(layout.filesPerDir),
                                     std::to_string(layout.depth)};
    if (guarded) args.insert(args.end(), {"1024", "guarded", Scratch()});
    ExecWrapped(Settings(), guarded ? "client" : "plain", timed,
                Q9_PLAIN_WRITER, args);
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
  std::unique_ptr<ScriptServer> server;
};

Fixture& FixtureFor(int filesPerDir, int depth) {
  static std::map<std::pair<int, int>, Fixture> fixtures;
  Fixture& f = fixtures[{filesPerDir, depth}];
  if (!f.server) {
    f.layout.root = Scratch() + "/ws" + std::to_string(filesPerDir) + "x" +
                    std::to_string(depth);
    f.layout.count = FileCount();
    f.layout.filesPerDir = filesPerDir;
    f.layout.depth = depth;
    f.server = std::make_unique<ScriptServer>(WriteScript(f.layout));
  }
  return f;
}

// Alternating client and writer runs; replaced: the files exist before
// each run, else the workspace is set aside before each. guardCallsOnly:
// the writer making the client's calls runs in the client's place.
void Receive(benchmark::State& state, int filesPerDir, int depth,
             bool clientPath, bool replaced, bool guardCallsOnly = false) {
  Fixture& f = FixtureFor(filesPerDir, depth);
  if (!f.server->Ready()) return state.SkipWithError("test server failed");
  const RecvLayout& layout = f.layout;
  auto written = [&layout](bool ran) {
    return ran && HoldsContent(layout.PathOf(layout.count - 1));
  };
  ProcessPair pair;
  pair.files = layout.count;
  pair.plainName = "writer";
  pair.prepare = [&] {
    Cpu ignored;
    if (!replaced) {
      SetAside(layout.root);
    } else if (!HoldsContent(layout.PathOf(layout.count - 1))) {
      RunPlainWriter(layout, false, &ignored);
    }
    Settle(Settings(), Scratch());
  };
  pair.runClient = [&](Cpu* cpu) {
    return written(guardCallsOnly
                       ? RunPlainWriter(layout, true, cpu, true)
                       : RunClient(*f.server, layout, clientPath, cpu));
  };
  pair.runPlain = [&](Cpu* cpu) {
    return written(RunPlainWriter(layout, true, cpu));
  };
  ComparePair(state, pair);
}

#define RECV_CASE(name, perDir, depth, clientPath, replaced) \
  void BM_Recv_##name(benchmark::State& state) {             \
    Receive(state, perDir, depth, clientPath, replaced);     \
  }                                                          \
  BENCHMARK(BM_Recv_##name)                                  \
      ->UseManualTime()                                      \
      ->Iterations(Settings().Number("ITERATIONS", 3))       \
      ->Unit(benchmark::kMillisecond)

RECV_CASE(New_OwnDir_4deep, 1, 4, false, false);
RECV_CASE(Replaced_OwnDir_4deep, 1, 4, false, true);
RECV_CASE(New_10a_4deep, 10, 4, false, false);
RECV_CASE(Replaced_10a_4deep, 10, 4, false, true);
RECV_CASE(New_100a_4deep, 100, 4, false, false);
RECV_CASE(Replaced_100a_4deep, 100, 4, false, true);
RECV_CASE(New_100a_8deep_ClientPath, 100, 8, true, false);
RECV_CASE(Replaced_100a_8deep_ClientPath, 100, 8, true, true);

// What the client's own calls for each file (its path guard's and its
// writes') alone cost beside the plain writer.
void BM_Recv_GuardCallsOnly_New_100a_4deep(benchmark::State& state) {
  Receive(state, 100, 4, false, false, true);
}
void BM_Recv_GuardCallsOnly_Replaced_100a_4deep(benchmark::State& state) {
  Receive(state, 100, 4, false, true, true);
}
BENCHMARK(BM_Recv_GuardCallsOnly_New_100a_4deep)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recv_GuardCallsOnly_Replaced_100a_4deep)
    ->UseManualTime()
    ->Iterations(Settings().Number("ITERATIONS", 3))
    ->Unit(benchmark::kMillisecond);

}  // namespace
