/*
 * Helpers over sockaddr for the two IP families. They locate the 4 or 16 address bytes, the
 * structure size and the port, test and clear the unspecified address, and render an address as
 * text, optionally as a host name and with ":port". Any other family counts as having no address
 * bytes, and each helper then gives a fixed answer such as null, 0, -1 or "unknown". The
 * socket-name functions fetch a descriptor's own or peer address and pass it through the same text
 * path, writing "unknown" when the call fails.
 */
#include "net/netsockaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "net/nettunable.h"
#include "support/strbuf.h"

namespace q9 {

namespace {

const sockaddr_in* AsIn(const sockaddr* addr) {
  return reinterpret_cast<const sockaddr_in*>(addr);
}

const sockaddr_in6* AsIn6(const sockaddr* addr) {
  return reinterpret_cast<const sockaddr_in6*>(addr);
}

bool AllZero(const void* bytes, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < count; ++i)
    if (p[i]) return false;
  return true;
}

// The byte count doubles as the family test, with 0 meaning neither IPv4 nor IPv6.
int AddressByteCount(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return 4;
  if (addr->sa_family == AF_INET6) return 16;
  return 0;
}

// The host name of a non-zero address, or false.
bool LookupName(const sockaddr* addr, StrBuf& out) {
  int count = AddressByteCount(addr);
  if (!count || AllZero(NetSockAddrInAddr(addr), count)) return false;
  char host[NI_MAXHOST];
  // Only IPv6 demands a real name. For IPv4, getnameinfo returns the numeric form when no name is
  // found; for IPv6 it then fails, and the caller writes the bracketed numeric form.
  int flags = addr->sa_family == AF_INET6 ? NI_NAMEREQD : 0;
  if (getnameinfo(addr, NetSockAddrSize(addr), host, sizeof host, nullptr, 0,
                  flags) != 0)
    return false;
  out.Set(host);
  return true;
}

// The buffer is zeroed first so that a failed call leaves family 0, and the failure is traced at
// net level 1.
bool SockName(int fd, sockaddr_storage& addr) {
  socklen_t length = sizeof addr;
  std::memset(&addr, 0, sizeof addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    return true;
  if (NetTraceOn(1))
    DebugSwitches::Print("Unable to get sockname: %s\n", std::strerror(errno));
  return false;
}

}  // namespace

const void* NetSockAddrInAddr(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return &AsIn(addr)->sin_addr;
  if (addr->sa_family == AF_INET6) return &AsIn6(addr)->sin6_addr;
  return nullptr;
}

int NetSockAddrSize(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return sizeof(sockaddr_in);
  if (addr->sa_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

int NetSockAddrPort(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return ntohs(AsIn(addr)->sin_port);
  if (addr->sa_family == AF_INET6) return ntohs(AsIn6(addr)->sin6_port);
  return -1;
}

// Non-IP families count as unspecified.
bool NetSockAddrIsUnspecified(const sockaddr* addr) {
  int count = AddressByteCount(addr);
  return !count || AllZero(NetSockAddrInAddr(addr), count);
}

// Zeroes only the address bytes; the port and other fields stay. Returns false for non-IP families
// and leaves them untouched.
bool NetSockAddrSetUnspecified(sockaddr* addr) {
  int count = AddressByteCount(addr);
  if (!count) return false;
  std::memset(const_cast<void*>(NetSockAddrInAddr(addr)), 0, count);
  return true;
}

bool NetSockAddrIsIPv4(const sockaddr* addr) {
  return addr->sa_family == AF_INET;
}

bool NetSockAddrIsIPv6(const sockaddr* addr) {
  return addr->sa_family == AF_INET6;
}

// Compares address bytes only, not ports. An IPv4 address never equals an IPv6 one, and two non-IP
// addresses compare equal.
bool NetSockAddrEqual(const sockaddr* a, const sockaddr* b) {
  int count = AddressByteCount(a);
  if (count != AddressByteCount(b)) return false;
  return !count ||
         std::memcmp(NetSockAddrInAddr(a), NetSockAddrInAddr(b), count) == 0;
}

// INET6_ADDRSTRLEN fits either family's text; a failed conversion gives "unknown".
void NetNtop(const void* bytes, bool ipv6, StrBuf& out) {
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text))
    out.Set(text);
  else
    out.Set("unknown");
}

void NetAddressText(const sockaddr* addr, int flags, StrBuf& out) {
  if (!AddressByteCount(addr)) {
    out.Set("unknown");
    return;
  }
  bool ipv6 = addr->sa_family == AF_INET6;
  if (!(flags & NetAddrHostName) || !LookupName(addr, out)) {
    StrBuf numeric;
    NetNtop(NetSockAddrInAddr(addr), ipv6, numeric);
    // out is cleared because the caller's buffer may still hold earlier text.
    out.Clear();
    if (ipv6 && numeric != "unknown") {
      out.Append("[");
      out.Append(numeric);
      out.Append("]");
    } else {
      out.Append(numeric);
    }
  }
  if (flags & NetAddrWithPort) {
    out.Append(":");
    out << NetSockAddrPort(addr);
  }
}

void NetSockNameText(int fd, int flags, StrBuf& out) {
  sockaddr_storage addr;
  if (SockName(fd, addr))
    NetAddressText(reinterpret_cast<sockaddr*>(&addr), flags, out);
  else
    out.Set("unknown");
}

void NetPeerNameText(int fd, int flags, StrBuf& out) {
  sockaddr_storage addr;
  socklen_t length = sizeof addr;
  std::memset(&addr, 0, sizeof addr);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
    if (NetTraceOn(1))
      DebugSwitches::Print("Unable to get peer address: %s\n",
                           std::strerror(errno));
    out.Set("unknown");
    return;
  }
  // A reported length beyond the storage means the address was truncated, so it is not rendered.
  if (length > sizeof addr) {
    if (NetTraceOn(1))
      DebugSwitches::Print(
          "Unable to get peer address since addrlen > sizeof addr.\n");
    out.Set("unknown");
    return;
  }
  NetAddressText(reinterpret_cast<sockaddr*>(&addr), flags, out);
}

// Returns -1 both when getsockname fails and for non-IP families.
int NetSockNamePort(int fd) {
  sockaddr_storage addr;
  if (!SockName(fd, addr)) return -1;
  return NetSockAddrPort(reinterpret_cast<sockaddr*>(&addr));
}

bool NetSockNameIsIPv6(int fd) {
  sockaddr_storage addr;
  return SockName(fd, addr) && addr.ss_family == AF_INET6;
}

// The value is passed as an int, so only int-sized options fit.
int NetSetSockOpt(const char* who, int fd, int level, int option, int value,
                  const char* optionName) {
  int result = setsockopt(fd, level, option, &value, sizeof value);
  if (result < 0 && NetTraceOn(1))
    DebugSwitches::Print("%s setsockopt(%s, %d) failed, error = %s\n", who,
                         optionName, value, std::strerror(errno));
  return result;
}

}  // namespace q9
