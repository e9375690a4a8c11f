// The in-memory connection: a scripted peer's bytes, then end of stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/netmemoryendpoint.h"
#include "net/netmemorytransport.h"
#include "support/error.h"

using namespace q9;

namespace {

// Reads piece bytes at a time until Receive returns 0 or less. piece must not exceed the 16-byte
// buffer.
std::string ReceiveAll(NetTransport* t, int piece) {
  std::string got;
  char buffer[16];
  Error e;
  for (int n; (n = t->Receive(buffer, piece, &e)) > 0;) got.append(buffer, n);
  EXPECT_FALSE(e.Failed());
  return got;
}

}  // namespace

TEST(NetMemoryTransport, ReceivesThePeerBytesInPiecesThenEndOfStream) {
  std::string sent;
  // The explicit length of 9 keeps the embedded NUL and the bytes after it.
  NetMemoryTransport t(&sent, std::string("abc\0defgh", 9));
  // With pieces of 4 the bytes arrive as 4, 4 and 1 before the 0 that ends the loop.
  EXPECT_EQ(std::string("abc\0defgh", 9), ReceiveAll(&t, 4));
  EXPECT_EQ(0u, t.Unread());
  Error e;
  t.Send("xy", 2, &e);
  t.Send("z", 1, &e);
  EXPECT_EQ("xyz", sent);
  EXPECT_EQ(1, t.ShouldContinue());
  t.Close();
  EXPECT_EQ(0, t.ShouldContinue());
}

TEST(NetMemoryTransport, ClosedReceivesNothingAndNoOutboxDropsSends) {
  // A null outbox drops sends. After Close, Receive returns 0 and all four peer bytes stay unread.
  NetMemoryTransport t(nullptr, "peer");
  Error e;
  t.Send("lost", 4, &e);
  t.Close();
  char buffer[8];
  EXPECT_EQ(0, t.Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ(4u, t.Unread());
  EXPECT_FALSE(e.Failed());
}

TEST(NetMemoryEndPoint, EveryConnectionReplaysThePeerIntoOneOutbox) {
  std::string sent;
  NetMemoryEndPoint endPoint(&sent, "hello");
  Error e;
  // Each Connect replays "hello" from its start, read here in pieces of 3 and 2. The one-byte
  // sends collect in the shared outbox in order.
  for (const char* mine : {"1", "2"}) {
    std::unique_ptr<NetTransport> t(endPoint.Connect(&e));
    ASSERT_TRUE(t);
    EXPECT_EQ("hello", ReceiveAll(t.get(), 3));
    t->Send(mine, 1, &e);
  }
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("12", sent);
}
