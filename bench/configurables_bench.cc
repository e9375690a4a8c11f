// Tunable lookup by name, the way the file, network and client code reads
// its tunables, beside reading the same rows through their entries (the
// floor a lookup by name can approach). For instructions per lookup, run
// under callgrind and divide the inclusive count of Configurables::Get by
// its calls (callgrind_annotate --inclusive=yes --tree=caller):
//
//   valgrind --tool=callgrind build/bench/configurables_bench
//       --benchmark_filter=ByName
#include <benchmark/benchmark.h>

#include "bench/ratioreporter.h"
#include "support/configurables.h"

using namespace q9;

namespace {

// Rows read per replaced file, per command and per connection, an early
// row, the last named row and a name no row has.
const char* const kNames[] = {
    "filesys.maketmp",    "filesys.maxtmp", "filesys.utf8bom",
    "net.bufsize",        "net.rcvbufsize", "db",
    "zlib.disable.optim", "no.such.row",
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

void BM_GetByName(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* name : kNames)
      benchmark::DoNotOptimize(Configurables::Get(name));
  }
  state.SetItemsProcessed(state.iterations() * kNameCount);
}
BENCHMARK(BM_GetByName);

void BM_ReadEntries(benchmark::State& state) {
  const ConfigurableEntry* rows[kNameCount];
  for (int i = 0; i < kNameCount; ++i)
    rows[i] = Configurables::EntryAt(Configurables::IndexOf(kNames[i]));
  for (auto _ : state) {
    for (const ConfigurableEntry* row : rows)
      benchmark::DoNotOptimize(row ? int(row->value) : 0);
  }
  state.SetItemsProcessed(state.iterations() * kNameCount);
}
BENCHMARK(BM_ReadEntries);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, {{"BM_GetByName", "BM_ReadEntries"}});
}
