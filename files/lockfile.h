// Lock files, temporary names and descriptor locks.
//
// A lock file is the protected file's path with ".lck" appended, created
// exclusively; a lock older than filesys.lockdelay seconds is taken to be
// abandoned, and so is one dated more than that ahead of the clock; exactly
// one of the contenders that find it takes it over (its own new lock trades
// places with the old one, which is removed).
// Temporary names ("tmp.<pid>.<thread>.<counter>") differ between
// processes, threads and successive calls. LockDescriptor takes flock locks,
// optionally waking every filesys.locktimeout milliseconds to ask a callback
// whether to keep waiting.
#ifndef FILES_LOCKFILE_H
#define FILES_LOCKFILE_H

#include <memory>

namespace q9 {

class Error;
class FileSys;
class StrBuf;
class StrPtr;

// The longest temporary name, terminator included.
const int kTempNameSize = 63;

// Creates the lock file of the protected file; returns the open lock,
// marked delete-on-close (deleting it releases the lock), or null with a
// report.
std::unique_ptr<FileSys> AcquireLockFile(FileSys* protectedFile, Error* e);
// The path of the lock file that guards the file at path.
StrBuf LockPathOf(const StrPtr& path);

// Writes this thread's next temporary name into out (kTempNameSize bytes).
void MakeTempName(char* out);

// Claims a fresh temporary name in a directory by making it exclusively,
// never through a link: an empty file of mode 0600, or a link to
// linkTarget when one is given. The directory is the one dirFd holds, or,
// with AT_FDCWD, the one dir names; path is dir joined with the name.
// Tries `tries` names (filesys.maketmp when not positive). False, with
// errno telling why, when every name tried was taken or the directory
// refused it; path and name then hold the last one tried.
bool ClaimTempName(int dirFd, const StrPtr& dir, int nameCharSet,
                   const char* linkTarget, int tries, StrBuf* path,
                   StrBuf* name);

enum LockOp {
  LockUnlock = 0,
  LockShared = 1,
  LockExclusive = 2,
  LockSharedNoWait = 3,
  LockExclusiveNoWait = 4,
};

// flock by op; returns flock's result (0 success, -1 failure). With a
// callback and a non-zero filesys.locktimeout, a blocked wait asks
// keepWaiting(arg) each time the timer fires and gives up when it returns 0.
int LockDescriptor(int fd, int op, int (*keepWaiting)(int), int arg);

// SIGALRM handler of the timed waits: marks the timer as fired.
void LockAlarmHandler(int sig);

}  // namespace q9

#endif  // FILES_LOCKFILE_H
