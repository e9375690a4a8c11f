// The RPC wire form as the load benchmark's canned server and raw client
// speak it, written from the frame layout alone (no library code), and the
// script of a captured run that the raw client replays.
//
// A frame is a check byte (the XOR of the four length bytes), the payload
// length (32 bits, little-endian) and the payload: variables as name, NUL,
// 32-bit little-endian value length, value, NUL, with "func" last.
//
// A script is the client side of a run, one connection after another: per
// connection the frames the client sent, and after each batch of frames the
// "func" of the server's frame that ended its answer (the client reads up
// to it before it sends again). In a file: 'C' starts a connection, 'S'
// and 'A' are followed by a 32-bit little-endian length and the bytes of a
// frame to send or of the func to await.
#ifndef BENCH_WIREFORM_H
#define BENCH_WIREFORM_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace wire {

using Vars = std::vector<std::pair<std::string, std::string>>;

inline void AppendLength(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
}

inline uint32_t LengthAt(const char* p) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return n;
}

// A frame holding the variables in their order.
inline std::string EncodeVars(const Vars& vars) {
  std::string payload;
  for (auto& [name, value] : vars) {
    payload += name;
    payload.push_back('\0');
    AppendLength(payload, static_cast<uint32_t>(value.size()));
    payload += value;
    payload.push_back('\0');
  }
  std::string frame(1, '\0');
  AppendLength(frame, static_cast<uint32_t>(payload.size()));
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  return frame + payload;
}

inline std::string EncodeCall(const char* func, Vars vars) {
  vars.emplace_back("func", func);
  return EncodeVars(vars);
}

// The variables of one payload; stops at the first malformed one.
inline Vars DecodePayload(const std::string& payload) {
  Vars vars;
  size_t pos = 0;
  while (pos < payload.size()) {
    size_t nul = payload.find('\0', pos);
    if (nul == std::string::npos || nul + 5 > payload.size()) break;
    uint32_t n = LengthAt(&payload[nul + 1]);
    size_t start = nul + 5;
    if (n > payload.size() - start || start + n >= payload.size()) break;
    vars.emplace_back(payload.substr(pos, nul - pos), payload.substr(start, n));
    pos = start + n + 1;
  }
  return vars;
}

inline std::string ValueOf(const Vars& vars, const char* name) {
  for (auto& var : vars)
    if (var.first == name) return var.second;
  return std::string();
}

inline std::string FuncOf(const std::string& frame) {
  return ValueOf(DecodePayload(frame.substr(5)), "func");
}

inline bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

inline bool WriteFull(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// One frame: the whole frame in `frame`, its payload's variables in vars.
inline bool ReadFrame(int fd, std::string* frame, Vars* vars) {
  char header[5];
  if (!ReadFull(fd, header, 5)) return false;
  uint32_t n = LengthAt(header + 1);
  if (n > (1u << 24)) return false;
  std::string payload(n, '\0');
  if (!ReadFull(fd, &payload[0], n)) return false;
  *frame = std::string(header, 5) + payload;
  *vars = DecodePayload(payload);
  return true;
}

// A stuck peer ends the run instead of hanging it; small replies go out at
// once.
inline void SetTimeouts(int fd) {
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- scripts ----------------------------------------------------------------

struct Step {
  std::vector<std::string> frames;  // sent together
  std::string await;                // func ending the answer; empty: none
};
using Connection = std::vector<Step>;
using Script = std::vector<Connection>;

inline bool WriteScript(const char* path, const Script& script) {
  std::string out;
  auto record = [&out](char kind, const std::string& bytes) {
    out.push_back(kind);
    AppendLength(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
  };
  for (const Connection& connection : script) {
    out.push_back('C');
    for (const Step& step : connection) {
      for (const std::string& frame : step.frames) record('S', frame);
      if (!step.await.empty()) record('A', step.await);
    }
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok;
}

inline bool ReadScript(const char* path, Script* script) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::string in;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    in.append(chunk, n);
  std::fclose(file);
  script->clear();
  size_t pos = 0;
  while (pos < in.size()) {
    char kind = in[pos++];
    if (kind == 'C') {
      script->emplace_back();
      continue;
    }
    if (script->empty() || pos + 4 > in.size()) return false;
    uint32_t n = LengthAt(&in[pos]);
    pos += 4;
    if (n > in.size() - pos) return false;
    std::string bytes = in.substr(pos, n);
    pos += n;
    Connection& connection = script->back();
    if (connection.empty() || !connection.back().await.empty())
      connection.emplace_back();
    if (kind == 'S')
      connection.back().frames.push_back(std::move(bytes));
    else if (kind == 'A')
      connection.back().await = std::move(bytes);
    else
      return false;
  }
  return true;
}

}  // namespace wire

#endif  // BENCH_WIREFORM_H
