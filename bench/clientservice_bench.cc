// Tagged records through the client: 100,000 "client-FstatInfo" calls from
// a loopback peer, dispatched to the service and kept by a ClientUser,
// against parsing the same frames alone in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "rpc/rpcbuffer.h"
#include "support/error.h"
#include "support/strdict.h"

using namespace q9;

namespace {

constexpr int kRecords = 100000;

void PutVar(std::string& out, const std::string& name,
            const std::string& value) {
  out += name;
  out.push_back('\0');
  uint32_t n = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  out += value;
  out.push_back('\0');
}

// One framed message: check byte, 32-bit little-endian length, payload.
std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  unsigned char len[4];
  for (int i = 0; i < 4; ++i) len[i] = static_cast<unsigned char>(n >> (8 * i));
  std::string out(1, static_cast<char>(len[0] ^ len[1] ^ len[2] ^ len[3]));
  out.append(reinterpret_cast<char*>(len), 4);
  return out + payload;
}

std::string RecordPayload(int i) {
  std::string p;
  PutVar(p, "depotFile",
         "//depot/main/src/dir" + std::to_string(i % 97) + "/file" +
             std::to_string(i) + ".cc");
  PutVar(p, "headAction", "edit");
  PutVar(p, "headType", "text");
  PutVar(p, "headTime", "1700000000");
  PutVar(p, "headRev", std::to_string(i % 13 + 1));
  PutVar(p, "func", "client-FstatInfo");
  return p;
}

struct Frames {
  std::vector<std::string> payloads;
  std::string stream;  // every frame, then "release"
};

const Frames& TheFrames() {
  static Frames frames = [] {
    Frames f;
    for (int i = 0; i < kRecords; ++i) {
      f.payloads.push_back(RecordPayload(i));
      f.stream += Frame(f.payloads.back());
    }
    std::string release;
    PutVar(release, "func", "release");
    f.stream += Frame(release);
    return f;
  }();
  return frames;
}

// Keeps every pair of every record as a user collecting a large listing
// would: the names and values packed into one growing buffer, and where
// each record starts. The user lives across runs and reuses its memory, as
// a load tool repeating its listings does: first touches of fresh pages
// cost about 12 us each on a virtual machine and would measure the
// machine, not the client.
class KeepingUser : public ClientUser {
 public:
  void Reset() {
    pairs.clear();
    kept.clear();
  }
  void OutputTagged(StrDict* record) override {
    kept.push_back(pairs.size());
    StrPtr name, value;
    for (int i = 0; record->PairAt(i, name, value); ++i) {
      pairs.append(name.Text(), name.Length() + 1);
      pairs.append(value.Text(), value.Length() + 1);
    }
  }
  std::string pairs;
  std::vector<size_t> kept;
};

// A peer that answers each connection's "user-" call with the frames.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 4);
    socklen_t size = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  ~LoopbackPeer() { close(listener); }

  // Serves one connection on its own thread.
  std::thread ServeOne() {
    return std::thread([this] {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string seen;
      char buffer[4096];
      while (seen.find("user-fstat") == std::string::npos) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, got);
      }
      const std::string& out = TheFrames().stream;
      for (size_t sent = 0; sent < out.size();) {
        ssize_t put = write(fd, out.data() + sent, out.size() - sent);
        if (put <= 0) break;
        sent += put;
      }
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    });
  }

  int listener;
  int port = 0;
};

// Sees every record and keeps nothing.
class CountingUser : public ClientUser {
 public:
  void OutputTagged(StrDict* record) override { count += record->Count() > 0; }
  void Reset() { count = 0; }
  size_t count = 0;
};

void RunFstat(const std::string& address, ClientUser& user) {
  ClientApi api;
  api.SetServerPort(address.c_str());
  api.SetCharsetName("none");
  Error e;
  api.Init(&e);
  api.Run("fstat", &user);
  api.Final(&e);
}

void BM_FstatInfoThroughService(benchmark::State& state) {
  LoopbackPeer peer;
  std::string address = "127.0.0.1:" + std::to_string(peer.port);
  TheFrames();
  static KeepingUser user;  // one for every run of this benchmark
  for (auto _ : state) {
    user.Reset();
    std::thread server = peer.ServeOne();
    RunFstat(address, user);
    server.join();
  }
  if (user.kept.size() != static_cast<size_t>(kRecords))
    state.SkipWithError("lost records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FstatInfoThroughService)->Unit(benchmark::kMillisecond);

// The same with a user that keeps nothing: the library's part alone.
void BM_FstatInfoThroughServiceDiscarding(benchmark::State& state) {
  LoopbackPeer peer;
  std::string address = "127.0.0.1:" + std::to_string(peer.port);
  TheFrames();
  CountingUser user;
  for (auto _ : state) {
    user.Reset();
    std::thread server = peer.ServeOne();
    RunFstat(address, user);
    server.join();
  }
  if (user.count != static_cast<size_t>(kRecords))
    state.SkipWithError("lost records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FstatInfoThroughServiceDiscarding)->Unit(benchmark::kMillisecond);

// Baseline: the same frames from the same peer, received and parsed alone
// (no dispatch, no service, no user).
void BM_ReceiveAndParseFramesAlone(benchmark::State& state) {
  LoopbackPeer peer;
  TheFrames();
  int parsed = 0;
  for (auto _ : state) {
    std::thread server = peer.ServeOne();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(peer.port));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const char hello[] = "user-fstat";
    if (write(fd, hello, sizeof hello) < 0) break;
    RpcRecvBuffer in;
    Error e;
    std::string pending;
    char buffer[65536];
    parsed = 0;
    bool released = false;
    while (!released) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, got);
      size_t at = 0;
      while (pending.size() - at >= 5) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
          n |= static_cast<uint32_t>(
                   static_cast<unsigned char>(pending[at + 1 + i]))
               << (8 * i);
        if (pending.size() - at - 5 < n) break;
        in.Clear();
        in.Payload().Set(pending.data() + at + 5, static_cast<int>(n));
        in.Parse(&e);
        StrPtr* func = in.Vars().GetValue("func");
        released = func && *func == "release";
        parsed += released ? 0 : 1;
        at += 5 + n;
      }
      pending.erase(0, at);
    }
    close(fd);
    server.join();
  }
  if (parsed != kRecords) state.SkipWithError("lost frames");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReceiveAndParseFramesAlone)->Unit(benchmark::kMillisecond);

// The parsing part alone: the same frames' payloads from memory.
void BM_ParseFstatFramesAlone(benchmark::State& state) {
  const Frames& frames = TheFrames();
  RpcRecvBuffer in;
  Error e;
  for (auto _ : state) {
    for (const std::string& payload : frames.payloads) {
      in.Clear();
      in.Payload().Set(payload.data(), static_cast<int>(payload.size()));
      in.Parse(&e);
      benchmark::DoNotOptimize(in.Vars().Count());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ParseFstatFramesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
