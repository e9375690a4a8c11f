/*
 * Paces and ends the waits for the alt-sync agent: SliceMs gives the length of each wait slice,
 * and GoOn decides after each slice whether to keep waiting.
 */
#include "client/altsyncwait.h"

#include "net/keepalive.h"
#include "net/waitslice.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strbuf.h"

namespace q9 {

AltSyncWait::AltSyncWait(KeepAlive* keepAlive)
    : keepAlive(keepAlive), maxWaitMs(MaxWaitSettingMs()) {
  quiet.Start();
}

int AltSyncWait::SliceMs() { return WaitSliceMs(keepAlive, maxWaitMs); }

bool AltSyncWait::GoOn(bool ready, Error* e) {
  if (ready) {
    // A ready pipe restarts the silence, so net.maxwait bounds one stretch of silence, not the
    // whole exchange.
    quiet.Start();
  } else if (maxWaitMs > 0 && quiet.ElapsedMs() >= maxWaitMs) {
    StrBuf why("agent reply exceeded maximum configured duration of ");
    // Whole seconds by integer division: 1500 ms reads as 1.
    why << maxWaitMs / 1000 << " seconds.";
    e->Set(MsgClient::AltSyncError) << why;
    return false;
  }
  if (keepAlive && !keepAlive->ShouldContinue()) {
    e->Set(MsgClient::AltSyncError) << "agent reply interrupted by client.";
    return false;
  }
  return true;
}

}  // namespace q9
