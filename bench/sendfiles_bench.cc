// Sending and checking files as a user sees it: the project's test server
// asks the client (q9recv, a whole process) to send files (client-SendFile,
// which digests what it sends), to check them against their digest
// (client-CheckFile) or to reconcile them against it (client-ReconcileEdit),
// against a plain reader (q9plainread) that opens each of the same files,
// reads it into an MD5 digest with OpenSSL and closes it, as a process of
// its own. The pairs are timed and reported as bench/processpairs.h tells.
//
// Rows: N files of 1 KiB (100 a directory, 4 levels deep) sent, checked
// and reconciled; M files of S MB sent; and, in place of the client, the
// plain reader making the client's path-guard calls for the N files (what
// those calls alone add to a plain reader).
//
// Settings: Q9_SEND_FILES sets N (default 10,000, so that the client's
// start-up, a few milliseconds, is a small share of each file);
// Q9_SEND_BIG_FILES M (default 10) and Q9_SEND_BIG_MB S (default 50);
// Q9_SEND_ITERATIONS the pairs a row (default 7); Q9_SEND_SETTLE and
// Q9_SEND_WRAP as bench/processpairs.h tells.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/processpairs.h"
#include "bench/recvlayout.h"
#include "bench/scriptserver.h"
#include "support/digester.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

const BenchSettings& Settings() {
  static const BenchSettings settings("Q9_SEND");
  return settings;
}

std::string Scratch() { return ScratchDir("send"); }

// The server's answers go to these names; the test server reads and drops
// them.
const ScriptVars kReplies = {{"confirm", "dm-Ok"}};

ScriptVars With(ScriptVars vars, const ScriptVars& more) {
  vars.insert(vars.end(), more.begin(), more.end());
  return vars;
}

// The commands "send", "check" and "reconcile", each over every file of
// the layout, whose files all hold content.
std::string WriteScript(const RecvLayout& layout, const std::string& content) {
  Md5Hasher md5;
  md5.Update(content.data(), static_cast<int>(content.size()));
  StrBuf hex;
  md5.FinalHex(hex);
  const ScriptVars known = {{"type", "0"},
                            {"digest", hex.Text()},
                            {"fileSize", std::to_string(content.size())}};
  const std::string protocol = CallStep("protocol", {{"server2", "40"}});
  std::string send, check, reconcile;
  for (int i = 0; i < layout.count; ++i) {
    const ScriptVars path = {{"path", layout.PathOf(i)}};
    send += "," + CallStep("client-SendFile",
                           With(path, With(kReplies, {{"type", "0"},
                                                      {"handle", "h"},
                                                      {"open", "dm-Open"},
                                                      {"write", "dm-Write"},
                                                      {"decline", "dm-No"}})));
    check +=
        "," + CallStep("client-CheckFile", With(path, With(kReplies, known)));
    reconcile += "," + CallStep("client-ReconcileEdit",
                                With(path, With(kReplies, known)));
  }
  reconcile += "," + CallStep("client-ReconcileFlush", {});
  std::string path = layout.root + ".json";
  std::ofstream out(path);
  out << "{\"send\":[" << protocol << send << "],\"check\":[" << protocol
      << check << "],\"reconcile\":[" << protocol << reconcile << "]}";
  return path;
}

bool RunPlain(const RecvLayout& layout, const char* program, bool timed,
              Cpu* cpu, std::vector<std::string> more = {},
              const char* role = "plain") {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args = {layout.root, std::to_string(layout.count),
                                     std::to_string(layout.filesPerDir),
                                     std::to_string(layout.depth)};
    args.insert(args.end(), more.begin(), more.end());
    ExecWrapped(Settings(), role, timed, program, args);
    _exit(127);
  }
  return WaitChild(pid, cpu);
}

// One workspace, written once, with its server.
struct Fixture {
  RecvLayout layout;
  std::unique_ptr<ScriptServer> server;
  bool written = false;
};

Fixture& FixtureFor(int count, int size) {
  static std::map<std::pair<int, int>, Fixture> fixtures;
  Fixture& f = fixtures[{count, size}];
  if (f.server) return f;
  f.layout.root =
      Scratch() + "/ws" + std::to_string(count) + "x" + std::to_string(size);
  f.layout.count = count;
  Cpu ignored;
  f.written = RunPlain(f.layout, Q9_PLAIN_WRITER, false, &ignored,
                       {std::to_string(size)});
  f.server = std::make_unique<ScriptServer>(
      WriteScript(f.layout, RecvLayout::Content(size)));
  return f;
}

// Alternating client and reader runs of the command over count files of
// size bytes.
void Send(benchmark::State& state, const char* command, int count, int size) {
  Fixture& f = FixtureFor(count, size);
  if (!f.written) return state.SkipWithError("writing the files failed");
  if (!f.server->Ready()) return state.SkipWithError("test server failed");
  ProcessPair pair;
  pair.files = count;
  pair.plainName = "reader";
  pair.prepare = [] { Settle(Settings(), Scratch()); };
  pair.runClient = [&](Cpu* cpu) {
    return RunClientCommand(Settings(), Scratch(), Q9_RECV_COMMAND,
                            f.server->Address(), command, nullptr, cpu);
  };
  pair.runPlain = [&](Cpu* cpu) {
    return RunPlain(f.layout, Q9_PLAIN_READER, true, cpu);
  };
  ComparePair(state, pair);
}

// The plain reader making the client's path-guard calls for each file
// (q9plainread's "guarded" mode) beside the plain reader: what those calls
// alone cost, with none of the client's other work.
void GuardCalls(benchmark::State& state, int count, int size) {
  Fixture& f = FixtureFor(count, size);
  if (!f.written) return state.SkipWithError("writing the files failed");
  ProcessPair pair;
  pair.files = count;
  pair.plainName = "reader";
  pair.prepare = [] { Settle(Settings(), Scratch()); };
  pair.runClient = [&](Cpu* cpu) {
    return RunPlain(f.layout, Q9_PLAIN_READER, true, cpu,
                    {"guarded", Scratch()}, "client");
  };
  pair.runPlain = [&](Cpu* cpu) {
    return RunPlain(f.layout, Q9_PLAIN_READER, true, cpu);
  };
  ComparePair(state, pair);
}

int SmallFiles() { return Settings().Number("FILES", 10000); }
int BigFiles() { return Settings().Number("BIG_FILES", 10); }
int BigSize() { return Settings().Number("BIG_MB", 50) << 20; }

void BM_Send_SendFile_Small(benchmark::State& state) {
  Send(state, "send", SmallFiles(), 1024);
}
void BM_Send_SendFile_Big(benchmark::State& state) {
  Send(state, "send", BigFiles(), BigSize());
}
void BM_Send_CheckFile_Digest(benchmark::State& state) {
  Send(state, "check", SmallFiles(), 1024);
}
void BM_Send_ReconcileEdit_Digest(benchmark::State& state) {
  Send(state, "reconcile", SmallFiles(), 1024);
}

void BM_Send_GuardCallsOnly(benchmark::State& state) {
  GuardCalls(state, SmallFiles(), 1024);
}

void Register(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(Settings().Number("ITERATIONS", 7))
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Send_SendFile_Small)->Apply(Register);
BENCHMARK(BM_Send_SendFile_Big)->Apply(Register);
BENCHMARK(BM_Send_CheckFile_Digest)->Apply(Register);
BENCHMARK(BM_Send_ReconcileEdit_Digest)->Apply(Register);
BENCHMARK(BM_Send_GuardCallsOnly)->Apply(Register);
