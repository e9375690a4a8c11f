// The wait for the alt-sync agent within one exchange, asked as a network
// wait asks: the connection's KeepAlive after every slice (an embedding
// program's, or a parallel transfer's, which stops at an interrupt), and
// net.maxwait, the longest the agent may keep its pipe unready.  A wait
// that ends fails the exchange; the agent is then stopped as a lost one.
//
// The silence is timed on the monotonic clock, so a step of the wall
// clock neither cuts it short nor draws it out.
//
//   AltSyncWait wait(client->GetKeepAlive());
//   agent->ReadLine(line, pending, &e, &wait);
#ifndef CLIENT_ALTSYNCWAIT_H
#define CLIENT_ALTSYNCWAIT_H

#include <cstdint>

#include "support/commandrunner.h"
#include "support/timestamp.h"

namespace q9 {

class Error;
class KeepAlive;

class AltSyncWait : public CommandWait {
 public:
  // keepAlive may be null (not owned); net.maxwait is read now, and the
  // silence starts.
  explicit AltSyncWait(KeepAlive* keepAlive);

  // The KeepAlive's poll interval, else 500 ms; net.maxwait where that is
  // shorter (WaitSliceMs, net/waitslice.h).
  int SliceMs() override;
  bool GoOn(bool ready, Error* e) override;

  // net.maxwait in milliseconds; 0 for no limit.
  int64_t MaxWaitMs() const { return maxWaitMs; }

 private:
  KeepAlive* keepAlive;  // not owned
  int64_t maxWaitMs;
  Stopwatch quiet;  // since the pipe was last ready
};

}  // namespace q9

#endif  // CLIENT_ALTSYNCWAIT_H
