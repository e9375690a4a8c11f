// What ignore rules cost a walk as a user sees it: the project's test
// server asks the client (q9recv, a whole process) for the files under a
// directory (client-ReconcileAdd with traverse), as bench/deepwalk_bench.cc
// does, and each case's walk is timed against a baseline in the same run,
// the two in turn each round (the first changing). Rules should cost what
// can match, not every rule for every entry.
//
// - BM_RulesAtChainTop/FORM: an ignore file of just under 1 MiB of distinct
//   rules that match nothing, each pNNNNNNN in a form (plain: pNNNNNNN,
//   suffix: *.pNNNNNNN, contains: *pNNNNNNN*, prefix: pNNNNNNN*), at the top
//   of a chain of Q9_IGNBENCH_LEVELS levels (default 1,000), a file and the
//   next level at each; the baseline is the same chain with an empty ignore
//   file. Goal: at most 3x.
// - BM_RulesInWideDirectory: the plain rules in one directory of 507 files
//   with 250-byte names; the baseline the same with an empty ignore file.
//   Goal: at most 3x.
// - BM_IgnoreFileEveryLevel: "*.tmp" in an ignore file at every level of a
//   5,000-level chain; the baseline the same at 300 levels. Goal: at most
//   40x.
// - BM_WideTree: a tree ten wide and three deep below its top, ten files in
//   each directory (11,110 files), no ignore file; the baseline a plain C
//   walk (q9plainwalk) of the same tree. Goal: no higher than before. The
//   bare chain is deepwalk_bench's "bare" kind.
//
// Q9_IGNBENCH_RULES, when set, takes at most that many rules a file.
// Counters (medians over Q9_IGNBENCH_ITERATIONS rounds, default 5): s and
// base_s, the CPU seconds (user + system) of the case's walk and of its
// baseline; ratio, the two's in a round; rss_mib and base_rss_mib, their
// peak resident memory, and rss_ratio; rules, levels and entries of the
// case's tree. Q9_IGNBENCH_WRAP as bench/processpairs.h tells.
//
// Where rules are tried one by one for every entry, a 1 MiB file costs
// minutes a walk: take those cases at fewer levels and rounds, one form
// at a time (Q9_IGNBENCH_LEVELS=300 Q9_IGNBENCH_ITERATIONS=1, and
// --benchmark_filter=BM_RulesAtChainTop/plain).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bench/processpairs.h"
#include "bench/scriptserver.h"
#include "bench/walktrees.h"
#include "text/ignorerules.h"

using namespace q9;

namespace {

const BenchSettings& Settings() {
  static const BenchSettings settings("Q9_IGNBENCH");
  return settings;
}

std::string Scratch() { return ScratchDir("ignorerules"); }

// Writes the ignore file of the directory dir.
bool PutIgnoreFile(const std::string& dir, const std::string& text) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool put = fd >= 0 && PutFile(fd, ".q9ignore", text);
  if (fd >= 0) close(fd);
  return put;
}

// Distinct rules before + pNNNNNNN + after, a line each, as many as fit in
// the longest ignore file the client reads (at most Q9_IGNBENCH_RULES).
std::string RuleFile(const char* before, const char* after, int* rules) {
  const int most = Settings().Number("RULES", INT_MAX);
  std::string text;
  char name[16];
  for (*rules = 0; *rules < most; ++*rules) {
    snprintf(name, sizeof name, "p%07d", *rules);
    std::string line = before + std::string(name) + after + "\n";
    if (text.size() + line.size() > IgnoreFileReader::kMaxLength) break;
    text += line;
  }
  return text;
}

// A directory of ten files and, levels deep, ten directories below it,
// each made so in the one dirFd holds.
bool MakeWideTree(int dirFd, int levels) {
  bool made = true;
  for (int i = 0; made && i < 10; ++i) {
    std::string name = std::to_string(i);
    made = TouchFile(dirFd, ("f" + name).c_str());
    if (!made || levels == 0) continue;
    std::string dir = "d" + name;
    int below = mkdirat(dirFd, dir.c_str(), 0755) == 0
                    ? openat(dirFd, dir.c_str(), O_RDONLY | O_DIRECTORY)
                    : -1;
    made = below >= 0 && MakeWideTree(below, levels - 1);
    if (below >= 0) close(below);
  }
  return made;
}

void Report(benchmark::State& state, const RoundFigures& rounds) {
  state.counters["s"] = rounds.Seconds(0);
  state.counters["base_s"] = rounds.Seconds(1);
  state.counters["ratio"] = rounds.Ratio();
  state.counters["rss_mib"] = rounds.RssMib(0);
  state.counters["base_rss_mib"] = rounds.RssMib(1);
  state.counters["rss_ratio"] = rounds.RssMib(0) / rounds.RssMib(1);
}

// Times the client's walk of dir against its walk of baseline, or against
// a plain walk of dir where baseline is empty.
void TimeWalk(benchmark::State& state, const std::string& name,
              const std::string& dir, const std::string& baseline) {
  std::string script = Scratch() + "/" + name + ".json";
  if (baseline.empty()) {
    WriteWalkScript(script, {{"walk", dir}});
  } else {
    WriteWalkScript(script, {{"walk", dir}, {"baseline", baseline}});
  }
  ScriptServer server(script);
  if (!server.Ready()) return state.SkipWithError("test server failed");
  auto clientWalk = [&](const char* command) {
    return ClientCommandRun(Settings(), Scratch(), Q9_RECV_COMMAND,
                            server.Address(), command);
  };
  auto plainWalk = [&dir](Cpu* cpu) {
    return RunPlainProgram(Settings(), Q9_PLAIN_WALK, {dir}, cpu);
  };
  const TimedRun runs[2] = {clientWalk("walk"), baseline.empty()
                                                    ? TimedRun(plainWalk)
                                                    : clientWalk("baseline")};
  const char* const names[2] = {"walk", "baseline"};
  RoundFigures rounds;
  if (TimeInTurn(state, runs, names, &rounds)) Report(state, rounds);
}

// The forms of rule a 1 MiB file at a chain's top is made of.
struct RuleForm {
  const char* name;
  const char* before;
  const char* after;
};
const RuleForm kRuleForms[] = {{"plain", "", ""},
                               {"suffix", "*.", ""},
                               {"contains", "*", "*"},
                               {"prefix", "", "*"}};

void BM_RulesAtChainTop(benchmark::State& state, RuleForm form) {
  const int levels = Settings().Number("LEVELS", 1000);
  int rules = 0;
  std::string name = std::string("top-") + form.name;
  std::string ruled = Scratch() + "/" + name;
  std::string empty = ruled + "-empty";
  if (!MakeChain(ruled, levels, nullptr) ||
      !PutIgnoreFile(ruled, RuleFile(form.before, form.after, &rules)) ||
      !MakeChain(empty, levels, nullptr) || !PutIgnoreFile(empty, ""))
    return state.SkipWithError("making the trees failed");
  TimeWalk(state, name, ruled, empty);
  state.counters["rules"] = rules;
  state.counters["levels"] = levels;
  state.counters["entries"] = 2 * levels + 1;
}

void BM_RulesInWideDirectory(benchmark::State& state) {
  const int files = 507;
  int rules = 0;
  std::string ruled = Scratch() + "/wide-dir";
  std::string empty = ruled + "-empty";
  if (!MakeFlat(ruled, files, 250) ||
      !PutIgnoreFile(ruled, RuleFile("", "", &rules)) ||
      !MakeFlat(empty, files, 250) || !PutIgnoreFile(empty, ""))
    return state.SkipWithError("making the directories failed");
  TimeWalk(state, "wide-dir", ruled, empty);
  state.counters["rules"] = rules;
  state.counters["entries"] = files + 1;
}

void BM_IgnoreFileEveryLevel(benchmark::State& state) {
  const int levels = 5000, baseLevels = 300;
  std::string deep = Scratch() + "/every-level";
  std::string shallow = deep + "-base";
  if (!MakeChain(deep, levels, "*.tmp\n") ||
      !MakeChain(shallow, baseLevels, "*.tmp\n"))
    return state.SkipWithError("making the chains failed");
  TimeWalk(state, "every-level", deep, shallow);
  state.counters["levels"] = levels;
  state.counters["entries"] = 3 * levels;
}

void BM_WideTree(benchmark::State& state) {
  std::string wide = Scratch() + "/wide-tree";
  bool made = mkdir(wide.c_str(), 0755) == 0;
  int fd = made ? open(wide.c_str(), O_RDONLY | O_DIRECTORY) : -1;
  made = fd >= 0 && MakeWideTree(fd, 3);
  if (fd >= 0) close(fd);
  if (!made) return state.SkipWithError("making the tree failed");
  TimeWalk(state, "wide-tree", wide, "");
  state.counters["entries"] = 11110 + 1110;
}

// Each case runs its rounds as one iteration a round, timed by its walk.
void TimedInTurn(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(Settings().Number("ITERATIONS", 5))
      ->Unit(benchmark::kSecond);
}

const bool registered = [] {
  for (const RuleForm& form : kRuleForms)
    TimedInTurn(benchmark::RegisterBenchmark(
        (std::string("BM_RulesAtChainTop/") + form.name).c_str(),
        BM_RulesAtChainTop, form));
  TimedInTurn(benchmark::RegisterBenchmark("BM_RulesInWideDirectory",
                                           BM_RulesInWideDirectory));
  TimedInTurn(benchmark::RegisterBenchmark("BM_IgnoreFileEveryLevel",
                                           BM_IgnoreFileEveryLevel));
  TimedInTurn(benchmark::RegisterBenchmark("BM_WideTree", BM_WideTree));
  return true;
}();

}  // namespace
