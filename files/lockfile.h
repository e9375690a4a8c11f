// Lock files and descriptor locks.
//
// A lock file is the protected file's path with ".lck" appended, created
// exclusively; a lock older than filesys.lockdelay seconds is taken to be
// abandoned, and so is one dated more than that ahead of the clock; exactly
// one of the contenders that find it takes it over (its own new lock trades
// places with the old one, which is removed). LockDescriptor takes flock
// locks, optionally waking every filesys.locktimeout milliseconds to ask a
// callback whether to keep waiting.
#ifndef FILES_LOCKFILE_H
#define FILES_LOCKFILE_H

#include <memory>

namespace q9 {

class Error;
class FileSys;
class StrBuf;
class StrPtr;

// Creates the lock file of the protected file; returns the open lock,
// marked delete-on-close (deleting it releases the lock), or null with a
// report.
std::unique_ptr<FileSys> AcquireLockFile(FileSys* protectedFile, Error* e);
// The path of the lock file that guards the file at path.
StrBuf LockPathOf(const StrPtr& path);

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
