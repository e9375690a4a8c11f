// Shared pieces of the client tests: a ClientUser that records what the
// services hand it, and a runner that plays one scripted command against
// the Python test server and returns what the server received.
#ifndef TESTS_CLIENT_CLIENTTESTING_H
#define TESTS_CLIENT_CLIENTTESTING_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/clientapi.h"
#include "client/clientprogress.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strdict.h"
#include "tests/charset/peer.h"
#include "tests/rpc/testserver.h"
#include "tests/support/scopedenv.h"

using namespace q9;

using Vars = std::vector<std::pair<std::string, std::string>>;

// Logs what an indicator is told into a user's event list.
class RecordingProgress : public ClientProgress {
 public:
  explicit RecordingProgress(std::vector<std::string>* events)
      : events(events) {}
  ~RecordingProgress() override { events->push_back("progress-deleted"); }
  void SetDescription(const StrPtr& text, int units) override {
    events->push_back("desc:" + std::string(text.Text(), text.Length()) + "/" +
                      std::to_string(units));
  }
  void SetTotal(int total) override {
    events->push_back("total:" + std::to_string(total));
  }
  void ShowPosition(int position) override {
    events->push_back("pos:" + std::to_string(position));
  }
  void Finish(int state) override {
    events->push_back("finish:" + std::to_string(state));
  }

 private:
  std::vector<std::string>* events;
};

// Records every call a service makes; prompts answer from `replies`.
class RecordingUser : public ClientUser {
 public:
  std::vector<std::string> events;   // "kind:payload" in call order
  std::vector<Vars> records;         // tagged records
  std::vector<std::string> errors;   // formatted HandleError texts
  std::vector<std::string> prompts;  // prompt texts
  std::vector<std::string> replies;  // answers, used in order
  std::string input;                 // InputData's answer
  std::string editTo;                // EditFile rewrites the file when set
  int finished = 0;
  int partialConsumes = 0;  // OutputTaggedPartial returns this
  // Called with each line of information as it is shown, in the thread
  // showing it: a test stages what happens at that point of a command.
  std::function<void(const std::string&)> onInfo;

  void HandleError(Error* e) override {
    StrBuf text;
    e->Format(&text);
    errors.push_back(text.Text());
    events.push_back("error:" + std::string(text.Text()));
  }
  void OutputError(const char* text) override {
    events.push_back(std::string("outerr:") + text);
  }
  void OutputInfo(char level, const char* text) override {
    events.push_back(std::string("info") + level + ":" + text);
    if (onInfo) onInfo(text);
  }
  void OutputText(const char* data, int length) override {
    events.push_back("text:" + std::string(data, length));
  }
  void OutputBinary(const char* data, int length) override {
    events.push_back("binary:" + std::string(data, length));
  }
  void OutputTagged(StrDict* record) override { Keep(record); }
  int OutputTaggedPartial(StrDict* record) override {
    Keep(record);
    return partialConsumes;
  }
  void Prompt(const StrPtr& message, StrBuf* reply, int noEcho, int,
              Error*) override {
    prompts.push_back(std::string(message.Text(), message.Length()) +
                      (noEcho ? " [noecho]" : ""));
    std::string answer;
    if (!replies.empty()) {
      answer = replies.front();
      replies.erase(replies.begin());
    }
    reply->Set(answer.c_str());
  }
  void ErrorPause(const char* text, Error*) override {
    events.push_back(std::string("pause:") + text);
  }
  void InputData(StrBuf* buf, Error*) override { buf->Set(input.c_str()); }
  void OpenUrl(const StrPtr& url) override {
    events.push_back("url:" + std::string(url.Text(), url.Length()));
  }
  void EditFile(FileSys* file, Error*) override {
    events.push_back("edit:" + std::string(file->GetPath().Text()));
    if (editTo.empty()) return;
    std::ofstream out(file->GetPath().Text(), std::ios::binary);
    out << editTo;
  }
  void CommandFinished() override { ++finished; }
  ClientProgress* MakeProgress(int type) override {
    events.push_back("progress-made:" + std::to_string(type));
    return new RecordingProgress(&events);
  }

 private:
  void Keep(StrDict* record) {
    Vars vars;
    StrPtr name, value;
    for (int i = 0; record->PairAt(i, name, value); ++i)
      vars.emplace_back(std::string(name.Text(), name.Length()),
                        std::string(value.Text(), value.Length()));
    records.push_back(vars);
  }
};

// The per-test scratch directory (the working directory outside ctest).
inline std::string Scratch() {
  const char* dir = getenv("Q9_SCRATCH");
  return dir ? dir : ".";
}

// A new, empty directory under the scratch directory, named by the prefix
// and the running test (an earlier run's is removed first).
inline std::string FreshTestDir(const std::string& prefix) {
  std::string dir =
      Scratch() + "/" + prefix +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::system(("rm -rf '" + dir + "'").c_str());
  mkdir(dir.c_str(), 0700);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  return text;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// How many entries a directory holds (temporary files included).
inline int EntryCount(const std::string& dir) {
  std::string command = "ls -A '" + dir + "' | wc -l";
  FILE* pipe = popen(command.c_str(), "r");
  int n = -1;
  if (pipe) {
    if (fscanf(pipe, "%d", &n) != 1) n = -1;
    pclose(pipe);
  }
  return n;
}

// Runs the body in a child whose address space may grow by at most
// `extra` bytes; the child's exit status (4 when an exception escaped the
// body), or -1 when it did not exit.
inline int StatusWithinAddressSpace(long extra,
                                    const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
      if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
      fclose(statm);
    }
    if (pages <= 0) _exit(2);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + extra;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      _exit(body());
    } catch (...) {
      _exit(4);  // an exception escaped
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A JSON text of a scripted step list, written with the server's quoting.
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One step of a script: a call with its variables, or an await.
struct Step {
  std::string call;
  Vars vars;
  std::string await;
  std::string learn;  // with await: a pattern whose match "%learnt%" becomes
  std::string symlink, to;  // a link the server's side makes at symlink
  bool ifSent = false;      // with await: the call may not come (see below)
  bool hangup = false;      // the server ends the stream here
};

inline Step Call(const std::string& func, Vars vars = {}) {
  return Step{func, std::move(vars), "", "", "", ""};
}
inline Step Await(const std::string& func) {
  return Step{"", {}, func, "", "", ""};
}
// Awaits an answer the client may not owe: the server reads until the
// client has handled every call sent before (a "flush1" marks the point)
// and logs an answer that did not come as "unanswered".
inline Step AwaitIfSent(const std::string& func) {
  Step step = Await(func);
  step.ifSent = true;
  return step;
}
// A link to target made at path between two calls, as another process on
// the client's machine would make it (no service would).
inline Step PlantLink(const std::string& path, const std::string& target) {
  return Step{"", {}, "", "", path, target};
}

// The server ends the stream in the middle of the command, sending
// nothing more.
inline Step Hangup() {
  Step step;
  step.hangup = true;
  return step;
}

inline std::string StepsJson(const std::vector<Step>& steps) {
  std::string out = "[";
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (i) out += ",";
    if (step.hangup) {
      out += "{\"hangup\":true}";
      continue;
    }
    if (!step.symlink.empty()) {
      out += "{\"symlink\":" + JsonText(step.symlink) +
             ",\"to\":" + JsonText(step.to) + "}";
      continue;
    }
    if (!step.await.empty()) {
      out += "{\"await\":" + JsonText(step.await);
      if (!step.learn.empty()) out += ",\"learn\":" + JsonText(step.learn);
      if (step.ifSent) out += ",\"if_sent\":true";
      out += "}";
      continue;
    }
    out += "{\"call\":" + JsonText(step.call) + ",\"vars\":[";
    for (size_t j = 0; j < step.vars.size(); ++j) {
      if (j) out += ",";
      out += "[" + JsonText(step.vars[j].first) + "," +
             JsonText(step.vars[j].second) + "]";
    }
    out += "]}";
  }
  return out + "]";
}

// Writes a script of commands to the scratch directory; returns its path.
inline std::string WriteScript(
    const std::vector<std::pair<std::string, std::vector<Step>>>& commands) {
  static int counter = 0;
  std::string path =
      Scratch() + "/script-" + std::to_string(counter++) + ".json";
  std::ofstream out(path);
  out << "{";
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i) out << ",";
    out << JsonText(commands[i].first) << ":" << StepsJson(commands[i].second);
  }
  out << "}";
  return path;
}

// A test server playing the commands of a script; several commands may
// share a connection.
inline std::unique_ptr<TestServer> ScriptedServer(
    const std::vector<std::pair<std::string, std::vector<Step>>>& commands,
    std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--pipelined", "--script",
                                   WriteScript(commands)};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::unique_ptr<TestServer>(new TestServer(args));
}

// Fixed settings so the frames do not depend on the machine.
// A character set given here skips the "discover" command.
inline void UseFixedSettings(ClientApi& api, const std::string& address,
                             const char* charset = "none") {
  api.SetServerPort(address.c_str());
  api.SetClientName("ws1");
  api.SetUserName("alice");
  api.SetHostName("box");
  api.SetProgramName("tester");
  if (charset) api.SetCharsetName(charset);
}

// The value of a variable in logged vars, or "<absent>".
inline std::string VarOf(const Vars& vars, const std::string& name) {
  for (const auto& var : vars)
    if (var.first == name) return var.second;
  return "<absent>";
}

inline std::vector<std::string> NamesOf(const Vars& vars) {
  std::vector<std::string> names;
  for (const auto& var : vars) names.push_back(var.first);
  return names;
}

// The first message the server received with the function.
inline Vars Received(const TestServer& server, const std::string& func) {
  for (const auto& entry : server.Log("recv"))
    if (entry.Func() == func) return entry.vars;
  return {};
}

inline int CountReceived(const TestServer& server, const std::string& func) {
  int n = 0;
  for (const auto& entry : server.Log("recv"))
    if (entry.Func() == func) ++n;
  return n;
}

// Waits (boundedly) until the server has logged the client's closing
// "release2": the server logs on its own threads, after the client has
// moved on.
inline void AwaitRelease2(const TestServer& server, int count = 1) {
  for (int tries = 0; tries < 200 && CountReceived(server, "release2") < count;
       ++tries)
    usleep(50 * 1000);
}

// The digest of a text in upper-case hexadecimal, computed by a GNU
// checksum tool ("md5sum", "sha256sum": a process that starts in a moment,
// where an interpreter takes seconds on a busy machine).
inline std::string DigestHex(const std::string& tool, const std::string& text) {
  // The bytes go through a file: a command line cannot hold large ones.
  std::string input = Scratch() + "/digest-input";
  {
    std::ofstream out(input, std::ios::binary);
    out << text;
  }
  std::string command = tool + " < '" + input + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[160];
    if (fgets(line, sizeof line, pipe)) out = line;
    pclose(pipe);
  }
  out = out.substr(0, out.find(' '));
  for (char& c : out)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string Md5Hex(const std::string& text) {
  return DigestHex("md5sum", text);
}

// An AppleSingle stream of a resource fork ("resource bytes") and then a
// data fork ("data fork\n"), packed by Python's struct.
inline std::string AppleSingleSample() {
  std::string command =
      std::string(Q9_PYTHON) +
      " -c 'import struct, sys\n"
      "forks = [(2, b\"resource bytes\"), (1, b\"data fork\\n\")]\n"
      "head = struct.pack(\">II16xH\", 0x51600, 0x20000, len(forks))\n"
      "at = len(head) + 12 * len(forks)\n"
      "for id, body in forks:\n"
      "    head += struct.pack(\">III\", id, at, len(body)); at += len(body)\n"
      "sys.stdout.buffer.write(head + b\"\".join(b for _, b in forks))'";
  return peer::Run(command);
}

// Plays scripted commands against one ClientApi and a recording user.
class ServiceTest : public ::testing::Test {
 public:
  // Plays one command made of the steps; level > 0 sends a "protocol"
  // message with that server level first. The command runs as `as` when
  // given, else as the recording user.
  void Play(std::vector<Step> steps, int level = 0, ClientUser* as = nullptr) {
    if (level)
      steps.insert(steps.begin(),
                   Call("protocol", {{"server2", std::to_string(level)}}));
    server = ScriptedServer({{"cmd", steps}});
    ASSERT_TRUE(server->Start());
    UseFixedSettings(api, server->Address());
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Failed());
    api.Run("cmd", as ? as : &user);
    if (beforeFinal) beforeFinal();
    finalResult = api.Final(&finalError);
    AwaitRelease2(*server);
  }

  Vars Reply(const std::string& func) { return Received(*server, func); }
  Client* GetClient() { return api.GetClient(); }

  std::unique_ptr<TestServer> server;
  ClientApi api;
  RecordingUser user;
  Error finalError;
  int finalResult = -1;
  // Called once the command ran, before Final finishes what the
  // connection left registered: a test looks at its handles here.
  std::function<void()> beforeFinal;
};

// One more session inside a test: for tables whose rows each need a fresh
// client and server.
struct ServiceSession : ServiceTest {
  void TestBody() override {}
};

#endif  // TESTS_CLIENT_CLIENTTESTING_H
