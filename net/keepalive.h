// KeepAlive: the polled "go on waiting?" question of every blocking
// network wait. A program hands one to ClientApi::SetKeepAlive to end a
// call that waits on the server (a receive ends with "TCP receive
// interrupted by client.") or to do its own work while the call waits.
#ifndef NET_KEEPALIVE_H
#define NET_KEEPALIVE_H

namespace q9 {

class KeepAlive {
 public:
  virtual ~KeepAlive() = default;
  // 1 to keep waiting, 0 to stop. Asked after every wait of a receive,
  // whether or not the wait found data, so a 0 ends the receive at once.
  virtual int ShouldContinue() = 0;
  virtual void IdleHook() {}
  // Milliseconds between ShouldContinue checks while a wait is blocked;
  // below 1, the transport's own slice.
  virtual int PollInterval() { return 500; }
};

}  // namespace q9

#endif  // NET_KEEPALIVE_H
