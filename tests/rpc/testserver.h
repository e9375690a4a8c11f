// Starts the project's Python test server on a free loopback port for one
// test and stops it afterwards, and reads back its JSON-lines log.
//
//   TestServer server({"--fault", "len10"});
//   ASSERT_TRUE(server.Start());
//   ... connect to server.Address() ...
//   std::vector<TestServerEntry> log = server.Log();
//
// Without Start, LogPath names a log for a server that the test starts
// itself (the stdio mode behind an "rsh:" address).
#ifndef TESTS_RPC_TESTSERVER_H
#define TESTS_RPC_TESTSERVER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// One logged message: the connection number, "recv" or "send", and the
// variables in order (names and values one byte a character).
struct TestServerEntry {
  int conn = 0;
  std::string dir;
  std::vector<std::pair<std::string, std::string>> vars;

  std::string Func() const {
    for (const auto& var : vars)
      if (var.first == "func") return var.second;
    return std::string();
  }
};

class TestServer {
 public:
  explicit TestServer(std::vector<std::string> extraArgs = {})
      : args_(std::move(extraArgs)) {
    const char* scratch = getenv("Q9_SCRATCH");
    std::string dir = scratch ? scratch : ".";
    logPath_ = dir + "/server-" + std::to_string(getpid()) + "-" +
               std::to_string(counter_++) + ".jsonl";
    remove(logPath_.c_str());
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() { Stop(); }

  // Starts the server and waits (at most about 60 s, for a loaded machine)
  // for its port.
  bool Start() {
    int out[2];
    if (pipe(out) != 0) return false;
    std::string script =
        std::string(Q9_SOURCE_DIR) + "/tests/server/q9testserver.py";
    std::vector<std::string> argv = {Q9_PYTHON, script, "--log", logPath_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    pid_ = fork();
    if (pid_ == 0) {
      // The server must not outlive a test that dies or times out.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Nor hold the test's output open: ctest waits for it to close.
      int err = open((logPath_ + ".stderr").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (err >= 0) dup2(err, 2);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> raw;
      for (auto& arg : argv) raw.push_back(&arg[0]);
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(out[1]);
    port_ = ReadPort(out[0]);
    close(out[0]);
    return port_ > 0;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Where the server logs; also for a server started some other way.
  const std::string& LogPath() const { return logPath_; }

  // Every entry logged so far.
  std::vector<TestServerEntry> Log() const {
    std::vector<TestServerEntry> entries;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      TestServerEntry entry;
      entry.conn = j.value("conn", 0);
      entry.dir = j.value("dir", "");
      for (const auto& pair : j["vars"])
        entry.vars.emplace_back(Latin1(pair[0]), Latin1(pair[1]));
      entries.push_back(entry);
    }
    return entries;
  }

  // The logged messages of one direction.
  std::vector<TestServerEntry> Log(const char* dir) const {
    std::vector<TestServerEntry> picked;
    for (auto& entry : Log())
      if (entry.dir == dir) picked.push_back(entry);
    return picked;
  }

 private:
  // The server logs one character per byte; JSON carries them as UTF-8.
  static std::string Latin1(const nlohmann::json& text) {
    std::string utf8 = text.get<std::string>(), bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
      unsigned char c = utf8[i];
      if (c >= 0xc0 && i + 1 < utf8.size()) {
        bytes.push_back(
            static_cast<char>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f)));
      } else {
        bytes.push_back(static_cast<char>(c));
      }
    }
    return bytes;
  }

  static int ReadPort(int fd) {
    std::string line;
    for (int waits = 0; waits < 600 && line.find('\n') == std::string::npos;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        ++waits;
        continue;
      }
      char c;
      if (read(fd, &c, 1) != 1) break;
      line.push_back(c);
    }
    int port = 0;
    return sscanf(line.c_str(), "PORT %d", &port) == 1 ? port : -1;
  }

  static inline int counter_ = 0;
  std::vector<std::string> args_;
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = -1;
};

#endif  // TESTS_RPC_TESTSERVER_H
