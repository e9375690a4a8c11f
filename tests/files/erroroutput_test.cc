// ErrorOutput writes from child processes whose standard streams go to
// files, so that every byte of a report, the exit status and the locking
// can be checked.

#include "files/erroroutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

const MessageId kInfo = {MessageCode(E_INFO, 1, 0, 1, 900), "note %a%"};
const MessageId kWarn = {MessageCode(E_WARN, 1, 5, 1, 901), "careful %b%"};
const MessageId kFail = {MessageCode(E_FAILED, 1, 7, 1, 902), "broke %c%"};
const MessageId kFatal = {MessageCode(E_FATAL, 0, 33, 1, 903), "gone"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ChildResult {
  int status;  // exit status, or -1 when the child did not exit
  std::string out;
  std::string err;
};

// Runs body in a child whose stdout and stderr go to fresh files; the
// child exits with 0 when body returns.
ChildResult RunChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("child.out"),
          ReadFile("child.err")};
}

TEST(ErrorOutput, ReportsByteForByte) {
  struct Case {
    const char* tag;
    const MessageId* ids[2];
    int flags;
    const char* expected;
  } cases[] = {
      {"TrawlBot",
       {&kFail, &kInfo},
       7,
       "TrawlBot error:\n\tnote i\n\tbroke c\n"},
      {"TrawlBot", {&kWarn, nullptr}, 7, "TrawlBot warning:\n\tcareful b\n"},
      {"TrawlBot", {&kInfo, &kInfo}, 7, "TrawlBot info:\n\tnote i\n\tnote i\n"},
      {"TrawlBot",
       {&kWarn, &kFatal},
       7,
       "TrawlBot error:\n\tgone\n\tcareful b\n"},
      {"TrawlBot", {&kWarn, &kFail}, ER_STD, "broke c\ncareful b\n"},
      {nullptr, {&kFail, nullptr}, 7, "Error error:\n\tbroke c\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = RunChild([&] {
      Error e;
      for (const MessageId* id : c.ids)
        if (id) e.Set(*id) << (id == &kInfo ? "i" : id == &kWarn ? "b" : "c");
      ErrorOutput out(c.tag);
      out.ReportError(&e, c.flags);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expected) << c.expected;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ErrorOutput, ReportAndExitEndsOnlyFailures) {
  struct Case {
    const MessageId* id;
    int status;
    const char* err;
  } cases[] = {
      {&kWarn, 255, "TrawlBot warning:\n\tcareful x\n"},
      {&kFail, 255, "TrawlBot error:\n\tbroke x\n"},
      {&kFatal, 255, "TrawlBot error:\n\tgone\n"},
      {&kInfo, 7, ""},  // returns: the child goes on to exit 7
  };
  for (const Case& c : cases) {
    ChildResult r = RunChild([&] {
      Error e;
      e.Set(*c.id) << "x";
      ErrorOutput out("TrawlBot");
      out.ReportAndExit(&e);
      std::fflush(nullptr);
      _exit(7);
    });
    EXPECT_EQ(r.status, c.status) << c.id->fmt;
    EXPECT_EQ(r.err, c.err);
  }
}

void PrintHook(void* context, Error* e) {
  std::printf("hook %s %s\n", static_cast<const char*>(context),
              e->SeverityName());
}

TEST(ErrorOutput, HookSeesReportedErrors) {
  ChildResult r = RunChild([] {
    ErrorOutput out("T");
    out.SetHook(PrintHook, const_cast<char*>("ctx"));
    Error empty;
    out.ReportError(&empty, 7);  // nothing, not even the hook
    Error info;
    info.Set(kInfo) << "i";
    out.ReportError(&info, ER_HEADER | ER_STD);  // no hook flag
    out.ReportError(&info, 7);
    ErrorOutput copy(out);  // the hook is not copied
    copy.ReportError(&info, 7);
  });
  EXPECT_EQ(r.out, "hook ctx info\n");
  EXPECT_EQ(r.err, "T info:\n\tnote i\nT info:\n\tnote i\nT info:\n\tnote i\n");
}

TEST(ErrorOutput, StdoutAlsoWritesStderrWhenNotBothTerminals) {
  ChildResult r = RunChild([] {
    ErrorOutput out("T");
    out.SetOutput("stdout");
    Error e;
    e.Set(kFail) << "c";
    out.ReportError(&e, ER_HEADER);
    out.ReportError(&e, ER_STD);
  });
  EXPECT_EQ(r.out, "T error:\n\tbroke c\nbroke c\n");
  EXPECT_EQ(r.err, "broke c\n");
}

TEST(ErrorOutput, SyslogCopiesOnlyTheTextToStderr) {
  ChildResult r = RunChild([] {
    ErrorOutput out("T");
    out.SetOutput("syslog");
    out.SetHook(PrintHook, const_cast<char*>("ctx"));
    Error e;
    e.Set(kFail) << "c";
    out.ReportError(&e, 7);  // no header and no hook on stderr
    out.ReportError(&e, ER_HEADER);
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\tbroke c\n");
}

TEST(ErrorOutput, LogFile) {
  std::string dir = std::string(std::getenv("Q9_SCRATCH")) + "/logs";
  std::string log = dir + "/sub/trawl.log";
  unlink(log.c_str());
  unlink((log + ".1").c_str());
  ChildResult r = RunChild([&] {
    ErrorOutput out("T");
    out.SetOutput(log.c_str());
    Error e;
    e.Set(kFail) << "c";
    out.ReportError(&e, ER_HEADER);
    out.ReportError(&e, ER_STD);  // to the file and standard error
    std::printf("%s %lld\n", out.FileName(),
                static_cast<long long>(out.FileSize()));
    out.RotateFile((log + ".1").c_str(), 0);
    out.ReportError(&e, 0);
  });
  EXPECT_EQ(r.err, "broke c\n");
  EXPECT_EQ(r.out, log + " 26\n");
  EXPECT_EQ(ReadFile(log + ".1"), "T error:\n\tbroke c\nbroke c\n");
  EXPECT_EQ(ReadFile(log), "broke c\n");
}

TEST(ErrorOutput, UnusableLogFileFallsBackToStderr) {
  std::string blocker = std::string(std::getenv("Q9_SCRATCH")) + "/plain";
  std::ofstream(blocker) << "a file, not a directory";
  std::string log = blocker + "/sub/x.log";
  ChildResult r = RunChild([&] {
    ErrorOutput out("TrawlBot");
    out.SetOutput("stdout");
    out.SetOutput(log.c_str());  // fails: stays standard output
    std::printf("kind %d\n", out.GetKind());
    Error e;
    e.Set(kWarn) << "b";
    out.ReportError(&e, ER_HEADER);  // tries the file first
  });
  EXPECT_EQ(r.out, "kind 1\n");
  // The failed set-up is reported under "Error", the failed write under
  // the reporting tag; the report itself is not on standard output.
  EXPECT_EQ(r.err.rfind("Error error:\n\t", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nTrawlBot error:\n\t"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("careful b"), std::string::npos) << r.err;
}

// True when /proc/locks shows pid waiting for a lock.
bool IsBlockedOnLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  std::string waiting = " -> ";
  while (std::getline(locks, line)) {
    std::istringstream fields(line.substr(
        line.find(waiting) == std::string::npos ? line.size()
                                                : line.find(waiting) + 4));
    std::string kind, mode, access;
    pid_t owner = 0;
    if (fields >> kind >> mode >> access >> owner && owner == pid) return true;
  }
  return false;
}

TEST(ErrorOutput, ReportWaitsForTheStreamLock) {
  if (access("/proc/locks", R_OK) != 0 || system("command -v flock >/dev/null"))
    GTEST_SKIP() << "needs /proc/locks and the flock utility";
  std::string file = std::string(std::getenv("Q9_SCRATCH")) + "/shared.log";
  unlink(file.c_str());
  // A holder takes the lock with flock -x, marks the file and waits for a
  // line on its standard input before it lets go.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    dup2(release[0], STDIN_FILENO);
    close(release[1]);
    std::string script = "echo HOLDER >> '" + file + "'; read line";
    execlp("flock", "flock", "-x", file.c_str(), "sh", "-c", script.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(release[0]);
  while (ReadFile(file) != "HOLDER\n") {
    int status;
    ASSERT_EQ(waitpid(holder, &status, WNOHANG), 0) << "flock ended early";
    usleep(1000);
  }

  pid_t reporter = fork();
  if (reporter == 0) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    dup2(fd, STDERR_FILENO);
    Error e;
    e.Set(kFail) << "c";
    ErrorOutput out("TrawlBot");
    out.ReportError(&e, 7);
    _exit(0);
  }
  int status;
  while (!IsBlockedOnLock(reporter)) {
    // A reporter that finishes before it ever waits took no lock.
    ASSERT_EQ(waitpid(reporter, &status, WNOHANG), 0)
        << "reported without waiting: " << ReadFile(file);
    usleep(1000);
  }
  EXPECT_EQ(ReadFile(file), "HOLDER\n");  // nothing written while blocked

  ASSERT_EQ(write(release[1], "go\n", 3), 3);
  close(release[1]);
  waitpid(holder, &status, 0);
  waitpid(reporter, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(file), "HOLDER\nTrawlBot error:\n\tbroke c\n");
}

// Debug output (Q9DebugConfig) written through an ErrorOutput log.

struct LineCollector {
  std::vector<std::string> lines;
  static void Take(void* context, StrBuf* line) {
    static_cast<LineCollector*>(context)->lines.push_back(line->Text());
  }
};

// The first line of a file, or "" when there is none.
std::string FirstLine(const char* path) {
  char line[200] = {};
  if (FILE* f = std::fopen(path, "r")) {
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
  }
  return line;
}

TEST(ErrorOutput, DebugConfigDuplicateCopiesLogButNotCallback) {
  LineCollector collector;
  Q9DebugConfig config;
  config.SetCallback(LineCollector::Take, &collector);
  ErrorOutput log("Debug");
  log.SetOutput("duplicate.log");
  config.SetLog(&log, 0);
  Q9DebugConfig::SetCurrent(&config);

  Q9DebugConfig* copy = Q9DebugConfig::DuplicateCurrent();
  ASSERT_NE(nullptr, copy);
  ASSERT_NE(nullptr, copy->Log());
  EXPECT_NE(&log, copy->Log());
  EXPECT_STREQ("Debug", static_cast<ErrorOutput*>(copy->Log())->GetTag());

  // The copy has no callback: its lines go to its log.
  Q9DebugConfig::SetCurrent(copy);
  DebugSwitches::Print("from the copy\n");
  EXPECT_TRUE(collector.lines.empty());
  EXPECT_EQ("from the copy\n", FirstLine("duplicate.log"));

  delete copy;  // also removes it as the thread's current config
  EXPECT_EQ(nullptr, Q9DebugConfig::Current());
  EXPECT_EQ(nullptr, Q9DebugConfig::DuplicateCurrent());
}

TEST(ErrorOutput, DebugConfigFlushesToLog) {
  ErrorOutput log("Debug");
  log.SetOutput("debug.log");
  Q9DebugConfig config;
  config.SetLog(&log, 0);
  Q9DebugConfig::SetCurrent(&config);
  DebugSwitches::Print("first %s", "half");
  DebugSwitches::Print(" and the rest\n");
  Q9DebugConfig::SetCurrent(nullptr);
  EXPECT_EQ("first half and the rest\n", FirstLine("debug.log"));
}

}  // namespace
