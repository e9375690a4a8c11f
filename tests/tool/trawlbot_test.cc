// End-to-end runs of the trawlbot binary against the Python test server on
// loopback, serving a depot tree from a fixture.  Each run checks what the
// tool printed, its exit status, and the commands and connections the
// server logged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rpc/testserver.h"

namespace {

using Command = std::vector<std::string>;  // name, then the arguments

// Falls back to the current directory when Q9_SCRATCH is unset.
std::string Scratch() {
  const char* dir = getenv("Q9_SCRATCH");
  return dir ? dir : ".";
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The zeroed buffer and the length one short keep the name null-terminated even when gethostname
// truncates it. Only the part before the first dot is kept.
std::string ShortHostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = host;
  return name.substr(0, name.find('.'));
}

// The tool binary sits in the build directory, above the tests' folder.
std::string TrawlBotPath() {
  // readlink does not add a terminator, so n is used as the length, and a failure (n of -1) gives
  // an empty path. Two rfind cuts drop the test binary's own name and then its folder.
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? n : 0);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/trawlbot";
}

// status is -1 when the child did not exit normally, e.g. when killed by a signal. pid is kept so
// tests can rebuild names the tool derives from its process id.
struct RunResult {
  int status = -1;
  int pid = 0;
  std::string out;
  std::string err;
};

// Each call gets numbered output files in the scratch directory, so runs within one test binary
// never share them. The child redirects stdout and stderr into those files and then execs the
// tool. The parent reads both files only after waitpid, once the child has finished writing.
RunResult RunTrawlBot(const std::vector<std::string>& args) {
  static int counter = 0;
  std::string base = Scratch() + "/run" + std::to_string(counter++);
  std::string outPath = base + ".out", errPath = base + ".err";
  std::vector<std::string> argv = {TrawlBotPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result;
  result.pid = fork();
  if (result.pid == 0) {
    // Each run settles the character set afresh: an enviro line left by an
    // earlier server on the same port would skip "discover".
    setenv("Q9ENVIRO", (base + ".enviro").c_str(), 1);
    freopen(outPath.c_str(), "w", stdout);
    freopen(errPath.c_str(), "w", stderr);
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(&arg[0]);
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails; _exit skips the parent's atexit handlers and stdio flushing
    // that the forked copy inherited.
    _exit(127);
  }
  int status = 0;
  waitpid(result.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

const char* const kSampleTree =
    Q9_SOURCE_DIR "/tests/server/scripts/depots.json";

// Writes a fixture into the scratch directory and returns its path.
std::string WriteFixture(const nlohmann::json& fixture) {
  // The counter gives every fixture its own file, so a second server in the same test never reads
  // an earlier fixture.
  static int counter = 0;
  std::string path = Scratch() + "/tree" + std::to_string(counter++) + ".json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the server reads it.
  std::ofstream(path) << fixture.dump();
  return path;
}

nlohmann::json SampleFixture() {
  return nlohmann::json::parse(ReadFile(kSampleTree));
}

// A server over one fixture, and what it logged.
class DepotServer {
 public:
  explicit DepotServer(const std::string& fixturePath)
      : server_({"--depots", fixturePath}) {}
  explicit DepotServer(const nlohmann::json& fixture)
      : DepotServer(WriteFixture(fixture)) {}

  bool Start() { return server_.Start(); }
  std::string Address() const { return server_.Address(); }

  // Runs the tool against this server with "-p" and the arguments.
  RunResult Run(std::vector<std::string> args) {
    // "-p" and the server's address go in front of the caller's arguments.
    args.insert(args.begin(), {"-p", Address()});
    return RunTrawlBot(args);
  }

  // Every command received, in order, with its connection number.
  std::vector<std::pair<int, Command>> CommandsWithConnections() const {
    std::vector<std::pair<int, Command>> commands;
    // Only received entries whose function starts with "user-" count as commands, and the prefix
    // is stripped. Unnamed variables are the arguments in order, so "user-client" with "-o"
    // becomes {"client", "-o"}.
    for (const auto& entry : server_.Log("recv")) {
      std::string func = entry.Func();
      if (func.rfind("user-", 0) != 0) continue;
      Command command = {func.substr(5)};
      for (const auto& var : entry.vars)
        if (var.first.empty()) command.push_back(var.second);
      commands.emplace_back(entry.conn, command);
    }
    return commands;
  }

  std::vector<Command> Commands() const {
    std::vector<Command> commands;
    for (auto& c : CommandsWithConnections()) commands.push_back(c.second);
    return commands;
  }

  // The commands of the walk: everything after "depots" up to clean-up.
  std::vector<Command> Walk() const {
    std::vector<Command> walk;
    bool inWalk = false;
    for (auto& c : Commands()) {
      if (c[0] == "depots") {
        inWalk = true;
      } else if (c[0] == "client" || c[0] == "user") {
        inWalk = false;
      } else if (inWalk) {
        walk.push_back(c);
      }
    }
    return walk;
  }

  // Counts distinct connection numbers over all received entries, not only over commands.
  int ConnectionCount() const {
    std::set<int> conns;
    for (const auto& entry : server_.Log("recv")) conns.insert(entry.conn);
    return static_cast<int>(conns.size());
  }

  // The value of a variable in the first command of that name.
  std::string CommandVar(const std::string& func, const std::string& name) {
    for (const auto& entry : server_.Log("recv"))
      if (entry.Func() == "user-" + func)
        for (const auto& var : entry.vars)
          if (var.first == name) return var.second;
    return "";
  }

  // The Root of the form the tool saved with "client -i".
  std::string SavedRoot() const {
    for (const auto& entry : server_.Log("note"))
      for (const auto& var : entry.vars)
        if (var.first == "Root") return var.second;
    return "";
  }

 private:
  TestServer server_;
};

const char kUsage[] =
    "\tUsage: trawlbot [-p port] [-u username] \\\n"
    "\t                   [-n browses] [-c {1,b,c}] [-s seed] [-d]\n"
    "\t       trawlbot -V\n";

// ---- options -----------------------------------------------------------

TEST(TrawlBotOptions, BadOptionsReportEveryMessageUnderTheUsage) {
  // messages lists what appears below the usage text, with the newest message first.
  struct Case {
    std::vector<std::string> args;
    std::string messages;  // below the usage, newest first
  } cases[] = {
      {{"-n", "12x"}, "\tNumber of browses must be numeric!\n"},
      {{"-n", "x", "-c", "z", "-s", "1y"},
       "\tRandom number seed must be numeric!\n"
       "\tConnection type must be 1 (single), b (per browse), or c (per "
       "command)!\n"
       "\tNumber of browses must be numeric!\n"},
      {{"-n", "4294967297"}, "\tNumber of browses must be numeric!\n"},
      {{"-s", "-2147483649"}, "\tRandom number seed must be numeric!\n"},
      {{"-n", "5 "}, "\tNumber of browses must be numeric!\n"},
      {{"-c", "bb"},
       "\tConnection type must be 1 (single), b (per browse), or c (per "
       "command)!\n"},
      {{"extra"}, "\tUnexpected arguments.\n"},
      {{"-q"}, "\tInvalid option: -q.\n"},
      {{"-u", "bob", "-n"}, "\tOption: -n needs argument.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // An address nobody listens on: a run that got past the options would
    // report a connection failure instead.
    std::vector<std::string> args = {"-p", "127.0.0.1:1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunTrawlBot(args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("TrawlBot error:\n") + kUsage + c.messages);
  }
}

// -V is expected to succeed even though -n and -c carry invalid values here.
TEST(TrawlBotOptions, VersionIgnoresEveryOtherOption) {
  RunResult run = RunTrawlBot({"-n", "x", "-V", "-c", "z"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, testing::HasSubstr("Version of OpenSSL Libraries: "));
  EXPECT_THAT(run.out,
              testing::EndsWith("Parallel sync threading built-in.\n"
                                "Rev. TRAWLBOT/LINUX26X86/2024.1/2596294 "
                                "(2024/05/09).\n"));
}

// Binding to port 0 lets the kernel choose a free port, getsockname reveals it, and closing the
// socket leaves that port with no listener.
TEST(TrawlBotOptions, RefusedConnectionEndsTheRun) {
  // A port that was just free: bound, then closed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  std::string port = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  RunResult run = RunTrawlBot({"-p", port, "-n", "1"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, testing::StartsWith("TrawlBot error:\n"));
  EXPECT_THAT(run.err,
              testing::HasSubstr("\tConnect to server failed; check $Q9PORT."));
}

// ---- whole runs ----------------------------------------------------------

TEST(TrawlBotRun, SilentRunCreatesBrowsesAndRemovesTheWorkspace) {
  DepotServer server(std::string{kSampleTree});
  ASSERT_TRUE(server.Start());
  RunResult run = server.Run({"-u", "alice", "-n", "4", "-s", "11"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // With -u the client name is the user name, a dash, and the short host name.
  std::string client = "alice-" + ShortHostName();
  std::vector<Command> commands = server.Commands();
  // At least four set-up commands and two clean-up commands are needed before the indices below
  // are meaningful.
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0], Command{"discover"});
  EXPECT_EQ(commands[1], (Command{"client", "-o"}));
  EXPECT_EQ(commands[2], (Command{"client", "-i"}));
  EXPECT_EQ(commands[3], Command{"depots"});
  EXPECT_EQ(commands[commands.size() - 2], (Command{"client", "-d", client}));
  EXPECT_EQ(commands.back(), (Command{"user", "-d", "alice"}));
  EXPECT_EQ(server.CommandVar("client", "user"), "alice");
  EXPECT_EQ(server.CommandVar("client", "client"), client);
  EXPECT_EQ(server.CommandVar("client", "prog"), "trawlbot");
  EXPECT_EQ(server.SavedRoot(), Scratch() + "/" + client);

  // Four browses are expected to yield four filelogs in the walk.
  int filelogs = 0;
  for (auto& c : server.Walk()) filelogs += c[0] == "filelog";
  EXPECT_EQ(filelogs, 4);
}

// The generated names use the pid modulo 100000, zero-padded to five digits: pid 1234567 gives
// "34567" and pid 42 gives "00042". An eight-byte buffer fits the five digits plus the terminator.
TEST(TrawlBotRun, GeneratedNamesUseTheProcessIdAndShortHost) {
  DepotServer server(std::string{kSampleTree});
  ASSERT_TRUE(server.Start());
  RunResult run = server.Run({"-n", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  char digits[8];
  snprintf(digits, sizeof digits, "%05d", run.pid % 100000);
  std::string host = ShortHostName();
  std::vector<Command> commands = server.Commands();
  EXPECT_EQ(
      commands[commands.size() - 2],
      (Command{"client", "-d", "client" + std::string(digits) + "-" + host}));
  EXPECT_EQ(commands.back(),
            (Command{"user", "-d", "user" + std::string(digits) + "-" + host}));
}

// Each case sets the fixture's level and passes a mode to walkpredict.py, which prints one JSON
// command array per line. The walk the server logged must match that prediction for the same
// fixture, seed and browse count.
TEST(TrawlBotRun, WalkFollowsTheSeed) {
  struct Case {
    int level;
    std::vector<std::string> extra;
    const char* mode;
  } cases[] = {
      // Reconnecting must not draw from the walk's random stream.
      {33, {"-c", "1"}, "fstat-dirs"},
      {31, {"-c", "c"}, "dirs"},
      {33, {"-d", "-c", "b"}, "dirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " " + c.mode);
    nlohmann::json fixture = SampleFixture();
    fixture["level"] = c.level;
    std::string path = WriteFixture(fixture);
    DepotServer server(path);
    ASSERT_TRUE(server.Start());
    std::vector<std::string> args = {"-n", "25", "-s", "-20240509"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult run = server.Run(args);
    ASSERT_EQ(run.status, 0) << run.err;

    std::string predict = std::string("python3 ") + Q9_SOURCE_DIR +
                          "/tests/tool/walkpredict.py " + path +
                          " -20240509 25 " + c.mode;
    std::vector<Command> expected;
    FILE* pipe = popen(predict.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (fgets(line, sizeof line, pipe))
      expected.push_back(nlohmann::json::parse(line).get<Command>());
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(server.Walk(), expected);
  }
}

// expected is the connection count for -c 1 and -c b. For -c c, the total matches the command
// count and each command from the third on must use a different connection than the one before it.
TEST(TrawlBotRun, ConnectionsPerType) {
  struct Case {
    const char* type;
    int expected;  // -1: one per command, discover sharing the first
  } cases[] = {{"1", 1}, {"b", 4}, {"c", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    DepotServer server(std::string{kSampleTree});
    ASSERT_TRUE(server.Start());
    RunResult run = server.Run({"-n", "3", "-s", "5", "-c", c.type});
    ASSERT_EQ(run.status, 0) << run.err;
    auto commands = server.CommandsWithConnections();
    if (c.expected >= 0) {
      EXPECT_EQ(server.ConnectionCount(), c.expected);
      continue;
    }
    // discover shares the first connection; every later command has its own.
    EXPECT_EQ(server.ConnectionCount(), static_cast<int>(commands.size()));
    for (size_t i = 2; i < commands.size(); ++i)
      EXPECT_NE(commands[i].first, commands[i - 1].first) << i;
  }
}

TEST(TrawlBotRun, BrowsePerConnectionStartsEachBrowseAfresh) {
  DepotServer server(std::string{kSampleTree});
  ASSERT_TRUE(server.Start());
  RunResult run = server.Run({"-n", "3", "-s", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Set-up and "depots" on the first connection; each walk on its own,
  // and the clean-up on the last walk's connection.
  auto commands = server.CommandsWithConnections();
  int conn = 0;
  for (auto& [c, command] : commands) {
    if (command[0] == "fstat" && command.back().size() > 2 &&
        std::count(command.back().begin(), command.back().end(), '/') == 3) {
      // "//depot/*": a walk's first command
      EXPECT_EQ(c, ++conn);
    } else {
      EXPECT_EQ(c, conn) << command[0];
    }
  }
  EXPECT_EQ(conn, 3);
}

TEST(TrawlBotRun, OnlyLocalDepotsAreWalked) {
  DepotServer server(std::string{kSampleTree});
  ASSERT_TRUE(server.Start());
  RunResult run = server.Run({"-n", "40", "-s", "3", "-c", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> roots;
  // The depot root is the path up to the slash after the depot name: "//depot/a/b.c" finds '/' at
  // 7 and yields "//depot".
  for (auto& c : server.Walk()) {
    const std::string& path = c.back();
    roots.insert(path.substr(0, path.find('/', 2)));
  }
  EXPECT_EQ(roots, (std::set<std::string>{"//depot", "//archive"}));
}

// With files directly under the depot, filelog names the file. With an empty listing, filelog is
// expected to name the wildcard path itself.
TEST(TrawlBotRun, ShallowDepots) {
  struct Case {
    const char* name;
    nlohmann::json files;
    std::vector<Command> walk;
  } cases[] = {
      {"files only",
       {{"//flat/one.c", nlohmann::json::array()}},
       {{"fstat", "-P", "-C", "-Olh", "-Dc", "//flat/*"},
        {"filelog", "-L", "//flat/one.c"}}},
      {"empty listing",
       nlohmann::json::object(),
       {{"fstat", "-P", "-C", "-Olh", "-Dc", "//flat/*"},
        {"filelog", "-L", "//flat/*"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json fixture = {
        {"depots", {{{"name", "flat"}, {"type", "local"}}}},
        {"files", c.files}};
    DepotServer server(fixture);
    ASSERT_TRUE(server.Start());
    RunResult run = server.Run({"-n", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(server.Walk(), c.walk);
  }
}

TEST(TrawlBotRun, NoBrowsesOrNoLocalDepotGoesStraightToCleanUp) {
  // Turns every local depot into a stream depot, so nothing is left to walk.
  nlohmann::json noLocal = SampleFixture();
  for (auto& depot : noLocal["depots"])
    if (depot["type"] == "local") depot["type"] = "stream";
  struct Case {
    nlohmann::json fixture;
    std::vector<std::string> args;
  } cases[] = {
      {SampleFixture(), {"-n", "0"}},
      {SampleFixture(), {"-n", "-5"}},
      {noLocal, {"-n", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    DepotServer server(c.fixture);
    ASSERT_TRUE(server.Start());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-u", "bob"});
    RunResult run = server.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<Command> names;
    for (auto& command : server.Commands()) names.push_back({command[0]});
    EXPECT_EQ(names, (std::vector<Command>{{"discover"},
                                           {"client"},
                                           {"client"},
                                           {"depots"},
                                           {"client"},
                                           {"user"}}));
  }
}

// ---- failures from the server ---------------------------------------------

TEST(TrawlBotRun, ServerFailuresEndTheRunWithoutCleanUp) {
  // err is compared exactly, unless it ends in '*', in which case only the text before the '*'
  // must begin the output.
  struct Case {
    const char* name;
    int level;
    nlohmann::json faults;
    std::string err;  // exact, or a prefix when it ends with '*'
  } cases[] = {
      {"warning on dirs",
       31,
       {{"warn-dirs", true}},
       "TrawlBot warning:\n\t//depot/* - no such file(s).\n"},
      {"error on fstat",
       33,
       {{"error-on", "fstat"}},
       "TrawlBot error:\n\tYou don't have permission for this operation.\n"},
      {"error on filelog",
       33,
       {{"error-on", "filelog"}},
       "TrawlBot error:\n\tYou don't have permission for this operation.\n"},
      {"error on client -o",
       33,
       {{"error-on", "client"}},
       "TrawlBot error:\n\tYou don't have permission for this operation.\n"},
      {"close mid-command", 33, {{"close-on", "fstat"}}, "TrawlBot error:\n*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json fixture = {
        {"level", c.level},
        {"depots", {{{"name", "depot"}, {"type", "local"}}}},
        {"files", {{"//depot/a/b.c", nlohmann::json::array()}}},
        {"faults", c.faults}};
    DepotServer server(fixture);
    ASSERT_TRUE(server.Start());
    RunResult run = server.Run({"-n", "2", "-s", "1"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    // In the prefix case the output must be longer than the prefix, so some message follows the
    // header.
    if (c.err.back() == '*') {
      EXPECT_THAT(run.err,
                  testing::StartsWith(c.err.substr(0, c.err.size() - 1)));
      EXPECT_GT(run.err.size(), c.err.size());
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    // No "user" command means the clean-up never ran.
    for (auto& command : server.Commands())
      EXPECT_FALSE(command[0] == "user") << "clean-up ran";
  }
}

// Marking fstat or filelog paths protected is expected to leave the run successful and silent,
// while protected dirs or depots end it with a warning and status 255.
TEST(TrawlBotRun, WalkIgnoresProtectedPathsOnlyInFstatAndFilelog) {
  struct Case {
    const char* command;
    int status;
    std::string err;
  } cases[] = {
      {"fstat", 0, ""},
      {"filelog", 0, ""},
      {"dirs", 255,
       "TrawlBot warning:\n\t//depot/* - protected namespace - access "
       "denied.\n"},
      {"depots", 255,
       "TrawlBot warning:\n\tProtected namespace - access denied.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    nlohmann::json fixture = SampleFixture();
    fixture["level"] = 31;
    fixture["depots"] = {{{"name", "depot"}, {"type", "local"}}};
    fixture["faults"] = {{"protected", c.command}};
    DepotServer server(fixture);
    ASSERT_TRUE(server.Start());
    RunResult run = server.Run({"-n", "3"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

// With discover answered as unknown, the run is still expected to finish with its "user" clean-up.
TEST(TrawlBotRun, UnknownDiscoverStillConnects) {
  nlohmann::json fixture = SampleFixture();
  fixture["faults"] = {{"discover", "unknown"}};
  DepotServer server(fixture);
  ASSERT_TRUE(server.Start());
  RunResult run = server.Run({"-n", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(server.Commands().back()[0], "user");
}

}  // namespace
