// The project's test server (tests/server/q9testserver.py) playing a script
// for a benchmark that times the client as a whole process, and the JSON
// of the script's steps.
//
//   std::string script = "{\"cmd\":[" + CallStep("client-...", vars) + "]}";
//   ScriptServer server(pathOfScriptFile);
//   if (server.Ready()) ... server.Address() ...
#ifndef BENCH_SCRIPTSERVER_H
#define BENCH_SCRIPTSERVER_H

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using ScriptVars = std::vector<std::pair<std::string, std::string>>;

// text as a JSON string.
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A script step that sends the call func with vars.
inline std::string CallStep(const char* func, const ScriptVars& vars) {
  std::string out = "{\"call\":\"" + std::string(func) + "\",\"vars\":[";
  for (size_t i = 0; i < vars.size(); ++i)
    out += (i ? ",[" : "[") + JsonText(vars[i].first) + "," +
           JsonText(vars[i].second) + "]";
  return out + "]}";
}

// The test server playing the script file, for as long as the object
// lives; it ends with the benchmark's process.
class ScriptServer {
 public:
  explicit ScriptServer(const std::string& script) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string server =
          std::string(Q9_SOURCE_DIR) + "/tests/server/q9testserver.py";
      execl(Q9_PYTHON, Q9_PYTHON, server.c_str(), "--script", script.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    pollfd p = {out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 &&
           read(out[0], &c, 1) == 1)
      line.push_back(c);
    close(out[0]);
    if (sscanf(line.c_str(), "PORT %d", &port) != 1) port = -1;
  }
  ~ScriptServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  bool Ready() const { return port > 0; }

 private:
  pid_t pid = -1;
  int port = -1;
};

#endif  // BENCH_SCRIPTSERVER_H
