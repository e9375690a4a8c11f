// Encoding, framing and parsing of RPC messages.
#include "rpc/rpcbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/netmemorytransport.h"
#include "rpc/rpctransport.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The frame as the independent Python encoder makes it, in hex.
std::string PythonFrame(const Pairs& pairs) {
  std::string command =
      std::string("python3 ") + Q9_TEST_DATA_DIR + "/rpc/frame.py";
  for (const auto& p : pairs)
    command += " " + Hex(p.first) + ":" + Hex(p.second);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t n;
  while (pipe && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out.append(chunk, n);
  if (pipe) pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The frame our encoder and transport put on the wire, in hex.
std::string OurFrame(const Pairs& pairs) {
  RpcSendBuffer msg;
  for (const auto& p : pairs)
    msg.AddVar(StrPtr(p.first.data(), static_cast<int>(p.first.size())),
               StrPtr(p.second.data(), static_cast<int>(p.second.size())));
  std::string wire;
  RpcTransport transport(new NetMemoryTransport(&wire, ""));
  Error re, se;
  transport.SendMessage(msg, &re, &se);
  transport.Flush(&re, &se);
  EXPECT_FALSE(se.Failed());
  return Hex(wire);
}

// The bytes a send buffer holds.
std::string Encoded(const RpcSendBuffer& b) {
  return std::string(b.Data().Text(), b.Length());
}

// A receive buffer holding out's bytes, parsed.
void ParseFrom(const RpcSendBuffer& out, RpcRecvBuffer* in) {
  in->Payload().Set(out.Data());
  Error e;
  in->Parse(&e);
  ASSERT_FALSE(e.Failed());
}

std::string S(const StrPtr* p) {
  return p ? std::string(p->Text(), p->Length()) : std::string("<null>");
}

}  // namespace

TEST(RpcEncodingTest, MatchesIndependentEncoderByteForByte) {
  EXPECT_EQ(
      "1111000000"
      "66756e6300"
      "07000000"
      "72656c65617365"
      "00",
      OurFrame({{"func", "release"}}));
  const std::vector<Pairs> cases = {
      {{"func", "release"}},
      {{"", ""}, {"", "arg"}, {"func", "user-info"}},
      {{"data", std::string("a\0b\0", 4)}, {"x", std::string(300, '\xff')}},
      {{"client", "96"}, {"func", std::string(60000, 'z')}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string theirs = PythonFrame(cases[i]), ours = OurFrame(cases[i]);
    size_t at =
        std::mismatch(theirs.begin(), theirs.end(), ours.begin(), ours.end())
            .first -
        theirs.begin();
    EXPECT_TRUE(!theirs.empty() && theirs == ours)
        << "case " << i << ": sizes " << theirs.size() << "/" << ours.size()
        << ", first difference at hex digit " << at;
  }
}

TEST(RpcEncodingTest, StreamedValueGetsItsLengthPatched) {
  RpcSendBuffer direct, streamed;
  direct.AddVar("data", StrPtr("chunk-one|chunk-two"));
  direct.AddVar("func", StrPtr("f"));
  StrBuf* out = streamed.OpenVar(StrPtr("data"));
  out->Append("chunk-one|");
  out->Append("chunk-two");
  EXPECT_TRUE(streamed.HasOpenVar());
  streamed.AddVar("func", StrPtr("f"));  // closes the open variable first
  EXPECT_FALSE(streamed.HasOpenVar());
  EXPECT_EQ(std::string(direct.Data().Text(), direct.Length()),
            std::string(streamed.Data().Text(), streamed.Length()));
}

// A name or value that is a view of the bytes already encoded (a value
// added before) is taken from where it lies as the buffer grows: the
// encoding matches that of copies, byte for byte.
TEST(RpcEncodingTest, ViewsOfTheBufferItselfAreEncodedAsCopies) {
  const std::string big(5000, 'v');
  RpcSendBuffer viewed, copied;
  viewed.AddVar("first", StrPtr(big.data(), static_cast<int>(big.size())));
  copied.AddVar("first", StrPtr(big.data(), static_cast<int>(big.size())));
  // The value "first" was given, and the name "first", as they lie in
  // the buffer; each addition grows it past its allocation.
  const char* encoded = viewed.Data().Text();
  for (int i = 0; i < 8; ++i) {
    encoded = viewed.Data().Text();
    StrPtr name(encoded, 5);
    StrPtr value(encoded + 10, static_cast<int>(big.size()));
    viewed.AddVar(name, value);
    copied.AddVar("first", StrPtr(big.data(), static_cast<int>(big.size())));
  }
  EXPECT_EQ(Encoded(copied), Encoded(viewed));
}

// A replaced variable is left once, last, with the new value; variables
// of other names (a longer or shorter one, an argument whose value is the
// name) stay as they were, in their order.  The new value may be a view
// of a variable that goes.
TEST(RpcEncodingTest, ReplacingAVariableLeavesItOnceWithTheLastValue) {
  RpcSendBuffer replaced, expected;
  replaced.AddVar("status", StrPtr("fail"));
  replaced.AddVar("", StrPtr("status"));
  replaced.AddVar("statusX", StrPtr("1"));
  replaced.AddVar("stat", StrPtr("2"));
  replaced.AddVar("status", StrPtr("x\0status\0", 9));
  replaced.OpenVar(StrPtr("data"))->Append("streamed");
  replaced.ReplaceVar(StrPtr("status"), StrPtr(replaced.Data().Text() + 11, 4));
  expected.AddVar("", StrPtr("status"));
  expected.AddVar("statusX", StrPtr("1"));
  expected.AddVar("stat", StrPtr("2"));
  expected.AddVar("data", StrPtr("streamed"));
  expected.AddVar("status", StrPtr("fail"));
  EXPECT_EQ(Encoded(expected), Encoded(replaced));
  EXPECT_FALSE(replaced.HasOpenVar());

  // With none before it, a replacement is an addition.
  RpcSendBuffer alone;
  alone.ReplaceVar(StrPtr("status"), StrPtr("pass"));
  expected.Clear();
  expected.AddVar("status", StrPtr("pass"));
  EXPECT_EQ(Encoded(expected), Encoded(alone));
}

TEST(RpcParseTest, ViewsArgumentsNulsAndDuplicates) {
  RpcSendBuffer out;
  out.AddVar("", StrPtr());
  out.AddVar("a", StrPtr("x\0y", 3));
  out.AddVar("a", StrPtr("second"));
  out.AddVar("", StrPtr("pos"));
  out.AddVar("func", StrPtr("f"));
  EXPECT_EQ(std::string(6, '\0'), std::string(out.Data().Text(), 6));

  RpcRecvBuffer in;
  in.Payload().Set(out.Data());
  Error e;
  in.Parse(&e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(3, in.Vars().Count());
  EXPECT_EQ(std::string("x\0y", 3), S(in.Vars().GetValue("a")));
  ASSERT_EQ(2, in.ArgCount());
  EXPECT_EQ("", S(in.Arg(0)));
  EXPECT_EQ("pos", S(in.Arg(1)));
  // Values are views into the payload, not copies.
  const char* payload = in.Payload().Text();
  EXPECT_GE(in.Vars().GetValue("a")->Text(), payload);
  EXPECT_LT(in.Vars().GetValue("a")->Text(), payload + in.Payload().Length());

  // Parsing again starts from empty views.
  in.Parse(&e);
  EXPECT_EQ(3, in.Vars().Count());
  EXPECT_EQ(2, in.ArgCount());
}

// A name's end is found whatever its length: short names are scanned in
// place, longer ones past their first 16 bytes by another search.
TEST(RpcParseTest, NamesOfEveryLengthEndAtTheirNul) {
  RpcSendBuffer out;
  std::vector<std::string> names;
  for (int length : {1, 15, 16, 17, 40}) {
    names.push_back(std::string(length - 1, 'n') + "e");
    out.AddVar(StrPtr(names.back().c_str()),
               StrPtr(std::to_string(length).c_str()));
  }
  RpcRecvBuffer in;
  ParseFrom(out, &in);
  ASSERT_EQ(5, in.Vars().Count());
  for (const std::string& name : names)
    EXPECT_EQ(std::to_string(name.size()), S(in.Vars().GetValue(name.c_str())));
}

TEST(RpcParseTest, CopyVarsSkipsDataFuncAndArguments) {
  RpcSendBuffer out;
  out.AddVar("func", StrPtr("flush1"));
  out.AddVar("data", StrPtr("bytes"));
  out.AddVar("fseq", StrPtr("61"));
  out.AddVar("", StrPtr("positional"));
  RpcRecvBuffer in;
  ParseFrom(out, &in);
  RpcSendBuffer copy;
  copy.CopyVarsFrom(in);
  RpcSendBuffer expected;
  expected.AddVar("fseq", StrPtr("61"));
  EXPECT_EQ(Encoded(expected), Encoded(copy));
}

// The copy is the variables encoded one by one in the dictionary's order,
// whatever was done to the dictionary since the parse: a value stored
// anew (a view outside the payload), a variable erased (the last takes
// its place), an empty value, and "func" and "data" between the others.
TEST(RpcParseTest, CopyVarsEncodesTheDictionaryAsItStands) {
  RpcSendBuffer out;
  out.AddVar("a", StrPtr("1"));
  out.AddVar("func", StrPtr("f"));
  out.AddVar("bb", StrPtr(""));
  out.AddVar("ccc", StrPtr("three"));
  out.AddVar("data", StrPtr("bytes"));
  out.AddVar("dddd", StrPtr("four"));
  out.AddVar("e", StrPtr("5"));
  out.AddVar("a", StrPtr("again"));
  const StrBuf replaced("THREE");  // as long as the value it replaces
  struct Case {
    const char* name;
    void (*change)(StrPtrDict& vars, const StrBuf& replaced);
  } cases[] = {
      {"as parsed", [](StrPtrDict&, const StrBuf&) {}},
      {"a value stored anew under the name parsed",
       [](StrPtrDict& vars, const StrBuf& other) {
         StrPtr name, value;
         for (int i = 0; vars.PairAt(i, name, value); ++i)
           if (name == "ccc") break;
         vars.Erase(name);
         vars.Store(name, other);
       }},
      {"a variable erased",
       [](StrPtrDict& vars, const StrBuf&) { vars.Erase(StrPtr("bb")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RpcRecvBuffer in;
    ParseFrom(out, &in);
    c.change(in.Vars(), replaced);
    RpcSendBuffer copy, expected;
    copy.AddVar("before", StrPtr("x"));
    expected.AddVar("before", StrPtr("x"));
    copy.CopyVarsFrom(in);
    StrPtr name, value;
    for (int i = 0; in.Vars().PairAt(i, name, value); ++i)
      if (!(name == "func") && !(name == "data")) expected.AddVar(name, value);
    EXPECT_EQ(Encoded(expected), Encoded(copy));
  }
}

TEST(RpcParseTest, MalformedPayloadsFailKeepingEarlierVariables) {
  const std::string good("ok\0\2\0\0\0hi\0", 10);
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"name without NUL", "name"},
      {"name of 16 bytes without NUL", std::string(16, 'n')},
      {"long name without NUL", std::string(40, 'n')},
      {"NUL and too few length bytes", std::string("n\0\1\0\0", 5)},
      {"length with its top bit set", std::string("n\0\0\0\0\x80x\0", 8)},
      {"value past the end", std::string("n\0\5\0\0\0ab\0", 9)},
      {"length that would wrap", std::string("n\0\xff\xff\xff\x7f", 6)},
      {"value not NUL-terminated", std::string("n\0\1\0\0\0ab", 8)},
      {"value NUL missing at the end", std::string("n\0\1\0\0\0a", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RpcRecvBuffer in;
    std::string payload = good + c.tail;
    in.Payload().Set(payload.data(), static_cast<int>(payload.size()));
    Error e;
    in.Parse(&e);
    EXPECT_TRUE(e.HasId(MsgNet::NotPartner)) << Formatted(e);
    EXPECT_EQ(1, in.Vars().Count());
    EXPECT_EQ("hi", S(in.Vars().GetValue("ok")));
    EXPECT_EQ(static_cast<int>(payload.size()), in.Payload().Length());
  }
}

// --- framing -------------------------------------------------------------

namespace {

struct Received {
  int result;
  std::string payload;
  Error recvError;
};

Received ReceiveFrom(const std::string& wire) {
  std::string outbox;
  RpcTransport transport(new NetMemoryTransport(&outbox, wire));
  RpcRecvBuffer msg;
  Received r;
  Error se;
  r.result = transport.ReceiveMessage(msg, &r.recvError, &se);
  r.payload.assign(msg.Payload().Text(), msg.Payload().Length());
  return r;
}

std::string Header(uint32_t length, int checkFlip = 0) {
  std::string h(5, '\0');
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>(length >> (8 * i));
  h[0] = static_cast<char>(h[1] ^ h[2] ^ h[3] ^ h[4] ^ checkFlip);
  return h;
}

}  // namespace

TEST(RpcTransportTest, RefusesBadHeadersWithoutReadingThePayload) {
  const std::string body(64, 'p');
  struct Case {
    const char* what;
    std::string header;
  } cases[] = {
      {"L = 10", Header(10)},
      {"L = 0x1FFFFFFF", Header(0x1FFFFFFF)},
      {"wrong check byte", Header(20, 0x40)},
      {"L = 0", Header(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Received r = ReceiveFrom(c.header + body);
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.recvError.HasId(MsgNet::NotPartner))
        << Formatted(r.recvError);
    EXPECT_EQ("", r.payload);
  }
}

TEST(RpcTransportTest, EndOfStreamAndShortPayloads) {
  Received partialHeader = ReceiveFrom(Header(20).substr(0, 3));
  EXPECT_EQ(0, partialHeader.result);
  EXPECT_FALSE(partialHeader.recvError.Failed());

  Received shortPayload = ReceiveFrom(Header(20) + std::string(19, 'x'));
  EXPECT_EQ(-1, shortPayload.result);
  EXPECT_TRUE(shortPayload.recvError.HasId(MsgNet::PartialRead));

  Received exact = ReceiveFrom(Header(11) + std::string(11, 'x') + "more");
  EXPECT_EQ(1, exact.result);
  EXPECT_EQ(std::string(11, 'x'), exact.payload);
}

TEST(RpcTransportTest, PayloadReadInPiecesArrivesWhole) {
  Configurables::SetList("net.rcvbufsize=1");  // one byte per piece
  std::string payload;
  for (int i = 0; i < 5000; ++i) payload.push_back(static_cast<char>(i * 7));
  Received r = ReceiveFrom(Header(payload.size()) + payload);
  Configurables::Reset("net.rcvbufsize");
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(payload, r.payload);
}
