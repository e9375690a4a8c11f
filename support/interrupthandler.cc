// SIGINT handling and terminal echo.

#include "support/interrupthandler.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace q9 {

namespace {

// Set while this thread changes the callback list (or waits to). A SIGINT
// landing then must not wait for the list's mutex, which this very thread
// may hold: it is deferred to the end of the change, as if it had arrived
// a moment later. Cheaper than blocking SIGINT around each change, which
// costs two system calls.
thread_local volatile sig_atomic_t changingList = 0;
thread_local volatile sig_atomic_t interruptDeferred = 0;

// Marks the calling thread as changing the list for its lifetime; on
// leaving, takes up an interrupt deferred meanwhile.
class ListChange {
 public:
  explicit ListChange(InterruptHandler* handler) : handler(handler) {
    changingList = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~ListChange() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    changingList = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (interruptDeferred) TakeUpDeferredInterrupt();
  }

  ListChange(const ListChange&) = delete;
  ListChange& operator=(const ListChange&) = delete;

 private:
  // Handles the interrupt as the signal would have: with SIGINT held back
  // on this thread, so that a second one cannot interrupt the clean-up
  // here and then wait for itself. Does not return.
  void TakeUpDeferredInterrupt() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    if (handler->OnInterrupt()) _exit(255);
  }

  InterruptHandler* handler;
};

// Parks the calling thread until another one, running the clean-up, ends
// the process.
[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

bool IsProgramHandler(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return true;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

}  // namespace

InterruptHandler::InterruptHandler()
    : list(nullptr), suspended(0), interrupted(0), cleanUpClaimed(0) {
  std::memset(&previousHandler, 0, sizeof previousHandler);
  previousHandler.sa_handler = SIG_DFL;
  Install();
}

// The list stays: a signal during exit may still walk it.
InterruptHandler::~InterruptHandler() = default;

void InterruptHandler::Install() {
  struct sigaction ours;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_handler = InterruptSignalHandler;
  sigemptyset(&ours.sa_mask);
  struct sigaction found;
  if (sigaction(SIGINT, &ours, &found) != 0) return;
  if (!(found.sa_flags & SA_SIGINFO) &&
      found.sa_handler == InterruptSignalHandler)
    return;  // already ours; keep what was remembered
  previousHandler = found;
  if (IsProgramHandler(found)) sigaction(SIGINT, &found, nullptr);
}

void InterruptHandler::AddCallback(void (*fn)(void* data), void* data) {
  if (suspended.load()) return;
  // Allocated before the lock: the handler may walk the list meanwhile.
  InterruptCallback* node = new InterruptCallback{nullptr, fn, data};
  ListChange change(this);
  std::lock_guard<std::mutex> lock(mutex);
  node->next = list;
  list = node;
}

void InterruptHandler::RemoveCallback(void* data) {
  // Removal works while suspended too: an object destroyed then must not
  // leave its callback behind for a later Resume to run on freed data.
  InterruptCallback* removed = nullptr;
  ListChange change(this);
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (InterruptCallback** link = &list; *link; link = &(*link)->next) {
      if ((*link)->data == data) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  delete removed;
}

void InterruptHandler::IgnoreInterrupts() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
}

bool InterruptHandler::OnInterrupt() {
  interrupted.store(1);
  // This thread may hold the list's mutex: it finishes its change first.
  if (changingList) {
    interruptDeferred = 1;
    return false;
  }
  if (cleanUpClaimed.load()) WaitForTheEnd();
  if (suspended.load()) return true;
  int unclaimed = 0;
  if (!cleanUpClaimed.compare_exchange_strong(unclaimed, 1)) WaitForTheEnd();
  RunCleanUp();
  return true;
}

void InterruptHandler::RunCleanUp() {
  // Never released: nothing may change the list once the clean-up has
  // begun, up to the end of the process.
  mutex.lock();
  // A second interrupt during clean-up takes the previous action.
  sigaction(SIGINT, &previousHandler, nullptr);
  for (InterruptCallback* node = list; node; node = node->next) node->Call();
}

void InterruptSignalHandler(int) {
  if (GlobalInterruptHandler.OnInterrupt()) _exit(255);
}

EchoSuppressor::EchoSuppressor() : haveTerminal(0), registered(0) {
  std::memset(&saved, 0, sizeof saved);
  std::memset(&working, 0, sizeof working);
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    haveTerminal = 1;
    working = saved;
    working.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(STDIN_FILENO, TCSANOW, &working);
  }
  registered = 1;
  GlobalInterruptHandler.AddCallback(OnInterrupt, this);
}

EchoSuppressor::~EchoSuppressor() {
  RestoreTerminal();
  // The user's Enter was not echoed.
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (registered) {
    registered = 0;
    GlobalInterruptHandler.RemoveCallback(this);
  }
}

void EchoSuppressor::RestoreTerminal() {
  if (haveTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void EchoSuppressor::OnInterrupt(void* data) {
  EchoSuppressor* self = static_cast<EchoSuppressor*>(data);
  self->registered = 0;
  self->RestoreTerminal();
  ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
  (void)ignored;
}

}  // namespace q9
