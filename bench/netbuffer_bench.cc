// NetBuffer over loopback TCP against plain socket loops of the same bytes:
// a stream of 64 KiB chunks, and small call-and-reply round trips.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/loopback.h"
#include "net/netbuffer.h"
#include "net/nettcptransport.h"
#include "support/error.h"

using namespace q9;

namespace {

const int kChunk = 64 * 1024;
// 32 MiB is 512 whole chunks; the stream loops count in chunks and stop exactly at this total.
const int kStreamBytes = 32 * 1024 * 1024;
const int kCallBytes = 100;
const int kRoundTrips = 200;

// Loops because read may return fewer bytes than asked; returns false at end of stream (0) or on
// error.
bool ReadFully(int fd, char* buffer, int length) {
  while (length > 0) {
    ssize_t n = read(fd, buffer, length);
    if (n <= 0) return false;
    buffer += n;
    length -= n;
  }
  return true;
}

bool WriteFully(int fd, const char* data, int length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

void RawSink(int fd, int total) {
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (total > 0) {
    ssize_t n = read(fd, buffer.get(), kChunk);
    if (n <= 0) return;
    total -= n;
  }
}

void BM_StreamRaw(benchmark::State& state) {
  std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    // A new connection each iteration, so its setup and teardown fall inside the timed real time.
    Loopback pair;
    // The reader runs in its own thread; otherwise writes beyond the socket buffer would block
    // with no one reading.
    std::thread sink(RawSink, pair.server, kStreamBytes);
    for (int sent = 0; sent < kStreamBytes; sent += kChunk)
      WriteFully(pair.client, chunk.data(), kChunk);
    sink.join();
  }
  // Each iteration sends exactly kStreamBytes, so this counts every byte of every iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamBytes});
}
BENCHMARK(BM_StreamRaw)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StreamNetBuffer(benchmark::State& state) {
  std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    Loopback pair;
    std::thread sink([&pair] {
      NetBuffer in(new NetTcpTransport(pair.server, 1));
      // Set to -1 so ~Loopback does not close the descriptor the NetBuffer now holds.
      pair.server = -1;
      std::unique_ptr<char[]> buffer(new char[kChunk]);
      Error re, se;
      for (int got = 0; got < kStreamBytes; got += kChunk)
        if (!in.ReceiveData(buffer.get(), kChunk, &re, &se)) return;
    });
    {
      // Closed before the join: the sink's close waits for ours.
      NetBuffer out(new NetTcpTransport(pair.client, 0));
      pair.client = -1;
      Error re, se;
      for (int sent = 0; sent < kStreamBytes; sent += kChunk)
        out.SendData(chunk.data(), kChunk, &re, &se);
      // Flush sends anything still pending from SendData before out is destroyed.
      out.Flush(&re, &se);
    }
    sink.join();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamBytes});
}
BENCHMARK(BM_StreamNetBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

// The far end of the round trips: echoes each call back as it is.
void Echo(int fd, int calls) {
  // Echo reads whole calls of kCallBytes, so the client must send exactly that size per call.
  char buffer[kCallBytes];
  for (int i = 0; i < calls; ++i) {
    if (!ReadFully(fd, buffer, kCallBytes)) return;
    if (!WriteFully(fd, buffer, kCallBytes)) return;
  }
}

// Disables Nagle's algorithm, so each 100-byte write is sent without waiting for the previous
// one's acknowledgement.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void BM_RoundTripRaw(benchmark::State& state) {
  // One connection serves all iterations, so only the round trips are timed, not the setup.
  Loopback pair;
  NoDelay(pair.client);
  NoDelay(pair.server);
  char call[kCallBytes] = {}, reply[kCallBytes];
  for (auto _ : state) {
    // Each echo thread serves exactly kRoundTrips calls, matching the loop below, so join returns
    // once the last reply is written.
    std::thread echo(Echo, pair.server, kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
      WriteFully(pair.client, call, kCallBytes);
      ReadFully(pair.client, reply, kCallBytes);
    }
    echo.join();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_RoundTripRaw)->UseRealTime()->Unit(benchmark::kMillisecond);

// The call stays pending until the read, which carries it out: no
// TCP_NODELAY is needed and there is no Nagle stall.
void BM_RoundTripNetBuffer(benchmark::State& state) {
  Loopback pair;
  // Only the echo side needs it, since its replies are plain writes.
  NoDelay(pair.server);
  NetBuffer client(new NetTcpTransport(pair.client, 0));
  pair.client = -1;
  char call[kCallBytes] = {}, reply[kCallBytes];
  Error re, se;
  for (auto _ : state) {
    std::thread echo(Echo, pair.server, kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
      client.SendData(call, kCallBytes, &re, &se);
      client.ReceiveData(reply, kCallBytes, &re, &se);
    }
    echo.join();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_RoundTripNetBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
