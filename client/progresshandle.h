// Progress objects of the client services.
//
// ProgressHandle keeps a ClientUser's indicator under the server's handle
// name between "client-Progress" calls.  ClientProgressReport is the
// rate-limited progress state of a file transfer that pushes its changes
// to such an indicator.
#ifndef CLIENT_PROGRESSHANDLE_H
#define CLIENT_PROGRESSHANDLE_H

#include <memory>

#include "client/clientprogress.h"
#include "client/handleregistry.h"

namespace q9 {

class ProgressHandle : public LastChance {
 public:
  explicit ProgressHandle(ClientProgress* progress) : progress(progress) {}

  ClientProgress* Progress() { return progress.get(); }

 private:
  std::unique_ptr<ClientProgress> progress;
};

class ClientProgressReport : public ProgressReport {
 public:
  // target is owned and may be null (nothing is shown).
  explicit ClientProgressReport(ClientProgress* target,
                                ProgressClock* clock = nullptr)
      : ProgressReport(clock), target(target) {}

  // state: 0 running, 1 done, 2 failed.
  void Publish(int state) override;

 private:
  std::unique_ptr<ClientProgress> target;
};

}  // namespace q9

#endif  // CLIENT_PROGRESSHANDLE_H
