// A connected, blocking TCP pair over 127.0.0.1 for the network
// benchmarks; both ends close with it.
#ifndef BENCH_LOOPBACK_H
#define BENCH_LOOPBACK_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Callers that hand a descriptor to another owner set its field to -1, so the destructor skips it.
struct Loopback {
  int client = -1;
  int server = -1;

  Loopback() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks a free port; getsockname then reads
    // that port back into addr for connect.
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    listen(listener, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The backlog of 1 lets connect complete before accept is called, so one thread can make both
    // ends.
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~Loopback() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
};

#endif  // BENCH_LOOPBACK_H
