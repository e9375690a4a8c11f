// View normalisation (the rewrite with explicit exclusions that precedes
// the first translation) of generated workspace views, with and without
// exclusion lines. NormaliseGrowth times 1,000 and 10,000 lines of the
// same shape in one run and reports their ratio (near-linear: about 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "text/pathmapper.h"

using namespace q9;

namespace {

// One view of `lines` lines: a catch-all line first, then one line per
// component directory spread over fifty projects; with exclusions every
// fourth line takes a test directory back out of the component before it.
void FillView(PathMapper* mapper, int lines, bool exclusions) {
  StrBuf left("//depot/...");
  StrBuf right("//ws/...");
  mapper->Insert(&left, &right, PathMapper::Include);
  for (int k = 1; k < lines; ++k) {
    bool exclude = exclusions && k % 4 == 0;
    int component = exclude ? k - 1 : k;
    std::string tail = "proj" + std::to_string(component % 50) + "/comp" +
                       std::to_string(component) +
                       (exclude ? "/test/..." : "/...");
    left.Set(("//depot/" + tail).c_str());
    right.Set(("//ws/" + tail).c_str());
    mapper->Insert(&left, &right,
                   exclude ? PathMapper::Exclude : PathMapper::Include);
  }
}

double NormaliseSeconds(int lines, bool exclusions) {
  PathMapper mapper;
  FillView(&mapper, lines, exclusions);
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(mapper.Count());
  std::chrono::duration<double> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count();
}

void BM_Normalise(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  bool exclusions = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    PathMapper mapper;
    FillView(&mapper, lines, exclusions);
    state.ResumeTiming();
    benchmark::DoNotOptimize(mapper.Count());
  }
}
BENCHMARK(BM_Normalise)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_NormaliseGrowth(benchmark::State& state) {
  bool exclusions = state.range(0) != 0;
  double small = 0;
  double large = 0;
  for (auto _ : state) {
    small += NormaliseSeconds(1000, exclusions);
    large += NormaliseSeconds(10000, exclusions);
  }
  state.counters["ms_1k"] = small * 1000 / state.iterations();
  state.counters["ms_10k"] = large * 1000 / state.iterations();
  state.counters["ratio_10k_1k"] = large / small;
}
BENCHMARK(BM_NormaliseGrowth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
