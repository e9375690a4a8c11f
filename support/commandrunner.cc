// Child processes: command lines, fork and exec with an exec report,
// waiting, and the exchange of input and output over pipes.

#include "support/commandrunner.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "support/linegather.h"
#include "support/msgclient.h"
#include "support/msgsupp.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// A wait on a child's pipe looks at the child at least this often.
constexpr int kWaitSliceMs = 500;
// What one read of a child's output asks for.
constexpr int kReadChunk = 4096;
// An ended child's output is still taken up to what its pipe holds, and
// up to this much at least.
constexpr int kLeftOutputLimit = 1 << 20;

// --- shell quoting -----------------------------------------------------------

bool IsPlainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || std::strchr("_@%+=:,./-", c);
}

// The word as one POSIX shell word: bare when every character is plain,
// else between single quotes with each single quote written as '\''.
void AppendShellWord(StrBuf& out, const StrPtr& word) {
  bool plain = !word.IsEmpty();
  for (int i = 0; plain && i < word.Length(); ++i)
    plain = word[i] != 0 && IsPlainShellChar(word[i]);
  if (plain) {
    out.Append(word);
    return;
  }
  out.Extend('\'');
  for (int i = 0; i < word.Length(); ++i) {
    if (word[i] == '\'') {
      out.Append("'\\''");
    } else {
      out.Extend(word[i]);
    }
  }
  out.Extend('\'');
}

// Calls fn for each non-empty piece of text between blanks.
template <typename Fn>
void ForEachPiece(const StrPtr& text, Fn fn) {
  const char* p = text.Text();
  const char* end = text.End();
  while (p < end) {
    const char* blank = static_cast<const char*>(std::memchr(p, ' ', end - p));
    const char* stop = blank ? blank : end;
    if (stop > p) fn(StrPtr(p, static_cast<int>(stop - p)));
    p = stop + 1;
  }
}

// --- descriptors -------------------------------------------------------------

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Both ends close-on-exec.
bool MakePipe(int ends[2], Error* e) {
  if (pipe2(ends, O_CLOEXEC) == 0) return true;
  e->SetSystemError("pipe", "");
  return false;
}

// Writes with SIGPIPE held back for the calling thread, so that a child
// that has gone yields EPIPE instead of ending the process.  A SIGPIPE
// raised by this write is taken back before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pendingNow;
    sigpending(&pendingNow);
    wasPending = sigismember(&pendingNow, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &saved);
  }
  ~SigpipeGuard() {
    int savedErrno = errno;
    if (!wasPending) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = savedErrno;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet;
  sigset_t saved;
  int wasPending;
};

// One write, repeated after EINTR.  -1 with errno on failure.
ssize_t WriteSome(int fd, const char* bytes, size_t n) {
  SigpipeGuard guard;
  ssize_t done;
  do {
    done = write(fd, bytes, n);
  } while (done < 0 && errno == EINTR);
  return done;
}

ssize_t ReadSome(int fd, char* buffer, size_t n) {
  ssize_t got;
  do {
    got = read(fd, buffer, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

// --- the child side of a start -----------------------------------------------
// Only async-signal-safe calls from fork to exec.

// A descriptor above 2, so that placing the others cannot overwrite it.
int Lift(int fd) {
  if (fd < 0 || fd > 2) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void ReportAndExit(int report, int code) {
  char digits[16];
  int n = 0;
  char reversed[16];
  unsigned value = code < 0 ? 0 : static_cast<unsigned>(code);
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 15);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  digits[n] = 0;
  ssize_t ignored = write(report, digits, n + 1);
  (void)ignored;
  _exit(255);
}

struct ChildEnds {
  int input = -1;   // becomes standard input
  int output = -1;  // becomes standard output (and error), or -1
};

[[noreturn]] void RunChild(const ChildEnds& ends, int flags, int report,
                           char* const* argv) {
  // A failure here is reported like a failed exec.
  int in = Lift(ends.input);
  int out = Lift(ends.output);
  if (in < 0 || (ends.output >= 0 && out < 0)) ReportAndExit(report, errno);
  if (dup2(in, 0) < 0) ReportAndExit(report, errno);
  if (!(flags & CommandRunner::InputOnly)) {
    if (dup2(out, 1) < 0) ReportAndExit(report, errno);
    if (!(flags & CommandRunner::KeepStderr) && dup2(out, 2) < 0)
      ReportAndExit(report, errno);
  }
  close(in);
  if (out >= 0) close(out);
  execvp(argv[0], argv);
  ReportAndExit(report, errno);
}

// --- the parent's channels ---------------------------------------------------

// Makes the channels of a start: the child's ends in `child`, the
// parent's in fd.  Every descriptor made is close-on-exec.
bool MakeChannels(int flags, int fd[2], ChildEnds& child, Error* e) {
  if (flags & CommandRunner::SocketPair) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
      e->SetSystemError("socketpair", "");
      return false;
    }
    fd[0] = pair[0];
    child.input = pair[1];
    fd[1] = fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
    child.output = fcntl(pair[1], F_DUPFD_CLOEXEC, 0);
    if (fd[1] < 0 || child.output < 0) {
      e->SetSystemError("dup", "");
      return false;
    }
    return true;
  }
  int in[2];
  if (!MakePipe(in, e)) return false;
  child.input = in[0];
  fd[1] = in[1];
  if (flags & CommandRunner::InputOnly) return true;
  int out[2];
  if (!MakePipe(out, e)) return false;
  fd[0] = out[0];
  child.output = out[1];
  return true;
}

// Reads the child's exec report: bytes mean exec failed, and they hold
// the decimal errno.
bool ExecFailed(int report, int* code) {
  char bytes[9] = {};
  int have = 0;
  while (have < 8) {
    ssize_t got = ReadSome(report, bytes + have, 8 - have);
    if (got <= 0) break;
    have += static_cast<int>(got);
  }
  if (have == 0) return false;
  *code = std::atoi(bytes);
  return true;
}

}  // namespace

// --- CommandText -------------------------------------------------------------

void CommandText::AppendWord(const StrPtr& word) {
  if (!text.IsEmpty()) text.Extend(' ');
  AppendShellWord(text, word);
  segments.push_back({true, StrBuf(word)});
}

void CommandText::AppendSplit(const StrPtr& setting) {
  ForEachPiece(setting, [this](const StrPtr& piece) {
    if (!text.IsEmpty()) text.Extend(' ');
    text.Append(piece);
    if (segments.empty() || segments.back().literal) {
      segments.push_back({false, StrBuf()});
    } else {
      segments.back().text.Extend(' ');
    }
    segments.back().text.Append(piece);
  });
}

void CommandText::AppendOperator(const char* op) {
  if (!text.IsEmpty()) text.Extend(' ');
  text.Append(op);
}

void CommandText::AssignWords(int argc, const char* const* argv) {
  text.Clear();
  segments.clear();
  for (int i = 0; i < argc; ++i) AppendWord(argv[i]);
}

int CommandText::ToArgv(char** argv, int max) {
  // Lay every word out NUL-terminated first, then point at them: the
  // buffer may move while it grows.
  split.Clear();
  std::vector<int> starts;
  for (const Segment& s : segments) {
    if (static_cast<int>(starts.size()) >= max) break;
    if (s.literal) {
      starts.push_back(split.Length());
      split.Append(s.text);
      split.Extend(0);
      continue;
    }
    int room = max - static_cast<int>(starts.size());
    std::vector<char*> words(room);
    StrBuf pieces;
    int n = StrTools::SplitWords(pieces, s.text, words.data(), room);
    for (int i = 0; i < n; ++i) {
      starts.push_back(split.Length());
      split.Append(words[i], static_cast<int>(std::strlen(words[i])) + 1);
    }
  }
  for (size_t i = 0; i < starts.size(); ++i)
    argv[i] = split.Value() + starts[i];
  return static_cast<int>(starts.size());
}

// --- CommandArgv -------------------------------------------------------------

void CommandArgv::AppendWords(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) AppendWord(argv[i]);
}

void CommandArgv::AppendSplit(const StrPtr& text) {
  ForEachPiece(text, [this](const StrPtr& piece) { AppendWord(piece); });
}

int CommandArgv::ToArgv(char** argv, int max) const {
  if (max <= 0) return 0;
  int n = words.Count() < max - 1 ? words.Count() : max - 1;
  for (int i = 0; i < n; ++i) argv[i] = words.Get(i)->Value();
  argv[n] = nullptr;
  return n;
}

void CommandArgv::JoinedText(StrBuf& out) const {
  out.Clear();
  for (int i = 0; i < words.Count(); ++i) {
    if (i) out.Extend(' ');
    AppendShellWord(out, *words.Get(i));
  }
}

// --- CommandRunner -----------------------------------------------------------

CommandRunner::~CommandRunner() {
  if (!detached) WaitIfRunning();
}

void CommandRunner::Start(CommandText& cmd, int flags, int fd[2], Error* e) {
  char* argv[MaxWords];
  int n = cmd.ToArgv(argv, MaxWords);
  if (n > MaxWords - 1) {
    fd[0] = fd[1] = -1;
    e->Set(MsgSupp::TooManyOptions);
    return;
  }
  argv[n] = nullptr;
  StartChild(cmd.Text(), argv, flags, fd, e);
}

void CommandRunner::Start(CommandArgv& cmd, int flags, int fd[2], Error* e) {
  char* argv[MaxWords];
  cmd.ToArgv(argv, MaxWords);
  StrBuf joined;
  cmd.JoinedText(joined);
  StartChild(joined, argv, flags, fd, e);
}

void CommandRunner::StartChild(const StrPtr& commandText, char* const* argv,
                               int flags, int fd[2], Error* e) {
  fd[0] = fd[1] = -1;
  ChildEnds child;
  int report[2] = {-1, -1};
  bool ok = false;
  if (!argv || !argv[0]) {
    errno = ENOENT;
    e->SetSystemError("Execution Failed", StrBuf(commandText).Text());
  } else if (MakePipe(report, e) && MakeChannels(flags, fd, child, e)) {
    ok = ForkAndExec(commandText, argv, flags, child.input, child.output,
                     report, e);
  }
  CloseFd(report[0]);
  CloseFd(report[1]);
  CloseFd(child.input);
  CloseFd(child.output);
  if (!ok) {
    CloseFd(fd[0]);
    CloseFd(fd[1]);
  }
}

bool CommandRunner::ForkAndExec(const StrPtr& commandText, char* const* argv,
                                int flags, int childInput, int childOutput,
                                int report[2], Error* e) {
  pid_t started = fork();
  if (started == 0) {
    close(report[0]);
    RunChild({childInput, childOutput}, flags, report[1], argv);
  }
  if (started < 0) {
    e->SetSystemError("fork", "");
    return false;
  }
  pid = started;
  CloseFd(report[1]);
  int code = 0;
  if (!ExecFailed(report[0], &code)) return true;
  errno = code;
  e->SetSystemError("Execution Failed", StrBuf(commandText).Text());
  return false;
}

bool CommandRunner::Reap(int options) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, options);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  pid = 0;
  if (done < 0) {
    lastStatus = static_cast<int>(done);
  } else if (WIFSIGNALED(status)) {
    lastStatus = 128 + WTERMSIG(status);
  } else {
    lastStatus = WEXITSTATUS(status);
  }
  return true;
}

int CommandRunner::AwaitExit() {
  Reap(0);
  return lastStatus;
}

int CommandRunner::Wait() { return pid ? AwaitExit() : lastStatus; }

bool CommandRunner::PollExit(int ms) {
  if (!pid || Reap(WNOHANG)) return true;
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
  }
  return Reap(WNOHANG);
}

bool CommandRunner::EndsWithin(int ms) {
  const int step = 10;
  for (int waited = 0; waited < ms; waited += step)
    if (PollExit(step)) return true;
  return PollExit(0);
}

int CommandRunner::StopWithin(int graceMs) {
  if (pid && !EndsWithin(graceMs)) {
    kill(pid, SIGTERM);
    if (!EndsWithin(graceMs)) kill(pid, SIGKILL);
  }
  return Wait();
}

void CommandRunner::Terminate() {
  if (pid) kill(pid, SIGTERM);
}

int CommandRunner::RunShell(const StrPtr& text) {
  return system(StrBuf(text).Text());
}

int CommandRunner::RunShell(const CommandArgv& cmd) {
  StrBuf joined;
  cmd.JoinedText(joined);
  return system(joined.Text());
}

int CommandRunner::RunShellInBackground(CommandText& cmd) {
  cmd.AppendOperator("&");
  return system(cmd.Text().Text());
}

int CommandRunner::RunShellInBackground(const CommandArgv& cmd) {
  StrBuf joined;
  cmd.JoinedText(joined);
  joined.Append(" &");
  return system(joined.Text());
}

int CommandRunner::OpenInBrowser(const StrPtr& url, int* launched, Error* e) {
  *launched = 0;
  StrBuf scheme(StrPtr(url.Text(), url.Length() < 8 ? url.Length() : 8));
  StrTools::ToLower(scheme);
  if (!scheme.HasPrefix("http://", 7) && !scheme.HasPrefix("https://", 8)) {
    e->Set(MsgClient::UrlProtocol);
    return -1;
  }
  *launched = 1;
  CommandArgv cmd;
  cmd.AppendWord("xdg-open");
  cmd.AppendWord(url);
  // Not waited for by its destructor: an opener that takes its time keeps
  // running on its own.
  auto runner = std::make_unique<CommandRunner>();
  runner->SetDetached(1);
  int fd[2];
  runner->Start(cmd, Exchanging, fd, e);
  CloseFd(fd[0]);
  CloseFd(fd[1]);
  if (e->Failed()) {
    runner->AwaitExit();  // the report came after the child had ended
    return 0;
  }
  return runner->PollExit(500) ? runner->lastStatus : 0;
}

// --- CommandPipe -------------------------------------------------------------

CommandPipe::~CommandPipe() {
  CloseFd(fd[0]);
  CloseFd(fd[1]);
  if (!detached) WaitIfRunning();
}

void CommandPipe::CloseInput() { CloseFd(fd[1]); }

void CommandPipe::CloseOutput() { CloseFd(fd[0]); }

void CommandPipe::Write(const StrPtr& bytes, Error* e, CommandWait* wait) {
  const char* p = bytes.Text();
  int left = bytes.Length();
  while (left > 0) {
    int ready = fd[1] < 0 ? 0 : AwaitReady(1, POLLOUT, wait, e);
    if (ready < 0) return;
    if (ready == 0) {
      // No input, or no child to read it.
      errno = fd[1] < 0 ? EBADF : EPIPE;
      e->SetSystemError("write", "command");
      return;
    }
    // Ready for output means room for at least one PIPE_BUF-sized write,
    // so a write of that size does not block.
    ssize_t done = WriteSome(fd[1], p, left < PIPE_BUF ? left : PIPE_BUF);
    if (done < 0) {
      e->SetSystemError("write", "command");
      return;
    }
    p += done;
    left -= static_cast<int>(done);
  }
}

int CommandPipe::Read(char* buffer, int size, Error* e, int closeInputFirst) {
  if (closeInputFirst) CloseInput();
  if (fd[0] < 0) return 0;
  ssize_t got = ReadSome(fd[0], buffer, size);
  if (got < 0) {
    e->SetSystemError("read", "command");
    return -1;
  }
  if (got == 0) CloseOutput();
  return static_cast<int>(got);
}

int CommandPipe::ReadBuffered(char* buffer, int size, Error* e) {
  if (size <= 0) return 0;
  int n = 0;
  if (!pending.IsEmpty()) {
    n = pending.Length() < size - 1 ? pending.Length() : size - 1;
    std::memcpy(buffer, pending.Text(), n);
    StrBuf rest(StrPtr(pending.Text() + n, pending.Length() - n));
    pending = rest;
  } else {
    n = Read(buffer, size - 1, e, 1);
  }
  buffer[n > 0 ? n : 0] = 0;
  return n;
}

int CommandPipe::ReadLine(StrBuf& line, StrBuf& text, Error* e,
                          CommandWait* wait) {
  int length =
      GatherLine(text, [&](StrBuf& more) { return ReadMore(more, wait, e); });
  if (length < 0) {
    line.Clear();
    return -1;
  }
  if (length == 0) {
    // The output has ended: what is pending is the last line.
    line = std::move(text);
    text.Clear();
    return line.Length();
  }
  TakeLeading(text, length, line);
  return length;
}

int CommandPipe::AwaitReady(int i, short events, CommandWait* wait, Error* e) {
  int slice = wait ? wait->SliceMs() : kWaitSliceMs;
  if (slice < 1) slice = 1;
  for (;;) {
    struct pollfd end = {fd[i], events, 0};
    int ready = poll(&end, 1, slice);
    if (ready < 0 && errno != EINTR) {
      e->SetSystemError("poll", "command");
      return -1;
    }
    // The child's own bytes are all in the pipe once it has ended; only
    // a child of its own could still be holding the pipe open.
    if (ready <= 0 && PollExit(0)) return 0;
    if (wait && !wait->GoOn(ready > 0, e)) return -1;
    if (ready > 0) return 1;
  }
}

int CommandPipe::ReadMore(StrBuf& text, CommandWait* wait, Error* e) {
  if (fd[0] < 0) return 0;
  int ready = AwaitReady(0, POLLIN, wait, e);
  if (ready < 0) return -1;
  if (ready == 0) return TakeLeftOutput(text, e);
  int before = text.Length();
  int got = Read(text.Alloc(kReadChunk), kReadChunk, e, 0);
  text.SetLength(before + (got > 0 ? got : 0));
  text.Terminate();
  return got;
}

int CommandPipe::TakeLeftOutput(StrBuf& text, Error* e) {
  // What the child wrote before it ended fits the pipe; a child of its
  // own that goes on writing is not waited for.
  int limit = fcntl(fd[0], F_GETPIPE_SZ);
  if (limit < kLeftOutputLimit) limit = kLeftOutputLimit;
  int taken = 0;
  struct pollfd end = {fd[0], POLLIN, 0};
  while (fd[0] >= 0 && taken < limit && poll(&end, 1, 0) > 0) {
    int before = text.Length();
    int got = Read(text.Alloc(kReadChunk), kReadChunk, e, 0);
    text.SetLength(before + (got > 0 ? got : 0));
    text.Terminate();
    if (got < 0) return -1;
    taken += got;
  }
  CloseOutput();
  return taken;
}

const StrPtr* CommandPipe::ReadAll(Error* e) {
  CloseInput();
  const int chunk = 4096;
  int start = pending.Length();
  char* room = pending.Alloc(chunk);
  int have = 0;
  bool ended = false;
  while (have < chunk) {
    int got = Read(room + have, chunk - have, e, 0);
    if (got <= 0) {
      ended = true;
      break;
    }
    have += got;
  }
  pending.SetLength(start + have);
  pending.Terminate();
  if (ended && AwaitExit() != 0) {
    StrTools::TrimLineEnd(pending);
    return &pending;
  }
  return nullptr;
}

int CommandPipe::CloseAndWait() {
  CloseInput();
  CloseOutput();
  return Wait();
}

int CommandPipe::CloseAndStop(int graceMs) {
  CloseInput();
  CloseOutput();
  return StopWithin(graceMs);
}

// One step of an exchange: waits until the child can take input or has
// output, then moves what it can.  False when nothing is left to do or a
// read failed.
bool CommandPipe::PumpOnce(const StrPtr& input, int* written, StrBuf& output,
                           StrBuf& writeFailure, Error* e) {
  struct pollfd ends[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLOUT, 0}};
  if (poll(ends, 2, -1) < 0) return errno == EINTR;
  if (fd[1] >= 0 && (ends[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
    // Ready for output means room for at least one PIPE_BUF-sized write,
    // so a write of that size does not block.
    int left = input.Length() - *written;
    ssize_t done = WriteSome(fd[1], input.Text() + *written,
                             left < PIPE_BUF ? left : PIPE_BUF);
    if (done < 0) {
      Error failure;
      failure.SetSystemError("write", "command");
      failure.Format(&writeFailure, EF_NEWLINE);
      CloseInput();
    } else {
      *written += static_cast<int>(done);
      if (*written == input.Length()) CloseInput();
    }
  }
  if (fd[0] >= 0 && (ends[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    char chunk[1024];
    int got = Read(chunk, sizeof chunk, e, 0);
    if (got < 0) return false;
    output.Append(chunk, got);
  }
  return fd[0] >= 0 || fd[1] >= 0;
}

int CommandPipe::Exchange(const StrPtr& input, StrBuf& output, Error* e) {
  if (e->Failed()) return -1;
  output.Clear();
  output.Append(pending);
  pending.Clear();
  if (input.IsEmpty()) CloseInput();
  // Input is written only as far as the child takes it while its output
  // is read, so neither side can wait on the other with full pipes.
  int written = 0;
  StrBuf writeFailure;
  while (PumpOnce(input, &written, output, writeFailure, e)) {
  }
  CloseInput();
  if (e->Failed()) return -1;
  if (!writeFailure.IsEmpty()) {
    writeFailure.Append(output);
    output = writeFailure;
  }
  int status = Wait();
  if (status != 0 && output.IsEmpty()) output.Set("no error message");
  StrTools::TrimLineEnd(output);
  return status;
}

int CommandPipe::RunAndExchange(CommandText& cmd, const StrPtr& input,
                                StrBuf& output, Error* e) {
  Start(cmd, Exchanging, fd, e);
  if (e->Failed()) return -1;
  return Exchange(input, output, e);
}

int CommandPipe::RunAndExchange(CommandArgv& cmd, const StrPtr& input,
                                StrBuf& output, Error* e) {
  Start(cmd, Exchanging, fd, e);
  if (e->Failed()) return -1;
  return Exchange(input, output, e);
}

}  // namespace q9
