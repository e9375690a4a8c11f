/*
 * Builds TLS transports on the TCP endpoint's sockets. Listen loads the server credentials before
 * listening. Accept and Connect open a socket and pass it to a NetSslTransport with its side, the
 * credentials and the cipher settings. The certificate queries read from the credentials loaded
 * for listening.
 */
#include "net/netsslendpoint.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/netsockaddr.h"
#include "net/netssltransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

void NetSslEndPoint::CertExpiration(StrBuf& out) {
  out.Clear();
  if (credentials_) credentials_->GetExpiration(out);
}

void NetSslEndPoint::KeyFingerprint(StrBuf& out) {
  out.Clear();
  if (credentials_ && !credentials_->Fingerprint()->IsEmpty())
    out = *credentials_->Fingerprint();
}

void NetSslEndPoint::ConfigureSocket(int fd, int, Error*) {
  NetSetSockOpt("NetSslEndPoint", fd, IPPROTO_TCP, TCP_NODELAY, 1,
                "TCP_NODELAY");
}

void NetSslEndPoint::Listen(Error* e) {
  isServer_ = false;
  // The credentials are read only when none are held, and a failed read returns before any socket
  // listens.
  if (!credentials_) {
    credentials_.reset(new NetSslCredentials());
    credentials_->ReadCredentials(e);
    if (e->Failed()) return;
  }
  NetTcpEndPoint::Listen(e);
}

void NetSslEndPoint::TryListen(Error* e) {
  e->Set(MsgNet::SslBadOperation) << AddressText();
}

NetTransport* NetSslEndPoint::Connect(Error* e) {
  int fd = ResolveAndOpen(kConnect, e);
  if (fd < 0) {
    if (SslTraceOn(1))
      DebugSwitches::Print("NetSslEndpoint::Connect In fail error code.\n");
    return nullptr;
  }
  // Writing to a peer that has closed would otherwise raise SIGPIPE and end the process.
  signal(SIGPIPE, SIG_IGN);
  auto* transport = new NetSslTransport(fd, 0, nullptr, nullptr);
  transport->SetPortParser(address_);
  // This only builds the shared client context; the handshake runs later, when the transport is
  // first used.
  transport->SslClientInit(e);
  return transport;
}

NetTransport* NetSslEndPoint::Accept(KeepAlive*, Error* e) {
  int fd;
  // accept is tried again whenever a signal interrupts it.
  do {
    fd = accept(ListeningDescriptor(), nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    e->SetNetError("accept", "socket");
    e->Set(MsgNet::SslAcceptNotSsl) << AddressText();
    return nullptr;
  }
  // Keeps the accepted socket from being inherited across exec.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Empty cipher settings are passed as null, which leaves the choice to the transport's own
  // defaults.
  auto* transport = new NetSslTransport(
      fd, 1, credentials_.get(), cipherList_.IsEmpty() ? nullptr : &cipherList_,
      cipherSuites_.IsEmpty() ? nullptr : &cipherSuites_);
  transport->SetPortParser(address_);
  BoundAddress(NetAddrHostName);
  transport->SslServerInit(e);
  return transport;
}

}  // namespace q9
