#include "client/altsyncwait.h"

#include "net/keepalive.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strbuf.h"
#include "support/tunable.h"

namespace q9 {

AltSyncWait::AltSyncWait(KeepAlive* keepAlive) : keepAlive(keepAlive) {
  static const Tunable maxWait("net.maxwait");
  // In 64 bits: the seconds of a long limit overflow an int as
  // milliseconds.
  maxWaitMs = static_cast<int64_t>(maxWait.Value()) * 1000;
  quiet.Start();
}

int AltSyncWait::SliceMs() {
  int slice = kSliceMs;
  if (keepAlive && keepAlive->PollInterval() >= 1)
    slice = keepAlive->PollInterval();
  if (maxWaitMs > 0 && maxWaitMs < slice) slice = static_cast<int>(maxWaitMs);
  return slice;
}

bool AltSyncWait::GoOn(bool ready, Error* e) {
  if (ready) {
    quiet.Start();
  } else if (maxWaitMs > 0 && quiet.ElapsedMs() >= maxWaitMs) {
    StrBuf why("agent reply exceeded maximum configured duration of ");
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
