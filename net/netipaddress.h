// IP address literals and NetIpAddress, a parsed address with an optional
// prefix length that matches across the IPv4 and IPv6 families.
//
// The literal tests only look at the shape of a text (which characters,
// how many dots and colons); whether the numbers are valid is decided by
// NetIpAddress::Parse through the C library's parsers.
#ifndef NET_NETIPADDRESS_H
#define NET_NETIPADDRESS_H

#include <sys/socket.h>

#include "support/strbuf.h"

namespace q9 {

// Digits and dots only, at most three dots; without allowPartial exactly
// three ("10.1" is a partial form).
bool NetIsIPv4Literal(const StrPtr& text, bool allowPartial);
// Hex digits, ":" and "." with an optional "%zone", optionally in "[" "]".
bool NetIsIPv6Literal(const StrPtr& text);
// Six groups of hex digits separated by ":", optionally in "[" "]";
// bracketed tells which.
bool NetIsMacLiteral(const StrPtr& text, bool& bracketed);

class NetIpAddress {
 public:
  enum Kind { kIPv4 = 0, kIPv6 = 1, kInvalid = 2 };
  static const int kNoPrefix = -1;

  NetIpAddress();
  NetIpAddress(const StrPtr& text, int prefixLength);
  // Copies leave the zone empty; assignment keeps the target's zone.
  NetIpAddress(const NetIpAddress& other);
  NetIpAddress& operator=(const NetIpAddress& other);

  void Set(const StrPtr& text, int prefixLength);

  const StrBuf& Text() const { return text_; }
  const StrBuf& Zone() const { return zone_; }
  int PrefixLength() const { return prefixLength_; }
  int GetKind() const { return kind_; }
  bool IsValid() const { return kind_ == kIPv4 || kind_ == kIPv6; }
  const sockaddr_storage& SockAddr() const { return addr_; }
  // The 4 or 16 address bytes; null when invalid.
  const unsigned char* Bytes() const;
  int ByteCount() const;

  // An IPv4 address as its IPv4-mapped IPv6 form; IPv6 unchanged.
  NetIpAddress MapToV6() const;
  // Whether this address lies in the pattern's prefix.
  bool Match(const NetIpAddress& pattern) const;
  bool MatchText(const StrPtr& pattern, int prefixLength) const;

  bool operator==(const NetIpAddress& other) const;
  bool operator!=(const NetIpAddress& other) const { return !(*this == other); }

  static const char* KindName(int kind);
  const char* KindName() const { return KindName(kind_); }
  // "<text/prefix%v4>", "%v6" or "%!!" by kind.
  void DebugText(StrBuf& out) const;

 private:
  void Parse();
  bool ParseIPv4();
  bool ParseIPv6();

  StrBuf text_;
  StrBuf zone_;
  int prefixLength_;
  int kind_;
  sockaddr_storage addr_;
};

// 1 for an empty text, macResult for the all-zero MAC, 1 for 127/8, ::1
// and ::ffff:127.0.0.0/104, else 0.
int NetIsLoopback(const StrPtr& text, int macResult);
// True for an empty text, 0.0.0.0 and ::.
bool NetIsAnyAddress(const StrPtr& text);

}  // namespace q9

#endif  // NET_NETIPADDRESS_H
