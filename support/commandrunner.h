// Child processes: command lines, starting and waiting, and pipes.
//
// CommandText is a command line for the shell or for exec.  Words the
// library adds (AppendWord: file names and other data) are quoted for the
// POSIX shell whenever they hold anything but plain characters, so a name
// can never become shell syntax; a user's setting that names a program
// (AppendSplit) is kept as written, since running it as the user wrote it
// is the point.  Shell operators such as "|" or "&" belong to the setting
// side.  Exec never re-reads the shell text: each added word stays one
// argument.
//
// CommandArgv is a plain word list for exec; its joined text (messages,
// RunShell) quotes every word as CommandText does.
//
// CommandRunner starts a child connected by pipes or a socket pair, and
// polls, waits for or terminates it; CommandPipe owns the parent's ends
// and exchanges input and output with the child.  CommandPipe's waits for
// a line or for room to write go in slices: each slice notices a child
// that has ended (even while a child of its own holds the pipe) and asks
// the caller's CommandWait whether to go on.
//
//   CommandPipe pipe;
//   CommandArgv cmd;
//   cmd.AppendWord("sort");
//   StrBuf out;
//   int status = pipe.RunAndExchange(cmd, StrPtr("b\na\n"), out, &e);
#ifndef SUPPORT_COMMANDRUNNER_H
#define SUPPORT_COMMANDRUNNER_H

#include <vector>

#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"

namespace q9 {

class CommandText {
 public:
  // A blank when the text is not empty, then the word, quoted for the
  // shell unless it holds only plain characters.
  void AppendWord(const StrPtr& word);
  void AppendWord(const char* word) { AppendWord(StrPtr(word)); }
  // A setting's text: split at every blank, the pieces kept as written.
  void AppendSplit(const StrPtr& text);
  void AppendSplit(const char* text) { AppendSplit(StrPtr(text)); }
  // Empties the text, then appends each word.
  void AssignWords(int argc, const char* const* argv);

  // The words for exec, at most max of them, as pointers into a buffer
  // the text owns (valid until the next change).  Setting text is split
  // as a command line (white space separates, double quotes group, two
  // double quotes give one); an appended word is always one word.
  int ToArgv(char** argv, int max);

  const StrBuf& Text() const { return text; }

 private:
  friend class CommandRunner;

  // One stretch of the exec form: setting text to split, or one word.
  struct Segment {
    bool literal;
    StrBuf text;
  };

  // Appends shell syntax ("&") as it stands.
  void AppendOperator(const char* op);

  StrBuf text;   // the shell form
  StrBuf split;  // the words of the last ToArgv, NUL-separated
  std::vector<Segment> segments;
};

class CommandArgv {
 public:
  void AppendWord(const StrPtr& word) { words.Add()->Set(word); }
  void AppendWord(const char* word) { words.Add()->Set(word); }
  void AppendWords(int argc, const char* const* argv);
  // Splits at every blank and appends each (non-empty) piece.
  void AppendSplit(const StrPtr& text);

  // At most max-1 word pointers and a null; returns the count.
  int ToArgv(char** argv, int max) const;
  // The words joined by blanks, each quoted for the shell when needed.
  void JoinedText(StrBuf& out) const;
  int Count() const { return words.Count(); }

 private:
  StrArray words;
};

// What a wait on a child's pipe asks as it goes.  A caller that must be
// able to end the wait (an embedding program, an interrupt, a time limit)
// passes one; without one the wait lasts until the child answers, ends
// or closes its end.
class CommandWait {
 public:
  virtual ~CommandWait() = default;
  // The longest one poll of the pipe lasts, in milliseconds (at least 1).
  virtual int SliceMs() = 0;
  // Asked after every poll; ready tells whether it found the pipe ready
  // (output to read, room to write).  False ends the wait, with e saying
  // why.
  virtual bool GoOn(bool ready, Error* e) = 0;
};

class CommandRunner {
 public:
  // Start flags.
  enum {
    SocketPair = 1,  // one socket pair instead of two pipes
    Exchanging = 2,  // passed by exchanging callers; changes nothing
    InputOnly = 4,   // only an input pipe; output stays the parent's
    KeepStderr = 8,  // standard error is not redirected
  };
  // Room for the words of one command, the ending null included.
  static constexpr int MaxWords = 1024;

  CommandRunner() = default;
  virtual ~CommandRunner();

  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Start a child.  fd[0] reads its output, fd[1] writes its input (-1
  // when not made or on failure).  An exec failure is reported here.
  void Start(CommandText& cmd, int flags, int fd[2], Error* e);
  void Start(CommandArgv& cmd, int flags, int fd[2], Error* e);
  void StartChild(const StrPtr& commandText, char* const* argv, int flags,
                  int fd[2], Error* e);

  // Waits for the child and forgets it.  The exit status (0-255), 128
  // plus the signal number for a child killed by a signal, or the
  // negative result of a failed waitpid.
  int AwaitExit();
  // AwaitExit while a child is held; otherwise the status of the last
  // child reaped (0 when none was).
  int Wait();
  void WaitIfRunning() {
    if (pid) AwaitExit();
  }
  // True when no child is held or it has ended (it is then reaped and its
  // status kept); otherwise sleeps ms milliseconds and looks once more.
  bool PollExit(int ms);
  // Gives the child graceMs milliseconds to end, then sends SIGTERM and
  // gives it as long again, then SIGKILL; reaps it.  Its status as Wait
  // gives.  For a child that can no longer be talked to.
  int StopWithin(int graceMs);
  // SIGTERM to the child.
  void Terminate();

  int Pid() const { return pid; }
  void SetDetached(int value) { detached = value; }

  // system() of the text or of the joined words, and the same in the
  // background (the word "&" is added).
  static int RunShell(const StrPtr& text);
  static int RunShell(const CommandArgv& cmd);
  static int RunShellInBackground(CommandText& cmd);
  static int RunShellInBackground(const CommandArgv& cmd);

  // Opens an http:// or https:// URL with "xdg-open", the URL as one
  // argument.  *launched is 1 when an opener was tried.  The opener's
  // status when it ends within 500 ms, else 0 (a failed start is in e);
  // -1 for a refused URL, with *launched 0 and "Can't navigate to URL:
  // protocol must either be http or https!".
  static int OpenInBrowser(const StrPtr& url, int* launched, Error* e);

 protected:
  int pid = 0;
  int detached = 0;

 private:
  bool ForkAndExec(const StrPtr& commandText, char* const* argv, int flags,
                   int childInput, int childOutput, int report[2], Error* e);
  bool Reap(int options);
  // True once the child has ended (and is reaped) within ms milliseconds.
  bool EndsWithin(int ms);

  int lastStatus = 0;
};

class CommandPipe : public CommandRunner {
 public:
  CommandPipe() = default;
  ~CommandPipe() override;

  // Writes all the bytes to the child's input.  A child that has gone
  // gives an error, never SIGPIPE; so does one that has ended while its
  // input is full, and a wait that said stop (its own error).
  void Write(const StrPtr& bytes, Error* e, CommandWait* wait = nullptr);
  // One read of the child's output (closeInputFirst: end the child's
  // input first).  0 at the end of the output, -1 on failure.
  int Read(char* buffer, int size, Error* e, int closeInputFirst);
  // Read-ahead text first, else Read with the input closed; at most
  // size-1 bytes and a NUL.
  int ReadBuffered(char* buffer, int size, Error* e);
  // The next line, with its newline, from pending and then the child.
  // Returns the line's length, so an empty line gives 1.  The output ends
  // at its end of file or when the child is found to have ended (its
  // output then closed, whoever else holds the pipe): a last line that
  // the output ends without a newline is given as it stands; once the
  // output has ended with nothing pending, the line is empty and the
  // result 0.  -1 when a read failed or the wait said stop (e says why;
  // pending keeps what came).
  int ReadLine(StrBuf& line, StrBuf& pending, Error* e,
               CommandWait* wait = nullptr);
  // Ends the input and reads up to 4096 bytes of output; when the output
  // ended and the child failed, its output (one line end removed) is
  // returned as the failure text, else null.
  const StrPtr* ReadAll(Error* e);
  // Closes both pipes, so that the child sees the end of its input and
  // cannot wait on a full output pipe, then waits for it as Wait does.
  int CloseAndWait();
  // Closes both pipes, then StopWithin(graceMs).
  int CloseAndStop(int graceMs);

  // Writes the input, reads all the output, waits.  Returns the exit
  // status, or -1 when e failed on entry or a read failed.
  int Exchange(const StrPtr& input, StrBuf& output, Error* e);
  int RunAndExchange(CommandText& cmd, const StrPtr& input, StrBuf& output,
                     Error* e);
  int RunAndExchange(CommandArgv& cmd, const StrPtr& input, StrBuf& output,
                     Error* e);

  // False once the child's output has been read to its end (or was never
  // made).
  bool OutputOpen() const { return fd[0] >= 0; }
  int* Fds() { return fd; }
  const StrBuf& Pending() const { return pending; }

 private:
  void CloseInput();
  void CloseOutput();
  // Waits in slices until fd[i] is ready for events.  1 when it is, 0
  // when the child has ended (it is reaped), -1 when the wait said stop.
  int AwaitReady(int i, short events, CommandWait* wait, Error* e);
  // Appends one read's worth of output to text.  0 at the end of the
  // output, -1 on failure or stop.
  int ReadMore(StrBuf& text, CommandWait* wait, Error* e);
  // Appends what the ended child left in its output pipe and closes it.
  int TakeLeftOutput(StrBuf& text, Error* e);
  bool PumpOnce(const StrPtr& input, int* written, StrBuf& output,
                StrBuf& writeFailure, Error* e);

  int fd[2] = {-1, -1};
  StrBuf pending;
};

}  // namespace q9

#endif  // SUPPORT_COMMANDRUNNER_H
