/*
 * Resolves a TCP address and opens a socket to listen, to trial-bind or to connect. ResolveAndOpen
 * runs GetAddrInfo, which retries getaddrinfo with looser flags. It then runs OpenSocket, which
 * picks an entry by family, prepares it and binds or connects, and falls back to another family
 * when that fails. Listen keeps the socket in listenFd_, which Accept, BoundAddress and
 * StopListening share. Connections become NetTcpTransport objects that carry the parsed address.
 */
#include "net/nettcpendpoint.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/fdbitset.h"
#include "net/netaddrlookup.h"
#include "net/netipaddress.h"
#include "net/netsockaddr.h"
#include "net/nettcptransport.h"
#include "net/nettunable.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

// Length of each accept wait, so the keep-alive is asked at least every half second.
const int kAcceptSliceMs = 500;

void IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

bool AllDigits(const StrPtr& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.Length(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The lookup's host in brackets, a colon and its service, for traces.
StrBuf LookupText(const NetAddrLookup& lookup) {
  StrBuf text("[");
  text.Append(lookup.Host());
  text.Append("]:");
  text.Append(lookup.Service());
  return text;
}

// Addresses for the trial bind and IsOtherPort: the host alone, or when
// there is none, the address text in its place, and no port.
void TrialHostAndPort(const NetPortParser& parsed, NetAddrLookup& lookup) {
  if (parsed.Host().IsEmpty())
    lookup.Reset(parsed.Address(), StrPtr());
  else
    lookup.Reset(parsed.Host(), StrPtr());
}

}  // namespace

NetTcpEndPoint::NetTcpEndPoint(Error* e) {
  int failure = NetStartup();
  if (failure) {
    errno = failure;
    e->SetSystemError("Network initialization failure",
                      StrDecimal(failure).Text());
  }
}

NetTcpEndPoint::~NetTcpEndPoint() {
  StopListening();
  NetCleanup();
}

const StrPtr& NetTcpEndPoint::BoundAddress(int flags) {
  if (listenFd_ < 0)
    boundAddr_.Set("unknown");
  else
    NetSockNameText(listenFd_, flags, boundAddr_);
  return boundAddr_;
}

const StrPtr& NetTcpEndPoint::HostText() {
  hostText_ = address_.Host();
  return hostText_;
}

StrBuf NetTcpEndPoint::DisplayHost() {
  const StrPtr& host = HostText();
  // Example: "::1" becomes "[::1]", while "[::1]" and "host" come back as they are.
  if (!NetIsIPv6Literal(host) || host[0] == '[') return StrBuf(host);
  StrBuf shown("[");
  shown.Append(host);
  shown.Append("]");
  return shown;
}

bool NetTcpEndPoint::GetAddrInfo(int purpose, const NetPortParser& parsed,
                                 NetAddrLookup& lookup, Error* e) {
  // Numeric services longer than five digits or above 65535 are rejected before any lookup:
  // "70000" and "000080" both fail, while "8080" passes. Named services go to the resolver
  // unchecked.
  if (AllDigits(lookup.Service()) &&
      (lookup.Service().Length() > 5 ||
       StrBuf(lookup.Service()).Atoi() > 65535)) {
    e->Set(MsgNet::PortRange) << lookup.Service();
    return false;
  }
  int family = parsed.RequiresIPv4()   ? AF_INET
               : parsed.RequiresIPv6() ? AF_INET6
                                       : AF_UNSPEC;
  // AI_ADDRCONFIG limits results to the families configured on this host; it is left off when the
  // parsed address mentions IPv6.
  bool addrConfig = !parsed.MentionsIPv6();
  int flags = AI_ALL | (addrConfig ? AI_ADDRCONFIG : 0);
  // Listening and trial binds want wildcard addresses when there is no host. When both families
  // are allowed, they also want IPv4 results mapped into IPv6.
  if (purpose != kConnect) {
    flags |= AI_PASSIVE;
    if (parsed.AllowsIPv4() && parsed.AllowsIPv6()) flags |= AI_V4MAPPED;
  }
  lookup.SetFamily(family);
  if (ResolveWith(lookup, flags, "", e)) return true;
  // When the resolver rejects the flag set, it is tried again without AI_ALL and AI_V4MAPPED.
  if (lookup.Code() == EAI_BADFLAGS) {
    flags = (purpose != kConnect ? AI_PASSIVE : 0) |
            (addrConfig ? AI_ADDRCONFIG : 0);
    if (ResolveWith(lookup, flags, " [retry]", e)) return true;
  }
  // A name that is unknown under AI_ADDRCONFIG is tried once more without it, using the flags of
  // whichever attempt came last.
  if (lookup.Code() == EAI_NONAME && (flags & AI_ADDRCONFIG)) {
    flags &= ~AI_ADDRCONFIG;
    if (ResolveWith(lookup, flags, " [retry-2]", e)) return true;
  }
  return false;
}

bool NetTcpEndPoint::ResolveWith(NetAddrLookup& lookup, int flags,
                                 const char* retry, Error* e) {
  if (*retry) e->Clear();
  lookup.SetFlags(flags);
  if (NetTraceOn(1)) {
    StrBuf where = LookupText(lookup);
    if (*retry)
      DebugSwitches::Print(
          "%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x)%s\n",
          Side(), where.Text(), lookup.Family(), flags, retry);
    else
      DebugSwitches::Print(
          "NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x)\n",
          where.Text(), lookup.Family(), flags);
  }
  return lookup.Resolve(e);
}

const addrinfo* NetTcpEndPoint::PickAddress(const addrinfo* list, int family,
                                            bool fallback) {
  if (!list) return nullptr;
  int firstFamily = list->ai_family;
  // Example with a list of an IPv6 entry, then an IPv4 entry. Family AF_INET returns the IPv4
  // entry. AF_UNSPEC returns the IPv6 entry, or the IPv4 entry with fallback. With fallback, a
  // list of only one family gives null.
  for (const addrinfo* p = list; p; p = p->ai_next) {
    if (family != AF_UNSPEC) {
      if (p->ai_family == family) return p;
    } else if (!fallback || p->ai_family != firstFamily) {
      return p;
    }
  }
  return nullptr;
}

int NetTcpEndPoint::OpenSocket(int purpose, const addrinfo* list, int family,
                               bool fallback, Error* e) {
  const addrinfo* entry = PickAddress(list, family, fallback);
  if (!entry) return -1;
  StrBuf where;
  NetAddressText(entry->ai_addr, NetAddrWithPort, where);
  if (NetTraceOn(1))
    DebugSwitches::Print("%s NetTcpEndPoint try socket(%d, %d, %d, %s)\n",
                         Side(), entry->ai_family, entry->ai_socktype,
                         entry->ai_protocol, where.Text());
  int fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
  if (fd < 0) {
    e->SetSystemError("socket", "create");
    if (NetTraceOn(1))
      DebugSwitches::Print(
          "%s NetTcpEndPoint socket(%d, %d, %d) failed, error = %s\n", Side(),
          entry->ai_family, entry->ai_socktype, entry->ai_protocol,
          std::strerror(errno));
    return -1;
  }
  PrepareSocket(fd, entry->ai_family, purpose, e);
  bool connecting = purpose == kConnect;
  int result;
  do {
    result = connecting ? connect(fd, entry->ai_addr, entry->ai_addrlen)
                        : bind(fd, entry->ai_addr, entry->ai_addrlen);
  } while (result < 0 && errno == EINTR && !connecting);
  if (result == 0) return fd;
  if (entry->ai_family == AF_INET6)
    e->SetSecondSystemError(connecting ? "connect (IPv6)" : "bind (IPv6)",
                            where.Text());
  else
    e->SetSystemError(connecting ? "connect" : "bind", where.Text());
  close(fd);
  return -1;
}

void NetTcpEndPoint::PrepareSocket(int fd, int family, int purpose, Error* e) {
  static const NetTunable autotune("net.autotune");
  static const NetTunable tcpsize("net.tcpsize");
  SetCloseOnExec(fd);
  // With autotuning off, each kernel buffer smaller than net.tcpsize is raised to it; larger ones
  // are left alone.
  if (!autotune.Value()) {
    static const struct {
      int option;
      const char* name;
    } kBuffers[] = {{SO_SNDBUF, "SO_SNDBUF"}, {SO_RCVBUF, "SO_RCVBUF"}};
    for (const auto& buffer : kBuffers) {
      int size = 0;
      socklen_t length = sizeof size;
      if (getsockopt(fd, SOL_SOCKET, buffer.option, &size, &length) == 0 &&
          size < tcpsize.Value())
        NetSetSockOpt(Side(), fd, SOL_SOCKET, buffer.option, tcpsize.Value(),
                      buffer.name);
    }
  }
  // SO_REUSEADDR lets a listen or trial bind take a port still held by connections in TIME_WAIT.
  if (purpose == kListen || purpose == kTrialBind)
    NetSetSockOpt(Side(), fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
  // IPV6_V6ONLY is 1 only when the address requires IPv6; otherwise one IPv6 listener also takes
  // IPv4 clients.
  if (purpose == kListen && family == AF_INET6) {
    int only = address_.RequiresIPv6() ? 1 : 0;
    if (NetTraceOn(1))
      DebugSwitches::Print("%s NetTcpEndPoint setsockopt(IPV6_V6ONLY, %d)\n",
                           Side(), only);
    NetSetSockOpt(Side(), fd, IPPROTO_IPV6, IPV6_V6ONLY, only, "IPV6_V6ONLY");
  }
  ConfigureSocket(fd, purpose, e);
}

// Empty by default; a subclass overrides it to adjust each socket after the common options.
void NetTcpEndPoint::ConfigureSocket(int, int, Error*) {}

int NetTcpEndPoint::ResolveAndOpen(int purpose, Error* e) {
  NetAddrLookup lookup;
  // A trial bind needs no port; the other purposes fail at once when the address lacks one.
  if (purpose == kTrialBind) {
    TrialHostAndPort(address_, lookup);
  } else {
    if (!address_.RequirePort(e)) return -1;
    lookup.Reset(address_.Host(), address_.Port());
  }
  if (!GetAddrInfo(purpose, address_, lookup, e)) return -1;
  // The preferred family: any when the address favours neither, else IPv6 or IPv4.
  int family = address_.AnyFamily()     ? AF_UNSPEC
               : address_.FavoursIPv6() ? AF_INET6
                                        : AF_INET;
  int fd = OpenSocket(purpose, lookup.Result(), family, false, e);
  if (fd < 0) {
    // On failure, one more family is tried. With no preference, that is the first entry of a
    // family other than the list head's. Otherwise it is the other family, if the address allows
    // it.
    if (family == AF_UNSPEC)
      fd = OpenSocket(purpose, lookup.Result(), AF_UNSPEC, true, e);
    else if (family == AF_INET6 && address_.AllowsIPv4())
      fd = OpenSocket(purpose, lookup.Result(), AF_INET, false, e);
    else if (family == AF_INET && address_.AllowsIPv6())
      fd = OpenSocket(purpose, lookup.Result(), AF_INET6, false, e);
    // A later success clears the error left by the failed attempt.
    if (fd >= 0) e->Clear();
  }
  return fd;
}

void NetTcpEndPoint::Listen(Error* e) {
  isServer_ = true;
  int fd = ResolveAndOpen(kListen, e);
  if (fd < 0) {
    e->Set(MsgNet::TcpListenFailed) << AddressText();
    return;
  }
  static const NetTunable backlog("net.backlog");
  listenFd_ = fd;
  if (listen(fd, backlog.Value()) < 0) {
    e->SetSystemError("listen", StrBuf(AddressText()).Text());
    // The bound address is read before StopListening, which resets listenFd_; after that,
    // BoundAddress would give "unknown".
    StrBuf bound(BoundAddress(NetAddrWithPort));
    StopListening();
    e->Set(MsgNet::TcpListenFailed) << bound;
    return;
  }
  // SIGPIPE is ignored, so a write to a closed peer fails with an error instead of ending the
  // process.
  IgnoreSigpipe();
  if (NetTraceOn(1))
    DebugSwitches::Print("%s NetTcpEndPoint %s listening\n", Side(),
                         BoundAddress(NetAddrWithPort).Text());
}

void NetTcpEndPoint::TryListen(Error* e) {
  int fd = ResolveAndOpen(kTrialBind, e);
  if (fd >= 0) close(fd);
}

void NetTcpEndPoint::StopListening() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

NetTransport* NetTcpEndPoint::Connect(Error* e) {
  int fd = ResolveAndOpen(kConnect, e);
  if (fd < 0) {
    e->Set(MsgNet::ConnectFailed) << AddressText();
    return nullptr;
  }
  if (NetTraceOn(1))
    DebugSwitches::Print("%s NetTcpEndpoint connect on %d\n", Side(), fd);
  IgnoreSigpipe();
  // The 0 marks the client side; the transport closes fd from here on.
  NetTcpTransport* transport = new NetTcpTransport(fd, 0);
  transport->SetPortParser(address_);
  return transport;
}

NetTransport* NetTcpEndPoint::Accept(KeepAlive* keepAlive, Error* e) {
  if (NetTraceOn(1))
    DebugSwitches::Print("%s NetTcpEndpoint accept on %d\n", Side(), listenFd_);
  // With a keep-alive, the listening socket is polled in slices, so a stop ends the wait with
  // RecvInterrupted and null. A wait cut short by a signal just starts the next slice.
  if (keepAlive) {
    FdSelector poll(listenFd_);
    for (;;) {
      if (!keepAlive->ShouldContinue()) {
        e->Set(MsgNet::RecvInterrupted);
        return nullptr;
      }
      int ready = poll.Wait(true, false, kAcceptSliceMs);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) {
        e->SetSystemError("select", "accept");
        return nullptr;
      }
    }
  }
  int fd;
  do {
    fd = accept(listenFd_, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    e->SetNetError("accept", "socket");
    e->Set(MsgNet::AcceptFailed);
    return nullptr;
  }
  // The new connection gets close-on-exec like the sockets opened here, so started commands do not
  // inherit it.
  SetCloseOnExec(fd);
  NetTcpTransport* transport = new NetTcpTransport(fd, 1);
  transport->SetPortParser(address_);
  return transport;
}

int NetTcpEndPoint::IsOtherPort(const StrPtr& address) {
  NetPortParser other(address);
  Error ignored;
  // An address whose port cannot be parsed, or that fails to resolve, counts as another port (1).
  if (!other.RequirePort(&ignored)) return 1;
  NetAddrLookup lookup;
  if (address_.Host().IsEmpty())
    lookup.Reset(address_.Port(), StrPtr());
  else
    lookup.Reset(address_.Host(), address_.Port());
  if (!GetAddrInfo(kTrialBind, address_, lookup, &ignored)) return 1;
  int family = address_.AnyFamily()     ? AF_UNSPEC
               : address_.FavoursIPv6() ? AF_INET6
                                        : AF_INET;
  const addrinfo* entry = PickAddress(lookup.Result(), family, false);
  if (!entry && family == AF_INET6 && address_.AllowsIPv4())
    entry = PickAddress(lookup.Result(), AF_INET, false);
  if (!entry && family == AF_INET && address_.AllowsIPv6())
    entry = PickAddress(lookup.Result(), AF_INET6, false);
  if (!entry) return 1;
  int port = NetSockAddrPort(entry->ai_addr);
  // 0 means the same port; a resolved port of 0, which leaves the choice to the system, matches
  // any port.
  return port == 0 || port == other.NumericPort() ? 0 : 1;
}

bool NetTcpEndPoint::IsLocalHost(const StrPtr& address, int purpose) {
  // Empty addresses, command addresses and addresses without a host all count as local.
  if (address.IsEmpty()) return true;
  NetPortParser parsed(address);
  if (parsed.IsJshPrefix() || parsed.IsRshPrefix() || parsed.Host().IsEmpty())
    return true;
  const StrBuf& host = parsed.Host();
  // A host that starts with a colon, or is bracketed and starts with "[:", is an IPv6 literal and
  // is checked without a lookup.
  bool v6Literal =
      host[0] == ':' || (host.Length() > 1 && host[0] == '[' &&
                         host[1] == ':' && host[host.Length() - 1] == ']');
  if (v6Literal) return NetIsLoopback(host, 1) != 0;
  NetAddrLookup lookup;
  const StrPtr& port = parsed.Port();
  lookup.Reset(host, purpose == kTrialBind ? StrPtr() : port);
  if (NetTraceOn(1)) {
    StrBuf where = LookupText(lookup);
    DebugSwitches::Print(
        "NetTcpEndPoint::IsLocalHost(port=%s, family=%d, flags=0x%x)\n",
        where.Text(), lookup.Family(), lookup.Flags());
  }
  Error ignored;
  if (!GetAddrInfo(purpose, parsed, lookup, &ignored)) return false;
  bool local = false;
  for (const addrinfo* p = lookup.Result(); p; p = p->ai_next) {
    StrBuf text;
    NetNtop(NetSockAddrInAddr(p->ai_addr), p->ai_family == AF_INET6, text);
    bool loop = NetIsLoopback(text, 1) != 0;
    if (NetTraceOn(1))
      DebugSwitches::Print("NetTcpEndPoint::IsLocalAddress(%s) = %s\n",
                           text.Text(), loop ? "true" : "false");
    local = local || loop;
  }
  return local;
}

int NetTcpEndPoint::ConnectUnix(const StrPtr& path, Error* e) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  // A path that does not fit the address would be cut short silently.
  if (path.IsEmpty() ||
      path.Length() >= static_cast<int>(sizeof addr.sun_path)) {
    e->Set(MsgNet::UnixSocketSetup) << "open"
                                    << "invalid filename";
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.Text(), path.Length());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    e->Set(MsgNet::UnixSocketSetup) << "socket" << std::strerror(errno);
    return -1;
  }
  // Up to ten attempts are made, one second apart, retried only while the socket is refused or its
  // file does not exist yet. Any other error, or the tenth failure, closes the socket and returns
  // -1.
  for (int attempt = 1;; ++attempt) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return fd;
    int error = errno;
    if (attempt >= 10 || (error != ECONNREFUSED && error != ENOENT)) {
      e->Set(MsgNet::UnixSocketSetup) << "connect" << std::strerror(error);
      close(fd);
      return -1;
    }
    sleep(1);
  }
}

}  // namespace q9
