// The identity of this process and the liveness of others.
#ifndef FILES_PROCESSID_H
#define FILES_PROCESSID_H

namespace q9 {

class ProcessId {
 public:
  static int Current();
  // The same id, used by the temporary-name generator.
  static int CurrentAlt();
  // A process of that id exists (one we may not signal counts too).
  static bool IsAlive(int pid);
};

}  // namespace q9

#endif  // FILES_PROCESSID_H
