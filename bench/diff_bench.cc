// Whole diffs (load, search, unified output to /dev/null) of generated
// files: similar files (about 1% of the lines edited) at 10k, 100k and 1M
// lines, and unrelated files, with no line in common, sharing only blank
// lines and braces, or C-like functions sharing only blank lines, braces
// and "return 0;"; and the first 10,000 lines of the sources in client/
// against those in support/.
//
// The Against-GNU benchmarks time GNU diff on the same pair in the same
// run (diff -u to /dev/null, the whole process) in interleaved pairs,
// ours then GNU, and report the ratio of the two totals and the smallest,
// median and largest ratio of one pair. Pin the run to one core for
// steadier figures: taskset -c 3 bench/diff_bench --benchmark_filter=Gnu
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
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

double OurDiffMs(const std::string& pathA, const std::string& pathB,
                 bool* failed) {
  auto start = std::chrono::steady_clock::now();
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
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

// GNU diff -u on the pair, output to /dev/null; negative when it cannot run.
double GnuDiffMs(const std::string& pathA, const std::string& pathB) {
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
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - start;
  // Exit 1 means "differences found".
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return spent.count();
}

void RunPair(benchmark::State& state, const std::string& pathA,
             const std::string& pathB, bool againstGnu) {
  double ours = 0;
  double gnu = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    bool failed = false;
    double t = OurDiffMs(pathA, pathB, &failed);
    if (failed) {
      state.SkipWithError("diff failed");
      return;
    }
    ours += t;
    if (!againstGnu) continue;
    double g = GnuDiffMs(pathA, pathB);
    if (g < 0) {
      state.SkipWithError("GNU diff did not run");
      return;
    }
    gnu += g;
    ratios.push_back(t / g);
  }
  state.counters["ours_ms"] = ours / state.iterations();
  if (againstGnu) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["gnu_ms"] = gnu / state.iterations();
    state.counters["ratio"] = ours / gnu;
    state.counters["pair_min"] = ratios.front();
    state.counters["pair_median"] = ratios[ratios.size() / 2];
    state.counters["pair_max"] = ratios.back();
  }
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

void BM_DiffSimilar(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile("old" + n, lines, 1, kSimilarBase),
          WriteLinesFile("new" + n, lines, 2, kSimilarEdit), true);
  state.SetItemsProcessed(state.iterations() * lines * 2);
}
BENCHMARK(BM_DiffSimilar)
    ->Iterations(9)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_DiffUnrelatedAgainstGnu(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile("left" + n, lines, 3, kUnrelated),
          WriteLinesFile("right" + n, lines, 4, kUnrelated), true);
}
BENCHMARK(BM_DiffUnrelatedAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_DiffSharingBlanksAndBracesAgainstGnu(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile("sharedleft" + n, lines, 5, kUnrelatedShared),
          WriteLinesFile("sharedright" + n, lines, 6, kUnrelatedShared), true);
}
BENCHMARK(BM_DiffSharingBlanksAndBracesAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Two C-like files that share only blank lines, braces and "return 0;".
void BM_DiffCLikeAgainstGnu(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile("cleft" + n, lines, 7, kCLike),
          WriteLinesFile("cright" + n, lines, 8, kCLike), true);
}
BENCHMARK(BM_DiffCLikeAgainstGnu)
    ->Iterations(9)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Real sources: client/*.cc against support/*.cc, the first 10,000 lines.
void BM_DiffSourcesAgainstGnu(benchmark::State& state) {
  RunPair(state, WriteSourcesFile("client", 10000),
          WriteSourcesFile("support", 10000), true);
}
BENCHMARK(BM_DiffSourcesAgainstGnu)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
