// Whole diffs (load, search, unified output to /dev/null) of generated
// files: similar files (about 1% of the lines edited) at 10k, 100k and 1M
// lines, and unrelated files, with no line in common, sharing only blank
// lines and braces, or C-like functions sharing only blank lines, braces
// and "return 0;"; and the first 10,000 lines of the sources in client/
// against those in support/.
//
// Each benchmark times GNU diff on the same pair in the same run (diff -u
// to /dev/null, the whole process) in interleaved pairs, ours then GNU,
// and reports the ratio of the two totals and the smallest, median and
// largest ratio of one pair, of wall-clock time (pair_*) and of processor
// time (cpu_pair_*: ours in this process, GNU's as its child's; steadier
// on a loaded machine). Pinning the run to one core can steady the
// figures: taskset -c 3 bench/diff_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/filesys.h"
#include "support/error.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

using namespace q9;

extern char** environ;

namespace {

enum Shape {
  kSimilarBase,      // plain numbered lines
  kSimilarEdit,      // the same with about one line in a hundred changed
  kUnrelated,        // every line distinct from every line of the others
  kUnrelatedShared,  // unrelated text with blank lines and braces
  kCLike,            // C-like functions; only blank lines, braces and
                     // "return 0;" can occur in two files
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

double ProcessCpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return Ms(usage.ru_utime) + Ms(usage.ru_stime);
}

Spent OurDiff(const std::string& pathA, const std::string& pathB,
              bool* failed) {
  auto start = std::chrono::steady_clock::now();
  double cpuStart = ProcessCpuMs();
  DiffOptions options("u");
  std::unique_ptr<FileSys> a(FileSys::Make(KindBinary));
  std::unique_ptr<FileSys> b(FileSys::Make(KindBinary));
  a->SetPath(StrPtr(pathA.c_str()));
  b->SetPath(StrPtr(pathB.c_str()));
  Error e;
  DiffWriter writer;
  writer.SetInputs(a.get(), b.get(), &options, &e);
  writer.OpenOutput("/dev/null", &e);
  writer.Write(&options);
  writer.FinishOutput(&e);
  *failed = e.Failed();
  std::chrono::duration<double, std::milli> wall =
      std::chrono::steady_clock::now() - start;
  return {wall.count(), ProcessCpuMs() - cpuStart};
}

// GNU diff -u on the pair, output to /dev/null; negative times when it
// cannot run. Its processor time is the child's, from wait4.
Spent GnuDiff(const std::string& pathA, const std::string& pathB) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string a = pathA, b = pathB;
  char diff[] = "diff";
  char unified[] = "-u";
  char* argv[] = {diff, unified, &a[0], &b[0], nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, "diff", &actions, nullptr, argv, environ);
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
  double ours = 0;
  double gnu = 0;
  std::vector<double> wallRatios, cpuRatios;
  for (auto _ : state) {
    bool failed = false;
    Spent mine = OurDiff(pathA, pathB, &failed);
    if (failed) {
      state.SkipWithError("diff failed");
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
  state.counters["ours_ms"] = ours / state.iterations();
  state.counters["gnu_ms"] = gnu / state.iterations();
  state.counters["ratio"] = ours / gnu;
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
