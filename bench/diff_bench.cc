// Whole diffs (load, search, unified output to /dev/null) of generated
// files: similar files (about 1% of the lines edited) at 10k, 100k and 1M
// lines, and unrelated files, with no line in common or sharing only
// blank lines and braces. The Against-GNU benchmarks time GNU diff on the
// same pair in the same run (diff -u to /dev/null) and report the ratio
// of our time to its.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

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
};

std::string WriteLinesFile(const std::string& name, int lines, int seed,
                           Shape shape) {
  std::string path = "/tmp/diff_bench_" + name;
  FILE* f = fopen(path.c_str(), "wb");
  std::mt19937 rng(seed);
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
  for (auto _ : state) {
    bool failed = false;
    ours += OurDiffMs(pathA, pathB, &failed);
    if (failed) {
      state.SkipWithError("diff failed");
      return;
    }
    if (!againstGnu) continue;
    double t = GnuDiffMs(pathA, pathB);
    if (t < 0) {
      state.SkipWithError("GNU diff did not run");
      return;
    }
    gnu += t;
  }
  state.counters["ours_ms"] = ours / state.iterations();
  if (againstGnu) {
    state.counters["gnu_ms"] = gnu / state.iterations();
    state.counters["ratio"] = ours / gnu;
  }
}

void BM_DiffSimilar(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  std::string n = std::to_string(lines);
  RunPair(state, WriteLinesFile("old" + n, lines, 1, kSimilarBase),
          WriteLinesFile("new" + n, lines, 2, kSimilarEdit), false);
  state.SetItemsProcessed(state.iterations() * lines * 2);
}
BENCHMARK(BM_DiffSimilar)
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
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
