// The credential-file guard run on every path the server names, against
// what receiving one small file costs anyway (a 4 KiB write to a
// temporary file and its rename over the target), in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "files/filesys.h"
#include "support/error.h"

using namespace q9;

namespace {

// A workspace eight directories deep in the temporary directory, with a
// ticket file beside it.
struct Workspace {
  Workspace() {
    const char* tmp = getenv("TMPDIR");
    root = std::string(tmp && *tmp ? tmp : "/tmp") + "/q9bench.guard." +
           std::to_string(getpid());
    leaf = root;
    mkdir(root.c_str(), 0700);
    for (int i = 0; i < 8; ++i) {
      leaf += "/dir" + std::to_string(i);
      mkdir(leaf.c_str(), 0700);
    }
    tickets = root + "/.q9tickets";
    Put(tickets, "localhost:1666=ann:T\n");
    existing = leaf + "/existing.c";
    Put(existing, std::string(4096, 'x'));
  }
  ~Workspace() { std::system(("rm -rf '" + root + "'").c_str()); }
  static void Put(const std::string& path, const std::string& text) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(path.c_str()));
    Error e;
    f->Open(AccessWrite, &e);
    f->Write(text.data(), static_cast<int>(text.size()), &e);
    f->Close(&e);
  }
  std::string root, leaf, tickets, existing;
};

void Guard(benchmark::State& state, const std::string& path) {
  Workspace w;
  std::string target = path.empty() ? w.existing : w.leaf + "/" + path;
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(target.c_str()));
  StrPtr tickets(w.tickets.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(f->SameLocation(tickets));
}

void BM_GuardExistingFile(benchmark::State& state) { Guard(state, ""); }
void BM_GuardNewFileInNewDirs(benchmark::State& state) {
  Guard(state, "new1/new2/file.c");
}

// A name equal to the ticket file's: the places are resolved and compared.
void BM_GuardSameNameElsewhere(benchmark::State& state) {
  Guard(state, "new1/.q9tickets");
}

void BM_ReplaceSmallFile(benchmark::State& state) {
  Workspace w;
  std::string data(4096, 'y');
  for (auto _ : state) {
    std::unique_ptr<FileSys> target(FileSys::Make(KindBinary));
    target->SetPath(StrPtr(w.existing.c_str()));
    std::unique_ptr<FileSys> temp(FileSys::Make(KindBinary));
    temp->MakeTempBeside(w.existing.c_str());
    Error e;
    temp->Open(AccessWrite, &e);
    temp->Write(data.data(), static_cast<int>(data.size()), &e);
    temp->Close(&e);
    temp->RenameTo(target.get(), &e);
  }
}

}  // namespace

BENCHMARK(BM_GuardExistingFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardNewFileInNewDirs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardSameNameElsewhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceSmallFile)->Unit(benchmark::kMicrosecond);
