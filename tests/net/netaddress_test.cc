// Address literals, NetIpAddress matching, loopback and any-address tests,
// address texts and FdBitSet.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/fdbitset.h"
#include "net/netipaddress.h"
#include "net/netsockaddr.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// Wraps a C string as a StrPtr for the checks below.
StrPtr S(const char* text) { return StrPtr(text); }

TEST(NetLiteralTest, ShapesOfLiterals) {
  struct Row {
    const char* text;
    bool v4, v4partial, v6, mac;
  } rows[] = {
      {"10.1.2.3", true, true, false, false},
      {"10.1", false, true, false, false},
      {"999.1.1.1", true, true, false, false},
      {"1.2.3.4.5", false, false, false, false},
      {"", false, false, false, false},
      {"::1", false, false, true, false},
      {"[::1]", false, false, true, false},
      {"fe80::1%eth0", false, false, true, false},
      {"[fe80::1%eth0]", false, false, true, false},
      {"1:2:3:4:5:6:7", false, false, false, false},
      {"1:2:3:4:5:6:7:8", false, false, true, false},
      {"::1.2.3", false, false, false, false},
      {"::ffff:1.2.3.4", false, false, true, false},
      {"1.2.3.4::", false, false, false, false},
      {"::1]", false, false, false, false},
      {"fe80::1%et-h0", false, false, false, false},
      {"00:1A:2b:3C:4d:5E", false, false, false, true},
      {"[00:1A:2b:3C:4d:5E]", false, false, false, true},
      {"0:1A:2b:3C:4d:5E", false, false, false, false},
      {"00:1A:2b:3C:4d:5E:", false, false, false, false},
      {"[00:1A:2b:3C:4d:5E", false, false, false, false},
  };
  for (const Row& row : rows) {
    // An out-parameter set by NetIsMacLiteral; it is checked only for rows that are MAC literals.
    bool bracketed = false;
    EXPECT_EQ(row.v4, NetIsIPv4Literal(S(row.text), false)) << row.text;
    EXPECT_EQ(row.v4partial, NetIsIPv4Literal(S(row.text), true)) << row.text;
    EXPECT_EQ(row.v6, NetIsIPv6Literal(S(row.text))) << row.text;
    EXPECT_EQ(row.mac, NetIsMacLiteral(S(row.text), bracketed)) << row.text;
    if (row.mac) {
      EXPECT_EQ(row.text[0] == '[', bracketed) << row.text;
    }
  }
}

// The parsed kind and bytes agree with the C library's own parsers.
TEST(NetIpAddressTest, ParseAgreesWithLibc) {
  // Includes forms inet_aton accepts, such as "10.1", hex and octal parts, next to malformed IPv6
  // texts.
  const char* texts[] = {"10.1.2.3",
                         "10.1",
                         "10",
                         "999.1.1.1",
                         "0x1.2.3.4",
                         "010.1.1.1",
                         "255.255.255.255",
                         "::1",
                         "[::1]",
                         "fe80::1%eth0",
                         "::ffff:1.2.3.4",
                         "1::2::3",
                         "12345::1",
                         "gggg::1",
                         "1:2:3:4:5:6:7:8"};
  for (const char* text : texts) {
    NetIpAddress addr(S(text), NetIpAddress::kNoPrefix);
    in_addr v4;
    in6_addr v6;
    std::string plain(text);
    // Brackets and any zone are stripped, since inet_pton takes only the bare IPv6 text.
    if (!plain.empty() && plain[0] == '[')
      plain = plain.substr(1, plain.size() - 2);
    plain = plain.substr(0, plain.find('%'));
    bool digitsAndDots = NetIsIPv4Literal(S(text), true);
    if (digitsAndDots && inet_aton(text, &v4)) {
      ASSERT_EQ(NetIpAddress::kIPv4, addr.GetKind()) << text;
      EXPECT_EQ(0, std::memcmp(&v4, addr.Bytes(), 4)) << text;
    } else if (inet_pton(AF_INET6, plain.c_str(), &v6) == 1) {
      ASSERT_EQ(NetIpAddress::kIPv6, addr.GetKind()) << text;
      EXPECT_EQ(0, std::memcmp(&v6, addr.Bytes(), 16)) << text;
    } else {
      EXPECT_EQ(NetIpAddress::kInvalid, addr.GetKind()) << text;
    }
  }
  NetIpAddress zoned(S("[fe80::1%eth0]"), 64);
  // Zone keeps its leading '%', while the copy constructor keeps the prefix length but drops the
  // zone.
  EXPECT_EQ(StrPtr("%eth0"), zoned.Zone());
  NetIpAddress copy(zoned);
  EXPECT_TRUE(copy.Zone().IsEmpty());
  EXPECT_EQ(64, copy.PrefixLength());
}

struct MatchRow {
  const char* address;
  const char* pattern;
  // A prefix of -1 means the whole address must match, as the script's n < 0 case mirrors.
  int prefix;
};

const MatchRow kMatchRows[] = {
    {"10.1.2.3", "10.0.0.0", 8},
    {"10.1.2.3", "10.0.0.0", 16},
    {"10.1.2.3", "10.1.2.3", -1},
    {"10.1.2.4", "10.1.2.3", 32},
    {"10.1.2.3", "10.1.2.0", 30},
    {"10.1.2.4", "10.1.2.0", 30},
    {"192.168.1.1", "0.0.0.0", 0},
    {"172.17.5.5", "172.16.0.0", 12},
    {"172.32.0.1", "172.16.0.0", 12},
    {"10.1.2.3", "::ffff:10.0.0.0", 104},
    {"10.1.2.3", "::ffff:11.0.0.0", 104},
    {"::ffff:10.1.2.3", "10.0.0.0", 8},
    {"fe80::1", "fe80::", 10},
    {"fec0::1", "fe80::", 10},
    {"2001:db8::5", "2001:db8::", 32},
    {"2001:db9::5", "2001:db8::", 32},
    {"2001:db8::5", "2001:db8::5", -1},
    {"2001:db8::5", "2001:db8::4", 127},
    {"::1", "::", 0},
    {"2001:db8::4", "2001:db8::5", 127},
};

// Prefix membership computed independently by Python's ipaddress module;
// an IPv4 side is taken as its IPv4-mapped IPv6 form when the families
// differ, the pattern's prefix then counting 96 more bits.
std::vector<int> PythonMatches() {
  // The script prints one 1 or 0 per input line in order, so results line up with kMatchRows by
  // index.
  std::string script =
      "import ipaddress,sys\n"
      "for line in sys.stdin:\n"
      "  a,p,n=line.split(); n=int(n)\n"
      "  a=ipaddress.ip_address(a); p=ipaddress.ip_address(p)\n"
      "  if a.version!=p.version:\n"
      "    m=lambda x: x if x.version==6 else ipaddress.IPv6Address('::ffff:'+str(x))\n"
      "    if p.version==4 and n>=0: n+=96\n"
      "    a,p=m(a),m(p)\n"
      "  if n<0: n=p.max_prefixlen\n"
      "  net=ipaddress.ip_network((p,n),strict=False)\n"
      "  print(1 if a in net else 0)\n";
  // The script and its input go to the directory named by Q9_SCRATCH, or /tmp when that is unset.
  const char* scratch = getenv("Q9_SCRATCH");
  std::string path = std::string(scratch ? scratch : "/tmp") + "/match.py";
  FILE* f = fopen(path.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  std::string input = path + ".in";
  f = fopen(input.c_str(), "w");
  for (const MatchRow& row : kMatchRows)
    fprintf(f, "%s %s %d\n", row.address, row.pattern, row.prefix);
  fclose(f);
  std::string command = "python3 " + path + " < " + input;
  FILE* p = popen(command.c_str(), "r");
  std::vector<int> results;
  int value;
  while (p && fscanf(p, "%d", &value) == 1) results.push_back(value);
  if (p) pclose(p);
  return results;
}

TEST(NetIpAddressTest, MatchAgreesWithPython) {
  std::vector<int> expected = PythonMatches();
  // A short result list fails here, before any row is compared against a missing entry.
  ASSERT_EQ(sizeof kMatchRows / sizeof kMatchRows[0], expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const MatchRow& row = kMatchRows[i];
    NetIpAddress addr(S(row.address), NetIpAddress::kNoPrefix);
    EXPECT_EQ(expected[i] == 1, addr.MatchText(S(row.pattern), row.prefix))
        << row.address << " in " << row.pattern << "/" << row.prefix;
  }
  NetIpAddress invalid(S("not-an-address"), -1);
  EXPECT_FALSE(invalid.MatchText(S("0.0.0.0"), 0));
}

TEST(NetIpAddressTest, MapToV6AndTexts) {
  NetIpAddress v4(S("10.1.2.3"), 8);
  NetIpAddress mapped = v4.MapToV6();
  // The mapped text uses uppercase "FFFF", and the prefix grows by 96 bits: 8 + 96 = 104.
  EXPECT_EQ(StrPtr("::FFFF:10.1.2.3"), mapped.Text());
  EXPECT_EQ(104, mapped.PrefixLength());
  EXPECT_EQ(NetIpAddress(S("::ffff:10.1.2.3"), 0).SockAddr().ss_family,
            mapped.SockAddr().ss_family);
  EXPECT_EQ(0, std::memcmp(NetIpAddress(S("::ffff:10.1.2.3"), 0).Bytes(),
                           mapped.Bytes(), 16));
  StrBuf text;
  v4.DebugText(text);
  // DebugText writes <text/prefix%kind>; an invalid address shows kind "!!", and KindName of the
  // out-of-range 7 gives "<unknown>".
  EXPECT_EQ(StrPtr("<10.1.2.3/8%v4>"), text);
  NetIpAddress(S("x"), -1).DebugText(text);
  EXPECT_EQ(StrPtr("<x/-1%!!>"), text);
  EXPECT_STREQ("<unknown>", NetIpAddress::KindName(7));
  EXPECT_TRUE(v4 == NetIpAddress(S("10.1.2.3"), 8));
  // Equality also compares prefix lengths, so the same address with /8 and /16 differs.
  EXPECT_TRUE(v4 != NetIpAddress(S("10.1.2.3"), 16));
}

TEST(NetIpAddressTest, LoopbackAndAnyAddress) {
  struct Row {
    const char* text;
    int loopback;
    bool any;
  } rows[] = {
      {"", 1, true},
      {"127.200.0.1", 1, false},
      {"128.0.0.1", 0, false},
      {"::1", 1, false},
      {"::ffff:127.0.0.2", 1, false},
      {"::2", 0, false},
      {"0.0.0.0", 0, true},
      {"::", 0, true},
      // Only the unspecified address is "any": 1.0.0.0/8 is routable.
      {"1.2.3.4", 0, false},
      {"0.0.0.1", 0, false},
      {"00:00:00:00:00:00", 7, false},
      {"buildhost", 0, false},
  };
  for (const Row& row : rows) {
    // NetIsLoopback returns an int, and for a MAC literal it returns the second argument, 7 here.
    // Empty text counts as both loopback and any.
    EXPECT_EQ(row.loopback, NetIsLoopback(S(row.text), 7)) << row.text;
    EXPECT_EQ(row.any, NetIsAnyAddress(S(row.text))) << row.text;
  }
}

TEST(NetSockAddrTest, AddressTexts) {
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(1666);
  inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr);
  StrBuf text;
  // With NetAddrWithPort an IPv6 address is bracketed before ":port".
  NetAddressText(reinterpret_cast<sockaddr*>(&v6), NetAddrWithPort, text);
  EXPECT_EQ(StrPtr("[2001:db8::7]:1666"), text);

  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  inet_pton(AF_INET, "10.9.8.7", &v4.sin_addr);
  // Flags of 0 leave out the port.
  NetAddressText(reinterpret_cast<sockaddr*>(&v4), 0, text);
  EXPECT_EQ(StrPtr("10.9.8.7"), text);
  EXPECT_EQ(80, NetSockAddrPort(reinterpret_cast<sockaddr*>(&v4)));
  // 16 is sizeof(sockaddr_in) for an AF_INET address.
  EXPECT_EQ(16, NetSockAddrSize(reinterpret_cast<sockaddr*>(&v4)));
  EXPECT_FALSE(NetSockAddrIsUnspecified(reinterpret_cast<sockaddr*>(&v4)));
  // Setting the address unspecified succeeds for AF_INET, after which it tests as unspecified.
  EXPECT_TRUE(NetSockAddrSetUnspecified(reinterpret_cast<sockaddr*>(&v4)));
  EXPECT_TRUE(NetSockAddrIsUnspecified(reinterpret_cast<sockaddr*>(&v4)));

  sockaddr other = {};
  other.sa_family = AF_UNIX;
  NetAddressText(&other, NetAddrWithPort, text);
  EXPECT_EQ(StrPtr("unknown"), text);
  // An unknown family gives the text "unknown" and port -1.
  EXPECT_EQ(-1, NetSockAddrPort(&other));
}

TEST(FdBitSetTest, SetClearAndLargeDescriptors) {
  FdBitSet bits(2048);
  // Set and Clear return the bit's previous state: the first Set sees false, the second true.
  EXPECT_FALSE(bits.Set(1500));
  EXPECT_TRUE(bits.Set(1500));
  EXPECT_TRUE(bits.Test(1500));
  EXPECT_FALSE(bits.Clear(7));
  EXPECT_TRUE(bits.Clear(1500));
  EXPECT_FALSE(bits.Test(1500));
  // Bits outside the set are never written.
  EXPECT_FALSE(bits.Set(2048));
  EXPECT_FALSE(bits.Set(-1));
  EXPECT_FALSE(bits.Test(5000));
  // The layout is the kernel's: bit b is FD_ISSET(b) of the same memory.
  FdBitSet small(64);
  small.Set(33);
  // Raw exposes the memory as an fd_set, so bit 33 is what FD_ISSET reads.
  EXPECT_TRUE(FD_ISSET(33, small.Raw()));
}

}  // namespace

#include "net/netinterfaces.h"
#include "net/netportparser.h"
#include "support/strarray.h"

namespace {

// A linear scan comparing each entry with text.
bool Contains(const StrArray& list, const char* text) {
  for (int i = 0; i < list.Count(); ++i)
    if (*list.Get(i) == text) return true;
  return false;
}

TEST(NetInterfacesTest, ListsAndFindsOwnAddresses) {
  StrArray all;
  std::vector<int> indexes;
  // With every flag true the loopback address is listed, and indexes holds one interface index per
  // listed entry.
  ASSERT_TRUE(NetListInterfaces(all, &indexes, true, true, true, true));
  EXPECT_TRUE(Contains(all, "127.0.0.1"));
  EXPECT_EQ(static_cast<size_t>(all.Count()), indexes.size());
  StrArray outside;
  NetListInterfaces(outside, nullptr, true, false, false, false);
  // With only the first flag set, the loopback address is left out.
  EXPECT_FALSE(Contains(outside, "127.0.0.1"));

  StrBuf firstOther;
  EXPECT_TRUE(NetIsOwnAddress(StrPtr("127.0.0.1"), &firstOther));
  EXPECT_FALSE(NetIsOwnAddress(StrPtr("192.0.2.77"), nullptr));
}

// A MAC host becomes the IPv4 address of the interface that has it.
TEST(NetInterfacesTest, MacHostResolvesToItsInterface) {
  StrArray v4, v6, macs;
  std::vector<int> v4Index, v6Index, macIndex;
  // Three lists, each paired with per-entry interface indexes used below to match a MAC to its
  // interface's IPv4 addresses.
  NetListInterfacesByKind(v4, &v4Index, v6, &v6Index, macs, &macIndex, false);
  int chosen = -1;
  // Picks the first MAC that is not all zeros and whose interface also has an IPv4 address;
  // without one the test is skipped.
  for (int m = 0; m < macs.Count() && chosen < 0; ++m)
    for (int a = 0; a < v4.Count(); ++a)
      if (v4Index[a] == macIndex[m] && *macs.Get(m) != "00:00:00:00:00:00")
        chosen = m;
  if (chosen < 0) GTEST_SKIP() << "no interface with both a MAC and IPv4";
  StrBuf mac(*macs.Get(chosen));
  StrBuf ipv4, ipv6;
  StrBuf lower(mac);
  for (int i = 0; i < lower.Length(); ++i)
    lower.Value()[i] = StrPtr::FoldByte(lower[i]);
  ASSERT_TRUE(NetFindInterfaceByMac(lower, ipv4, ipv6));
  EXPECT_TRUE(Contains(v4, ipv4.Text()));
  std::string address = "[" + std::string(mac.Text()) + "]:1666";
  // A bracketed MAC host in an address is replaced by that interface's IPv4 address, and the type
  // becomes TCP over IPv4.
  NetPortParser parsed(address.c_str());
  EXPECT_EQ(ipv4, parsed.Host());
  EXPECT_EQ(NetTypeTcp4, parsed.Type());
  // The test expects false for this MAC, which it takes to be on no local interface.
  EXPECT_FALSE(NetFindInterfaceByMac(StrPtr("02:00:5e:00:00:99"), ipv4, ipv6));
}

TEST(NetInterfacesTest, ResolveHost) {
  struct Row {
    const char* address;
    const char* first;
  } rows[] = {
      {"10.1.2.3:1666", "10.1.2.3"},
      {"tcp6:[fe80::1%eth0]:1666", "fe80::1"},
      {"[00:1A:2b:3C:4d:5E]:1", "00:1A:2b:3C:4d:5E"},
      {"127.0.0.1", "127.0.0.1"},
  };
  // The first result drops the port, brackets, transport prefix and zone, while a MAC host comes
  // back as its text.
  for (const Row& row : rows) {
    StrArray out;
    ASSERT_TRUE(NetResolveHost(StrPtr(row.address), out)) << row.address;
    EXPECT_EQ(StrPtr(row.first), *out.Get(0)) << row.address;
  }
  StrArray local;
  ASSERT_TRUE(NetResolveHost(StrPtr("localhost:1666"), local));
  // localhost may resolve to either family, so either loopback address is accepted.
  EXPECT_TRUE(Contains(local, "127.0.0.1") || Contains(local, "::1"));
}

}  // namespace
