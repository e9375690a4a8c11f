// The network interfaces of this host: listing their addresses, finding
// one by its MAC address, and resolving a server address's host.
#ifndef NET_NETINTERFACES_H
#define NET_NETINTERFACES_H

#include <vector>

namespace q9 {

class StrArray;
class StrBuf;
class StrPtr;

// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" of six bytes.
void NetMacText(const unsigned char* mac, StrBuf& out);

// The IPv4 address and the IPv6 address ("%" and the interface index
// appended) of the first non-loopback interface with that MAC (compared
// without regard to case).  False when none has it.
bool NetFindInterfaceByMac(const StrPtr& mac, StrBuf& ipv4, StrBuf& ipv6);

// Appends the addresses of the interfaces that are up, as asked: numeric
// IPv4, numeric IPv6 (without zone) and MAC texts; with indexes, each
// text's interface index at the same position.  The loopback interface,
// when included, also lists its (all-zero) MAC.  False when the interface
// list cannot be read.
bool NetListInterfaces(StrArray& out, std::vector<int>* indexes, bool ipv4,
                       bool ipv6, bool mac, bool includeLoopback);
// Every address of every interface; true when anything was listed.
bool NetAnyInterfaceAddresses(StrArray& out);
// Whether the text is one of this host's addresses; the first
// non-loopback address seen goes to firstOther (when given and empty).
bool NetIsOwnAddress(const StrPtr& text, StrBuf* firstOther);
// The three kinds in separate lists; true when any list is not empty.
bool NetListInterfacesByKind(StrArray& ipv4, std::vector<int>* ipv4Indexes,
                             StrArray& ipv6, std::vector<int>* ipv6Indexes,
                             StrArray& mac, std::vector<int>* macIndexes,
                             bool includeLoopback);

// The numeric addresses of a server address's host (or of its port text
// when it has no host).  Literal IPv4, IPv6 (zone removed) and MAC hosts
// are listed as they are.
bool NetResolveHost(const StrPtr& address, StrArray& out);

}  // namespace q9

#endif  // NET_NETINTERFACES_H
