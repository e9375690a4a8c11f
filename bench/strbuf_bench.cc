// Text buffer benchmarks: a warm clear-and-refill must not allocate, and
// integer formatting is compared with std::to_chars in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <new>

#include "support/strbuf.h"

using namespace q9;

namespace {
// Each call to the replaced operator new adds one here, including the array form that forwards to
// it; the warm-refill benchmark reads it before and after its loop.
std::atomic<long> allocations{0};
}

// Counting replacements of the global allocator (malloc-backed on purpose).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is served as one byte so that malloc returns a distinct non-null pointer,
  // and a failed malloc throws bad_alloc as the standard operator new does.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

void BM_StrBufWarmRefill(benchmark::State& state) {
  StrBuf buf;
  const char piece[] = "//depot/main/src/some/file.cc#12";
  // The first fill grows the buffer; the timed loop then refills the same storage, so
  // allocs_per_iter reads 0 when Clear keeps the block.
  for (int i = 0; i < 8; ++i) buf.Append(piece);  // warm up the block
  long before = allocations.load();
  for (auto _ : state) {
    buf.Clear();
    for (int i = 0; i < 8; ++i) buf.Append(piece, sizeof piece - 1);
    benchmark::DoNotOptimize(buf.Text());
  }
  // kAvgIterations divides the total by the iteration count: 3 allocations over 1,000 iterations
  // report 0.003.
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StrBufWarmRefill);

constexpr int64_t kValues[] = {
    0, 7, -42, 1234567, -987654321, INT64_MAX, INT64_MIN, 4294967296, -1};

void BM_FormatInt64(benchmark::State& state) {
  // 24 bytes hold INT64_MIN, 20 characters with its sign, plus a terminator; FormatInt64 is given
  // the end of the buffer.
  char buf[24];
  for (auto _ : state) {
    for (int64_t v : kValues)
      benchmark::DoNotOptimize(StrPtr::FormatInt64(v, buf + sizeof buf));
  }
}
BENCHMARK(BM_FormatInt64);

void BM_ToCharsBaseline(benchmark::State& state) {
  char buf[24];
  for (auto _ : state) {
    for (int64_t v : kValues) {
      // One byte is held back so that the zero written at result.ptr always lands inside buf.
      auto result = std::to_chars(buf, buf + sizeof buf - 1, v);
      *result.ptr = 0;
      benchmark::DoNotOptimize(result.ptr);
    }
  }
}
BENCHMARK(BM_ToCharsBaseline);

}  // namespace
