// Sorting and appending costs of the pointer arrays, with std::sort over
// the same elements and comparison as the yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/strarray.h"
#include "support/vararray.h"

using namespace q9;

namespace {

// Items are the C strings owned by the benchmark's texts vector, so FreeItem does nothing, and
// strcmp gives the same order as the std::sort baseline.
class TextArray : public VVarArray {
 public:
  int CompareItems(const void* a, const void* b) const override {
    return std::strcmp(static_cast<const char*>(a),
                       static_cast<const char*>(b));
  }
  void FreeItem(void*) override {}
};

// The fixed seed gives every run, and both sort benchmarks, the same n paths; sorted selects input
// that is already in order.
std::vector<std::string> MakeTexts(int n, bool sorted) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i)
    texts.push_back("//depot/main/file" + std::to_string(rng() % 1000000));
  if (sorted) std::sort(texts.begin(), texts.end());
  return texts;
}

void BM_VVarArraySort(benchmark::State& state) {
  std::vector<std::string> texts =
      MakeTexts(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    TextArray a;
    // Filling is untimed and the pointers stay valid because texts outlives a; each iteration
    // builds a fresh array, so every sort starts from the same order.
    for (std::string& t : texts) a.Put(&t[0]);
    state.ResumeTiming();
    a.Sort(0, a.Count());
    benchmark::DoNotOptimize(a.Get(0));
  }
}
// A second argument of 0 sorts random order; 1 sorts input that is already in order.
BENCHMARK(BM_VVarArraySort)->Args({10000, 0})->Args({10000, 1});

void BM_StdSortSameComparison(benchmark::State& state) {
  std::vector<std::string> texts =
      MakeTexts(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const char*> a;
    for (std::string& t : texts) a.push_back(t.c_str());
    state.ResumeTiming();
    std::sort(a.begin(), a.end(), [](const char* x, const char* y) {
      return std::strcmp(x, y) < 0;
    });
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_StdSortSameComparison)->Args({10000, 0})->Args({10000, 1});

void BM_VarArrayPut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VarArray a;
    // The integers 0 to n-1 are stored as pointers and never dereferenced here; construction,
    // every growth and destruction all fall inside the timed loop.
    for (intptr_t i = 0; i < n; ++i) a.Put(reinterpret_cast<void*>(i));
    benchmark::DoNotOptimize(a.Get(n - 1));
  }
}
BENCHMARK(BM_VarArrayPut)->Arg(10000);

void BM_StrArrayLowerBound(benchmark::State& state) {
  std::vector<std::string> texts = MakeTexts(10000, false);
  StrArray a;
  for (const std::string& t : texts) a.Add()->Set(t.c_str());
  // Sorted once, untimed; each lookup takes the next text in turn, so every key is present and all
  // 10000 are cycled through.
  a.Sort(1);
  size_t i = 0;
  for (auto _ : state) {
    StrPtr key(texts[i++ % texts.size()].c_str());
    benchmark::DoNotOptimize(a.LowerBound(key));
  }
}
BENCHMARK(BM_StrArrayLowerBound);

}  // namespace
