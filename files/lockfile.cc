#include "files/lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "files/filesys.h"
#include "files/tempname.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

const char kLockSuffix[] = ".lck";

// A lock is fresh while its time lies within `delay` seconds of now on
// either side: an older one was left by a process that died, and one dated
// further ahead than clocks may differ would otherwise look fresh for ever.
bool LockIsFresh(time_t lockTime, int delay) {
  time_t age = static_cast<time_t>(Timestamp::Now()) - lockTime;
  return age <= delay && -age <= delay;
}

// The file at `path` is still the one judged stale: a new lock may reuse
// the inode of a removed one, but never its age.
bool IsJudgedFile(const char* path, const struct stat& judged) {
  struct stat now;
  return lstat(path, &now) == 0 && now.st_dev == judged.st_dev &&
         now.st_ino == judged.st_ino && now.st_mtime == judged.st_mtime;
}

// A name beside the lock that belongs to this thread alone.
StrBuf AsideName(const StrPtr& lockPath) {
  char name[kTempNameSize];
  MakeTempName(name);
  StrBuf aside(lockPath);
  aside.Append(".");
  aside.Append(name);
  return aside;
}

// Where the file system cannot trade two names: moves the stale lock to a
// name of this thread's own and removes it only when it is the file
// judged stale; a fresh lock moved by mistake is put back unless a new
// lock took the name meanwhile.
void MoveAsideStaleLock(const StrPtr& lockPath, const struct stat& judged,
                        Error* e) {
  StrBuf aside = AsideName(lockPath);
  if (rename(lockPath.Text(), aside.Text()) < 0) {
    if (errno != ENOENT) e->SetSystemError("rename", lockPath.Text());
    return;
  }
  if (!IsJudgedFile(aside.Text(), judged))
    link(aside.Text(), lockPath.Text());  // never replaces a lock
  if (unlink(aside.Text()) < 0) e->SetSystemError("unlink", aside.Text());
}

// Takes over a stale lock in one step, so that its name is never free for
// a second contender: a new lock file made under a name of this thread's
// own trades places with the lock. When what came out is the file judged
// stale, the new lock is ours and the stale one is removed; otherwise
// (another contender took over first) the two trade back and the new file
// goes. True when the lock is ours, open under the lock's name.
bool TakeOverStaleLock(FileSys* lock, const StrBuf& lockPath, int delay,
                       Error* e) {
  struct stat judged;
  if (lstat(lockPath.Text(), &judged) < 0 ||
      LockIsFresh(judged.st_mtime, delay))
    return false;  // gone or renewed: the caller looks again
  StrBuf aside = AsideName(lockPath);
  lock->SetPath(aside);
  Error openError;
  lock->Open(AccessWrite, &openError);
  if (openError.Failed()) {
    lock->SetPath(lockPath);
    if (!lock->OpenFailedAsExisting()) e->Merge(openError);
    return false;
  }
  bool traded = renameat2(AT_FDCWD, aside.Text(), AT_FDCWD, lockPath.Text(),
                          RENAME_EXCHANGE) == 0;
  int tradeErrno = errno;
  bool ours = traded && IsJudgedFile(aside.Text(), judged);
  if (traded && !ours)
    renameat2(AT_FDCWD, aside.Text(), AT_FDCWD, lockPath.Text(),
              RENAME_EXCHANGE);
  unlink(aside.Text());
  lock->SetPath(lockPath);
  if (ours) return true;
  Error ignored;
  lock->Close(&ignored);
  if (!traded && (tradeErrno == EINVAL || tradeErrno == ENOSYS))
    MoveAsideStaleLock(lockPath, judged, e);
  else if (!traded && tradeErrno != ENOENT)
    e->SetSystemError("rename", lockPath.Text());
  return false;
}

// Timed waits: the timer signal is directed at the waiting thread, which
// alone reads its flag. The SIGALRM action is installed while any thread
// waits and put back when the last one is done.
thread_local volatile sig_atomic_t timerFired = 0;
std::mutex alarmMutex;
int alarmUsers = 0;
struct sigaction savedAlarmAction;

void InstallAlarmHandler() {
  std::lock_guard<std::mutex> hold(alarmMutex);
  if (alarmUsers++ > 0) return;
  struct sigaction action = {};
  action.sa_handler = LockAlarmHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &savedAlarmAction);
}

void RestoreAlarmHandler() {
  std::lock_guard<std::mutex> hold(alarmMutex);
  if (--alarmUsers == 0) sigaction(SIGALRM, &savedAlarmAction, nullptr);
}

// A timer whose SIGALRM goes to the calling thread. It repeats, so that a
// signal that lands just before the thread enters flock is followed by
// one that interrupts it.
class ThreadTimer {
 public:
  ThreadTimer() {
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
#ifdef sigev_notify_thread_id
    event.sigev_notify_thread_id = self;
#else
    event._sigev_un._tid = self;  // older C libraries name no accessor
#endif
    ok = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
  }
  ~ThreadTimer() {
    if (ok) timer_delete(timer);
  }
  bool Arm(int milliseconds) {
    struct itimerspec spec = {};
    spec.it_value.tv_sec = milliseconds / 1000;
    spec.it_value.tv_nsec = (milliseconds % 1000) * 1000000L;
    spec.it_interval = spec.it_value;
    return ok && timer_settime(timer, 0, &spec, nullptr) == 0;
  }
  void Disarm() {
    struct itimerspec spec = {};
    if (ok) timer_settime(timer, 0, &spec, nullptr);
  }

 private:
  timer_t timer;
  bool ok = false;
};

int FlockRetrying(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

void LockAlarmHandler(int) { timerFired = 1; }

int LockDescriptor(int fd, int op, int (*keepWaiting)(int), int arg) {
  static const int kOperations[] = {LOCK_UN, LOCK_SH, LOCK_EX,
                                    LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB};
  if (op < 0 || op > 4) return -1;
  int operation = kOperations[op];
  int timeout = Configurables::Get("filesys.locktimeout");
  if (!keepWaiting || timeout == 0) return FlockRetrying(fd, operation);

  InstallAlarmHandler();
  ThreadTimer timer;
  int result;
  for (;;) {
    timerFired = 0;
    timer.Arm(timeout);
    result = flock(fd, operation);
    int saved = errno;
    timer.Disarm();
    errno = saved;
    if (result == 0) break;
    if (errno != EINTR) break;
    if (timerFired && !keepWaiting(arg)) break;
  }
  int saved = errno;
  RestoreAlarmHandler();
  errno = saved;
  return result;
}

StrBuf LockPathOf(const StrPtr& path) {
  StrBuf lockPath(path);
  lockPath.Append(kLockSuffix);
  return lockPath;
}

std::unique_ptr<FileSys> AcquireLockFile(FileSys* protectedFile, Error* e) {
  std::unique_ptr<FileSys> lock(FileSys::Make(KindBinary | KindExclusive));
  StrBuf lockPath = LockPathOf(protectedFile->Path());
  lock->SetPath(lockPath);
  int tries = Configurables::Get("filesys.locktry");
  int delay = Configurables::Get("filesys.lockdelay");

  for (;;) {
    if (--tries <= 0) {
      e->Set(MsgSupp::TooManyLockTries) << lockPath;
      return nullptr;
    }
    bool fresh = false;
    // The lock's own time, whole: a time past 32 bits is still a time.
    struct stat held;
    while (lstat(lockPath.Text(), &held) == 0) {
      if (LockIsFresh(held.st_mtime, delay)) {
        fresh = true;
        break;
      }
      // Abandoned by a process that died: take it over.
      Error takeover;
      if (TakeOverStaleLock(lock.get(), lockPath, delay, &takeover)) {
        lock->MarkDeleteOnClose();
        return lock;
      }
      if (takeover.Failed()) {
        e->Merge(takeover);
        return nullptr;
      }
      if (--tries <= 0) {
        e->Set(MsgSupp::TooManyLockTries) << lockPath;
        return nullptr;
      }
    }
    if (fresh) {
      sleep(1);
      continue;
    }
    Error openError;
    lock->Open(AccessWrite, &openError);
    if (!openError.Failed()) {
      lock->MarkDeleteOnClose();
      return lock;
    }
    if (!lock->OpenFailedAsExisting()) {
      StrBuf cause;
      openError.Format(&cause);
      e->Set(MsgSupp::LockError) << lockPath << cause;
      return nullptr;
    }
    sleep(1);
  }
}

}  // namespace q9
