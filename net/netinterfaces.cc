/*
 * Reads the host's interface list from getifaddrs and resolver results from getaddrinfo, each held
 * by a scoped owner that frees it on return. NetListInterfaces is the common scanner. The by-kind,
 * any-address and own-address functions call it with fixed flags, and each call reads the list
 * afresh.
 */
#include "net/netinterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <cstring>

#include "net/netipaddress.h"
#include "net/netportparser.h"
#include "net/netsockaddr.h"
#include "support/strarray.h"
#include "support/strbuf.h"

namespace q9 {

namespace {

// The interface list of getifaddrs(), freed on scope exit.
class InterfaceList {
 public:
  // A failed getifaddrs leaves head_ null, so Ok() is false and the destructor frees nothing;
  // copying is deleted so the list is freed once.
  InterfaceList() {
    if (getifaddrs(&head_) < 0) head_ = nullptr;
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  ~InterfaceList() {
    if (head_) freeifaddrs(head_);
  }
  bool Ok() const { return head_ != nullptr; }
  const ifaddrs* First() const { return head_; }

 private:
  ifaddrs* head_ = nullptr;
};

bool IsUp(const ifaddrs* entry) { return entry->ifa_flags & IFF_UP; }
bool IsLoopback(const ifaddrs* entry) {
  return entry->ifa_flags & IFF_LOOPBACK;
}

// The MAC text of a 6-byte hardware address entry, or false.
bool MacOf(const ifaddrs* entry, StrBuf& out) {
  const sockaddr* addr = entry->ifa_addr;
  // Only AF_PACKET entries carry a hardware address; a missing address, another family or a length
  // other than 6 gives false.
  if (!addr || addr->sa_family != AF_PACKET) return false;
  const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(addr);
  if (link->sll_halen != 6) return false;
  NetMacText(link->sll_addr, out);
  return true;
}

bool IsFamily(const ifaddrs* entry, int family) {
  return entry->ifa_addr && entry->ifa_addr->sa_family == family;
}

void NumericOf(const ifaddrs* entry, StrBuf& out) {
  // Both callers check the family with IsFamily first, so ifa_addr is not null here; only AF_INET6
  // entries are rendered as IPv6.
  NetNtop(NetSockAddrInAddr(entry->ifa_addr),
          entry->ifa_addr->sa_family == AF_INET6, out);
}

void AddText(StrArray& out, std::vector<int>* indexes, const StrPtr& text,
             const char* name) {
  out.Add()->Set(text);
  // if_nametoindex gives 0 for an unknown name, so the index list still grows in step with the
  // text list.
  if (indexes) indexes->push_back(static_cast<int>(if_nametoindex(name)));
}

bool SameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

void NetMacText(const unsigned char* mac, StrBuf& out) {
  char text[18];
  std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  out.Set(text);
}

bool NetFindInterfaceByMac(const StrPtr& mac, StrBuf& ipv4, StrBuf& ipv6) {
  InterfaceList list;
  if (!list.Ok()) return false;
  StrBuf wanted(mac);
  const char* name = nullptr;
  // The first pass finds the interface name of the first non-loopback hardware entry whose text
  // equals the MAC ignoring case, e.g. "aa:bb:cc:00:11:22" finds "AA:BB:CC:00:11:22"; whether the
  // interface is up is not checked.
  for (const ifaddrs* p = list.First(); p && !name; p = p->ifa_next) {
    StrBuf text;
    if (!IsLoopback(p) && MacOf(p, text) &&
        StrPtr::FoldCompare(text.Text(), wanted.Text()) == 0)
      name = p->ifa_name;
  }
  if (!name) return false;
  // The second pass goes over that name's entries, since each address family is its own entry.
  // Only still-empty outputs are filled, so each gets the first address of its family and values
  // set beforehand stay. The result is true even when neither is found.
  for (const ifaddrs* p = list.First(); p; p = p->ifa_next) {
    if (!SameName(p->ifa_name, name) || !p->ifa_addr) continue;
    if (ipv4.IsEmpty() && IsFamily(p, AF_INET)) NumericOf(p, ipv4);
    if (ipv6.IsEmpty() && IsFamily(p, AF_INET6)) {
      NumericOf(p, ipv6);
      // For interface index 2 this gives e.g. "fe80::1%2".
      ipv6.Append("%");
      ipv6 << static_cast<int>(if_nametoindex(name));
    }
    if (!ipv4.IsEmpty() && !ipv6.IsEmpty()) break;
  }
  return true;
}

bool NetListInterfaces(StrArray& out, std::vector<int>* indexes, bool ipv4,
                       bool ipv6, bool mac, bool includeLoopback) {
  InterfaceList list;
  if (!list.Ok()) return false;
  for (const ifaddrs* p = list.First(); p; p = p->ifa_next) {
    // Each getifaddrs entry holds one address, so one iteration adds at most one IPv4, IPv6 or
    // hardware text.
    if (!IsUp(p) || (IsLoopback(p) && !includeLoopback) || !p->ifa_addr)
      continue;
    StrBuf text;
    if ((ipv4 && IsFamily(p, AF_INET)) || (ipv6 && IsFamily(p, AF_INET6))) {
      NumericOf(p, text);
      AddText(out, indexes, text, p->ifa_name);
    } else if ((mac || IsLoopback(p)) && MacOf(p, text)) {
      AddText(out, indexes, text, p->ifa_name);
    }
  }
  return true;
}

bool NetAnyInterfaceAddresses(StrArray& out) {
  return NetListInterfaces(out, nullptr, true, true, true, true) &&
         out.Count() > 0;
}

bool NetIsOwnAddress(const StrPtr& text, StrBuf* firstOther) {
  StrArray all;
  NetListInterfaces(all, nullptr, true, true, true, true);
  StrBuf wanted(text);
  for (int i = 0; i < all.Count(); ++i) {
    const StrBuf* entry = all.Get(i);
    // Case is ignored, so a MAC matches in either case. The scan stops at the match, so firstOther
    // only sees earlier entries, and with macResult 1 the all-zero MAC never becomes it.
    if (StrPtr::FoldCompare(entry->Text(), wanted.Text()) == 0) return true;
    if (firstOther && firstOther->IsEmpty() && !NetIsLoopback(*entry, 1))
      firstOther->Set(*entry);
  }
  return false;
}

bool NetListInterfacesByKind(StrArray& ipv4, std::vector<int>* ipv4Indexes,
                             StrArray& ipv6, std::vector<int>* ipv6Indexes,
                             StrArray& mac, std::vector<int>* macIndexes,
                             bool includeLoopback) {
  NetListInterfaces(ipv4, ipv4Indexes, true, false, false, includeLoopback);
  NetListInterfaces(ipv6, ipv6Indexes, false, true, false, includeLoopback);
  NetListInterfaces(mac, macIndexes, false, false, true, includeLoopback);
  return ipv4.Count() || ipv6.Count() || mac.Count();
}

namespace {

// The getaddrinfo() result list, freed on scope exit.
class ResolvedList {
 public:
  ResolvedList(const char* host) {
    addrinfo hints = {};
    // Zeroed hints allow any family; fixing socket type and protocol keeps each address from
    // repeating once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (getaddrinfo(host, nullptr, &hints, &head_) != 0) head_ = nullptr;
  }
  ResolvedList(const ResolvedList&) = delete;
  ResolvedList& operator=(const ResolvedList&) = delete;
  ~ResolvedList() {
    if (head_) freeaddrinfo(head_);
  }
  const addrinfo* First() const { return head_; }

 private:
  addrinfo* head_ = nullptr;
};

}  // namespace

bool NetResolveHost(const StrPtr& address, StrArray& out) {
  NetPortParser parsed(address);
  // When no host is parsed, the port text is resolved instead.
  const StrBuf& host = parsed.Host().IsEmpty() ? parsed.Port() : parsed.Host();
  bool bracketed = false;
  // IPv4 needs exactly three dots here, so "10.1" goes to the resolver; MAC literals are listed as
  // given, brackets included.
  if (NetIsIPv4Literal(host, false) || NetIsMacLiteral(host, bracketed)) {
    out.Add()->Set(host);
    return true;
  }
  if (NetIsIPv6Literal(host)) {
    int zone = 0;
    while (zone < host.Length() && host[zone] != '%') ++zone;
    // Only the text before the first "%" is kept: "fe80::1%eth0" gives "fe80::1".
    out.Add()->Set(host.Text(), zone);
    return true;
  }
  ResolvedList resolved(host.Text());
  int before = out.Count();
  for (const addrinfo* p = resolved.First(); p; p = p->ai_next) {
    if (!NetSockAddrInAddr(p->ai_addr)) continue;
    StrBuf text;
    NetNtop(NetSockAddrInAddr(p->ai_addr), p->ai_family == AF_INET6, text);
    out.Add()->Set(text);
  }
  // True only when this call added an address; earlier entries of out stay.
  return out.Count() > before;
}

}  // namespace q9
