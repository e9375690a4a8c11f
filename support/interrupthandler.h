// SIGINT handling and terminal echo.
//
// InterruptHandler owns the process's reaction to SIGINT: it marks the
// process interrupted, runs the registered clean-up callbacks newest first
// and ends the process with status 255. The clean-up runs once a process,
// whichever threads SIGINTs land on. The callbacks run in signal
// context, so they must be async-signal-safe: write out bytes already
// framed, shut a descriptor down, unlink a path captured at registration,
// restore saved terminal settings. They must not add or remove callbacks.
//
// GlobalInterruptHandler is the one process-wide instance.

#ifndef Q9_SUPPORT_INTERRUPTHANDLER_H
#define Q9_SUPPORT_INTERRUPTHANDLER_H

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <mutex>

namespace q9 {

struct InterruptCallback {
  InterruptCallback* next;
  void (*fn)(void* data);
  void* data;

  void Call() { fn(data); }
};

class InterruptHandler {
 public:
  InterruptHandler();
  ~InterruptHandler();

  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

  // Points SIGINT at InterruptSignalHandler and remembers the previous
  // disposition; a handler of the program's own is put back instead.
  void Install();

  // AddCallback does nothing while suspended. RemoveCallback unlinks the
  // newest node carrying data, suspended or not.
  void AddCallback(void (*fn)(void* data), void* data);
  void RemoveCallback(void* data);

  void Suspend() { suspended.store(1); }
  void Resume() { suspended.store(0); }
  int IsSuspended() const { return suspended.load(); }
  int WasInterrupted() const { return interrupted.load(); }

  // SIGINT is ignored from now on (while another program owns the
  // terminal).
  void IgnoreInterrupts();

  // Marks the handler interrupted and, unless suspended, runs the
  // clean-up: locks the list for good, restores the previous disposition
  // and runs the callbacks newest first. The process must end once it
  // returns true. The clean-up runs once a process: a later caller waits
  // there for the process to end and does not return. Returns false when
  // the calling thread is changing the list: the thread takes the
  // interrupt up when that change is done.
  bool OnInterrupt();

 private:
  void RunCleanUp();

  InterruptCallback* list;
  std::atomic<int> suspended;
  std::atomic<int> interrupted;
  std::atomic<int> cleanUpClaimed;  // 1 once a caller runs the clean-up
  std::mutex mutex;                 // guards list
  struct sigaction previousHandler;
};

extern InterruptHandler GlobalInterruptHandler;

// The SIGINT handler: GlobalInterruptHandler.OnInterrupt(), then _exit(255)
// unless the interrupt was deferred.
void InterruptSignalHandler(int signalNumber);

// Switches terminal echo of standard input off for its lifetime; a SIGINT
// meanwhile restores the terminal.
class EchoSuppressor {
 public:
  EchoSuppressor();
  ~EchoSuppressor();

  EchoSuppressor(const EchoSuppressor&) = delete;
  EchoSuppressor& operator=(const EchoSuppressor&) = delete;

  // Callback for GlobalInterruptHandler (data is the suppressor). It
  // restores the terminal with async-signal-safe calls only; the object
  // itself is left for the exiting process.
  static void OnInterrupt(void* data);

  void SetRegistered(int value) { registered = value; }

 private:
  void RestoreTerminal();

  struct termios saved;    // settings to restore
  struct termios working;  // the copy without echo
  int haveTerminal;        // 1 when saved holds standard input's settings
  int registered;
};

}  // namespace q9

#endif  // Q9_SUPPORT_INTERRUPTHANDLER_H
