// Whole diffs (load, search, unified output to /dev/null) of generated
// files: similar files (about 1% of the lines edited) at 10k, 100k and 1M
// lines; identical lines with one deleted and one inserted at 100k and 1M;
// unrelated files, with no line in common, sharing only blank lines and
// braces, or C-like functions sharing only blank lines, braces and
// "return 0;"; and the first 10,000 lines of the sources in client/
// against those in support/.
//
// Both sides are timed the same way, as whole commands: q9diff (bench/
// diffcommand.cc, the library's diff as a program; the environment
// variable Q9DIFF_COMMAND names another build of it) and GNU diff, each
// "-u" to /dev/null, started with posix_spawnp and waited for, in
// interleaved pairs, ours then GNU. Each benchmark reports the ratio of
// the two totals and the smallest, median and largest ratio of one pair,
// of wall-clock time (pair_*) and of processor time (cpu_pair_*, both
// children's, from wait4; steadier on a loaded machine). ours_start_ms and
// gnu_start_ms are each command's median wall-clock time on two one-line
// files, taken before the benchmarks: the cost of starting it; work_ratio
// is the ratio of the totals with those starts taken off both sides.
// Pinning the run to two cores steadies the figures:
// taskset -c 2,3 bench/diff_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

enum Shape {
  kSimilarBase,      // plain numbered lines
  kSimilarEdit,      // the same with about one line in a hundred changed
  kUnrelated,        // every line distinct from every line of the others
  kUnrelatedShared,  // unrelated text with blank lines and braces
  kCLike,            // C-like functions; only blank lines, braces and
                     // "return 0;" can occur in two files
  kOneMovedBase,     // plain numbered lines
  kOneMoved,         // the same with line n/3 deleted and one line
                     // inserted at 2n/3
};

// Appends one line, formatted as printf does, and a newline.
template <typename... Args>
void AddLine(std::vector<std::string>* lines, const char* format,
             Args... args) {
  char line[160];
  snprintf(line, sizeof line, format, args...);
  lines->push_back(line);
}

// One C-like function whose names and numbers are the file's own.
void AddFunction(std::vector<std::string>* lines, int seed, std::mt19937* rng) {
  auto pick = [rng](unsigned n) { return static_cast<unsigned>((*rng)() % n); };
  int at = static_cast<int>(lines->size());
  AddLine(lines, "static int helper_%d_%d(struct item_%d* items, int count)",
          seed, at, seed);
  lines->push_back("{");
  AddLine(lines, "  int total_%d_%d = 0;", seed, at);
  for (unsigned blocks = 1 + pick(4); blocks > 0; --blocks) {
    int n = static_cast<int>(lines->size());
    switch (pick(3)) {
      case 0:
        AddLine(lines, "  for (int i = 0; i < count; ++i) {  /* %d.%d */", seed,
                n);
        AddLine(lines, "    total_%d_%d += items[i].field_%u * %u;", seed, at,
                pick(100), pick(10));
        lines->push_back("  }");
        break;
      case 1:
        AddLine(lines, "  if (total_%d_%d > %u) {", seed, at, pick(10000));
        AddLine(lines, "    log_message_%d(\"over %%d at %d\", total);", seed,
                n);
        lines->push_back("    return 0;");
        lines->push_back("  }");
        break;
      default:
        AddLine(lines, "  total_%d_%d = adjust_%u(total_%d_%d, %u);", seed, at,
                pick(50), seed, n, pick(1000));
        break;
    }
    if (pick(3) == 0) lines->push_back("");
  }
  lines->push_back("  return 0;");
  lines->push_back("}");
  lines->push_back("");
}

std::string WriteLinesFile(const std::string& name, int lines, int seed,
                           Shape shape) {
  std::string path = "/tmp/diff_bench_" + name;
  FILE* f = fopen(path.c_str(), "wb");
  std::mt19937 rng(seed);
  if (shape == kCLike) {
    std::vector<std::string> text;
    while (static_cast<int>(text.size()) < lines)
      AddFunction(&text, seed, &rng);
    text.resize(static_cast<size_t>(lines));
    for (const std::string& line : text) fprintf(f, "%s\n", line.c_str());
    fclose(f);
    return path;
  }
  for (int i = 0; i < lines; ++i) {
    switch (shape) {
      case kSimilarBase:
        fprintf(f, "plain line %d of the generated text 7\n", i);
        break;
      case kSimilarEdit:
        if (rng() % 100 == 0) {
          fprintf(f, "changed line %d of the generated text %u\n", i,
                  static_cast<unsigned>(rng()));
        } else {
          fprintf(f, "plain line %d of the generated text 7\n", i);
        }
        break;
      case kUnrelated:
        fprintf(f, "file %d line %d: %u\n", seed, i,
                static_cast<unsigned>(rng()));
        break;
      case kUnrelatedShared: {
        unsigned pick = rng() % 10;
        if (pick == 0) {
          fputs("\n", f);
        } else if (pick == 1) {
          fputs(rng() % 2 ? "{\n" : "}\n", f);
        } else {
          fprintf(f, "file %d line %d: %u\n", seed, i,
                  static_cast<unsigned>(rng()));
        }
        break;
      }
      case kOneMoved:
        if (i == lines / 3) break;
        if (i == 2 * lines / 3) fputs("inserted line of the text\n", f);
        [[fallthrough]];
      case kOneMovedBase:
        fprintf(f, "plain line %d of the generated text 7\n", i);
        break;
      case kCLike:
        break;
    }
  }
  fclose(f);
  return path;
}

// Wall-clock and processor time of one diff, in milliseconds.
struct Spent {
  double wall = -1;
  double cpu = -1;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// The q9diff to time: Q9DIFF_COMMAND, or the one built beside this bench.
std::string OurCommand() {
  const char* named = getenv("Q9DIFF_COMMAND");
  return named && *named ? named : Q9_DIFF_COMMAND;
}

// Runs a diff command (found on PATH unless it holds a slash) on the pair,
// output to /dev/null; negative times when it cannot run or fails. Its
// processor time is the child's, from wait4.
Spent SpawnDiff(const std::string& command, const char* flags,
                const std::string& pathA, const std::string& pathB) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = command, flag = flags, a = pathA, b = pathB;
  char* argv[] = {&program[0], &flag[0], &a[0], &b[0], nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  std::chrono::duration<double, std::milli> wall =
      std::chrono::steady_clock::now() - start;
  // Exit 1 means "differences found".
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return {};
  return {wall.count(), Ms(usage.ru_utime) + Ms(usage.ru_stime)};
}

// Says in the run's header how the two sides are timed.
const bool kTimingNoted = [] {
  benchmark::AddCustomContext(
      "timing",
      "both sides as whole commands, started with posix_spawnp and waited "
      "for: " +
          OurCommand() +
          " u, then GNU diff -u, output to /dev/null; *_start_ms: each "
          "command on two one-line files; work_ratio: the ratio with those "
          "starts taken off both sides");
  return true;
}();

Spent OurDiff(const std::string& pathA, const std::string& pathB) {
  return SpawnDiff(OurCommand(), "u", pathA, pathB);
}

Spent GnuDiff(const std::string& pathA, const std::string& pathB) {
  return SpawnDiff("diff", "-u", pathA, pathB);
}

// What starting each command costs: the median wall-clock time of a diff
// of two one-line files, over interleaved runs; measured once.
struct Starts {
  double ours = 0;
  double gnu = 0;
};

const Starts& CommandStarts() {
  static const Starts starts = [] {
    std::string a = "/tmp/diff_bench_start_a", b = "/tmp/diff_bench_start_b";
    FILE* f = fopen(a.c_str(), "wb");
    fputs("a\n", f);
    fclose(f);
    f = fopen(b.c_str(), "wb");
    fputs("b\n", f);
    fclose(f);
    std::vector<double> ours, gnu;
    for (int i = 0; i < 21; ++i) {
      ours.push_back(OurDiff(a, b).wall);
      gnu.push_back(GnuDiff(a, b).wall);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(gnu.begin(), gnu.end());
    return Starts{ours[ours.size() / 2], gnu[gnu.size() / 2]};
  }();
  return starts;
}

// Smallest, median and largest of the ratios, as counters.
void ReportRatios(benchmark::State& state, const std::string& name,
                  std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  state.counters[name + "_min"] = ratios.front();
  state.counters[name + "_median"] = ratios[ratios.size() / 2];
  state.counters[name + "_max"] = ratios.back();
}

void RunPair(benchmark::State& state, const std::string& pathA,
             const std::string& pathB) {
  const Starts& starts = CommandStarts();
  if (starts.ours < 0 || starts.gnu < 0) {
    state.SkipWithError("q9diff or GNU diff did not run");
    return;
  }
  double ours = 0;
  double gnu = 0;
  std::vector<double> wallRatios, cpuRatios;
  for (auto _ : state) {
    Spent mine = OurDiff(pathA, pathB);
    if (mine.wall < 0) {
      state.SkipWithError("q9diff failed");
      return;
    }
    Spent theirs = GnuDiff(pathA, pathB);
    if (theirs.wall < 0) {
      state.SkipWithError("GNU diff did not run");
      return;
    }
    ours += mine.wall;
    gnu += theirs.wall;
    wallRatios.push_back(mine.wall / theirs.wall);
    // Processor times below the clock's grain give no ratio.
    if (mine.cpu > 0 && theirs.cpu > 0)
      cpuRatios.push_back(mine.cpu / theirs.cpu);
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / runs;
  state.counters["gnu_ms"] = gnu / runs;
  state.counters["ratio"] = ours / gnu;
  state.counters["ours_start_ms"] = starts.ours;
  state.counters["gnu_start_ms"] = starts.gnu;
  state.counters["work_ratio"] =
      (ours / runs - starts.ours) / (gnu / runs - starts.gnu);
  ReportRatios(state, "pair", wallRatios);
  if (!cpuRatios.empty()) ReportRatios(state, "cpu_pair", cpuRatios);
}

// The first lines of the sources of one folder of this tree, in name
// order, as one file.
std::string WriteSourcesFile(const std::string& folder, int lines) {
  std::string path = "/tmp/diff_bench_sources_" + folder;
  std::string list =
      "ls " + std::string(Q9_SOURCE_DIR) + "/" + folder + "/*.cc 2>/dev/null";
  FILE* names = popen(list.c_str(), "r");
  FILE* out = fopen(path.c_str(), "wb");
  char name[4096];
  int written = 0;
  while (names && written < lines && fgets(name, sizeof name, names)) {
    name[strcspn(name, "\n")] = '\0';
    std::ifstream in(name, std::ios::binary);
    std::string line;
    while (written < lines && std::getline(in, line)) {
      fprintf(out, "%s\n", line.c_str());
      ++written;
    }
  }
  if (names) pclose(names);
  fclose(out);
  return path;
}

// Our diff and GNU diff on two generated files of state.range(0) lines.
void RunShapes(benchmark::State& state, const std::string& name, Shape left,
               Shape right, int seed) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile(name + "left" + n, lines, seed, left),
          WriteLinesFile(name + "right" + n, lines, seed + 1, right));
}

void BM_DiffSimilarAgainstGnu(benchmark::State& state) {
  RunShapes(state, "similar", kSimilarBase, kSimilarEdit, 1);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_DiffSimilarAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// Identical lines but for one deleted and one inserted: loading (reading,
// cutting and hashing) is nearly all of the work.
void BM_DiffOneDeletedOneInsertedAgainstGnu(benchmark::State& state) {
  RunShapes(state, "moved", kOneMovedBase, kOneMoved, 1);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_DiffOneDeletedOneInsertedAgainstGnu)
    ->Iterations(9)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_DiffUnrelatedAgainstGnu(benchmark::State& state) {
  RunShapes(state, "unrelated", kUnrelated, kUnrelated, 3);
}
BENCHMARK(BM_DiffUnrelatedAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_DiffSharingBlanksAndBracesAgainstGnu(benchmark::State& state) {
  RunShapes(state, "shared", kUnrelatedShared, kUnrelatedShared, 5);
}
BENCHMARK(BM_DiffSharingBlanksAndBracesAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Two C-like files that share only blank lines, braces and "return 0;".
void BM_DiffCLikeAgainstGnu(benchmark::State& state) {
  RunShapes(state, "c", kCLike, kCLike, 7);
}
BENCHMARK(BM_DiffCLikeAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Real sources: client/*.cc against support/*.cc, the first 10,000 lines.
void BM_DiffSourcesAgainstGnu(benchmark::State& state) {
  RunPair(state, WriteSourcesFile("client", 10000),
          WriteSourcesFile("support", 10000));
}
BENCHMARK(BM_DiffSourcesAgainstGnu)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
