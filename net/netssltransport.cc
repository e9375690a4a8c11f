/*
 * Runs TLS over a TCP transport with OpenSSL. The first server transport and the first client
 * transport each build one process-wide SSL_CTX, serverContext or clientContext, holding the
 * version window and options plus either the server key and chain or the client's CA store; every
 * later transport of that side reuses it. DoHandshake then makes the connection's SSL and socket
 * BIO and drives SSL_accept or SSL_connect through a timed wait loop. On the client it hands the
 * server's chain to the credentials for checking. Failures become layered messages, and
 * FailHandshake frees the SSL.
 */
#include "net/netssltransport.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "files/erroroutput.h"
#include "files/filesys.h"
#include "net/netsockaddr.h"
#include "net/waitslice.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/msgnet.h"
#include "support/timestamp.h"

namespace q9 {

namespace {

// Made by the first connection of each side, read-only afterwards.
SSL_CTX* serverContext = nullptr;
SSL_CTX* clientContext = nullptr;

// This thread's key-log file, made on its first key-log line.
thread_local std::unique_ptr<FileSys> keylogFile;

// Server ciphers when the endpoint gave no list: ssl.secondary.suite picks the second. A client
// always offers its fixed list.
const char kPrimaryCipher[] = "AES256-SHA";
const char kSecondaryCipher[] = "CAMELLIA256-SHA";
const char kClientCipherList[] = "AES256-SHA:CAMELLIA256-SHA:HIGH";

// The oldest runtime library accepted, in OpenSSL's packed version form; the text is what the
// error message shows.
const unsigned long kVersionFloor = 0x1000000FUL;
const char kVersionFloorText[] = "1.0.0";

struct TlsVersionRow {
  int version;  // ten times the TLS version
  unsigned long option;
  const char* name;
};

// Each row names the option that turns off one TLS version; InitContext sets it when that version
// lies outside the configured window. The zero row ends the table.
const TlsVersionRow TlsVersionDisable[] = {
    {10, SSL_OP_NO_TLSv1, "NO_TLSv1.0"},
    {11, SSL_OP_NO_TLSv1_1, "NO_TLSv1.1"},
    {12, SSL_OP_NO_TLSv1_2, "NO_TLSv1.2"},
    {13, SSL_OP_NO_TLSv1_3, "NO_TLSv1.3"},
    {0, 0, nullptr},
};

// Indexed by SSL_get_error's code, 0 through 9; ErrorName rejects anything outside that range.
const char* const SslErrorNames[] = {
    " (None)",        " (SSL_Protocol)",     " (Want_Read)",
    " (Want_Write)",  " (Want_X509_Lookup)", " (Syscall)",
    " (Zero_Return)", " (Want_Connect)",     " (Want_Accept)",
    " (Want_Async)",
};

// Searched in order when no configured CA path loads; the first entry that exists and loads wins,
// whether it is a file or a directory.
const char* const CaBundlePaths[] = {
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/openssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cacert.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/certs/ca-certificates.crt",
    "/usr/local/share/certs/ca-root-nss.crt",
    "/System/Library/OpenSSL/certs/",
    "/etc/ssl/certs",
    "/system/etc/security/cacerts",
    "/usr/local/share/certs",
    "/etc/pki/tls/certs",
    "/etc/openssl/certs",
    "/var/ssl/certs",
    "/etc/ssl/cert.pem",
    nullptr,
};

}  // namespace

// ---- Construction ----

NetSslTransport::NetSslTransport(int fd, int serverSide, const StrBuf*,
                                 const StrBuf*)
    : NetTcpTransport(fd, serverSide),
      encryptionText_("encrypted"),
      selector_(fd) {}

// The transport keeps its own copy of the endpoint's credentials, or empty ones for a client. The
// cipher pointers stay borrowed from the endpoint, which must outlive the transport.
NetSslTransport::NetSslTransport(int fd, int serverSide,
                                 const NetSslCredentials* endpointCredentials,
                                 const StrBuf* cipherList,
                                 const StrBuf* cipherSuites)
    : NetTcpTransport(fd, serverSide),
      encryptionText_("encrypted"),
      credentials_(endpointCredentials ? *endpointCredentials
                                       : NetSslCredentials()),
      cipherList_(cipherList),
      cipherSuites_(cipherSuites),
      selector_(fd) {}

NetSslTransport::~NetSslTransport() { Close(); }

void NetSslTransport::SetKeepAlive(KeepAlive* keepAlive) {
  keepAlive_ = keepAlive;
  NetTcpTransport::SetKeepAlive(keepAlive);
}

// Only a client has a peer fingerprint; on a server the credentials are its own, so nothing is
// reported.
void NetSslTransport::PeerFingerprint(StrBuf& out) {
  out.Clear();
  if (!IsServerSide() && !credentials_.Fingerprint()->IsEmpty())
    out = *credentials_.Fingerprint();
}

const char* NetSslTransport::ErrorName(int code) {
  if (code < 0 || code > 9) return "(unknown)";
  return SslErrorNames[code];
}

// Whole milliseconds, with each nanosecond part truncated first. Example: a = 5 s 200 ms and b = 4
// s 900 ms give 1000 + 200 - 900 = 300.
int NetSslTransport::ElapsedMs(const PreciseTime& a, const PreciseTime& b) {
  return (a.Seconds() - b.Seconds()) * 1000 + a.Nanoseconds() / 1000000 -
         b.Nanoseconds() / 1000000;
}

// ---- Contexts ----

bool NetSslTransport::CollectCtxErrors(const char* side, Error* e) {
  // Drains the whole queue so that a stale entry cannot pass for a later failure. True means a
  // real error remained, and the caller then abandons building the context.
  bool added = false;
  while (unsigned long code = ERR_get_error()) {
    // A PEM read that found no more data is no failure.
    if (ERR_GET_LIB(code) == ERR_LIB_PEM &&
        ERR_GET_REASON(code) == PEM_R_NO_START_LINE)
      continue;
    StrBuf text = SslErrorText(code);
    if (SslTraceOn(2)) DebugSwitches::Print("%s: %s\n", side, text.Text());
    e->Set(MsgNet::SslCtxFailed) << text;
    added = true;
  }
  return added;
}

namespace {

// Loads OpenSSL's error strings; false with the error set when that failed.
bool LoadBioStrings(Error* e) {
  // The queue is cleared first, so the peek after init sees only an error that init raised.
  ERR_clear_error();
  OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
      nullptr);
  unsigned long code = ERR_peek_error();
  if (!code) return true;
  e->SetNetError("OPENSSL_init_ssl", SslErrorText(code).Text());
  e->Set(MsgNet::SslInit);
  return false;
}

}  // namespace

// Only the first server transport builds the shared context; later calls return at once without
// reading any credentials.
void NetSslTransport::SslServerInit(Error* e) {
  if (serverContext) return;
  SSL_CTX* context = nullptr;
  // A leftover queued error, failed string loading, unreadable credentials or a failed SSL_CTX_new
  // each leave context null and end in the generic message below.
  if (!CollectCtxErrors("SslServerInit", e) && LoadBioStrings(e)) {
    credentials_.ReadCredentials(e);
    if (e->Failed() && SslTraceOn(1))
      DebugSwitches::Print("SslServerInit: reading the credentials failed\n");
    if (!e->Failed()) context = InitContext("Server");
  }
  if (!context) {
    e->Set(MsgNet::SslCtxFailed) << "the accepting server";
    return;
  }
  // The key and certificate go to the context, which uses them for every later accept; the
  // credentials stop owning them.
  SSL_CTX_use_PrivateKey(context, credentials_.Key());
  credentials_.SetOwnsKey(0);
  SSL_CTX_use_certificate(context, credentials_.Certificate());
  credentials_.SetOwnsCertificate(0);
  for (int i = 0; i < credentials_.ChainCount(); ++i) {
    // The context takes over the certificate; the credentials no longer
    // own it.
    X509* link = credentials_.ChainAt(i);
    if (link) SSL_CTX_add_extra_chain_cert(context, link);
  }
  // Clients are never asked for a certificate.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  serverContext = context;
}

// Prints the major, minor and fix fields of a packed version; kVersionFloor prints as 1.0.0,
// matching kVersionFloorText.
void NetSslTransport::VersionText(StrBuf& out, unsigned long version) {
  out.Clear();
  out << static_cast<int>((version >> 28) & 0xf) << "."
      << static_cast<int>((version >> 20) & 0xff) << "."
      << static_cast<int>((version >> 12) & 0xff);
}

void NetSslTransport::CheckLibraryVersion(Error* e) {
  unsigned long runtime = OpenSSL_version_num();
  if (SslTraceOn(1)) {
    StrBuf have, built;
    VersionText(have, runtime);
    VersionText(built, OPENSSL_VERSION_NUMBER);
    DebugSwitches::Print("TLS library %s, built with %s\n", have.Text(),
                         built.Text());
  }
  // Shifting by 12 drops the patch and status bits, so a 1.0.0 runtime with any patch letter
  // compares equal to the floor and passes.
  if ((runtime >> 12) < (kVersionFloor >> 12))
    e->Set(MsgNet::SslLibraryVersion) << kVersionFloorText;
  if (e->Failed() && SslTraceOn(1))
    DebugSwitches::Print("TLS library older than %s\n", kVersionFloorText);
}

// The first client transport checks the runtime library and then builds the shared client context.
// A library that is too old stops this before any context is made.
void NetSslTransport::SslClientInit(Error* e) {
  if (clientContext) return;
  CheckLibraryVersion(e);
  if (e->Failed()) return;
  SSL_CTX* context = nullptr;
  if (!CollectCtxErrors("SslClientInit", e) && LoadBioStrings(e))
    context = InitContext("Client");
  if (!context) {
    e->Set(MsgNet::SslCtxFailed) << "the connecting client";
    return;
  }
  // A configured CA path is tried first. When it is unset or fails to load, the built-in list is
  // searched until one entry loads; if none loads, the context is still installed.
  StrBuf caPath = Configurables::GetText("ssl.client.ca.path");
  if (caPath.IsEmpty() || !LoadSystemCACerts(context, caPath)) {
    for (int i = 0; CaBundlePaths[i]; ++i)
      if (LoadSystemCACerts(context, StrPtr(CaBundlePaths[i]))) break;
  }
  clientContext = context;
}

// Returns 1 only when the path exists and OpenSSL loaded it. A directory goes in as the directory
// argument and anything else as a file.
int NetSslTransport::LoadSystemCACerts(SSL_CTX* context, const StrPtr& path) {
  std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
  file->SetPath(path);
  int status = file->GetStatus();
  if (!(status & StatExists)) return 0;
  bool directory = (status & StatIsDir) != 0;
  int loaded =
      SSL_CTX_load_verify_locations(context, directory ? nullptr : path.Text(),
                                    directory ? path.Text() : nullptr);
  if (loaded != 1) {
    if (SslTraceOn(1))
      DebugSwitches::Print("loading CA certificates from %s failed: %s\n",
                           path.Text(), SslErrorText(ERR_peek_error()).Text());
    // The failed load's errors are cleared so that they do not linger in this thread's queue for
    // later peeks.
    ERR_clear_error();
  }
  return loaded == 1 ? 1 : 0;
}

// Produces the enabled range as ten times the TLS version: 10 for 1.0 up to 13 for 1.3.
void NetSslTransport::VersionWindow(bool serverSide, int* min, int* max) {
  if (serverSide) {
    *min = Configurables::Get("ssl.tls.version.min");
    *max = Configurables::Get("ssl.tls.version.max");
  } else {
    // Each bound follows the server tunable only when it alone was set.
    static const struct {
      const char* client;
      const char* server;
    } kBounds[] = {{"ssl.client.tls.version.min", "ssl.tls.version.min"},
                   {"ssl.client.tls.version.max", "ssl.tls.version.max"}};
    int* out[] = {min, max};
    for (int i = 0; i < 2; ++i) {
      // Example: with only ssl.tls.version.min set to 12 and the client minimum unset, the client
      // minimum becomes 12. A client tunable that was set always wins.
      bool useClient = Configurables::WasSet(kBounds[i].client) ||
                       !Configurables::WasSet(kBounds[i].server);
      *out[i] =
          Configurables::Get(useClient ? kBounds[i].client : kBounds[i].server);
    }
  }
  // min is held within 10..13 and max is at least 10.
  if (*min < 10) *min = 10;
  if (*min > 13) *min = 13;
  if (*max < 10) *max = 10;
}

SSL_CTX* NetSslTransport::InitContext(const char* side) {
  SSL_CTX* context = SSL_CTX_new(TLS_method());
  if (!context) return nullptr;
  // Partial writes let SSL_write return after sending part of a buffer, and a moving write buffer
  // lets a retry pass a different pointer to the same data.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(context, SSL_OP_NO_SSLv3);
  bool serverSide = !std::strcmp(side, "Server");
  int min, max;
  VersionWindow(serverSide, &min, &max);
  // Example: a window of 12..13 turns off TLS 1.0 and 1.1 only.
  for (const TlsVersionRow* row = TlsVersionDisable; row->version; ++row) {
    if (row->version >= min && row->version <= max) continue;
    if (SslTraceOn(3)) DebugSwitches::Print("%s: %s\n", side, row->name);
    SSL_CTX_set_options(context, row->option);
  }
  // Encrypt-then-MAC stays off unless ssl.enable.etm is nonzero.
  if (!Configurables::Get("ssl.enable.etm"))
    SSL_CTX_set_options(context, SSL_OP_NO_ENCRYPT_THEN_MAC);
  // The key-log callback is attached only when a path is configured at the time the context is
  // created.
  if (!Configurables::GetText("ssl.keylog.file").IsEmpty())
    SSL_CTX_set_keylog_callback(context, KeylogCallback);
  return context;
}

// Appends one line per call, opening and closing the file each time. Errors go to the global error
// output and never back to the handshake.
void NetSslTransport::KeylogCallback(const SSL*, const char* line) {
  if (!keylogFile) {
    StrBuf path = Configurables::GetText("ssl.keylog.file");
    if (path.IsEmpty()) return;
    // The lines are session secrets: a new file is made readable by its
    // owner only, before anything is written to it.
    int fd = open(path.Text(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    keylogFile = FileSys::Make(KindAppend);
    keylogFile->SetPath(path);
    keylogFile->permsOnClose = PermReadWrite;
  }
  Error e;
  keylogFile->Open(AccessWrite, &e);
  if (!e.Failed()) keylogFile->Write(line, static_cast<int>(strlen(line)), &e);
  if (!e.Failed()) keylogFile->Write("\n", 1, &e);
  Error closeError;
  keylogFile->Close(&closeError);
  // A write error takes priority over the close error.
  if (!e.Failed()) e = closeError;
  if (e.Failed()) GlobalErrorOutput.ReportError(&e, ER_HEADER | ER_HOOK);
}

// ---- Handshake ----

void NetSslTransport::HandshakeLimits(int* limitMs, int* sliceMs) {
  int maxWait = MaxWaitMs();
  // The timeout is set in seconds and multiplied in 64 bits so that large settings cannot
  // overflow. A larger MaxWaitMs widens the limit. Example: a timeout of 30 with a max wait of
  // 60000 gives 60000 ms.
  int64_t timeoutMs =
      static_cast<int64_t>(Configurables::Get("ssl.client.timeout")) * 1000;
  *limitMs = WaitLimitAsInt(timeoutMs);
  if (maxWait != 0 && maxWait > *limitMs) *limitMs = maxWait;
  *sliceMs = WaitSliceMs(nullptr, maxWait);
}

void NetSslTransport::ConfigureServerSsl() {
  // An endpoint cipher list wins over both defaults.
  const char* ciphers = cipherList_ ? cipherList_->Text()
                        : Configurables::Get("ssl.secondary.suite")
                            ? kSecondaryCipher
                            : kPrimaryCipher;
  if (!SSL_set_cipher_list(ssl_, ciphers) && SslTraceOn(1))
    DebugSwitches::Print("SSL_set_cipher_list(%s) failed\n", ciphers);
  // No TLS 1.3 session tickets are issued to clients.
  SSL_set_num_tickets(ssl_, 0);
  // TLS 1.3 suites are set only when the endpoint supplied some.
  if (cipherSuites_ && !SSL_set_ciphersuites(ssl_, cipherSuites_->Text()) &&
      SslTraceOn(1))
    DebugSwitches::Print("SSL_set_ciphersuites(%s) failed\n",
                         cipherSuites_->Text());
}

void NetSslTransport::ConfigureClientSsl() {
  if (!SSL_set_cipher_list(ssl_, kClientCipherList) && SslTraceOn(1))
    DebugSwitches::Print("SSL_set_cipher_list(%s) failed\n", kClientCipherList);
  const char* serverName = SslServerName(PortParser().Host()).Text();
  if (!SSL_set_tlsext_host_name(ssl_, serverName) && SslTraceOn(1))
    DebugSwitches::Print("SSL_set_tlsext_host_name(%s) failed\n", serverName);
}

bool NetSslTransport::CreateSsl(Error* e) {
  // A side whose Init never built a context has none here and fails at SSL_new.
  SSL_CTX* context = IsServerSide() ? serverContext : clientContext;
  ERR_clear_error();
  ssl_ = context ? SSL_new(context) : nullptr;
  if (!ssl_) {
    e->SetNetError("NetSslTransport::DoHandshake SSL_new",
                   SslErrorText(ERR_peek_error()).Text());
    return false;
  }
  if (IsServerSide())
    ConfigureServerSsl();
  else
    ConfigureClientSsl();
  if (SslTraceOn(2)) {
    DebugSwitches::Print("List of Cipher Suites supported:\n");
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl_);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
      DebugSwitches::Print(
          "  Priority %d: %s\n", i + 1,
          SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
  }
  // BIO_NOCLOSE leaves the descriptor to the TCP transport. SSL_set_bio gives the BIO to the SSL,
  // which frees it.
  bio_ = BIO_new_socket(SocketFd(), BIO_NOCLOSE);
  if (!bio_) {
    e->SetNetError("NetSslTransport::DoHandshake BIO_new_socket",
                   SslErrorText(ERR_peek_error()).Text());
    return false;
  }
  SSL_set_bio(ssl_, bio_, bio_);
  // Only a client records the server's first bytes. ReportHandshakeFailure uses them to tell a
  // peer that is not TLS from one that dropped the connection mid-handshake.
  peerBytesSeen_ = 0;
  if (!IsServerSide()) {
    BIO_set_callback_ex(bio_, NotePeerBytes);
    BIO_set_callback_arg(bio_, reinterpret_cast<char*>(this));
  }
  return true;
}

long NetSslTransport::NotePeerBytes(BIO* bio, int operation, const char* data,
                                    size_t, int, long, int result,
                                    size_t* processed) {
  // Acts only after a completed read that returned data; every other call passes its result
  // through unchanged.
  if (operation != (BIO_CB_READ | BIO_CB_RETURN) || result <= 0 || !processed)
    return result;
  auto* self = reinterpret_cast<NetSslTransport*>(BIO_get_callback_arg(bio));
  // Keeps just the first two bytes ever read, across any number of reads.
  for (size_t i = 0; i < *processed && self->peerBytesSeen_ < 2; ++i)
    self->peerBytes_[self->peerBytesSeen_++] = static_cast<uint8_t>(data[i]);
  return result;
}

bool NetSslTransport::PeerAnsweredInTls() const {
  // A TLS record begins with its content type (change cipher spec, alert,
  // handshake or data) and the major version 3.
  if (peerBytesSeen_ == 0 || peerBytes_[0] < 20 || peerBytes_[0] > 23)
    return false;
  // With one byte seen, a valid content type is enough. Example: bytes 22 and 3 pass, while a
  // plain-text reply starting with 'H' fails.
  return peerBytesSeen_ < 2 || peerBytes_[1] == 3;
}

void NetSslTransport::DoHandshake(Error* e) {
  // Once an SSL exists the handshake is not run again. A failure clears ssl_, so a later call
  // starts afresh.
  if (ssl_) return;
  if (!CreateSsl(e)) {
    lastRead_ = 1;
    FailHandshake(e);
    return;
  }
  // With ssl.handshake.blocking set to 1, the socket blocks only for the handshake and is made
  // non-blocking again afterwards.
  bool blocking = Configurables::Get("ssl.handshake.blocking") == 1;
  if (blocking) SetSockBlocking(SocketFd(), 1);
  bool done = SslHandshake(e);
  if (blocking) SetSockBlocking(SocketFd(), 0);
  if (!done) {
    lastRead_ = 1;
    FailHandshake(e);
    return;
  }
  // A server does no peer check. A client detaches the byte recorder and then verifies the
  // server's chain.
  if (IsServerSide()) return;
  BIO_set_callback_ex(bio_, nullptr);
  if (!AdoptServerCertificate(e)) FailHandshake(e);
}

bool NetSslTransport::AdoptServerCertificate(Error* e) {
  // SSL_get1 takes a reference, which is dropped below once the credentials have adopted the
  // chain.
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  credentials_.AdoptPeerChain(certificate, SSL_get_peer_cert_chain(ssl_),
                              SSL_CTX_get_cert_store(clientContext),
                              SSL_get_security_level(ssl_), e);
  if (certificate) X509_free(certificate);
  if (e->Failed()) {
    if (SslTraceOn(1)) DebugSwitches::Print("(a) connect: Credential error\n");
    return false;
  }
  if (SslTraceOn(1))
    DebugSwitches::Print(
        "server certificate is %s\n",
        credentials_.HasSelfSignedLeaf() ? "self-signed" : "chain");
  // The subject and issuer are printed only at trace level 2 or above.
  if (!SslTraceOn(2)) return true;
  X509* leaf = credentials_.Certificate();
  X509_NAME* subject = X509_get_subject_name(leaf);
  X509_NAME* issuer = subject ? X509_get_issuer_name(leaf) : nullptr;
  if (!subject || !issuer) {
    e->SetNetError(subject ? "connect X509_get_issuer_name"
                           : "connect X509_get_subject_name",
                   "failed");
    lastRead_ = 1;
    return false;
  }
  // X509_NAME_oneline truncates names longer than the buffer.
  char subjectText[256], issuerText[256];
  X509_NAME_oneline(subject, subjectText, sizeof subjectText);
  X509_NAME_oneline(issuer, issuerText, sizeof issuerText);
  DebugSwitches::Print("Server certificate:\n\t subject: %s\n\t issuer: %s\n",
                       subjectText, issuerText);
  return true;
}

void NetSslTransport::FailHandshake(Error* e) {
  // Freeing the SSL also frees the BIO that SSL_set_bio gave it, so bio_ is only cleared.
  if (ssl_) SSL_free(ssl_);  // frees the BIO too
  ssl_ = nullptr;
  bio_ = nullptr;
  // The generic accept or connect message is added only when no more specific error was recorded.
  if (e->Failed()) return;
  if (IsServerSide())
    e->Set(MsgNet::SslAcceptFailed) << AddressText() << "";
  else
    e->Set(MsgNet::SslConnectFailed) << AddressText() << ""
                                     << "";
}

// Calls SSL_accept or SSL_connect in a loop. On a want-read or want-write it waits up to one slice
// for the socket and tries again. It ends when the handshake is done, on a hard error, or once
// more than limit ms have passed.
bool NetSslTransport::SslHandshake(Error* e) {
  int limit, slice;
  HandshakeLimits(&limit, &slice);
  int elapsed = 0;
  bool wantRead = false, wantWrite = false;
  bool server = IsServerSide() != 0;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
    // The queued error and errno are captured straight after the call, since the calls that follow
    // may change them.
    unsigned long queued = ERR_peek_error();
    int savedErrno = errno;
    if (SSL_is_init_finished(ssl_) || result == 1) return true;
    int code = SSL_get_error(ssl_, result);
    switch (code) {
      case SSL_ERROR_NONE:
        if (SslTraceOn(1))
          DebugSwitches::Print("handshake done: %s\n", SSL_get_version(ssl_));
        return true;
      case SSL_ERROR_WANT_READ:
        wantRead = true, wantWrite = false;
        break;
      case SSL_ERROR_WANT_WRITE:
        wantRead = false, wantWrite = true;
        break;
      case SSL_ERROR_WANT_CONNECT:
      // These keep the previous wait directions.
      case SSL_ERROR_WANT_ACCEPT:
        break;
      case SSL_ERROR_SYSCALL:
        // A syscall error with a retryable errno counts as a want while OpenSSL is still reading
        // or writing.
        if (result == -1 && IsRetryableErrno(savedErrno)) {
          wantRead = SSL_want(ssl_) == SSL_READING;
          wantWrite = SSL_want(ssl_) == SSL_WRITING;
          if (wantRead || wantWrite) break;
        }
        ReportHandshakeFailure(code, result, queued, savedErrno, e);
        return false;
      default:
        ReportHandshakeFailure(code, result, queued, savedErrno, e);
        return false;
    }
    PreciseTime before, after;
    before.SetNow();
    int ready = WaitRetrying(wantRead, wantWrite, slice);
    if (ready < 0) {
      e->SetSystemError("select", "socket");
      return false;
    }
    after.SetNow();
    // The next wait uses the directions the selector found ready.
    wantRead = selector_.Readable();
    wantWrite = selector_.Writable();
    elapsed += ElapsedMs(after, before);
    // The first 10 ms of waiting retry with no pause. After that, each turn sleeps 1 ms, adds it
    // to the total and checks the limit. Example: with a 3000 ms limit, the loop ends once waits
    // plus sleeps pass 3000 ms.
    if (elapsed <= 10) continue;
    if (elapsed > limit) {
      if (SslTraceOn(1))
        DebugSwitches::Print("%s handshake timed out: %d ms of %d ms\n",
                             server ? "server" : "client", elapsed, limit);
      if (server)
        e->Set(MsgNet::SslAcceptTimeout) << AddressText();
      else
        e->Set(MsgNet::SslConnectTimeout) << AddressText();
      return false;
    }
    usleep(1000);
    elapsed += 1;
  }
}

void NetSslTransport::AddSideMessage(Error* e, const StrPtr& what,
                                     const StrPtr& reason) {
  if (IsServerSide())
    e->Set(MsgNet::SslAcceptFailed) << what << reason;
  else
    e->Set(MsgNet::SslConnectFailed) << AddressText() << what << reason;
}

void NetSslTransport::AddProtocolMessage(Error* e, const StrPtr& detail) {
  e->Set(MsgNet::SslProtocolError) << AddressText() << detail;
}

namespace {

// Whether the queued error says that no protocol version was left to use.
bool IsProtocolVersionError(unsigned long queued) {
  if (ERR_GET_LIB(queued) != ERR_LIB_SSL) return false;
  int reason = ERR_GET_REASON(queued);
  return reason == SSL_R_NO_PROTOCOLS_AVAILABLE ||
         reason == SSL_R_UNSUPPORTED_PROTOCOL;
}

}  // namespace

void NetSslTransport::ReportHandshakeFailure(int code, int result,
                                             unsigned long queued,
                                             int savedErrno, Error* e) {
  // The message pieces: OpenSSL's text, the queued code as a decimal, both combined in brackets,
  // and the text of the saved errno.
  StrBuf text = queued ? SslErrorText(queued) : StrBuf();
  StrBuf number;
  number << static_cast<int64_t>(queued);
  StrBuf bracketed;  // " [E {N}]"
  bracketed << " [" << text << " {" << number << "}]";
  StrBuf sysText(std::strerror(savedErrno));
  const char* sysStep = IsServerSide() ? "accept" : "connect";
  if (SslTraceOn(1))
    DebugSwitches::Print("%s handshake failed:%s %s\n",
                         IsServerSide() ? "server" : "client", ErrorName(code),
                         text.Text());
  // errno is restored, since the trace print may have changed it before the messages are built.
  errno = savedErrno;
  // Cases are tried in order: an unexpected EOF, then no usable protocol version, then the error
  // code.
  if (code == SSL_ERROR_SSL && IsUnexpectedEof(queued)) {
    // A server that began to answer in TLS and went away closed the
    // connection: no setting can mend that.  One that answered nothing,
    // or no TLS at all, is no TLS server.
    if (!IsServerSide() && !PeerAnsweredInTls()) AddProtocolMessage(e, text);
    e->Set(MsgNet::SslEof) << PeerAddress(NetAddrWithPort);
    AddSideMessage(e, StrPtr("(connection closed)"), text);
    return;
  }
  // A version mismatch is reported as such instead of as a general protocol error.
  if (queued && IsProtocolVersionError(queued) &&
      (code == SSL_ERROR_SSL || code == SSL_ERROR_SYSCALL)) {
    AddProtocolMessage(e, text);
    AddSideMessage(e, StrPtr("(TLS protocol)"), text);
    return;
  }
  switch (code) {
    case SSL_ERROR_SSL: {
      StrBuf detail, reason(" (SSL protocol error)");
      if (queued) {
        detail << text << " {" << number << "}";
        reason << bracketed;
      }
      AddProtocolMessage(e, detail);
      AddSideMessage(e, StrPtr("(SSL protocol error)"), reason);
      return;
    }
    // When nothing was queued, the system error is recorded and its text becomes the reason.
    case SSL_ERROR_ZERO_RETURN:
      AddProtocolMessage(e, text);
      e->Set(MsgNet::SslEof) << PeerAddress(NetAddrWithPort);
      if (!queued) e->SetNetError(sysStep, sysText.Text());
      AddSideMessage(e, StrPtr("(connection closed)"), queued ? text : sysText);
      return;
    case SSL_ERROR_SYSCALL: {
      // The wording tells a retryable errno apart from one that ends the handshake.
      bool notReady = result == -1 && IsRetryableErrno(savedErrno);
      StrPtr what(notReady ? "(syscall failed: not readable or writable)"
                           : "(syscall failed: no retry)");
      if (!queued) e->SetNetError(sysStep, sysText.Text());
      AddSideMessage(e, what, queued ? text : sysText);
      return;
    }
    // Other codes carry the code's name, OpenSSL's text and the number when an error was queued;
    // otherwise only the errno text.
    default: {
      StrBuf reason;
      if (queued)
        reason << "{" << ErrorName(code) << ": " << text << ": " << number
               << "}" << bracketed;
      else
        reason << " (" << sysText << ")";
      AddSideMessage(e, StrPtr(), reason);
      return;
    }
  }
}

}  // namespace q9
