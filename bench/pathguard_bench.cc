// The credential-file guard run on every path the server names (its place
// tests, and the whole door against the path checks it made before), and the
// replacing of one small file (a 4 KiB write to a temporary file, its time
// and permission, and its rename over the target) with the steps taken in
// a held directory against the same steps taken by path, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/ratioreporter.h"
#include "bench/temppath.h"
#include "door/pathguard.h"
#include "files/filesys.h"
#include "files/tempname.h"
#include "support/error.h"

using namespace q9;

namespace {

// A workspace eight directories deep in the temporary directory, with a
// ticket file beside it.
struct Workspace {
  Workspace() {
    root = TempPath("q9bench.guard." + std::to_string(getpid()));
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

// The guard against the ticket file (present, or absent when asked), by
// the place test alone or by the whole test (the place, what holds it and
// what lies below it).
void Guard(benchmark::State& state, const std::string& path, bool whole,
           bool ticketAbsent = false) {
  Workspace w;
  if (ticketAbsent) unlink(w.tickets.c_str());
  std::string target = path.empty() ? w.existing : w.leaf + "/" + path;
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(target.c_str()));
  StrPtr tickets(w.tickets.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(whole ? f->ReachesLocation(tickets)
                                   : f->SameLocation(tickets));
}

void BM_GuardExistingFile_Place(benchmark::State& state) {
  Guard(state, "", false);
}
void BM_GuardExistingFile_Whole(benchmark::State& state) {
  Guard(state, "", true);
}
void BM_GuardNewFileInNewDirs_Place(benchmark::State& state) {
  Guard(state, "new1/new2/file.c", false);
}
void BM_GuardNewFileInNewDirs_Whole(benchmark::State& state) {
  Guard(state, "new1/new2/file.c", true);
}
void BM_GuardNewFileTicketAbsent_Place(benchmark::State& state) {
  Guard(state, "new1/new2/file.c", false, true);
}
void BM_GuardNewFileTicketAbsent_Whole(benchmark::State& state) {
  Guard(state, "new1/new2/file.c", true, true);
}
// A name equal to the ticket file's: the places are resolved and compared.
void BM_GuardSameNameElsewhere_Place(benchmark::State& state) {
  Guard(state, "new1/.q9tickets", false);
}
void BM_GuardSameNameElsewhere_Whole(benchmark::State& state) {
  Guard(state, "new1/.q9tickets", true);
}

// The door as the client service passes every path through it: the ticket,
// trust and enviro files and the two locks protected, the workspace root
// and the temporary directory permitted. Whole: the held directory judged
// too; Path: the checks by path alone that the door made before.
void Door(benchmark::State& state, const std::string& path, bool whole) {
  Workspace w;
  std::string target = path.empty() ? w.existing : w.leaf + "/" + path;
  std::string trust = w.root + "/.q9trust", enviro = w.root + "/.q9enviro";
  PathGuard guard;
  for (const std::string& p :
       {w.tickets, trust, enviro, w.tickets + ".lck", trust + ".lck"})
    guard.Protect(StrPtr(p.c_str()));
  StrPtr root(w.root.c_str()), temp("/nonexistent-temp");
  guard.Permit(root);
  guard.Permit(temp);
  StrPtr tickets(w.tickets.c_str()), trustPath(trust.c_str());
  for (auto _ : state) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(target.c_str()));
    if (whole) {
      benchmark::DoNotOptimize(guard.Admit(f.get()) ==
                               PathGuard::Verdict::Admitted);
    } else {
      bool secret =
          f->ReachesLocation(tickets) || f->ReachesLocation(trustPath);
      benchmark::DoNotOptimize(secret || f->InsidePermittedPaths(root) ||
                               f->InsidePermittedPaths(temp));
    }
  }
}

void BM_DoorExistingFile_Path(benchmark::State& state) {
  Door(state, "", false);
}
void BM_DoorExistingFile_Whole(benchmark::State& state) {
  Door(state, "", true);
}
void BM_DoorNewFile_Path(benchmark::State& state) {
  Door(state, "new.c", false);
}
void BM_DoorNewFile_Whole(benchmark::State& state) {
  Door(state, "new.c", true);
}

const std::string kData(4096, 'y');
const int kTime = 1600000000;

// The steps of a replacement by path: claim a temporary name, write it,
// time and re-permission it by name, rename it over the target.
void BM_ReplaceByPath(benchmark::State& state) {
  Workspace w;
  std::string dir = w.leaf + "/";
  for (auto _ : state) {
    char name[kTempNameSize];
    MakeTempName(name);
    std::string temp = dir + name;
    int claim =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
             0600);
    close(claim);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(write(fd, kData.data(), kData.size()));
    close(fd);
    struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
    utimensat(AT_FDCWD, temp.c_str(), times, 0);
    chmod(temp.c_str(), 0444);
    rename(temp.c_str(), w.existing.c_str());
  }
}

// The same steps in a held directory: the directory opened, the name
// claimed and opened in it, time and permission set through the
// descriptor, the name checked to hold the file written, and the rename
// made in the directory.
void BM_ReplaceInHeldDirectory(benchmark::State& state) {
  Workspace w;
  std::string target = "existing.c";
  for (auto _ : state) {
    int dir = open(w.leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    char name[kTempNameSize];
    MakeTempName(name);
    int claim = openat(
        dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(claim);
    int fd = openat(
        dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(write(fd, kData.data(), kData.size()));
    struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
    futimens(fd, times);
    fchmod(fd, 0444);
    struct stat own, now;
    fstat(fd, &own);
    close(fd);
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == own.st_ino)
      renameat(dir, name, dir, target.c_str());
    close(dir);
  }
}

// What the file service does: file objects holding the target's
// directory, the temporary named beside it, written, closed and renamed.
void BM_ReplaceAsTheServiceDoes(benchmark::State& state) {
  Workspace w;
  for (auto _ : state) {
    std::unique_ptr<FileSys> target(FileSys::Make(KindBinary));
    target->SetPath(StrPtr(w.existing.c_str()));
    target->HoldDirectory();
    std::unique_ptr<FileSys> temp(FileSys::Make(KindBinary));
    temp->MakeTempBeside(target.get());
    temp->modTimeOnClose = kTime;
    Error e;
    temp->Open(AccessWrite, &e);
    temp->Write(kData.data(), static_cast<int>(kData.size()), &e);
    temp->Close(&e);
    temp->RenameTo(target.get(), &e);
  }
}

}  // namespace

BENCHMARK(BM_GuardExistingFile_Place)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardExistingFile_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardNewFileInNewDirs_Place)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardNewFileInNewDirs_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardNewFileTicketAbsent_Place)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardNewFileTicketAbsent_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardSameNameElsewhere_Place)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardSameNameElsewhere_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoorExistingFile_Path)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoorExistingFile_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoorNewFile_Path)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoorNewFile_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceByPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceInHeldDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceAsTheServiceDoes)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"BM_GuardExistingFile_Whole", "BM_GuardExistingFile_Place"},
       {"BM_GuardNewFileInNewDirs_Whole", "BM_GuardNewFileInNewDirs_Place"},
       {"BM_GuardNewFileTicketAbsent_Whole",
        "BM_GuardNewFileTicketAbsent_Place"},
       {"BM_GuardSameNameElsewhere_Whole", "BM_GuardSameNameElsewhere_Place"},
       {"BM_DoorExistingFile_Whole", "BM_DoorExistingFile_Path"},
       {"BM_DoorNewFile_Whole", "BM_DoorNewFile_Path"},
       {"BM_ReplaceInHeldDirectory", "BM_ReplaceByPath"},
       {"BM_ReplaceAsTheServiceDoes", "BM_ReplaceByPath"},
       {"BM_GuardNewFileInNewDirs_Whole", "BM_ReplaceByPath"}});
}
