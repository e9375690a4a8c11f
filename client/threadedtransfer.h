// ThreadedTransfer: the built-in parallel-transfer engine.
//
// When the server sends a command's files over several connections at once,
// Transfer starts one worker thread per connection.  Each worker makes its
// own ClientApi (and so its own Client and connection) from the parent's
// address, user, client and password, and runs the command there with the
// engine's own ClientUser part as its user.  That part forwards every
// output call to the user of the command that asked for the transfer, one
// call at a time, so the caller's user never sees two threads at once.
//
//   ThreadedTransfer engine;
//   int failed = engine.Transfer(&parent, user, "transmit", &args, &vars,
//                                3, &e);
#ifndef CLIENT_THREADEDTRANSFER_H
#define CLIENT_THREADEDTRANSFER_H

#include <cstdint>
#include <future>
#include <mutex>

#include "client/clienttransfer.h"
#include "client/clientuser.h"
#include "net/keepalive.h"

namespace q9 {

// Keeps a worker's network waits going until the process sees SIGINT.
class ThreadedKeepAlive : public KeepAlive {
 public:
  int ShouldContinue() override;
};

class ThreadedTransfer : public ClientTransfer, public ClientUser {
 public:
  ThreadedTransfer();
  ~ThreadedTransfer() override;

  // ClientTransfer.  Runs command with args on `threads` new connections
  // made like parent's; returns the number of workers that failed.
  int Transfer(ClientApi* parent, ClientUser* user, const char* command,
               StrArray* args, StrDict* protocolVars, int threads,
               Error* e) override;

  // ClientUser: output goes to the transfer's user under the mutex.
  void HandleError(Error* e) override;
  void Message(Error* e) override;
  void OutputError(const char* text) override;
  void OutputInfo(char level, const char* text) override;
  void OutputBinary(const char* data, int length) override;
  void OutputText(const char* data, int length) override;
  void OutputTagged(StrDict* record) override;
  int OutputTaggedPartial(StrDict* record) override;
  // The transfer's user's indicator when it allows progress from several
  // threads, else null.  Not serialised.
  ClientProgress* MakeProgressForSize(int type, int64_t size) override;
  ClientProgress* MakeProgress(int type) override;

 private:
  struct Job;

  // A worker on a new thread, or deferred to the collecting thread when
  // no thread can be had.
  std::future<int> StartWorker(const Job& job);
  // The work of one connection: 0 when it succeeded, 1 when it failed.
  int RunWorker(const Job& job);
  // RunWorker on a thread of its own between the per-thread start-up and
  // teardown; an escaping exception counts as a failure.
  int RunWorkerThread(const Job& job);

  ClientUser* realUser = nullptr;  // not owned
  // Serialises worker set-up and forwarded output.
  std::mutex mutex;
  ThreadedKeepAlive keepAlive;
};

}  // namespace q9

#endif  // CLIENT_THREADEDTRANSFER_H
