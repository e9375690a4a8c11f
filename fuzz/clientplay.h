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
// A line beginning with "!" sets the scene the command runs in, made
// before the client starts, as the identity it runs as: "!link P=T" is the
// user's own link at P leading to T, "!dir P=MODE" the user's directory at
// P (made with its parents where missing), then given the octal MODE;
// both only at a path below the workspace reached through no link and no
// "..". "!noproc" runs the command with /proc hidden, as on a system that
// mounts none (where the harness may not hide it, a note says so once
// and the command runs with it). "!ignore LIST" is the client's
// ignore-file setting (as the user would set it: entries may name files
// anywhere, which the client only reads). "!answer WORD" is the user's
// next answer to a merge's prompts: with any given, a merge is resolved
// through the prompts, each answered in turn and "s" (skip) once they run
// out; the user's editor, started for an "e" answer, changes nothing.
// Without any, every merge is skipped.
//
// Writes stay in the scratch directory: the workspace, the temporary
// directory and the permitted client path all lie there, and when run as
// root the client runs with the file-system identity of "nobody". The
// agent only reads its replies and makes its stop file, there too.
#ifndef FUZZ_CLIENTPLAY_H
#define FUZZ_CLIENTPLAY_H

#include <fcntl.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// editor, pager, browser or merge program is started. A merge is skipped,
// or, given answers, resolved through its prompts.
class QuietUser : public ClientUser {
 public:
  explicit QuietUser(const std::vector<std::string>& mergeAnswers)
      : mergeAnswers(mergeAnswers) {}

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
    if (!resolving)
      reply->Set("y");
    else if (nextAnswer < mergeAnswers.size())
      reply->Set(mergeAnswers[nextAnswer++].c_str());
    else
      reply->Set("s");  // every merge prompt takes it, and it ends the merge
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
  MergeOutcome ResolveMerge(ClientMerge* merge, Error* e) override {
    if (mergeAnswers.empty()) return MergeSkip;
    resolving = true;
    MergeOutcome outcome = ClientUser::ResolveMerge(merge, e);
    resolving = false;
    return outcome;
  }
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

  const std::vector<std::string>& mergeAnswers;
  size_t nextAnswer = 0;
  bool resolving = false;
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

// One thing the user made in the workspace before the command: a link
// ('l', value its target) or a directory ('d', value its octal mode).
struct SceneStep {
  char kind;
  std::string path;
  std::string value;
};

// What the input plays: the bytes the server sends, the replies of the
// alt-sync agent, one a line, and the scene the command runs in.
struct Script {
  std::string serverBytes;
  std::string agentReplies;
  std::vector<SceneStep> scene;
  bool withoutProc = false;
  bool setsIgnoreFiles = false;
  std::string ignoreFiles;
  std::vector<std::string> mergeAnswers;
};

// A "!" line of the input, noted in the script.
inline void AddSceneLine(const std::string& line, Script* script) {
  if (line == "!noproc") {
    script->withoutProc = true;
    return;
  }
  if (line.compare(0, 8, "!ignore ") == 0) {
    script->setsIgnoreFiles = true;
    script->ignoreFiles = Unescape(line.substr(8));
    return;
  }
  if (line.compare(0, 8, "!answer ") == 0) {
    script->mergeAnswers.push_back(line.substr(8));
    return;
  }
  size_t eq = line.find('=');
  char kind = line.compare(0, 6, "!link ") == 0  ? 'l'
              : line.compare(0, 5, "!dir ") == 0 ? 'd'
                                                 : '\0';
  if (!kind || eq == std::string::npos) return;
  size_t from = kind == 'l' ? 6 : 5;
  script->scene.push_back({kind, Unescape(line.substr(from, eq - from)),
                           Unescape(line.substr(eq + 1))});
}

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
    if (!line.empty() && line[0] == '!') {
      AddSceneLine(line, &script);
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

// The directory that holds the last name of path, a path below the
// workspace, entered from the workspace a name at a time and never through
// a link (each directory on the way made first when `make`); the last
// name in *last. -1 where path lies elsewhere, climbs by "..", or names no
// directory on the way.
inline int HolderInWorkspace(const std::string& path, bool make,
                             std::string* last) {
  const std::string& ws = Workspace();
  if (path.compare(0, ws.size() + 1, ws + "/") != 0) return -1;
  std::vector<std::string> names;
  for (size_t at = ws.size() + 1; at <= path.size();) {
    size_t end = std::min(path.find('/', at), path.size());
    std::string name = path.substr(at, end - at);
    if (name == "..") return -1;
    if (!name.empty() && name != ".") names.push_back(name);
    at = end + 1;
  }
  if (names.empty()) return -1;
  *last = names.back();
  names.pop_back();
  int fd = open(ws.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : names) {
    if (fd < 0) break;
    if (make) mkdirat(fd, name.c_str(), 0755);
    int next =
        openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// Gives the directory at path (below the workspace, reached through no
// link) the mode; false where none stands there.
inline bool ChmodInWorkspace(const std::string& path, mode_t mode, bool make) {
  std::string name;
  int dirFd = HolderInWorkspace(path, make, &name);
  if (dirFd < 0) return false;
  if (make) mkdirat(dirFd, name.c_str(), 0755);
  struct stat st;
  bool isDir = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode) &&
               fchmodat(dirFd, name.c_str(), mode, 0) == 0;
  close(dirFd);
  return isDir;
}

// Makes the scene's links and directories; returns the directories given
// a mode, to be opened up again before the workspace is emptied.
inline std::vector<std::string> MakeScene(const std::vector<SceneStep>& scene) {
  std::vector<std::string> moded;
  for (const SceneStep& step : scene) {
    if (step.kind == 'd') {
      mode_t mode = strtoul(step.value.c_str(), nullptr, 8) & 0777;
      if (ChmodInWorkspace(step.path, mode, true)) moded.push_back(step.path);
      continue;
    }
    std::string name;
    int dirFd = HolderInWorkspace(step.path, true, &name);
    if (dirFd < 0) continue;
    symlinkat(step.value.c_str(), dirFd, name.c_str());
    close(dirFd);
  }
  return moded;
}

// Lets the workspace be emptied whoever runs the harness: newest first,
// as a directory given a mode may lie below another.
inline void OpenUp(const std::vector<std::string>& moded) {
  for (auto dir = moded.rbegin(); dir != moded.rend(); ++dir)
    ChmodInWorkspace(*dir, 0700, false);
}

// A thread of the harness's own that runs the commands played without
// /proc: a mount namespace is a thread's until it shares it, so this one
// makes its own at once, its mounts propagating nowhere, and hides /proc
// there for good under an empty, read-only file system, as on a system
// that mounts none. The other threads see /proc as they did. Made on
// first use; it stays until the process ends.
class ProcHiddenThread {
 public:
  // Null where /proc cannot be hidden (not root, or no namespace); a
  // note says so once.
  static ProcHiddenThread* Get() {
    static ProcHiddenThread* const made = [] {
      auto* thread = new ProcHiddenThread;
      if (!thread->hidden)
        fprintf(stderr,
                "clientplay: /proc cannot be hidden here (no mount namespace "
                "of our own): \"!noproc\" inputs run with it\n");
      return thread;
    }();
    return made->hidden ? made : nullptr;
  }

  // Runs play there, and waits for it.
  void Run(const std::function<void()>& play) {
    std::unique_lock<std::mutex> hold(lock);
    job = &play;
    changed.notify_all();
    changed.wait(hold, [this] { return job == nullptr; });
  }

 private:
  ProcHiddenThread() {
    std::unique_lock<std::mutex> hold(lock);
    std::thread(&ProcHiddenThread::Serve, this).detach();
    changed.wait(hold, [this] { return started; });
  }

  static bool HideProc() {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs",
                 MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                 "size=4k,mode=0555") == 0;
  }

  void Serve() {
    bool ok = HideProc();
    std::unique_lock<std::mutex> hold(lock);
    hidden = ok;
    started = true;
    changed.notify_all();
    if (!ok) return;
    for (;;) {
      changed.wait(hold, [this] { return job != nullptr; });
      (*job)();
      job = nullptr;
      changed.notify_all();
    }
  }

  std::mutex lock;
  std::condition_variable changed;
  const std::function<void()>* job = nullptr;  // not owned
  bool started = false;
  bool hidden = false;
};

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

// Plays the script against one client command; with an agent, the
// client's alt-sync agent answers with its replies.
inline void PlayScript(const Script& script, bool withAgent) {
  const std::string& ws = Workspace();
  SetAgent(withAgent, script.agentReplies);
  // Small buffers cost less to make for each input and make the client
  // cross more refills.
  UseSmallFileBuffers();
  Configurables::SetList("net.bufsize=4096,net.rcvbufsize=4096");
  bool asNobody = geteuid() == 0;
  if (asNobody) setfsuid(kNobody);
  std::vector<std::string> moded = MakeScene(script.scene);
  {
    QuietUser user(script.mergeAnswers);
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
    if (script.setsIgnoreFiles)
      api.SetIgnoreFileList(script.ignoreFiles.c_str());
    api.SetTicketFilePath(ScratchPath(".q9tickets").c_str());
    api.SetTrustFilePath(ScratchPath(".q9trust").c_str());
    Error e;
    if (api.Init(&e)) api.Run("cmd", &user);
    api.Final(&e);
  }
  if (asNobody) setfsuid(0);

  OpenUp(moded);
  RemoveTree(ws, false);
  Configurables::ResetAll();
}

// Plays the input against one client command, on the thread that hides
// /proc when the input asks for it.
inline void PlayClient(const uint8_t* data, size_t size, bool withAgent) {
  Script script = Play(data, size);
  ProcHiddenThread* hidden =
      script.withoutProc ? ProcHiddenThread::Get() : nullptr;
  if (hidden)
    hidden->Run([&] { PlayScript(script, withAgent); });
  else
    PlayScript(script, withAgent);
}

#endif  // FUZZ_CLIENTPLAY_H
