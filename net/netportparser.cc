/*
 * Splits a server address such as "ssl:[::1]:1666" into transport prefix, host, port and IPv6
 * zone, and answers which address families the resulting transport type allows, favours or
 * requires. Every text constructor and SetAddress end in Parse. Parse resets the parsed fields and
 * picks a prefix row from the built-in table or the caller's extra table. It then splits host from
 * port, swaps a MAC host for a local interface address, and narrows a generic type to its
 * tcp4/tcp6 or ssl4/ssl6 form when the host is a literal. entry_ always points at a row of a
 * prefix table, at worst the built-in terminator, so Type() never reads through null. For the
 * generic types, the family answers depend on the net.rfc3484 tunable.
 */
#include "net/netportparser.h"

#include "net/netinterfaces.h"
#include "net/netipaddress.h"
#include "net/nettunable.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/msgserver.h"

namespace q9 {

// Rows match by exact length and case-folded name. The empty-named row ends the table, and its
// type 0 is what an unmatched or absent prefix reports.
const NetPortPrefix NetPortPrefixes[] = {
    {"jsh", NetTypeJsh},     {"rsh", NetTypeRsh},     {"tcp", NetTypeTcp},
    {"tcp4", NetTypeTcp4},   {"tcp6", NetTypeTcp6},   {"tcp46", NetTypeTcp46},
    {"tcp64", NetTypeTcp64}, {"ssl", NetTypeSsl},     {"ssl4", NetTypeSsl4},
    {"ssl6", NetTypeSsl6},   {"ssl46", NetTypeSsl46}, {"ssl64", NetTypeSsl64},
    {"", NetTypeNone},
};

namespace {

// The terminating row serves as the "no prefix" entry; its empty name is why Parse leaves prefix_
// empty when nothing matched.
const NetPortPrefix* EndEntry() {
  const NetPortPrefix* p = NetPortPrefixes;
  while (p->name[0]) ++p;
  return p;
}

// Returns the built-in row of the given type, or the terminator when no named row has it.
const NetPortPrefix* EntryOfType(int type) {
  const NetPortPrefix* p = NetPortPrefixes;
  while (p->name[0] && p->type != type) ++p;
  return p;
}

// A null table, as when no extra prefixes were given, yields null. The length must equal the whole
// name, so "tc" never matches "tcp".
const NetPortPrefix* FindIn(const NetPortPrefix* table, const char* text,
                            int length) {
  for (const NetPortPrefix* p = table; p && p->name && p->name[0]; ++p) {
    if (static_cast<int>(std::strlen(p->name)) == length &&
        StrPtr::FoldCompareN(p->name, text, length) == 0)
      return p;
  }
  return nullptr;
}

// The tunable object is built on the first call and shared by all parsers; a non-zero value opens
// the generic types to IPv6.
bool RfcOpen() {
  static const NetTunable rfc3484("net.rfc3484");
  return rfc3484.Value() != 0;
}

// Types 0, 3 and 8 follow the rule of "tcp".
bool IsGeneric(int type) {
  return type == NetTypeNone || type == NetTypeTcp || type == NetTypeSsl;
}

// Returns -1 when c is absent, including for empty text.
int FindByte(const StrPtr& text, char c) {
  for (int i = 0; i < text.Length(); ++i)
    if (text[i] == c) return i;
  return -1;
}

int FindLastByte(const StrPtr& text, char c) {
  for (int i = text.Length() - 1; i >= 0; --i)
    if (text[i] == c) return i;
  return -1;
}

int CountByte(const StrPtr& text, char c) {
  int n = 0;
  for (int i = 0; i < text.Length(); ++i) n += text[i] == c;
  return n;
}

}  // namespace

// A default parser has no text and the terminator entry, so Type() is NetTypeNone and the family
// tests answer as for an unprefixed address.
NetPortParser::NetPortParser()
    : hostSeparated_(false), entry_(EndEntry()), extraPrefixes_(nullptr) {}

NetPortParser::NetPortParser(const char* text)
    : NetPortParser(StrPtr(text), nullptr) {}

NetPortParser::NetPortParser(const StrPtr& text)
    : NetPortParser(text, nullptr) {}

// Every text constructor lands here. extraPrefixes_ must be set before Parse because LookupPrefix
// consults it, and only the pointer is kept, so the table must outlive the parser.
NetPortParser::NetPortParser(const StrPtr& text,
                             const NetPortPrefix* extraPrefixes)
    : NetPortParser() {
  extraPrefixes_ = extraPrefixes;
  text_.Set(text);
  Parse();
}

// entry_ and extraPrefixes_ are copied as pointers, so both parsers refer to the same table rows.
NetPortParser::NetPortParser(const NetPortParser& other)
    : text_(other.text_),
      prefix_(other.prefix_),
      host_(other.host_),
      port_(other.port_),
      address_(other.address_),
      hostSeparated_(other.hostSeparated_),
      entry_(other.entry_),
      extraPrefixes_(other.extraPrefixes_) {}

NetPortParser::~NetPortParser() = default;

// Copies the parsed results instead of reparsing other's text, so no MAC lookup or tunable read
// happens again.
NetPortParser& NetPortParser::operator=(const NetPortParser& other) {
  if (this == &other) return *this;
  text_ = other.text_;
  prefix_ = other.prefix_;
  host_ = other.host_;
  port_ = other.port_;
  address_ = other.address_;
  hostSeparated_ = other.hostSeparated_;
  entry_ = other.entry_;
  extraPrefixes_ = other.extraPrefixes_;
  return *this;
}

// Type() is compared rather than entry_, so equal types found in different tables still compare
// equal; the extra table pointer must match as well.
bool NetPortParser::operator==(const NetPortParser& other) const {
  if (this == &other) return true;
  return text_ == other.text_ && prefix_ == other.prefix_ &&
         host_ == other.host_ && port_ == other.port_ &&
         address_ == other.address_ && hostSeparated_ == other.hostSeparated_ &&
         Type() == other.Type() && extraPrefixes_ == other.extraPrefixes_;
}

void NetPortParser::SetAddress(const StrPtr& text) {
  StrBuf copy(text);  // the text may be one of our own fields
  text_ = copy;
  Parse();
}

bool NetPortParser::AnyFamily() const { return IsGeneric(Type()) && RfcOpen(); }

// jsh, rsh, tcp6 and ssl6 are the types that do not allow IPv4.
bool NetPortParser::AllowsIPv4() const {
  switch (Type()) {
    case NetTypeNone:
    case NetTypeTcp:
    case NetTypeTcp4:
    case NetTypeTcp46:
    case NetTypeTcp64:
    case NetTypeSsl:
    case NetTypeSsl4:
    case NetTypeSsl46:
    case NetTypeSsl64:
      return true;
    default:
      return false;
  }
}

// The explicit IPv6-mentioning types always allow IPv6; a generic type allows it only when
// net.rfc3484 is set.
bool NetPortParser::AllowsIPv6() const {
  return MentionsIPv6() || (IsGeneric(Type()) && RfcOpen());
}

// With net.rfc3484 unset, a generic type favours IPv4; with it set, a generic type favours neither
// family.
bool NetPortParser::FavoursIPv4() const {
  switch (Type()) {
    case NetTypeTcp4:
    case NetTypeTcp46:
    case NetTypeSsl4:
    case NetTypeSsl46:
      return true;
    default:
      return IsGeneric(Type()) && !RfcOpen();
  }
}

bool NetPortParser::FavoursIPv6() const {
  switch (Type()) {
    case NetTypeTcp6:
    case NetTypeTcp64:
    case NetTypeSsl6:
    case NetTypeSsl64:
      return true;
    default:
      return false;
  }
}

bool NetPortParser::MentionsIPv6() const {
  switch (Type()) {
    case NetTypeTcp6:
    case NetTypeTcp46:
    case NetTypeTcp64:
    case NetTypeSsl6:
    case NetTypeSsl46:
    case NetTypeSsl64:
      return true;
    default:
      return false;
  }
}

// tcp46 and tcp64 allow both families and so require neither; a generic type requires IPv4 unless
// net.rfc3484 is set.
bool NetPortParser::RequiresIPv4() const {
  return Type() == NetTypeTcp4 || Type() == NetTypeSsl4 ||
         (IsGeneric(Type()) && !RfcOpen());
}

bool NetPortParser::RequiresIPv6() const {
  return Type() == NetTypeTcp6 || Type() == NetTypeSsl6;
}

// The built-in table is searched first, so an extra table cannot redefine a built-in name.
const NetPortPrefix* NetPortParser::LookupPrefix(const char* text,
                                                 int length) const {
  const NetPortPrefix* found = FindIn(NetPortPrefixes, text, length);
  if (!found) found = FindIn(extraPrefixes_, text, length);
  return found ? found : EndEntry();
}

const NetPortPrefix* NetPortParser::ValidatePrefix(const char* text,
                                                   int length) const {
  // 3 to 5 bytes is the span of the built-in names, from "tcp" to "tcp46".
  if (length < 3 || length > 5) return EndEntry();
  return LookupPrefix(text, length);
}

// Clears every parsed field so that a reparse through SetAddress keeps nothing from the previous
// text.
void NetPortParser::Reset() {
  prefix_.Clear();
  host_.Clear();
  port_.Clear();
  address_.Clear();
  zone_.Clear();
  hostSeparated_ = false;
  entry_ = EndEntry();
}

void NetPortParser::Parse() {
  Reset();
  StrPtr rest(text_.Text(), text_.Length());
  // Only the first colon can end a prefix, and its position must fit a 3-to-5-byte name. For
  // "abc:1666" the lookup of "abc" fails, entry_ stays at the terminator, and the whole text goes
  // on as host and port.
  int colon = FindByte(text_, ':');
  if (colon >= 3 && colon <= 5) {
    const NetPortPrefix* found = LookupPrefix(text_.Text(), colon);
    if (found->name[0]) {
      entry_ = found;
      rest.Set(text_.Text() + colon + 1, text_.Length() - colon - 1);
    }
  } else if (colon < 0 && (text_ == "jsh" || text_ == "rsh")) {
    // A bare "jsh" or "rsh" with no colon still selects that transport, and the word itself
    // becomes the command.
    entry_ = EntryOfType(text_ == "jsh" ? NetTypeJsh : NetTypeRsh);
  }
  if (IsJshPrefix() || IsRshPrefix()) {
    // The command is everything after the prefix (or the prefix alone).
    if (colon >= 0)
      host_.Set(rest);
    else
      host_.Set(text_);
    // For commands the address is the command text, and no port split, MAC swap or type refinement
    // applies.
    address_.Set(host_);
  } else {
    // Order matters here. The MAC swap needs the host split off, and the zone search and
    // RefineType must see the swapped host.
    SplitHostAndPort(rest);
    ResolveMacHost();
    if (NetIsIPv6Literal(host_)) {
      // When the host passes as an IPv6 literal, the zone runs from its last '%' to the end with
      // the '%' included, so a host ending "%eth0" gives zone "%eth0". host_ keeps the zone as
      // well, and a '%' at index 0 is not taken.
      for (int i = host_.Length() - 1; i > 0; --i) {
        if (host_[i] == '%') {
          zone_.Set(host_.Text() + i, host_.Length() - i);
          break;
        }
      }
    }
    RefineType();
  }
  prefix_.Set(entry_->name);
}

// The whole rest is kept as address_. "[::1]:1666" gives host "::1" and port "1666", while "[::1]"
// alone gives host "::1", an empty port, and no separator.
void NetPortParser::SplitHostAndPort(const StrPtr& rest) {
  address_.Set(rest);
  int close = FindLastByte(rest, ']');
  if (rest.Length() > 0 && rest[0] == '[' && close > 0) {
    host_.Set(rest.Text() + 1, close - 1);
    int after = close + 1;
    if (after < rest.Length() && rest[after] == ':') {
      hostSeparated_ = true;
      ++after;
    }
    port_.Set(rest.Text() + after, rest.Length() - after);
    return;
  }
  // Unbracketed text splits at the last colon. "host:1666" gives host and port, and "host:" gives
  // an empty port with hostSeparated_ set.
  int colon = FindLastByte(rest, ':');
  if (colon >= 0) {
    host_.Set(rest.Text(), colon);
    port_.Set(rest.Text() + colon + 1, rest.Length() - colon - 1);
    hostSeparated_ = true;
    return;
  }
  // With no colon the whole text is the port, so "1666" means port 1666 on an empty host.
  port_.Set(rest);
}

// Acts only when the host is a MAC literal and a local interface has that MAC; otherwise host_
// stays as written.
void NetPortParser::ResolveMacHost() {
  bool bracketed = false;
  if (!NetIsMacLiteral(host_, bracketed)) return;
  StrPtr mac(host_.Text() + (bracketed ? 1 : 0),
             host_.Length() - (bracketed ? 2 : 0));
  StrBuf ipv4, ipv6;
  if (!NetFindInterfaceByMac(mac, ipv4, ipv6)) return;
  // IPv4 wins unless the type favours IPv6 and the interface also has an IPv6 address. Type() here
  // is still the written one, because RefineType runs afterwards.
  if (!ipv4.IsEmpty() && !(FavoursIPv6() && !ipv6.IsEmpty()))
    host_ = ipv4;
  else if (!ipv6.IsEmpty())
    host_ = ipv6;
}

// Explicit prefixes are never changed. "tcp:[::1]:1666" becomes tcp6 because its host has two
// colons and is an IPv6 literal; a none-typed host becomes tcp4 or tcp6, never ssl.
void NetPortParser::RefineType() {
  if (!IsGeneric(Type())) return;
  bool ssl = Type() == NetTypeSsl;
  if (CountByte(host_, ':') > 1 && NetIsIPv6Literal(host_))
    entry_ = EntryOfType(ssl ? NetTypeSsl6 : NetTypeTcp6);
  else if (NetIsIPv4Literal(host_, false))
    entry_ = EntryOfType(ssl ? NetTypeSsl4 : NetTypeTcp4);
}

// The prefix is skipped only when it is exactly "tcp", so a refined "tcp4" is still written. For
// "ssl:h:1666" with both flags, the result is "ssl:h:1666".
StrBuf NetPortParser::MakeAddress(int flags) const {
  StrBuf out;
  if ((flags & kWithPrefix) && !prefix_.IsEmpty() && prefix_ != "tcp") {
    out.Append(prefix_);
    out.Append(":");
  }
  out.Append(host_);
  if (flags & kWithPort) {
    out.Append(":");
    out.Append(port_);
  }
  return out;
}

// Command transports need no port. A comma in the host is refused before the port test, and
// "host:" passes because the separator alone counts.
bool NetPortParser::RequirePort(Error* e) const {
  if (IsJshPrefix() || IsRshPrefix()) return true;
  if (FindByte(host_, ',') >= 0) {
    e->Set(MsgNet::BadQ9Port) << text_;
    return false;
  }
  if (hostSeparated_ || !port_.IsEmpty()) return true;
  e->Set(MsgServer::AddressNoPort) << text_;
  return false;
}

// Without a port, the text comes back with BadQ9Port set. With both host and port, the text stands
// as is. With a port but no host, as in ":1666", the fallback's whole text is returned if it names
// a host; otherwise NoHostname is set.
StrBuf NetPortParser::QualifiedAddress(const StrPtr& fallback, Error* e) const {
  if (port_.IsEmpty()) {
    e->Set(MsgNet::BadQ9Port) << text_;
    return text_;
  }
  if (!host_.IsEmpty()) return text_;
  NetPortParser other(fallback);
  if (!other.Host().IsEmpty()) return other.Text();
  e->Set(MsgNet::NoHostname);
  return text_;
}

}  // namespace q9
