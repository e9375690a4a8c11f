/*
 * Classifies texts as IPv4, IPv6 or MAC literals by shape alone. NetIpAddress then gets the bytes
 * from inet_aton or inet_pton, trying IPv4 first, and its kind decides how Bytes and ByteCount
 * read the shared sockaddr_storage. Matching across families maps IPv4 to ::ffff:a.b.c.d with the
 * prefix moved by 96 bits. The loopback and any-address tests match parsed text against static
 * patterns.
 */
#include "net/netipaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace q9 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)); }

// The position of the zone's "%" (the last one, never the first byte), or
// -1 when there is none.
int ZoneStart(const StrPtr& text) {
  // Stopping before index 0 means a leading "%" never starts a zone.
  for (int i = text.Length() - 1; i > 0; --i)
    if (text[i] == '%') return i;
  return -1;
}

// True when the top `bits` bits of a and b agree.
bool PrefixEqual(const unsigned char* a, const unsigned char* b, int bits) {
  // With 12 bits, one whole byte is compared, then the next byte under mask 0xF0; with 0 bits
  // nothing is compared and the result is true.
  int whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool NetIsIPv4Literal(const StrPtr& text, bool allowPartial) {
  if (text.IsEmpty()) return false;
  int dots = 0;
  for (int i = 0; i < text.Length(); ++i) {
    if (text[i] == '.')
      ++dots;
    else if (!IsDigit(text[i]))
      return false;
  }
  // Empty parts such as "1..2.3" pass this shape test and are left to inet_aton.
  return allowPartial ? dots <= 3 : dots == 3;
}

bool NetIsIPv6Literal(const StrPtr& text) {
  int n = text.Length();
  int i = 0;
  bool bracketed = n > 0 && text[0] == '[';
  if (bracketed) ++i;
  int colons = 0, dots = 0;
  bool doubleColon = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == ':') {
      if (dots) return false;
      if (i > 0 && text[i - 1] == ':') doubleColon = true;
      ++colons;
    } else if (c == '.') {
      ++dots;
    } else if (c == '%') {
      break;
    } else if (c == ']') {
      if (!bracketed || i != n - 1) return false;
    } else if (!IsHex(c)) {
      return false;
    }
  }
  if (i < n) {  // the zone: letters and digits to the end
    int zoneEnd = bracketed && text[n - 1] == ']' ? n - 1 : n;
    // At least one character must follow "%", so "fe80::1%" is refused.
    if (i + 1 >= zoneEnd) return false;
    for (int j = i + 1; j < zoneEnd; ++j)
      if (!IsAlnum(text[j])) return false;
  }
  // Needs two or more colons, zero or three dots, and either a "::" or all eight groups (seven
  // colons); "fe80::1" passes on its "::".
  if (colons < 2) return false;
  if (dots != 0 && dots != 3) return false;
  return doubleColon || colons == 7;
}

bool NetIsMacLiteral(const StrPtr& text, bool& bracketed) {
  int n = text.Length();
  int i = 0;
  bracketed = n > 0 && text[0] == '[';
  if (bracketed) ++i;
  // Five groups of two hex digits, each followed by ":"; the sixth group takes one or two hex
  // digits, and trailing text beyond an optional "]" fails the final length check.
  for (int group = 0; group < 5; ++group, i += 3) {
    if (i + 3 > n || !IsHex(text[i]) || !IsHex(text[i + 1]) ||
        text[i + 2] != ':')
      return false;
  }
  int digits = 0;
  while (i < n && digits < 2 && IsHex(text[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (bracketed) {
    if (i >= n || text[i] != ']') return false;
    ++i;
  }
  return i == n;
}

NetIpAddress::NetIpAddress() : prefixLength_(kNoPrefix), kind_(kInvalid) {
  std::memset(&addr_, 0, sizeof addr_);
}

NetIpAddress::NetIpAddress(const StrPtr& text, int prefixLength)
    : NetIpAddress() {
  Set(text, prefixLength);
}

NetIpAddress::NetIpAddress(const NetIpAddress& other)
    : text_(other.text_),
      prefixLength_(other.prefixLength_),
      kind_(other.kind_),
      addr_(other.addr_) {}

NetIpAddress& NetIpAddress::operator=(const NetIpAddress& other) {
  if (this == &other) return *this;
  text_ = other.text_;
  prefixLength_ = other.prefixLength_;
  kind_ = other.kind_;
  addr_ = other.addr_;
  return *this;
}

void NetIpAddress::Set(const StrPtr& text, int prefixLength) {
  text_.Set(text);
  prefixLength_ = prefixLength;
  Parse();
}

void NetIpAddress::Parse() {
  // Everything is reset first, so a failed parse leaves no kind, zone or bytes from an earlier
  // Set.
  kind_ = kInvalid;
  zone_.Clear();
  std::memset(&addr_, 0, sizeof addr_);
  if (ParseIPv4()) {
    kind_ = kIPv4;
  } else if (ParseIPv6()) {
    kind_ = kIPv6;
  } else {
    std::memset(&addr_, 0, sizeof addr_);
  }
}

bool NetIpAddress::ParseIPv4() {
  if (!NetIsIPv4Literal(text_, true)) return false;
  sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(&addr_);
  // inet_aton also takes the partial forms NetIsIPv4Literal allowed, e.g. "10.1" becomes 10.0.0.1.
  if (!inet_aton(text_.Text(), &sin->sin_addr)) return false;
  sin->sin_family = AF_INET;
  return true;
}

bool NetIpAddress::ParseIPv6() {
  if (!NetIsIPv6Literal(text_)) return false;
  StrPtr body(text_.Text(), text_.Length());
  if (body.Length() > 0 && body[0] == '[')
    body.Set(body.Text() + 1, body.Length() - 1);
  if (body.Length() > 0 && body[body.Length() - 1] == ']')
    body.Set(body.Text(), body.Length() - 1);
  // The zone, "%" included, is split off because inet_pton does not accept one.
  int zone = ZoneStart(body);
  if (zone >= 0) {
    zone_.Set(body.Text() + zone, body.Length() - zone);
    body.Set(body.Text(), zone);
  }
  StrBuf plain(body);
  sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(&addr_);
  if (inet_pton(AF_INET6, plain.Text(), &sin6->sin6_addr) != 1) {
    zone_.Clear();
    return false;
  }
  sin6->sin6_family = AF_INET6;
  return true;
}

const unsigned char* NetIpAddress::Bytes() const {
  if (kind_ == kIPv4)
    return reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr);
  if (kind_ == kIPv6)
    return reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr);
  return nullptr;
}

int NetIpAddress::ByteCount() const {
  return kind_ == kIPv4 ? 4 : kind_ == kIPv6 ? 16 : 0;
}

NetIpAddress NetIpAddress::MapToV6() const {
  if (kind_ != kIPv4) return *this;
  NetIpAddress mapped;
  mapped.text_.Set("::FFFF:");
  mapped.text_.Append(text_);
  // A /8 becomes /104, covering the same bits in the mapped form; no prefix stays none.
  mapped.prefixLength_ =
      prefixLength_ == kNoPrefix ? kNoPrefix : prefixLength_ + 96;
  mapped.kind_ = kIPv6;
  sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(&mapped.addr_);
  sin6->sin6_family = AF_INET6;
  unsigned char* bytes = sin6->sin6_addr.s6_addr;
  // The mapped form is ten zero bytes from the default constructor, two 0xff bytes, then the four
  // IPv4 bytes.
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes + 12, Bytes(), 4);
  return mapped;
}

bool NetIpAddress::Match(const NetIpAddress& pattern) const {
  if (!IsValid() || !pattern.IsValid()) return false;
  // Mixed kinds meet in IPv6: the IPv4 side is mapped and the IPv6 side comes back unchanged.
  if (kind_ != pattern.kind_) return MapToV6().Match(pattern.MapToV6());
  int bits = pattern.prefixLength_;
  if (bits == 0) return true;
  int all = ByteCount() * 8;
  if (bits < 0 || bits > all) bits = all;
  return PrefixEqual(Bytes(), pattern.Bytes(), bits);
}

bool NetIpAddress::MatchText(const StrPtr& pattern, int prefixLength) const {
  if (!IsValid()) return false;
  return Match(NetIpAddress(pattern, prefixLength));
}

bool NetIpAddress::operator==(const NetIpAddress& other) const {
  if (text_ != other.text_ || prefixLength_ != other.prefixLength_ ||
      kind_ != other.kind_)
    return false;
  // Two invalid addresses with equal text, prefix and kind are equal; the zone is never compared.
  if (!IsValid()) return true;
  return std::memcmp(Bytes(), other.Bytes(), ByteCount()) == 0;
}

const char* NetIpAddress::KindName(int kind) {
  switch (kind) {
    case kIPv4:
      return "IPv4";
    case kIPv6:
      return "IPv6";
    case kInvalid:
      return "<invalid>";
    default:
      return "<unknown>";
  }
}

void NetIpAddress::DebugText(StrBuf& out) const {
  static const char* const kTags[] = {"%v4", "%v6", "%!!"};
  out.Set("<");
  out.Append(text_);
  out.Append("/");
  out << prefixLength_;
  // kind_ indexes kTags directly, so the tags follow Kind's values 0, 1, 2.
  out.Append(kind_ >= 0 && kind_ <= 2 ? kTags[kind_] : "%!!");
  out.Append(">");
}

int NetIsLoopback(const StrPtr& text, int macResult) {
  static const NetIpAddress v4Loop(StrPtr("127.0.0.1"), 8);
  static const NetIpAddress v6Loop(StrPtr("::1"), 128);
  static const NetIpAddress v6Mapped(StrPtr("::ffff:127.0.0.1"), 104);
  if (text.IsEmpty()) return 1;
  // Checked by exact text before parsing, since a MAC parses as neither IP kind.
  if (text == "00:00:00:00:00:00") return macResult;
  NetIpAddress addr(text, NetIpAddress::kNoPrefix);
  if (addr.GetKind() == NetIpAddress::kIPv4) return addr.Match(v4Loop);
  if (addr.GetKind() == NetIpAddress::kIPv6)
    return addr.Match(v6Loop) || addr.Match(v6Mapped);
  return 0;
}

bool NetIsAnyAddress(const StrPtr& text) {
  // Only the unspecified address itself: a wider IPv4 prefix would take
  // routable addresses in 1.0.0.0/8 for "any".
  static const NetIpAddress v4Any(StrPtr("0.0.0.0"), 32);
  static const NetIpAddress v6Any(StrPtr("::"), 128);
  if (text.IsEmpty()) return true;
  NetIpAddress addr(text, NetIpAddress::kNoPrefix);
  if (addr.GetKind() == NetIpAddress::kIPv4) return addr.Match(v4Any);
  if (addr.GetKind() == NetIpAddress::kIPv6) return addr.Match(v6Any);
  return false;
}

}  // namespace q9
