#include "files/processid.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace q9 {

namespace {

// This process's id as last asked, 0 until then; a forked child forgets
// its parent's.
std::atomic<int> cachedId{0};

void ForgetIdInChild() { cachedId.store(0, std::memory_order_relaxed); }

}  // namespace

int ProcessId::Current() { return static_cast<int>(getpid()); }

// Asked for every temporary name: the id is kept, not asked of the system
// each time.
int ProcessId::CurrentAlt() {
  static const bool watchingForks =
      pthread_atfork(nullptr, nullptr, ForgetIdInChild) == 0;
  int id = cachedId.load(std::memory_order_relaxed);
  if (id != 0 && watchingForks) return id;
  id = static_cast<int>(getpid());
  cachedId.store(id, std::memory_order_relaxed);
  return id;
}

bool ProcessId::IsAlive(int pid) {
  // 0 and negative ids name process groups, not a process.
  if (pid <= 0) return false;
  // EPERM: the process exists but belongs to someone else.
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace q9
