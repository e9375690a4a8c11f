// A warm StrBufDict refilled per message against a vector of std::string
// pairs, and the compacted byte trie against a linear strcmp scan over the
// client's dispatch names. The "allocs" counter is heap allocations per
// iteration (0 once the dictionary is warm).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/chartrie.h"
#include "support/strdict.h"

using namespace q9;

namespace {
// Each call to the replaced operator new adds one here; the two cycle benchmarks report
// differences of this count.
std::atomic<long> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions (kept out of
// line so the compiler pairs them with each other, not with malloc/free).
__attribute__((noinline)) void* operator new(size_t n) {
  ++allocations;
  // A zero-byte request is served as one byte so that malloc returns a distinct non-null pointer,
  // and a failed malloc throws bad_alloc as the standard operator new does.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized delete is replaced as well, so both delete forms hand back to free what the counting
// new took from malloc.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// Twenty names stored per cycle; the baseline sizes its vector to the same count.
const char* const kVariables[20] = {
    "func", "client", "user",    "host",      "cwd",
    "os",   "locale", "charset", "utf8bom",   "clientCase",
    "prog", "handle", "path",    "depotFile", "clientFile",
    "type", "perms",  "digest",  "fileSize",  "confirm"};

void BM_StrBufDictCycle(benchmark::State& state) {
  StrBufDict dict;
  std::vector<StrPtr> names;
  for (const char* n : kVariables) names.emplace_back(n);
  StrPtr value("some-value-text-for-the-variable");
  long before = 0;
  for (auto _ : state) {
    // before is set in the first iteration whose check finds it still 0; by then the counter has
    // already moved, because filling names allocated.
    if (before == 0) before = allocations;  // after the first (cold) fill
    // Each pass clears the dictionary, stores the same twenty names again and looks each one up,
    // so a warm dictionary is refilled with what it held before.
    dict.Clear();
    for (const StrPtr& n : names) dict.Store(n, value);
    for (const StrPtr& n : names) benchmark::DoNotOptimize(dict.Lookup(n));
  }
  // The allocations since before, divided by the iterations: 40 allocations over 1,000 iterations
  // report 0.04.
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(allocations - before) / state.iterations());
}
BENCHMARK(BM_StrBufDictCycle);

// The baseline reuses its strings' storage as the dictionary does, so
// neither side allocates once warm.
void BM_VectorOfStringPairsCycle(benchmark::State& state) {
  // The twenty pairs are created once and never resized; assign then writes into strings that
  // already hold this text's capacity from the first pass.
  std::vector<std::pair<std::string, std::string>> dict(20);
  std::vector<std::string> names(std::begin(kVariables), std::end(kVariables));
  std::string value = "some-value-text-for-the-variable";
  long before = 0;
  for (auto _ : state) {
    if (before == 0) before = allocations;
    // used counts the pairs filled in this pass, and the lookups scan only that prefix.
    size_t used = 0;
    for (const std::string& n : names) {
      dict[used].first.assign(n);
      dict[used].second.assign(value);
      ++used;
    }
    for (const std::string& n : names) {
      // A linear search that stops at the first equal name; the names are distinct, so the k-th
      // name takes k comparisons, 210 over all twenty.
      for (size_t i = 0; i < used; ++i) {
        auto& p = dict[i];
        if (p.first == n) {
          benchmark::DoNotOptimize(&p.second);
          break;
        }
      }
    }
  }
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(allocations - before) / state.iterations());
}
BENCHMARK(BM_VectorOfStringPairsCycle);

// All three trie and scan benchmarks use this list; 48 of its 57 names share the prefix "client-",
// which a trie walks once and strcmp compares again for each entry.
const char* const kDispatchNames[] = {"client-Ack",
                                      "client-AckMatch",
                                      "client-ActionResolve",
                                      "client-AltSync",
                                      "client-CheckFile",
                                      "client-ChmodFile",
                                      "client-CloseDiff",
                                      "client-CloseFile",
                                      "client-CloseMatch",
                                      "client-CloseMerge",
                                      "client-ConvertFile",
                                      "client-Crypto",
                                      "client-DeleteFile",
                                      "client-EditData",
                                      "client-ErrorPause",
                                      "client-ExactMatch",
                                      "client-FstatInfo",
                                      "client-FstatPartial",
                                      "client-HandleError",
                                      "client-InputData",
                                      "client-Message",
                                      "client-MoveFile",
                                      "client-OpenDiff",
                                      "client-OpenFile",
                                      "client-OpenMatch",
                                      "client-OpenMerge2",
                                      "client-OpenMerge3",
                                      "client-OpenUrl",
                                      "client-OutputBinary",
                                      "client-OutputData",
                                      "client-OutputError",
                                      "client-OutputInfo",
                                      "client-OutputText",
                                      "client-Ping",
                                      "client-Progress",
                                      "client-Prompt",
                                      "client-ReceiveFiles",
                                      "client-ReconcileAdd",
                                      "client-ReconcileEdit",
                                      "client-ReconcileFlush",
                                      "client-SSO",
                                      "client-SendFile",
                                      "client-SetPassword",
                                      "client-WriteDiff",
                                      "client-WriteFile",
                                      "client-WriteMatch",
                                      "client-WriteMerge",
                                      "client-WriteVarPartial",
                                      "errorHandler",
                                      "funcHandler",
                                      "release",
                                      "release2",
                                      "protocol",
                                      "flush1",
                                      "flush2",
                                      "compress1",
                                      "compress2"};
// The count comes from the array size, 57 here, and the list has no terminating entry.
const int kDispatchCount = sizeof kDispatchNames / sizeof kDispatchNames[0];

// Looks up every name in turn (as received messages would arrive).
void BM_CharTrieFindCompact(benchmark::State& state) {
  CharTrie trie;
  for (int i = 0; i < kDispatchCount; ++i) {
    // Each name is stored as its own value; const_cast is needed because Insert takes a non-const
    // char pointer.
    trie.Insert(kDispatchNames[i], const_cast<char*>(kDispatchNames[i]));
  }
  // Compact runs before any FindCompact call, in both trie benchmarks.
  trie.Compact();
  // Copies, so the lookups cannot compare pointers.
  std::vector<std::string> received(kDispatchNames,
                                    kDispatchNames + kDispatchCount);
  for (auto _ : state) {
    for (const std::string& name : received) {
      benchmark::DoNotOptimize(trie.FindCompact(name.c_str()));
    }
  }
}
BENCHMARK(BM_CharTrieFindCompact);

// Builds and compacts the trie of every name, as each new connection does.
void BM_CharTrieBuild(benchmark::State& state) {
  for (auto _ : state) {
    CharTrie trie;
    for (int i = 0; i < kDispatchCount; ++i)
      trie.Insert(kDispatchNames[i], const_cast<char*>(kDispatchNames[i]));
    trie.Compact();
    // One lookup keeps the built trie in use; because the trie is scoped to the loop body, each
    // pass times construction, compaction and destruction.
    benchmark::DoNotOptimize(trie.FindCompact("release"));
  }
}
BENCHMARK(BM_CharTrieBuild);

void BM_LinearStrcmpScan(benchmark::State& state) {
  std::vector<std::string> received(kDispatchNames,
                                    kDispatchNames + kDispatchCount);
  for (auto _ : state) {
    for (const std::string& name : received) {
      // Names are taken in list order, so the k-th costs k strcmp calls: 57 × 58 / 2 = 1,653 calls
      // per pass.
      const char* found = nullptr;
      for (int i = 0; i < kDispatchCount; ++i) {
        if (std::strcmp(kDispatchNames[i], name.c_str()) == 0) {
          found = kDispatchNames[i];
          break;
        }
      }
      // found would stay null only for a name missing from the list, and received is a copy of
      // that list.
      benchmark::DoNotOptimize(found);
    }
  }
}
BENCHMARK(BM_LinearStrcmpScan);

}  // namespace
