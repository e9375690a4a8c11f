// NetPortParser: a server address parsed into transport prefix, host and
// port.
//
//   [prefix:]host:port   prefix one of tcp, tcp4, tcp6, tcp46, tcp64, ssl,
//                        ssl4, ssl6, ssl46, ssl64 (any case)
//   [prefix:][v6host]:port
//   rsh:command  jsh:command
//
// A literal IP host refines a generic prefix (none, tcp, ssl) to its
// family, and a MAC host is replaced by the address of the local interface
// that has it.  The parser is a value; endpoints and transports keep copies.
#ifndef NET_NETPORTPARSER_H
#define NET_NETPORTPARSER_H

#include "support/strbuf.h"

namespace q9 {

class Error;

enum NetTransportType {
  NetTypeNone = 0,
  NetTypeJsh = 1,
  NetTypeRsh = 2,
  NetTypeTcp = 3,
  NetTypeTcp4 = 4,
  NetTypeTcp6 = 5,
  NetTypeTcp46 = 6,
  NetTypeTcp64 = 7,
  NetTypeSsl = 8,
  NetTypeSsl4 = 9,
  NetTypeSsl6 = 10,
  NetTypeSsl46 = 11,
  NetTypeSsl64 = 12,
};

// One row of a prefix table; tables end with a row of empty name, type 0.
struct NetPortPrefix {
  const char* name;
  int type;
};

extern const NetPortPrefix NetPortPrefixes[];

class NetPortParser {
 public:
  NetPortParser();
  explicit NetPortParser(const char* text);
  explicit NetPortParser(const StrPtr& text);
  NetPortParser(const StrPtr& text, const NetPortPrefix* extraPrefixes);
  // Copies leave the zone empty; assignment keeps the target's zone.
  NetPortParser(const NetPortParser& other);
  virtual ~NetPortParser();
  virtual NetPortParser& operator=(const NetPortParser& other);
  // The zone is not compared.
  virtual bool operator==(const NetPortParser& other) const;
  virtual bool operator!=(const NetPortParser& other) const {
    return !(*this == other);
  }

  void SetAddress(const StrPtr& text);

  const StrBuf& Text() const { return text_; }
  const StrBuf& Prefix() const { return prefix_; }
  const StrBuf& Host() const { return host_; }
  const StrBuf& Port() const { return port_; }
  // Host and port as written after the prefix.
  const StrBuf& Address() const { return address_; }
  const StrBuf& Zone() const { return zone_; }
  bool HostSeparated() const { return hostSeparated_; }
  int Type() const { return entry_->type; }

  // Family rules of the prefix; net.rfc3484 opens none/tcp/ssl to IPv6.
  bool AnyFamily() const;
  bool AllowsIPv4() const;
  bool AllowsIPv6() const;
  bool FavoursIPv4() const;
  bool FavoursIPv6() const;
  bool MentionsIPv6() const;
  bool RequiresIPv4() const;
  bool RequiresIPv6() const;
  bool IsJshPrefix() const { return Type() == NetTypeJsh; }
  bool IsRshPrefix() const { return Type() == NetTypeRsh; }
  bool IsSslPrefix() const {
    return Type() >= NetTypeSsl && Type() <= NetTypeSsl64;
  }

  // The entry whose whole name matches the length bytes without regard to
  // case, from the built-in table then the extra one; else the end entry.
  const NetPortPrefix* LookupPrefix(const char* text, int length) const;
  // As LookupPrefix for lengths 3 to 5; the end entry for any other.
  const NetPortPrefix* ValidatePrefix(const char* text, int length) const;

  enum { kWithPrefix = 1, kWithPort = 2 };
  // [prefix:]host[:port]; the prefix only when there is one other than
  // "tcp".
  StrBuf MakeAddress(int flags) const;
  int NumericPort() const { return port_.Atoi(); }
  // Whether the address names a port (or a command); sets the error when
  // not.
  bool RequirePort(Error* e) const;
  // The text when it names host and port; with a port only, the fallback
  // when that names a host.
  StrBuf QualifiedAddress(const StrPtr& fallback, Error* e) const;

 private:
  void Parse();
  void SplitHostAndPort(const StrPtr& rest);
  void ResolveMacHost();
  void RefineType();
  void Reset();

  StrBuf text_;
  StrBuf prefix_;
  StrBuf host_;
  StrBuf port_;
  StrBuf address_;
  StrBuf zone_;
  bool hostSeparated_;
  const NetPortPrefix* entry_;
  const NetPortPrefix* extraPrefixes_;
};

}  // namespace q9

#endif  // NET_NETPORTPARSER_H
