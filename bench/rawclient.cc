// rawclient PORT SCRIPT: the least a client must do to hold the
// conversation that a captured trawlbot run held with the load benchmark's
// server (bench/wireform.h gives the script): for each connection of the
// script, connect to 127.0.0.1:PORT; build each batch of calls from their
// variables, send it in one write, and read (buffered) and decode the
// server's frames up to the one that ends its answer; close. Exits 0 when the
// whole script ran.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/wireform.h"

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The one socket option: a stuck server ends the run instead of hanging
  // the benchmark.
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads frames through a buffer, taking whatever the socket holds in one
// read, as a client's network buffer does.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

  // The next frame's variables; false at the end or on a malformed frame.
  bool Next(wire::Vars* vars) {
    if (!Fill(5)) return false;
    uint32_t n = wire::LengthAt(&buffer_[pos_ + 1]);
    if (n > (1u << 24) || !Fill(5 + static_cast<size_t>(n))) return false;
    *vars = wire::DecodePayload(buffer_.substr(pos_ + 5, n));
    pos_ += 5 + static_cast<size_t>(n);
    return true;
  }

 private:
  // Until `want` bytes past pos_ are buffered.
  bool Fill(size_t want) {
    while (buffer_.size() - pos_ < want) {
      buffer_.erase(0, pos_);
      pos_ = 0;
      char chunk[65536];
      ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
};

bool RunStep(int fd, FrameReader& reader, const wire::Step& step) {
  std::string batch;
  for (const std::string& frame : step.frames)
    batch += wire::EncodeVars(wire::DecodePayload(frame.substr(5)));
  if (!wire::WriteFull(fd, batch)) return false;
  if (step.await.empty()) return true;
  wire::Vars vars;
  do {
    if (!reader.Next(&vars)) return false;
  } while (wire::ValueOf(vars, "func") != step.await);
  return true;
}

bool RunConnection(int port, const wire::Connection& connection) {
  int fd = Connect(port);
  if (fd < 0) return false;
  FrameReader reader(fd);
  bool ok = true;
  for (const wire::Step& step : connection) {
    ok = RunStep(fd, reader, step);
    if (!ok) break;
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  wire::Script script;
  if (argc != 3 || !wire::ReadScript(argv[2], &script)) return 2;
  int port = std::atoi(argv[1]);
  for (const wire::Connection& connection : script)
    if (!RunConnection(port, connection)) return 1;
  return 0;
}
