// rawclient PORT SCRIPT: the least a client must do to hold the
// conversation that a captured trawlbot run held with the load benchmark's
// server (bench/wireform.h gives the script): for each connection of the
// script, connect to 127.0.0.1:PORT; build each batch of calls from their
// variables, send it, and read and decode the server's frames up to the
// one that ends its answer; close. Exits 0 when the whole script ran.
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

bool RunStep(int fd, const wire::Step& step) {
  std::string batch;
  for (const std::string& frame : step.frames)
    batch += wire::EncodeVars(wire::DecodePayload(frame.substr(5)));
  if (!wire::WriteFull(fd, batch)) return false;
  if (step.await.empty()) return true;
  std::string reply;
  wire::Vars vars;
  do {
    if (!wire::ReadFrame(fd, &reply, &vars)) return false;
  } while (wire::ValueOf(vars, "func") != step.await);
  return true;
}

bool RunConnection(int port, const wire::Connection& connection) {
  int fd = Connect(port);
  if (fd < 0) return false;
  bool ok = true;
  for (const wire::Step& step : connection) {
    ok = RunStep(fd, step);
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
