#include "files/processid.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace q9 {

int ProcessId::Current() { return static_cast<int>(getpid()); }

int ProcessId::CurrentAlt() { return static_cast<int>(getpid()); }

bool ProcessId::IsAlive(int pid) {
  // 0 and negative ids name process groups, not a process.
  if (pid <= 0) return false;
  // EPERM: the process exists but belongs to someone else.
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace q9
