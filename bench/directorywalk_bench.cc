// A tree listed as the reconcile listing lists it: by descriptor (each
// directory entered from the one above, its entries judged by fstatat,
// the protected places left out) against by path (each entry a file
// object named after its path, asked its status, size and time), in the
// same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/temppath.h"
#include "files/directorywalk.h"
#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/error.h"
#include "support/strarray.h"

using namespace q9;

namespace {

// Twenty directories of a hundred files each.
struct Tree {
  Tree() {
    root = TempPath("q9bench.walk." + std::to_string(getpid()));
    mkdir(root.c_str(), 0700);
    for (int d = 0; d < 20; ++d) {
      std::string dir = root + "/dir" + std::to_string(d);
      mkdir(dir.c_str(), 0700);
      for (int f = 0; f < 100; ++f) {
        std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
        file->SetPath(StrBuf(StrPtr((dir + "/f" + std::to_string(f)).c_str())));
        Error e;
        file->Open(AccessWrite, &e);
        file->Write("x", 1, &e);
        file->Close(&e);
      }
    }
  }
  ~Tree() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string root;
};

int64_t WalkHeld(const HeldDirectory& dir, const std::vector<PlaceId>& hidden) {
  std::vector<WalkEntry> entries;
  Error e;
  DirectoryWalk::List(dir, StrPtr("."), hidden, &entries, &e);
  int64_t total = 0;
  for (const WalkEntry& entry : entries) {
    if (entry.status & StatIsDir) {
      std::shared_ptr<HeldDirectory> below =
          DirectoryWalk::Enter(dir.Descriptor(), entry.name.Text());
      if (below) total += WalkHeld(*below, hidden);
    } else {
      total += entry.size + entry.modTime;
    }
  }
  return total;
}

int64_t WalkByPath(const StrPtr& path) {
  std::unique_ptr<FileSys> dir(FileSys::Make(KindBinary));
  dir->SetPath(path);
  Error e;
  std::unique_ptr<StrArray> names(dir->ListDirectory(&e));
  int64_t total = 0;
  std::unique_ptr<PathSys> child(PathSys::Make());
  for (int i = 0; names && i < names->Count(); ++i) {
    child->SetFromLocal(path, *names->Get(i));
    std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
    file->SetPath(*child);
    if (file->GetStatus() & StatIsDir)
      total += WalkByPath(*child);
    else
      total += file->GetLength() + file->GetModTime();
  }
  return total;
}

void BM_WalkTree_HeldDirectories(benchmark::State& state) {
  Tree tree;
  std::vector<PlaceId> hidden(5);  // the protected places, none of them here
  for (auto _ : state) {
    std::shared_ptr<HeldDirectory> root =
        HeldDirectory::Open(StrBuf(StrPtr(tree.root.c_str())));
    benchmark::DoNotOptimize(WalkHeld(*root, hidden));
  }
}
void BM_WalkTree_ByPath(benchmark::State& state) {
  Tree tree;
  StrBuf root(StrPtr(tree.root.c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(WalkByPath(root));
}

}  // namespace

BENCHMARK(BM_WalkTree_HeldDirectories);
BENCHMARK(BM_WalkTree_ByPath);
