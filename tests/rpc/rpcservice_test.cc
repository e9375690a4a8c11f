// Dispatch tables and the service's protocol variables and listening.
#include "rpc/rpcservice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/netendpoint.h"
#include "net/netmemoryendpoint.h"
#include "net/netsockaddr.h"
#include "rpc/rpc.h"
#include "support/error.h"
#include "support/msgnet.h"

using namespace q9;

namespace {

// Checks how the RPC handler registry finds a handler row by name across several dispatch tables,
// with and without an index, and how the service queues protocol variables, listens and keeps an
// endpoint. The two empty handlers differ only in identity, so each lookup is checked by the
// address of the row it returns. Tables are arrays ending in a null row, and the tests expect the
// newest table added to be searched first. The service tests run with no endpoint, with a real
// loopback socket, and with an in-memory endpoint handed over before any address is set.
void Nothing(Rpc*, Error*) {}
void Other(Rpc*, Error*) {}

// The two "client-A" rows differ only in handler, so a lookup shows which row of a duplicated name
// wins.
const RpcDispatchEntry kClientTable[] = {{"release", Nothing},
                                         {"client-A", Nothing},
                                         {"client-A", Other},
                                         {nullptr, nullptr}};
// Added only after the index is built, to show that a table the index does not cover is searched
// before the index answers.
const RpcDispatchEntry kLaterTable[] = {{"flush1", Other}, {nullptr, nullptr}};

// Parses the buffer back and lists each named variable as name=value; in pair order; the parse
// error is not checked.
std::string Decode(const RpcSendBuffer& buffer) {
  RpcRecvBuffer in;
  in.Payload().Set(buffer.Data());
  Error e;
  in.Parse(&e);
  std::string out;
  StrPtr name, value;
  for (int i = 0; in.Vars().PairAt(i, name, value); ++i)
    out += std::string(name.Text(), name.Length()) + "=" +
           std::string(value.Text(), value.Length()) + ";";
  return out;
}

}  // namespace

TEST(RpcHandlerRegistryTest, NewestTableFirstWithAndWithoutIndex) {
  RpcHandlerRegistry registry;
  registry.Add(RpcBuiltinTable);
  registry.Add(kClientTable);
  for (int indexed = 0; indexed < 2; ++indexed) {
    SCOPED_TRACE(indexed ? "indexed" : "linear");
    if (indexed) {
      // With these two tables added, BuildIndex is expected to return 1; the same lookups then go
      // through the index.
      EXPECT_EQ(1, registry.BuildIndex());
    }
    EXPECT_EQ(&kClientTable[0], registry.Find("release"));
    EXPECT_EQ(&RpcBuiltinTable[3], registry.Find("flush1"));
    EXPECT_EQ(&RpcBuiltinTable[7], registry.Find("release2"));
    // Within one table the first row of a name wins.
    EXPECT_EQ(&kClientTable[1], registry.Find("client-A"));
    EXPECT_EQ(nullptr, registry.Find("client-Missing"));
    // A prefix of a known name and the empty name must both miss.
    EXPECT_EQ(nullptr, registry.Find("releas"));
    EXPECT_EQ(nullptr, registry.Find(""));
  }
  // A table added after the index is searched before the index answers,
  // also for the name found last.
  EXPECT_EQ(&RpcBuiltinTable[3], registry.Find("flush1"));
  registry.Add(kLaterTable);
  EXPECT_EQ(&kLaterTable[0], registry.Find("flush1"));
  EXPECT_EQ(&kClientTable[0], registry.Find("release"));
  registry.DropIndex();
  EXPECT_EQ(-1, registry.IndexedTable());
  EXPECT_EQ(&kClientTable[0], registry.Find("release"));
}

TEST(RpcHandlerRegistryTest, RowsFoundInTurnAreForgottenOnAnyChange) {
  const RpcDispatchEntry later[] = {
      {"client-A", Other}, {"release", Other}, {nullptr, nullptr}};
  RpcHandlerRegistry registry;
  registry.Add(RpcBuiltinTable);
  registry.Add(kClientTable);
  // More names found in turn than the registry remembers.
  const char* const inTurn[] = {"release", "client-A", "flush1",
                                "flush2",  "protocol", "release2"};
  for (int round = 0; round < 2; ++round)
    for (const char* name : inTurn) ASSERT_NE(nullptr, registry.Find(name));
  EXPECT_EQ(&kClientTable[1], registry.Find("client-A"));
  EXPECT_EQ(&kClientTable[0], registry.Find("release"));
  // Adding a table must forget remembered rows: names found before now resolve to the new table's
  // rows.
  registry.Add(later);
  EXPECT_EQ(&later[0], registry.Find("client-A"));
  EXPECT_EQ(&later[1], registry.Find("release"));
  EXPECT_EQ(&RpcBuiltinTable[3], registry.Find("flush1"));
  // An index built or dropped answers for the same rows.
  registry.BuildIndex();
  EXPECT_EQ(&later[1], registry.Find("release"));
  registry.DropIndex();
  EXPECT_EQ(&later[0], registry.Find("client-A"));
}

TEST(RpcServiceTest, ProtocolVariablesQueueInOrderWithoutReplacing) {
  RpcService service;
  service.SetProtocolVar("cmpfile", "");
  // Text is split at its first '=' only: "a=b=c" becomes name a with value b=c, text with no '='
  // is a name with an empty value, and "=v" gives an empty name.
  service.SetProtocolText("a=b=c");
  service.SetProtocolText("bare");
  service.SetProtocolText("=v");
  service.SetProtocolVar("cmpfile", "again");
  // The empty name is a positional value, which the decoder leaves out.
  EXPECT_EQ("cmpfile=;a=b=c;bare=;cmpfile=again;",
            Decode(service.ProtocolVars()));
}

TEST(RpcServiceTest, WithoutEndpointForwardersDoNothing) {
  RpcService service;
  Error e;
  service.Listen(&e);
  EXPECT_FALSE(e.Failed());
  // With no endpoint, Listen succeeds without binding, so there is no bound address to report.
  EXPECT_EQ(nullptr, service.BoundAddress(0));
  EXPECT_EQ(0, service.IsStdio());
  StrBuf out;
  StrBuf qualified = service.QualifiedAddress(StrPtr("host"), &e);
  EXPECT_TRUE(e.HasId(MsgNet::BadQ9Port));
  EXPECT_TRUE(qualified.IsEmpty());
}

TEST(RpcServiceTest, ListenOnBusyAddressClosesTheService) {
  RpcService first, second;
  Error e;
  first.SetAddress("127.0.0.1:0", &e);
  first.Listen(&e);
  ASSERT_FALSE(e.Failed());
  // Port 0 lets the system choose a port; it is read back from the listening socket so that the
  // second service targets the same, busy address.
  int port = NetSockNamePort(first.EndPoint()->ListeningDescriptor());
  std::string busy = "127.0.0.1:" + std::to_string(port);
  second.SetAddress(busy.c_str(), &e);
  second.Listen(&e);
  // A failed listen leaves the service Closed, and its error carries both the TCP and the general
  // listen message, with the address in the formatted text.
  EXPECT_EQ(RpcService::Closed, second.GetType());
  EXPECT_TRUE(e.HasId(MsgNet::TcpListenFailed));
  EXPECT_TRUE(e.HasId(MsgNet::ListenFailed));
  StrBuf text;
  e.Format(&text);
  EXPECT_NE(std::string::npos,
            std::string(text.Text()).find("Listen " + busy + " failed."))
      << text.Text();
}

TEST(RpcServiceTest, TryListenAddressReportsOnlyBindFailures) {
  StrBuf out;
  // An address of no local interface cannot be bound.
  EXPECT_TRUE(RpcTryListenAddress(StrPtr("192.0.2.1:1666"), out));
  EXPECT_FALSE(out.IsEmpty());
  out.Clear();
  // A bare port and a loopback port 0 both bind, so each returns false and leaves out empty.
  EXPECT_FALSE(RpcTryListenAddress(StrPtr("1666"), out));
  EXPECT_FALSE(RpcTryListenAddress(StrPtr("127.0.0.1:0"), out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(RpcServiceTest, KeptEndPointTakesLaterAddressesAndConnects) {
  RpcService service;
  auto kept = std::make_unique<NetMemoryEndPoint>(nullptr, "");
  NetEndPoint* endPoint = kept.get();
  // The endpoint is handed over before any address is set; SetAddress then configures that same
  // object instead of making a new one.
  service.KeepEndPoint(std::move(kept));
  Error e;
  service.SetAddress("127.0.0.1:1", &e);
  EXPECT_EQ(endPoint, service.EndPoint());
  EXPECT_STREQ("127.0.0.1", endPoint->HostText().Text());
  EXPECT_STREQ("127.0.0.1:1", service.Address().Text());
  // Connecting through the in-memory endpoint is expected to succeed without any network traffic.
  Rpc rpc(&service);
  rpc.Connect(&e);
  EXPECT_FALSE(e.Failed());
  rpc.Disconnect();
}
