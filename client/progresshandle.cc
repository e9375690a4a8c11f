/*
 * Pushes a report's accumulated changes to its owned indicator, finishing the indicator once the
 * operation is done or failed.
 */
#include "client/progresshandle.h"

namespace q9 {

void ClientProgressReport::Publish(int state) {
  if (!target) return;
  if (changed & (ChangedDescription | ChangedUnits))
    target->SetDescription(description, units);
  if (changed & ChangedTotal) target->SetTotal(total);
  if (changed & ChangedPosition) target->ShowPosition(position);
  changed = 0;
  if (state == 1 || state == 2) {
    target->Finish(state);
    pending = 0;
  }
}

}  // namespace q9
