// RPC message encoding and parsing, against memcpy baselines in the same
// run.  Allocations are counted by replacing the global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rpc/rpcbuffer.h"
#include "support/error.h"

using namespace q9;

namespace {
std::atomic<long> allocations{0};
// Called through a pointer so that the compiler does not pair this free
// with the operator new calls of the standard library.
void (*const volatile releaseMemory)(void*) = std::free;
}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { releaseMemory(p); }
void operator delete(void* p, size_t) noexcept { releaseMemory(p); }

namespace {

constexpr int kDataSize = 64 * 1024;

void BM_Parse20Variables(benchmark::State& state) {
  RpcSendBuffer msg;
  for (int i = 0; i < 19; ++i) {
    std::string name = "var" + std::to_string(i);
    msg.AddVar(name.c_str(), StrPtr("some ordinary value"));
  }
  msg.AddVar("func", StrPtr("client-FstatInfo"));
  RpcRecvBuffer in;
  Error e;
  in.Payload().Set(msg.Data());
  in.Parse(&e);  // warm up
  long before = allocations.load();
  for (auto _ : state) {
    in.Clear();
    in.Payload().Set(msg.Data());
    in.Parse(&e);
    benchmark::DoNotOptimize(in.Vars().Count());
  }
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / state.iterations());
}
BENCHMARK(BM_Parse20Variables);

void BM_EncodeAndParse64KData(benchmark::State& state) {
  std::string data(kDataSize, 'd');
  RpcSendBuffer out;
  RpcRecvBuffer in;
  Error e;
  for (auto _ : state) {
    out.Clear();
    out.AddVar("data", StrPtr(data.data(), kDataSize));
    out.AddVar("func", StrPtr("client-WriteFile"));
    in.Clear();
    in.Payload().Set(out.Data());
    in.Parse(&e);
    benchmark::DoNotOptimize(in.Vars().Count());
  }
  state.SetBytesProcessed(state.iterations() * kDataSize);
}
BENCHMARK(BM_EncodeAndParse64KData);

void BM_TwoMemcpy64K(benchmark::State& state) {
  std::string data(kDataSize, 'd');
  std::string a(kDataSize, 0), b(kDataSize, 0);
  for (auto _ : state) {
    memcpy(&a[0], data.data(), kDataSize);
    benchmark::ClobberMemory();
    memcpy(&b[0], a.data(), kDataSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kDataSize);
}
BENCHMARK(BM_TwoMemcpy64K);

}  // namespace
