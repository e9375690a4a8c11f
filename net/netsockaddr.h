// Socket addresses: family tests, address bytes and ports, text forms,
// and the socket-name and socket-option helpers of the transports.
#ifndef NET_NETSOCKADDR_H
#define NET_NETSOCKADDR_H

#include <sys/socket.h>

namespace q9 {

class StrBuf;

// The 4 or 16 address bytes of an IPv4 or IPv6 address; null otherwise.
const void* NetSockAddrInAddr(const sockaddr* addr);
// 16 for IPv4, 28 for IPv6, 0 otherwise.
int NetSockAddrSize(const sockaddr* addr);
// The port in host order, -1 for other families.
int NetSockAddrPort(const sockaddr* addr);
bool NetSockAddrIsUnspecified(const sockaddr* addr);
bool NetSockAddrSetUnspecified(sockaddr* addr);
bool NetSockAddrIsIPv4(const sockaddr* addr);
bool NetSockAddrIsIPv6(const sockaddr* addr);
bool NetSockAddrEqual(const sockaddr* a, const sockaddr* b);

// Flags of the address texts.
enum NetAddressFlags {
  NetAddrNumeric = 0,     // no flag: the numeric address without port
  NetAddrHostName = 1,    // the host name instead of the numeric address
  NetAddrWithPort = 2,    // ":" and the port appended
  NetAddrConfigured = 4,  // the configured address (transports only)
};

// The address as text: numeric (IPv6 in brackets) or, with
// NetAddrHostName, the host name when one is found; "unknown" for other
// families.
void NetAddressText(const sockaddr* addr, int flags, StrBuf& out);
// The numeric form of 4 or 16 address bytes, without brackets.
void NetNtop(const void* bytes, bool ipv6, StrBuf& out);

// The socket's own and its peer's address; "unknown" on failure.
void NetSockNameText(int fd, int flags, StrBuf& out);
void NetPeerNameText(int fd, int flags, StrBuf& out);
int NetSockNamePort(int fd);
bool NetSockNameIsIPv6(int fd);

// setsockopt() of an int option, with a trace naming `who` and the option
// on failure; returns setsockopt's result.
int NetSetSockOpt(const char* who, int fd, int level, int option, int value,
                  const char* optionName);

}  // namespace q9

#endif  // NET_NETSOCKADDR_H
