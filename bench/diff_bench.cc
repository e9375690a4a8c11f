// Whole diffs (load, search, unified output to /dev/null) of generated
// files: a few scattered changes, and two files with nothing in common
// (where the cost limit bounds the search).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "files/filesys.h"
#include "support/error.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

namespace {

std::string WriteLinesFile(const char* name, int lines, int seed,
                           int changeEvery) {
  std::string path = std::string("/tmp/diff_bench_") + name;
  FILE* f = fopen(path.c_str(), "wb");
  std::mt19937 rng(seed);
  for (int i = 0; i < lines; ++i) {
    bool changed = changeEvery && rng() % changeEvery == 0;
    fprintf(f, "%s line %d of the generated text %u\n",
            changed ? "changed" : "plain", i,
            static_cast<unsigned>(changed ? rng() : 7u));
  }
  fclose(f);
  return path;
}

void RunDiff(benchmark::State& state, const std::string& pathA,
             const std::string& pathB) {
  DiffOptions options("u");
  for (auto _ : state) {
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
    if (e.Failed()) state.SkipWithError("diff failed");
  }
}

void BM_DiffScatteredChanges(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  RunDiff(state, WriteLinesFile("old", lines, 1, 0),
          WriteLinesFile("new", lines, 2, 100));
  state.SetItemsProcessed(state.iterations() * lines * 2);
}
BENCHMARK(BM_DiffScatteredChanges)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_DiffNothingInCommon(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  RunDiff(state, WriteLinesFile("left", lines, 3, 1),
          WriteLinesFile("right", lines, 4, 1));
  state.SetItemsProcessed(state.iterations() * lines * 2);
}
BENCHMARK(BM_DiffNothingInCommon)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
