// RPC traces: their forms, and secrets kept out of them.
#include "rpc/rpctrace.h"

#include <gtest/gtest.h>

#include <string>

#include "net/netmemorytransport.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "tests/rpc/tracecapture.h"

using namespace q9;

namespace {

// Sends the message through a transport and parses it back.
void RoundTrip(const RpcSendBuffer& msg) {
  std::string wire;
  Error re, se;
  {
    // The inner block destroys the sending transport, after its flush, before a second transport
    // reads the same bytes back.
    RpcTransport out(new NetMemoryTransport(&wire, ""));
    out.SendMessage(msg, &re, &se);
    out.Flush(&re, &se);
  }
  RpcTransport in(new NetMemoryTransport(nullptr, wire));
  RpcRecvBuffer received;
  // The receive side must yield exactly one whole message; parsing it produces the RpcRecvBuffer
  // trace lines.
  ASSERT_EQ(1, in.ReceiveMessage(received, &re, &se));
  received.Parse(&re);
  ASSERT_FALSE(re.Failed());
}

}  // namespace

// Each case pairs a service with the name of a variable that carries its secret.
TEST(RpcTraceTest, SecretsNeverReachRpcOrNetTraces) {
  struct Case {
    const char* func;
    const char* name;
  } cases[] = {
      {"dm-Login", "token"},     {"dm-Login", "token2"},
      {"dm-Login", "dhash0"},    {"client-SetPassword", "data"},
      {"client-Crypto", "data"}, {"client-SSO", "data"},
      {"client-Prompt", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.func) + " " + c.name);
    // The highest trace levels are used here, so value dumps that lower levels skip are searched
    // as well.
    TraceCapture capture("rpc=9,net=5");
    RpcSendBuffer msg;
    {
      // A sender of "data" knows what it answers (the dispatcher marks
      // the replies to these services); "func" only comes last.
      RpcSecretScope scope(RpcIsSecretService(StrPtr(c.func)));
      // Only variables added while the scope lives are marked secret; its argument comes from the
      // service name.
      msg.AddVar(c.name, StrPtr("Sup3rSecret"));
    }
    // Added outside the scope, "user" stays readable. This shows that redaction applies to single
    // variables, not to whole messages.
    msg.AddVar("user", StrPtr("bob"));
    msg.AddVar("func", StrPtr(c.func));
    RoundTrip(msg);
    const std::string& text = capture.Text();
    EXPECT_EQ(std::string::npos, text.find("Sup3rSecret")) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("RpcSendBuffer ") +
                                           c.name + " = <redacted>"))
        << text;
    // The receiver redacts the same name on its own, even though "func" is the last variable it
    // parses.
    EXPECT_NE(std::string::npos, text.find(std::string("RpcRecvBuffer ") +
                                           c.name + " = <redacted>"))
        << text;
    EXPECT_NE(std::string::npos, text.find("RpcRecvBuffer user = bob"));
  }
}

// The secret mark depends only on the scope, not on the variable name. The same "data" added
// afterwards is traced in full.
TEST(RpcTraceTest, AnswersBuiltWhileServingASecretServiceAreRedacted) {
  TraceCapture capture("rpc=3");
  RpcSendBuffer reply;
  {
    RpcSecretScope scope(true);
    reply.AddVar("data", StrPtr("prompt-answer"));
  }
  reply.AddVar("data", StrPtr("plain"));
  EXPECT_EQ(std::string::npos, capture.Text().find("prompt-answer"));
  EXPECT_NE(std::string::npos, capture.Text().find("data = plain"));
}

TEST(RpcTraceTest, LongValuesAndParseFailures) {
  std::string big(200, 'v');
  // A newline placed early tests how unprintable bytes appear in truncated output.
  big[3] = '\n';
  {
    TraceCapture capture("rpc=3");
    RpcSendBuffer msg;
    msg.AddVar("data", StrPtr(big.c_str()));
    // At level 3, a long value is replaced by <big> and none of its content is shown.
    EXPECT_NE(std::string::npos,
              capture.Text().find("RpcSendBuffer data = <big>\n"));
  }
  {
    TraceCapture capture("rpc=9");
    RpcSendBuffer msg;
    msg.AddVar("data", StrPtr(big.c_str()));
    // At level 9, the first 40 bytes are shown: three v, the newline as %0A, then 36 more v.
    std::string expected =
        "RpcSendBuffer data = <truncated> vvv%0A" + std::string(36, 'v') + "\n";
    EXPECT_NE(std::string::npos, capture.Text().find(expected))
        << capture.Text();
    RpcRecvBuffer in;
    // The sent bytes are copied into a receive buffer, so parsing traces the same long value on
    // the receive side.
    in.Payload().Set(msg.Data());
    Error e;
    in.Parse(&e);
    EXPECT_NE(std::string::npos,
              capture.Text().find("RpcRecvBuffer data <truncated> vvv%0A"));
  }
  {
    // The failing name is printed by its length, not up to a NUL that the
    // payload may not have.
    TraceCapture capture("rpc=3");
    RpcRecvBuffer in;
    in.Payload().Set("ok\0\1\0\0\0x\0name", 14);
    Error e;
    in.Parse(&e);
    // The expected failure message prints the name by its length.
    EXPECT_NE(std::string::npos,
              capture.Text().find("Rpc Buffer parse failure name 0!\n"))
        << capture.Text();
  }
}
