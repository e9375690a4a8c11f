// The whole client against a scripted hostile server, as the client fuzz
// targets play it: the client connects to an in-memory peer that sends
// framed calls built from the input, then ends the stream; the client
// runs one command through the dispatch loop and every service the calls
// name. What the client sends is dropped.
//
// Input: lines. "name=value" adds a variable to the next call ("\n",
// "\0" and "\\" escapes in the value; an empty name is a positional
// argument); any other non-empty line names the function and sends the
// call. "$ws" in a value stands for the workspace directory. After a
// "compress1" or "compress2" call the rest is one raw
// deflate stream, as a server sends it. A line beginning with ">" is the
// alt-sync agent's next reply (the rest of the line, as it stands); it is
// skipped when the client runs without an agent. The agent is a shell
// script that answers each request it reads with the next reply and ends
// once they run out; started again, it begins again at the first. The
// reply "<stop>" is sent as an empty line, and the client's KeepAlive,
// asked as the line comes, says stop.
//
// Writes stay in the scratch directory: the workspace, the temporary
// directory and the permitted client path all lie there, and when run as
// root the client runs with the file-system identity of "nobody". The
// agent only reads its replies and makes its stop file, there too.
#ifndef FUZZ_CLIENTPLAY_H
#define FUZZ_CLIENTPLAY_H

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "fuzz/fuzzsupport.h"
#include "net/keepalive.h"
#include "net/netmemoryendpoint.h"
#include "support/configurables.h"
#include "support/strdict.h"

using namespace q9;

constexpr uid_t kNobody = 65534;

// A user that answers every dialogue at once and shows nothing: no
// editor, pager, browser or merge program is started.
class QuietUser : public ClientUser {
 public:
  void InputData(StrBuf* buf, Error*) override { buf->Set("input\n"); }
  void HandleError(Error* e) override { Formatted(e); }
  void Message(Error* e) override { Formatted(e); }
  void OutputError(const char*) override {}
  void OutputInfo(char, const char*) override {}
  void OutputBinary(const char*, int) override {}
  void OutputText(const char*, int) override {}
  void OutputTagged(StrDict* record) override {
    StrPtr name, value;
    for (int i = 0; record->PairAt(i, name, value); ++i) {
    }
  }
  void Prompt(const StrPtr&, StrBuf* reply, int, int, Error*) override {
    reply->Set("y");
  }
  void Prompt(const StrPtr& message, StrBuf* reply, int noEcho,
              Error* e) override {
    Prompt(message, reply, noEcho, 0, e);
  }
  void ErrorPause(const char*, Error*) override {}
  void OpenUrl(const StrPtr&) override {}
  void EditFile(FileSys*, Error*) override {}
  void DiffFiles(FileSys* a, FileSys* b, int, const char* flags,
                 Error* e) override {
    std::unique_ptr<FileSys> out(FileSys::Make(KindText));
    out->SetPath(StrPtr(ScratchPath("diff-out").c_str()));
    ClientUser::DiffFiles(a, b, out.get(), 0, flags, e);
  }
  void MergeFiles(FileSys*, FileSys*, FileSys*, FileSys*, Error*) override {}
  MergeOutcome ResolveMerge(ClientMerge*, Error*) override { return MergeSkip; }
  MergeOutcome ResolveAction(ActionResolvePrompt*, int, Error*) override {
    return MergeSkip;
  }
  void ShowHelp(const char* const*) override {}

 private:
  // FUZZ_VERBOSE shows the reports, to see what an input reaches.
  static void Formatted(Error* e) {
    static const bool verbose = getenv("FUZZ_VERBOSE") != nullptr;
    StrBuf text;
    e->Format(&text);
    if (verbose) fprintf(stderr, "client: %s\n", text.Text());
  }
};

inline const std::string& Workspace();

inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == '0' ? '\0' : c;
  }
  for (size_t at = 0; (at = out.find("$ws", at)) != std::string::npos;) {
    out.replace(at, 3, Workspace());
    at += Workspace().size();
  }
  return out;
}

inline void AddVar(std::string* payload, const std::string& name,
                   const std::string& value) {
  uint32_t n = static_cast<uint32_t>(value.size());
  *payload += name;
  *payload += '\0';
  for (int i = 0; i < 4; ++i) *payload += static_cast<char>(n >> (8 * i));
  *payload += value;
  *payload += '\0';
}

inline std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string frame(5, '\0');
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(n >> (8 * i));
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  return frame + payload;
}

// Deflates the bytes as one piece of a raw stream, flushed to a byte
// boundary so the client can act on them.
inline void Deflate(z_stream* z, const std::string& in, std::string* out) {
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  char chunk[4096];
  do {
    z->next_out = reinterpret_cast<Bytef*>(chunk);
    z->avail_out = sizeof chunk;
    deflate(z, Z_SYNC_FLUSH);
    out->append(chunk, sizeof chunk - z->avail_out);
  } while (z->avail_out == 0);
}

// What the input plays: the bytes the server sends, and the replies of
// the alt-sync agent, one a line.
struct Script {
  std::string serverBytes;
  std::string agentReplies;
};

inline Script Play(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Script script;
  std::string& out = script.serverBytes;
  std::string payload;
  z_stream z = {};
  bool compressing = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(start, eol - start);
    start = eol + 1;
    if (!line.empty() && line[0] == '>') {
      script.agentReplies += line.substr(1) + "\n";
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      AddVar(&payload, line.substr(0, eq), Unescape(line.substr(eq + 1)));
      continue;
    }
    if (line.empty()) continue;
    AddVar(&payload, "func", line);
    std::string frame = Frame(payload);
    payload.clear();
    if (compressing)
      Deflate(&z, frame, &out);
    else
      out += frame;
    if (!compressing && (line == "compress1" || line == "compress2")) {
      deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY);
      compressing = true;
    }
  }
  if (compressing) deflateEnd(&z);
  return script;
}

// The workspace is emptied after each run.
inline const std::string& Workspace() {
  static const std::string dir = [] {
    std::string ws = ScratchPath("ws");
    mkdir(ws.c_str(), 0755);
    if (geteuid() == 0) {
      chown(FuzzScratch().c_str(), kNobody, kNobody);
      chown(ws.c_str(), kNobody, kNobody);
    }
    setenv("Q9CLIENTPATH", ws.c_str(), 1);
    setenv("Q9USEBROWSER", "no", 1);
    return ws;
  }();
  return dir;
}

// The agent: its arguments are the replies file and the file it makes
// at "<stop>", before it answers. A request is a line; whatever the
// client sends after the quit line is answered the same way.
constexpr char kAgentScript[] =
    "exec 3<\"$1\"\n"
    "while IFS= read -r request; do\n"
    "  IFS= read -r reply <&3 || exit 0\n"
    "  if [ \"$reply\" = \"<stop>\" ]; then : >\"$2\"; reply=; fi\n"
    "  printf '%s\\n' \"$reply\"\n"
    "done\n";

// Asked after every slice of the client's wait for the agent: says stop
// once the agent has made its stop file, which it removes. A slice ends
// as the agent's reply comes, so what the client does stays the same
// however fast the agent is; one ends unready only for an agent slower
// than a second.
class AgentStop : public KeepAlive {
 public:
  int ShouldContinue() override { return unlink(file.c_str()) != 0; }
  int PollInterval() override { return 1000; }

  const std::string file = ScratchPath("altsync-stop");
};

// Sets Q9ALTSYNC to the agent answering with the replies, or, without an
// agent, clears it.
inline void SetAgent(bool withAgent, const std::string& replies) {
  static const std::string command = [] {
    std::string script = ScratchPath("altsync-agent.sh");
    WriteScratchFile(script, kAgentScript);
    chmod(script.c_str(), 0644);
    return "/bin/sh " + script + " " + ScratchPath("altsync-replies") + " " +
           ScratchPath("altsync-stop");
  }();
  unlink(ScratchPath("altsync-stop").c_str());
  if (!withAgent) {
    unsetenv("Q9ALTSYNC");
    return;
  }
  std::string file = ScratchPath("altsync-replies");
  WriteScratchFile(file, replies);
  chmod(file.c_str(), 0644);
  setenv("Q9ALTSYNC", command.c_str(), 1);
}

// Plays the input against one client command; with an agent, the
// client's alt-sync agent answers with the input's replies.
inline void PlayClient(const uint8_t* data, size_t size, bool withAgent) {
  const std::string& ws = Workspace();
  Script script = Play(data, size);
  SetAgent(withAgent, script.agentReplies);
  // Small buffers cost less to make for each input and make the client
  // cross more refills.
  UseSmallFileBuffers();
  Configurables::SetList("net.bufsize=4096,net.rcvbufsize=4096");
  bool asNobody = geteuid() == 0;
  if (asNobody) setfsuid(kNobody);
  {
    QuietUser user;
    AgentStop stop;
    Client client;
    client.Service()->KeepEndPoint(
        std::make_unique<NetMemoryEndPoint>(nullptr, script.serverBytes));
    ClientApi api(&client);
    if (withAgent) api.SetKeepAlive(&stop);
    // Only the first connection is the peer's; any other one (a parallel
    // transfer's) is refused.
    api.SetServerPort("127.0.0.1:1");
    api.SetClientName("ws1");
    api.SetUserName("alice");
    api.SetHostName("box");
    api.SetCharsetName("none");
    api.SetWorkingDir(ws.c_str());
    api.SetTicketFilePath(ScratchPath(".q9tickets").c_str());
    api.SetTrustFilePath(ScratchPath(".q9trust").c_str());
    Error e;
    if (api.Init(&e)) api.Run("cmd", &user);
    api.Final(&e);
  }
  if (asNobody) setfsuid(0);

  RemoveTree(ws, false);
  Configurables::ResetAll();
}

#endif  // FUZZ_CLIENTPLAY_H
