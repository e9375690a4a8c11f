#include "support/commandrunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/strbuf.h"
#include "tests/support/errortesting.h"
#include "tests/support/processtesting.h"

using namespace q9;

namespace {

std::string S(const StrPtr& p) { return std::string(p.Text(), p.Length()); }

std::string Scratch() {
  const char* dir = std::getenv("Q9_SCRATCH");
  return dir ? dir : ".";
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// sh -c script, started without a shell of our own.
void ShellScript(CommandArgv& cmd, const char* script) {
  cmd.AppendWord("sh");
  cmd.AppendWord("-c");
  cmd.AppendWord(script);
}

// Starts sh -c script with pipes both ways.
void StartScript(CommandPipe& pipe, const char* script, Error* e) {
  CommandArgv cmd;
  ShellScript(cmd, script);
  pipe.Start(cmd, 0, pipe.Fds(), e);
}

// Words that must each reach a program as exactly one argument.
const char* const kAwkwardWords[] = {
    "plain",     "a b",
    "it's",      "'; touch x; '",
    "$HOME",     "back\\slash",
    "\"dq\"",    "tab\there",
    "*",         "",
    "-n",        "a|b&c",
    "new\nline",
};

std::string Lines(const char* const* words, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += std::string(words[i]) + "\n";
  return all;
}

TEST(CommandTextTest, ShellAndExecSeeTheSameWords) {
  const int n = sizeof kAwkwardWords / sizeof *kAwkwardWords;
  CommandText cmd;
  cmd.AppendSplit("printf");
  cmd.AppendWord("%s\\n");
  for (const char* w : kAwkwardWords) cmd.AppendWord(w);
  std::string expected = Lines(kAwkwardWords, n);

  // The shell, reading the text, gets every word back unchanged.
  std::string out = Scratch() + "/shell.out";
  StrBuf line(cmd.Text());
  line.Append(" > ");
  line.Append(out.c_str());
  ASSERT_EQ(0, CommandRunner::RunShell(line));
  EXPECT_EQ(expected, Slurp(out));
  EXPECT_FALSE(Exists(Scratch() + "/x"));

  // Exec gets the same words without any shell.
  CommandPipe pipe;
  StrBuf got;
  Error e;
  EXPECT_EQ(0, pipe.RunAndExchange(cmd, StrPtr(), got, &e)) << Formatted(e);
  EXPECT_EQ(expected.substr(0, expected.size() - 1), S(got));
  EXPECT_FALSE(Exists(Scratch() + "/x"));
}

TEST(CommandTextTest, TextForms) {
  struct Case {
    std::vector<const char*> split;
    std::vector<const char*> words;
    const char* text;
  } cases[] = {
      {{"vi"}, {"my file"}, "vi 'my file'"},
      {{"emacs  -nw "}, {"it's"}, "emacs -nw 'it'\\''s'"},
      {{}, {"plain", "x.c", ""}, "plain x.c ''"},
      {{"pager", "| more"}, {}, "pager | more"},
  };
  for (const Case& c : cases) {
    CommandText cmd;
    for (const char* s : c.split) cmd.AppendSplit(s);
    for (const char* w : c.words) cmd.AppendWord(w);
    EXPECT_EQ(c.text, S(cmd.Text()));
  }

  // Setting text splits as a command line: double quotes group.
  CommandText cmd;
  cmd.AppendSplit("prog \"two words\" x\"\"y");
  cmd.AppendWord("a b");
  char* argv[8];
  ASSERT_EQ(4, cmd.ToArgv(argv, 8));
  EXPECT_STREQ("two words", argv[1]);
  EXPECT_STREQ("x\"y", argv[2]);
  EXPECT_STREQ("a b", argv[3]);
  EXPECT_EQ(2, cmd.ToArgv(argv, 2));

  const char* words[] = {"a", "b c"};
  cmd.AssignWords(2, words);
  EXPECT_EQ("a 'b c'", S(cmd.Text()));

  CommandText background;
  background.AppendSplit("true");
  EXPECT_EQ(0, CommandRunner::RunShellInBackground(background));
  EXPECT_EQ("true &", S(background.Text()));
}

TEST(CommandArgvTest, WordsAndJoinedText) {
  CommandArgv cmd;
  cmd.AppendSplit(StrPtr("ls  -l"));
  const char* more[] = {"a b", "c"};
  cmd.AppendWords(2, more);
  StrBuf joined;
  cmd.JoinedText(joined);
  EXPECT_EQ("ls -l 'a b' c", S(joined));
  char* argv[4];
  EXPECT_EQ(3, cmd.ToArgv(argv, 4));  // one slot is kept for the null
  EXPECT_EQ(nullptr, argv[3]);
  EXPECT_STREQ("a b", argv[2]);
}

TEST(CommandRunnerTest, WordLimit) {
  for (int words : {1023, 1024}) {
    CommandText cmd;
    cmd.AppendSplit("true");
    for (int i = 1; i < words; ++i) cmd.AppendWord("w");
    CommandRunner runner;
    int fd[2];
    Error e;
    runner.Start(cmd, 0, fd, &e);
    if (words == 1023) {
      EXPECT_FALSE(e.Failed()) << Formatted(e);
      close(fd[0]);
      close(fd[1]);
      EXPECT_EQ(0, runner.AwaitExit());
    } else {
      EXPECT_EQ("Too many options on command!", Formatted(e));
      EXPECT_EQ(-1, fd[0]);
      EXPECT_EQ(0, runner.Pid());
    }
  }

  // Words past the limit of an argument vector are dropped.
  CommandArgv argv;
  argv.AppendWord("true");
  for (int i = 0; i < 1100; ++i) argv.AppendWord("w");
  CommandRunner runner;
  int fd[2];
  Error e;
  runner.Start(argv, CommandRunner::InputOnly, fd, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(-1, fd[0]);
  close(fd[1]);
  EXPECT_EQ(0, runner.Wait());
}

TEST(CommandRunnerTest, MissingProgramReportsExecutionFailed) {
  CommandText cmd;
  cmd.AppendSplit("/nonexistent/prog -x");
  CommandRunner runner;
  int fd[2] = {7, 7};
  Error e;
  runner.Start(cmd, 0, fd, &e);
  EXPECT_EQ(std::string("Execution Failed: /nonexistent/prog -x: ") +
                std::strerror(ENOENT),
            Formatted(e));
  EXPECT_EQ(-1, fd[0]);
  EXPECT_EQ(-1, fd[1]);
  EXPECT_EQ(255, runner.AwaitExit());
  EXPECT_EQ(255, runner.Wait());  // nothing held: the last status stays
}

TEST(CommandPipeTest, MegabyteRoundTripThroughCat) {
  std::string data;
  for (int i = 0; data.size() < (1u << 20); ++i)
    data += std::to_string(i) + ",";
  data += "end";
  CommandArgv cmd;
  cmd.AppendWord("cat");
  CommandPipe pipe;
  StrBuf out;
  Error e;
  EXPECT_EQ(
      0, pipe.RunAndExchange(
             cmd, StrPtr(data.data(), static_cast<int>(data.size())), out, &e));
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(S(out) == data) << out.Length() << " bytes back";
}

TEST(CommandPipeTest, ExchangeOutcomes) {
  std::string big(1 << 20, 'z');
  struct Case {
    const char* script;
    std::string input;
    int status;
    const char* output;
  } cases[] = {
      {"exit 2", "", 2, "no error message"},
      {"echo out; echo err >&2; exit 1", "", 1, "out\nerr"},
      {"tr a-z A-Z", "abc\n", 0, "ABC"},
      // The child leaves without reading: the failed write comes first and
      // the process survives the closed pipe.
      {"echo gone; exit 3", big, 3, "write: command: Broken pipe\ngone"},
  };
  for (const Case& c : cases) {
    CommandArgv cmd;
    ShellScript(cmd, c.script);
    CommandPipe pipe;
    StrBuf out;
    Error e;
    int status = pipe.RunAndExchange(
        cmd, StrPtr(c.input.data(), static_cast<int>(c.input.size())), out, &e);
    EXPECT_EQ(c.status, status) << c.script;
    EXPECT_EQ(c.output, S(out)) << c.script;
    EXPECT_FALSE(e.Failed()) << c.script;
  }

  // A failed Error on entry does nothing.
  CommandPipe pipe;
  StrBuf out;
  Error e;
  e.SetSystemError("earlier", "x");
  EXPECT_EQ(-1, pipe.Exchange(StrPtr("in"), out, &e));
}

// ReadLine tells an empty line (a lone newline, 1) from the end of the
// output (0, again and again), and gives a last line without a newline as
// it stands.  A child that has ended ends its output, though a child of
// its own still holds the pipe: the child is reaped and what it wrote is
// read, and nothing waits for the holder.
TEST(CommandPipeTest, ReadLineToldTheEndFromAnEmptyLine) {
  const std::string longLine(10000, 'z');
  struct Case {
    const char* script;
    std::vector<std::string> lines;  // then the end
    bool holder = false;  // a sleep started in the background holds the
                          // pipe; its process id is the first line
  } cases[] = {
      {"printf 'a\\n\\nb'", {"a\n", "\n", "b"}},
      {"printf 'one\\ntwo\\n'", {"one\n", "two\n"}},
      {"printf 'last line'", {"last line"}},
      {":", {}},
      {"printf '\\n'", {"\n"}},
      // A line longer than one read, then a last line.
      {"head -c 10000 /dev/zero | tr '\\0' z; printf '\\nend'",
       {longLine + "\n", "end"}},
      // The end of the output is the end, though the child goes on.
      {"printf 'x\\n'; exec >&- 2>&-; sleep 0.3", {"x\n"}},
      {"sleep 30 & echo $!", {}, true},
      {"sleep 30 & echo $!; printf 'a\\nlast'", {"a\n", "last"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CommandPipe pipe;
    Error e;
    StartScript(pipe, c.script, &e);
    ASSERT_FALSE(e.Failed());
    StrBuf line, pending;
    int holder = 0;
    if (c.holder) {
      ASSERT_GT(pipe.ReadLine(line, pending, &e), 1);
      holder = std::atoi(line.Text());
    }
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(static_cast<int>(expected.size()),
                pipe.ReadLine(line, pending, &e));
      EXPECT_EQ(expected, S(line));
    }
    for (int again = 0; again < 2; ++again) {
      line.Set("stale");
      EXPECT_EQ(0, pipe.ReadLine(line, pending, &e));
      EXPECT_EQ("", S(line));
    }
    EXPECT_FALSE(pipe.OutputOpen());
    EXPECT_FALSE(e.Failed());
    if (c.holder) {
      EXPECT_EQ(0, pipe.Pid());
      EXPECT_TRUE(Running(holder)) << "the wait outlasted the holder";
      kill(holder, SIGTERM);
    }
    EXPECT_EQ(0, pipe.Wait());
  }
}

// A child that has ended while a child of its own holds its input and
// reads none of it: a write that fills the pipe finds no reader, and
// nothing waits for the holder.
TEST(CommandPipeTest, AWriteToAnEndedChildFailsThoughItsOwnChildHoldsThePipe) {
  CommandPipe pipe;
  Error e;
  StartScript(pipe, "exec 3<&0; sleep 30 <&3 3<&- & echo $!", &e);
  ASSERT_FALSE(e.Failed());
  StrBuf line, pending;
  ASSERT_GT(pipe.ReadLine(line, pending, &e), 1);
  int holder = std::atoi(line.Text());
  std::string input(1 << 20, 'x');  // more than the pipe holds
  pipe.Write(StrPtr(input.data(), static_cast<int>(input.size())), &e);
  EXPECT_EQ("write: command: " + std::string(strerror(EPIPE)), Formatted(e));
  EXPECT_EQ(0, pipe.Pid());
  EXPECT_TRUE(Running(holder)) << "the wait outlasted the holder";
  kill(holder, SIGTERM);
}

// A wait asks the caller's CommandWait after every poll, telling it
// whether the pipe was ready, and ends when told to stop: the line and
// the write fail with the wait's own error, and the child runs on.
TEST(CommandPipeTest, ACommandWaitIsAskedAsTheWaitGoesOnAndCanEndIt) {
  // Stops at the fifth poll in a row that found the pipe unready, once
  // it has found it ready as often as expected.
  class StopWhenQuiet : public CommandWait {
   public:
    explicit StopWhenQuiet(int readiesFirst) : readiesFirst(readiesFirst) {}
    int SliceMs() override { return 5; }
    bool GoOn(bool ready, Error* e) override {
      if (ready) {
        ++readies;
        unready = 0;
        return true;
      }
      if (readies < readiesFirst || ++unready < 5) return true;
      errno = ECANCELED;
      e->SetSystemError("wait", "test");
      return false;
    }
    int readiesFirst;
    int readies = 0;
    int unready = 0;
  };
  const std::string stopped = "wait: test: " + std::string(strerror(ECANCELED));
  struct Case {
    const char* script;
    const char* pending;  // what came of a line that never ended
  } cases[] = {{"exec sleep 30", ""}, {"printf part; exec sleep 30", "part"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CommandPipe pipe;
    Error e;
    StartScript(pipe, c.script, &e);
    ASSERT_FALSE(e.Failed());
    int readies = *c.pending ? 1 : 0;
    StopWhenQuiet wait(readies);
    StrBuf line, pending;
    EXPECT_EQ(-1, pipe.ReadLine(line, pending, &e, &wait));
    EXPECT_EQ(stopped, Formatted(e));
    EXPECT_EQ(5, wait.unready);
    EXPECT_EQ(readies, wait.readies);
    EXPECT_EQ(c.pending, S(pending));
    EXPECT_NE(0, pipe.Pid());

    // The child reads none of its input.
    Error writing;
    StopWhenQuiet writeWait(0);
    std::string input(1 << 20, 'x');
    pipe.Write(StrPtr(input.data(), static_cast<int>(input.size())), &writing,
               &writeWait);
    EXPECT_EQ(stopped, Formatted(writing));
    EXPECT_NE(0, pipe.Pid());
    EXPECT_EQ(128 + SIGTERM, pipe.CloseAndStop(100));
  }
}

// A child that can no longer be talked to ends: by the end of its input,
// else by SIGTERM, else by SIGKILL.
TEST(CommandPipeTest, CloseAndStopEndsTheChild) {
  struct Case {
    const char* script;
    int graceMs;
    int status;
  } cases[] = {
      {"echo ready; cat >/dev/null", 60000, 0},
      {"echo ready; exec sleep 60", 100, 128 + SIGTERM},
      {"trap '' TERM; echo ready; exec sleep 60", 100, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CommandPipe pipe;
    Error e;
    StartScript(pipe, c.script, &e);
    ASSERT_FALSE(e.Failed());
    StrBuf line, pending;
    ASSERT_EQ(6, pipe.ReadLine(line, pending, &e));  // the child is set up
    EXPECT_EQ(c.status, pipe.CloseAndStop(c.graceMs));
    EXPECT_FALSE(pipe.OutputOpen());
    EXPECT_EQ(0, pipe.Pid());
  }
}

TEST(CommandPipeTest, SocketPairAndReadAll) {
  StrBuf line, pending;
  Error e;
  // A socket pair carries both directions.
  CommandArgv cat;
  cat.AppendWord("cat");
  CommandPipe paired;
  paired.Start(cat, CommandRunner::SocketPair, paired.Fds(), &e);
  ASSERT_FALSE(e.Failed());
  paired.Write(StrPtr("ping\n"), &e);
  EXPECT_EQ(5, paired.ReadLine(line, pending, &e));
  EXPECT_EQ("ping\n", S(line));
  paired.Terminate();
  EXPECT_EQ(128 + SIGTERM, paired.AwaitExit());

  // ReadAll hands back the output of a failed child only.
  struct Case {
    const char* script;
    const char* failure;
  } cases[] = {{"echo bad; exit 1", "bad"}, {"echo fine", nullptr}};
  for (const Case& c : cases) {
    CommandPipe child;
    StartScript(child, c.script, &e);
    const StrPtr* failure = child.ReadAll(&e);
    if (c.failure) {
      ASSERT_NE(nullptr, failure);
      EXPECT_EQ(c.failure, S(*failure));
    } else {
      EXPECT_EQ(nullptr, failure);
      EXPECT_EQ("fine\n", S(child.Pending()));
      // Read-ahead text is handed out first, size-1 bytes at a time.
      char buffer[3];
      EXPECT_EQ(2, child.ReadBuffered(buffer, sizeof buffer, &e));
      EXPECT_STREQ("fi", buffer);
      EXPECT_EQ(2, child.ReadBuffered(buffer, sizeof buffer, &e));
      EXPECT_EQ(1, child.ReadBuffered(buffer, sizeof buffer, &e));
      EXPECT_EQ(0, child.ReadBuffered(buffer, sizeof buffer, &e));
    }
  }
}

TEST(CommandRunnerTest, PollAndTerminate) {
  CommandArgv cmd;
  cmd.AppendWord("sleep");
  cmd.AppendWord("60");
  CommandRunner runner;
  int fd[2];
  Error e;
  runner.Start(cmd, CommandRunner::InputOnly, fd, &e);
  ASSERT_FALSE(e.Failed());
  close(fd[1]);
  EXPECT_FALSE(runner.PollExit(1));
  runner.Terminate();
  EXPECT_EQ(128 + SIGTERM, runner.Wait());
  EXPECT_TRUE(runner.PollExit(0));
}

TEST(CommandRunnerTest, OpenInBrowserPassesOneUrlArgument) {
  int launched = 9;
  for (const char* refused : {"file:///etc/passwd", "javascript:x", "-x"}) {
    Error e;
    EXPECT_EQ(-1, CommandRunner::OpenInBrowser(StrPtr(refused), &launched, &e));
    EXPECT_EQ(0, launched);
    EXPECT_EQ("Can't navigate to URL: protocol must either be http or https!",
              Formatted(e));
  }
  Error e;

  // A stand-in opener records its arguments.
  std::string dir = Scratch() + "/bin";
  mkdir(dir.c_str(), 0755);
  std::string record = Scratch() + "/opened";
  {
    std::ofstream opener(dir + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " << record
           << ".tmp\nmv " << record << ".tmp " << record << "\nexit 7\n";
  }
  chmod((dir + "/xdg-open").c_str(), 0755);
  std::string path = dir + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);

  const char url[] = "HTTPS://host/a b;touch x";
  int status = CommandRunner::OpenInBrowser(StrPtr(url), &launched, &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(1, launched);
  EXPECT_TRUE(status == 7 || status == 0) << status;  // 0: still running
  for (int i = 0; i < 600 && !Exists(record); ++i) usleep(50000);
  EXPECT_EQ(std::string("1|") + url + "|", Slurp(record));
  EXPECT_FALSE(Exists(Scratch() + "/x"));
}

}  // namespace
