// 512 MiB over loopback TLS: our client and server transports against a
// plain blocking OpenSSL loop with the same protocol (TLS 1.2), cipher
// (AES256-SHA), credentials and chunk size; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/loopback.h"
#include "bench/ratioreporter.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "net/nettransport.h"
#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// 512 << 20 is 536,870,912 bytes, which is 8192 chunks of 65,536 bytes. Both senders step by whole
// chunks, so a complete transfer ends exactly at kTotal.
const long long kTotal = 512LL << 20;
const int kChunk = 64 * 1024;

// Server credentials generated once in a scratch directory.
const std::string& CredentialsDir() {
  // The static is made on the first call only, so both benchmarks and main share one directory.
  // Q9SSLDIR is set to it before the credentials are generated, and an empty result tells callers
  // that set-up failed.
  static const std::string dir = [] {
    char pattern[] = "/tmp/tlsbulk.XXXXXX";
    std::string made = mkdtemp(pattern) ? pattern : "";
    setenv("Q9SSLDIR", made.c_str(), 1);
    NetSslCredentials credentials;
    Error e;
    credentials.GenerateCredentials(&e);
    return e.Failed() ? std::string() : made;
  }();
  return dir;
}

// Each iteration builds a new listener, dialer and connection, so the timed work covers connection
// set-up as well as the transfer.
void Ours(benchmark::State& state) {
  if (CredentialsDir().empty()) state.SkipWithError("no credentials");
  const std::string data(kChunk, 'x');
  for (auto _ : state) {
    Error e, serverError;
    std::unique_ptr<NetEndPoint> listener(
        MakeNetEndPoint(StrPtr("ssl:127.0.0.1:0"), &e));
    listener->Listen(&e);
    // Port 0 lets the system pick a port, and the chosen port is read back from the listening
    // descriptor to build the dial address.
    const std::string address =
        "ssl:127.0.0.1:" +
        std::to_string(NetSockNamePort(listener->ListeningDescriptor()));
    long long received = 0;
    // The thread captures received and serverError by reference, and they are checked only after
    // join.
    std::thread server([&] {
      std::unique_ptr<NetTransport> t(listener->Accept(nullptr, &serverError));
      if (!t) return;
      std::unique_ptr<char[]> buffer(new char[kChunk]);
      while (received < kTotal) {
        int n = t->Receive(buffer.get(), kChunk, &serverError);
        if (n <= 0) break;
        received += n;
      }
      // The one-byte reply is sent only after the receive loop ends, and the client waits for it,
      // so an iteration ends after the server has read everything.
      t->Send("k", 1, &serverError);
      t->Close();
    });
    std::unique_ptr<NetEndPoint> dialer(
        MakeNetEndPoint(StrPtr(address.c_str()), &e));
    std::unique_ptr<NetTransport> client(dialer->Connect(&e));
    if (client) {
      // The loop stops at the first error recorded in e.
      for (long long sent = 0; sent < kTotal && !e.Failed(); sent += kChunk) {
        client->Send(data.data(), kChunk, &e);
      }
      char reply;
      client->Receive(&reply, 1, &e);
      client->Close();
    }
    server.join();
    if (e.Failed() || serverError.Failed() || received != kTotal) {
      state.SkipWithError("transfer failed");
    }
  }
  // The reported rate is per payload byte: iterations times 512 MiB.
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// TLS is capped at 1.2 and the cipher list is limited to AES256-SHA. Only the server side loads
// the PEM certificate and key from the shared credentials directory.
SSL_CTX* PlainContext(bool server) {
  SSL_CTX* context =
      SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(context, "AES256-SHA");
  if (server) {
    const std::string dir = CredentialsDir();
    SSL_CTX_use_certificate_file(context, (dir + "/certificate.txt").c_str(),
                                 SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, (dir + "/privatekey.txt").c_str(),
                                SSL_FILETYPE_PEM);
  }
  return context;
}

void PlainOpenSsl(benchmark::State& state) {
  if (CredentialsDir().empty()) state.SkipWithError("no credentials");
  // The contexts are built once, outside the timed loop, and are freed after it.
  SSL_CTX* serverContext = PlainContext(true);
  SSL_CTX* clientContext = PlainContext(false);
  const std::string data(kChunk, 'x');
  for (auto _ : state) {
    Loopback pair;
    long long received = 0;
    std::thread server([&] {
      SSL* ssl = SSL_new(serverContext);
      SSL_set_fd(ssl, pair.server);
      if (SSL_accept(ssl) == 1) {
        std::unique_ptr<char[]> buffer(new char[kChunk]);
        while (received < kTotal) {
          int n = SSL_read(ssl, buffer.get(), kChunk);
          if (n <= 0) break;
          received += n;
        }
        SSL_write(ssl, "k", 1);
      }
      SSL_free(ssl);
    });
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, pair.client);
    // Checking the negotiated cipher makes a run fail instead of quietly measuring a different
    // cipher.
    bool ok = SSL_connect(ssl) == 1 &&
              std::string(SSL_get_cipher_name(ssl)) == "AES256-SHA";
    for (long long sent = 0; ok && sent < kTotal; sent += kChunk) {
      ok = SSL_write(ssl, data.data(), kChunk) == kChunk;
    }
    char reply;
    if (ok) ok = SSL_read(ssl, &reply, 1) == 1;
    SSL_free(ssl);
    server.join();
    // received is read only after join, so the server thread has finished updating it.
    if (!ok || received != kTotal) state.SkipWithError("transfer failed");
  }
  SSL_CTX_free(serverContext);
  SSL_CTX_free(clientContext);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

}  // namespace

int main(int argc, char** argv) {
  // Real time is used because the server half of the work runs on another thread, and three fixed
  // iterations keep the total run length bounded.
  benchmark::RegisterBenchmark("TlsBulk/PlainOpenSsl", PlainOpenSsl)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("TlsBulk/Ours", Ours)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  int status =
      RunWithRatios(argc, argv, {{"TlsBulk/Ours", "TlsBulk/PlainOpenSsl"}});
  // The scratch directory is removed once, after every benchmark has run.
  std::system(("rm -rf '" + CredentialsDir() + "'").c_str());
  return status;
}
