// Server address parsing: prefixes, hosts, ports, zones and refinement.
#include "net/netportparser.h"

#include "gtest/gtest.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// Each row lists the text to parse and every value expected back. separated is true in exactly the
// rows where a colon follows the host.
struct ParseRow {
  const char* text;
  int type;
  const char *prefix, *host, *port, *address, *zone;
  bool separated;
};

TEST(NetPortParserTest, ParsesAddresses) {
  // "TCP6" and "Tcp46" match their prefixes regardless of case, but an upper-case "JSH" does not
  // match jsh. An unprefixed dotted four-part IPv4 host gains tcp4, and ssl with such a host
  // becomes ssl4. A zone stays in the host and is also reported on its own.
  const ParseRow rows[] = {
      {"1666", NetTypeNone, "", "", "1666", "1666", "", false},
      {"ssl:buildhost:1666", NetTypeSsl, "ssl", "buildhost", "1666",
       "buildhost:1666", "", true},
      {"TCP6:[::1]:1666", NetTypeTcp6, "tcp6", "::1", "1666", "[::1]:1666", "",
       true},
      {"10.1.2.3:1666", NetTypeTcp4, "tcp4", "10.1.2.3", "1666",
       "10.1.2.3:1666", "", true},
      {"ssl:10.1.2.3:1666", NetTypeSsl4, "ssl4", "10.1.2.3", "1666",
       "10.1.2.3:1666", "", true},
      {"tcp:[2001:db8::1]:1666", NetTypeTcp6, "tcp6", "2001:db8::1", "1666",
       "[2001:db8::1]:1666", "", true},
      {"[fe80::1%eth0]:1666", NetTypeTcp6, "tcp6", "fe80::1%eth0", "1666",
       "[fe80::1%eth0]:1666", "%eth0", true},
      {"rsh:some command -x", NetTypeRsh, "rsh", "some command -x", "",
       "some command -x", "", false},
      {"jsh", NetTypeJsh, "jsh", "jsh", "", "jsh", "", false},
      {"JSH", NetTypeNone, "", "", "JSH", "JSH", "", false},
      {"buildhost", NetTypeNone, "", "", "buildhost", "buildhost", "", false},
      // Whole names only: "tcp" is not a prefix of "tcp46x".
      {"tcp46x:host:1", NetTypeNone, "", "tcp46x:host", "1", "tcp46x:host:1",
       "", true},
      {"Tcp46:host:1", NetTypeTcp46, "tcp46", "host", "1", "host:1", "", true},
      {"ssl64:host:1", NetTypeSsl64, "ssl64", "host", "1", "host:1", "", true},
      // A four-part IPv4 host keeps an explicit family-open prefix.
      {"tcp46:10.1.2.3:1", NetTypeTcp46, "tcp46", "10.1.2.3", "1", "10.1.2.3:1",
       "", true},
      {"10.1:1666", NetTypeNone, "", "10.1", "1666", "10.1:1666", "", true},
      {"[::1]", NetTypeTcp6, "tcp6", "::1", "", "[::1]", "", false},
      {"host:", NetTypeNone, "", "host", "", "host:", "", true},
  };
  for (const ParseRow& row : rows) {
    NetPortParser parsed(row.text);
    // The trace names the row's text in any failure inside the loop.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.type, parsed.Type());
    EXPECT_EQ(StrPtr(row.prefix), parsed.Prefix());
    EXPECT_EQ(StrPtr(row.host), parsed.Host());
    EXPECT_EQ(StrPtr(row.port), parsed.Port());
    EXPECT_EQ(StrPtr(row.address), parsed.Address());
    EXPECT_EQ(StrPtr(row.zone), parsed.Zone());
    EXPECT_EQ(row.separated, parsed.HostSeparated());
  }
}

TEST(NetPortParserTest, FamilyRulesFollowRfc3484) {
  NetPortParser plain("tcp:host:1");
  EXPECT_TRUE(plain.RequiresIPv4());
  EXPECT_FALSE(plain.AllowsIPv6());
  EXPECT_FALSE(plain.AnyFamily());
  // The same parser answers differently once net.rfc3484 is set, so the setting is read on each
  // call rather than at parse time.
  Configurables::SetList("net.rfc3484=1");
  EXPECT_FALSE(plain.RequiresIPv4());
  EXPECT_TRUE(plain.AllowsIPv6());
  EXPECT_TRUE(plain.AnyFamily());
  EXPECT_FALSE(plain.FavoursIPv4());
  // Resetting the setting keeps it from affecting later parsers and tests.
  Configurables::Reset("net.rfc3484");
  NetPortParser both("tcp64:host:1");
  EXPECT_TRUE(both.AllowsIPv4());
  EXPECT_TRUE(both.FavoursIPv6());
  EXPECT_TRUE(both.MentionsIPv6());
  EXPECT_FALSE(both.RequiresIPv6());
}

TEST(NetPortParserTest, MakeAddress) {
  // The rows show that a tcp prefix is dropped from the made address while ssl4 is kept. A text
  // with no host yields ":1666", and an unprefixed IPv4 host gains tcp4.
  const int both = NetPortParser::kWithPrefix | NetPortParser::kWithPort;
  struct Row {
    const char* text;
    int flags;
    const char* made;
  } rows[] = {
      {"tcp:host:1666", both, "host:1666"},
      {"ssl4:host:1666", both, "ssl4:host:1666"},
      // No prefix gives no leading colon.
      {"host:1666", both, "host:1666"},
      {"1666", both, ":1666"},
      {"ssl:host:1666", NetPortParser::kWithPort, "host:1666"},
      {"10.1.2.3:1666", both, "tcp4:10.1.2.3:1666"},
      {"ssl:host:1666", NetPortParser::kWithPrefix, "ssl:host"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(StrPtr(row.made), NetPortParser(row.text).MakeAddress(row.flags))
        << row.text;
}

TEST(NetPortParserTest, RequirePortAndQualifiedAddress) {
  struct Row {
    const char* text;
    bool ok;
    const char* message;
  } rows[] = {
      {"rsh:cmd", true, ""},
      {"buildhost", true, ""},
      {"host:", true, ""},
      {"a,b:1666", false, "Q9PORT for this server is not valid: a,b:1666."},
      {"[::1]", false,
       "This network address '[::1]' does not include a port name or "
       "number."},
  };
  // For accepted rows the expected message is empty, so an unfailed Error formats to no text.
  for (const auto& row : rows) {
    Error e;
    EXPECT_EQ(row.ok, NetPortParser(row.text).RequirePort(&e)) << row.text;
    StrBuf text;
    e.Format(&text);
    EXPECT_EQ(StrPtr(row.message), text) << row.text;
  }

  Error e;
  // An address with its own host is returned unchanged. A bare port takes the other address whole.
  EXPECT_EQ(StrPtr("host:1666"),
            NetPortParser("host:1666").QualifiedAddress(StrPtr("x:1"), &e));
  EXPECT_EQ(StrPtr("other:1"),
            NetPortParser("1666").QualifiedAddress(StrPtr("other:1"), &e));
  EXPECT_FALSE(e.Failed());
  // The other address has no host either, so an error is set.
  NetPortParser("1666").QualifiedAddress(StrPtr("1777"), &e);
  StrBuf text;
  e.Format(&text);
  EXPECT_EQ(StrPtr("Cannot find hostname to use for Q9PORT."), text);
}

TEST(NetPortParserTest, CopiesAndComparison) {
  NetPortParser zoned("[fe80::1%eth0]:1666");
  NetPortParser copy(zoned);
  // The copy drops the zone yet still compares equal, so equality here does not depend on the
  // zone.
  EXPECT_TRUE(copy.Zone().IsEmpty());
  EXPECT_TRUE(copy == zoned);
  NetPortParser other("tcp6:[fe80::1%eth0]:1666");
  EXPECT_TRUE(other != zoned);
  other = zoned;
  EXPECT_TRUE(other == zoned);
  // Parsing the text again with SetAddress recovers the zone.
  other.SetAddress(other.Text());
  EXPECT_EQ(StrPtr("%eth0"), other.Zone());

  // The extra table ends with an empty entry. "UDP" matches its "udp" name regardless of case.
  const NetPortPrefix extra[] = {{"udp", 99}, {"", 0}};
  NetPortParser custom(StrPtr("UDP:host:1"), extra);
  EXPECT_EQ(99, custom.Type());
  EXPECT_EQ(StrPtr("udp"), custom.Prefix());
  // "ud" is only part of a name and is not accepted. The built-in SSL46 is still found alongside
  // the extra table.
  EXPECT_EQ(NetTypeNone, custom.ValidatePrefix("ud", 2)->type);
  EXPECT_EQ(NetTypeSsl46, custom.ValidatePrefix("SSL46", 5)->type);
}

}  // namespace
