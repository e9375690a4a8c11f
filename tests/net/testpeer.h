// A command run in the background by /bin/sh for the network tests (a
// Python or openssl peer, or this test binary run again as a child), its
// standard output read through a pipe.
//
// Every wait ends at its event (a line, the end of the output, the exit),
// so a healthy run never waits long; each is also bounded by kPatience, so
// that a peer which hangs is reported and ended instead of hanging the
// test binary.
#ifndef TESTS_NET_TESTPEER_H
#define TESTS_NET_TESTPEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

extern char** environ;

class Peer {
 public:
  // Long enough for a start on a machine loaded many times over.
  static constexpr std::chrono::seconds kPatience{120};

  explicit Peer(const std::string& command) { Start(command); }
  // A command still running here waits for something the test no longer
  // does (a connection, more input): it is killed.
  ~Peer() { Kill(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line of output (a port, say) without its newline; empty when
  // the output ended or stayed silent for kPatience.
  std::string Line();
  // The rest of the output, after the command ended; a command that runs
  // on past kPatience (or already overran a wait) is killed.
  std::string Finish();
  // How the command ended, for failure messages.
  std::string Ending() const;
  bool ExitedWithZero() const {
    return pid == -1 && !killed && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Start(const std::string& command);
  // Appends what arrives before the deadline to pending; false at the end
  // of the output or at the deadline.
  bool ReadMore(Clock::time_point deadline);
  // Waits for the exit until the deadline, then kills.
  void Reap(Clock::time_point deadline);
  void Kill();
  void CloseOutput() {
    if (out >= 0) close(out);
    out = -1;
  }

  pid_t pid = -1;
  int out = -1;
  int status = 0;
  bool started = false;
  bool overran = false;
  bool killed = false;
  std::string pending;
};

inline void Peer::Start(const std::string& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  started = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                        const_cast<char* const*>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out = fds[0];
  if (!started) {
    pid = -1;
    CloseOutput();
  }
}

inline bool Peer::ReadMore(Clock::time_point deadline) {
  while (out >= 0 && !overran) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    pollfd ready = {out, POLLIN, 0};
    int polled = poll(&ready, 1, left.count() > 0 ? left.count() : 0);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) overran = true;
    if (polled <= 0) break;
    char buffer[4096];
    ssize_t n = read(out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, n);
    return true;
  }
  CloseOutput();
  return false;
}

inline std::string Peer::Line() {
  Clock::time_point deadline = Clock::now() + kPatience;
  size_t end;
  while ((end = pending.find('\n')) == std::string::npos && ReadMore(deadline))
    continue;
  std::string line = pending.substr(0, end);
  pending.erase(0, end == std::string::npos ? end : end + 1);
  return line;
}

inline std::string Peer::Finish() {
  Clock::time_point deadline = Clock::now() + kPatience;
  while (ReadMore(deadline)) continue;
  Reap(deadline);
  std::string rest;
  rest.swap(pending);
  return rest;
}

inline void Peer::Reap(Clock::time_point deadline) {
  while (pid > 0 && !overran) {
    pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid || (waited < 0 && errno != EINTR)) {
      pid = -1;
      return;
    }
    if (Clock::now() >= deadline) overran = true;
    usleep(5000);
  }
  Kill();
}

inline void Peer::Kill() {
  CloseOutput();
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  killed = true;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) continue;
  pid = -1;
}

inline std::string Peer::Ending() const {
  if (!started) return "did not start";
  if (pid > 0) return "is still running";
  if (killed && overran)
    return "was killed after running past " +
           std::to_string(kPatience.count()) + " s";
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

#endif  // TESTS_NET_TESTPEER_H
