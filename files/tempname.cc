#include "files/tempname.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "files/environment.h"
#include "files/fileio.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
#include "files/pathunix.h"
#include "files/processid.h"
#include "files/stddescriptors.h"
#include "support/randomnumbers.h"
#include "support/strbuf.h"
#include "support/tunable.h"

namespace q9 {

namespace {

const int kTempDirTries = 10;

// Per-thread state of the temporary names.
thread_local int tempCounter = 0;

// Writes the text at `at`; returns where it ends.
char* AppendText(char* at, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  return at + n;
}

// Writes the number in decimal at `at`; returns where it ends.
char* AppendNumber(char* at, int64_t value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* first = StrPtr::FormatInt64(value, end);
  size_t n = end - 1 - first;  // the NUL at end - 1 stays behind
  std::memcpy(at, first, n);
  return at + n;
}

// Makes the name in dirFd exclusively, never through a link: an empty
// file of the mode, kept open in keptFd when given, or a link to
// linkTarget when one is given.
bool MakeExclusively(int dirFd, const char* name, const char* linkTarget,
                     int* keptFd, int mode) {
  if (linkTarget) return symlinkat(linkTarget, dirFd, name) == 0;
  int fd = openat(dirFd, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  if (keptFd)
    *keptFd = KeepAboveStdDescriptors(fd);
  else
    close(fd);
  return true;
}

// Names f after a fresh file of the mode claimed in dir (held by dirFd, or
// AT_FDCWD); returns the name. When none could be claimed, f is left on
// the last name tried and opens exclusively: its open fails and says why,
// and neither truncates nor, failing, removes what another put under that
// name.
StrBuf ClaimFileIn(FileSys* f, int dirFd, const StrPtr& dir, int tries,
                   int mode = 0600) {
  StrBuf path, name;
  int fd = -1;
  bool claimed =
      ClaimTempName(dirFd, dir, nullptr, tries, &path, &name, &fd, mode);
  f->SetPath(path);
  if (!claimed) f->kind |= KindExclusive;
  f->KeepClaimedDescriptor(fd);
  return name;
}

// The directory of the target's path, in the platform's syntax.
StrBuf DirectoryOf(const StrPtr& target) {
  PathUNIX dir;
  dir.Set(target);
  dir.UpOneLevel(nullptr);
  StrBuf text(std::move(dir));
  return text;
}

}  // namespace

void MakeTempName(char* out) {
  static const Tunable maxTmp("filesys.maxtmp");
  int limit = maxTmp.Value();
  int64_t next = static_cast<int64_t>(tempCounter) + RandomInRange(1, 100);
  tempCounter = static_cast<int>(limit > 0 ? next % limit : next);
  // Written digit by digit: a name is made for every file received.
  char* at = AppendText(out, "tmp.");
  at = AppendNumber(at, ProcessId::CurrentAlt());
  at = AppendText(at, ".");
  // A thread's handle is an address: below 2^63 on every 64-bit system.
  at = AppendNumber(at, static_cast<int64_t>(pthread_self()));
  at = AppendText(at, ".");
  at = AppendNumber(at, tempCounter);
  *at = '\0';
}

bool ClaimTempName(int dirFd, const StrPtr& dir, const char* linkTarget,
                   int tries, StrBuf* path, StrBuf* name, int* keptFd,
                   int mode) {
  static const Tunable makeTmp("filesys.maketmp");
  if (tries <= 0) tries = std::max(makeTmp.Value(), 1);
  // A temporary name is plain (no "/", neither "." nor ".."): its path is
  // the directory's text joined with it as PathUNIX::SetFromLocal joins
  // one, with a "/" between them unless dir is empty or ends with one.
  path->Set(dir);
  if (!path->IsEmpty() && path->Text()[path->Length() - 1] != '/')
    path->Append("/", 1);
  int dirLength = path->Length();
  char fresh[kTempNameSize];
  for (int i = 0; i < tries; ++i) {
    MakeTempName(fresh);
    name->Set(fresh);
    path->SetLength(dirLength);
    path->Append(*name);
    const char* made = dirFd == AT_FDCWD ? path->Text() : name->Text();
    if (MakeExclusively(dirFd, made, linkTarget, keptFd, mode)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

void FileSys::MakeTempBeside(const char* target) {
  ClaimFileIn(this, AT_FDCWD, DirectoryOf(StrPtr(target)), 0);
}

void FileSys::MakeTempBeside(FileSys* target) { ClaimBeside(target, 0600); }

void FileSys::MakeTempToWriteBeside(FileSys* target) {
  ClaimBeside(target, ModeMadeForWriting());
}

void FileSys::ClaimBeside(FileSys* target, int mode) {
  if (!target->held) {
    ClaimFileIn(this, AT_FDCWD, DirectoryOf(target->path), 0, mode);
  } else {
    StrBuf name = ClaimFileIn(this, target->held->Descriptor(),
                              DirectoryOf(target->path), 0, mode);
    held = target->held;
    heldName.Set(name);
    DirectoryHeld();
  }
  // Its failures tell of the file the user knows, not of a passing name.
  standsFor.Set(target->ReportedPath());
}

void FileSys::MakeTempInTempDir() {
  Environment env;
  const char* dir = env.Get("TEMP");
  if (!dir || !*dir) dir = env.Get("TMP");
  if (!dir || !*dir) dir = "/tmp";
  // The directory is held, as a temporary's beside a file is: the file is
  // made, looked at, read and removed by its name there, wherever the
  // directory's path leads later. One that cannot be held is named by
  // its path, as before.
  std::shared_ptr<HeldDirectory> tempDir = HeldDirectory::Open(StrPtr(dir));
  if (!tempDir) {
    ClaimFileIn(this, AT_FDCWD, StrPtr(dir), kTempDirTries);
    return;
  }
  StrBuf name =
      ClaimFileIn(this, tempDir->Descriptor(), StrPtr(dir), kTempDirTries);
  held = std::move(tempDir);
  heldName.Set(name);
  DirectoryHeld();
}

}  // namespace q9
