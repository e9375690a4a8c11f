// NetBuffer: pending writes, direct transfers, receive-area growth and the
// compressed streams (checked against Python's zlib over a real socket).
#include "net/netbuffer.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/netendpoint.h"
#include "net/netsockaddr.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// A transport that records what each duplex step was offered and feeds
// scripted input; it ends the stream when the script runs out.
class ScriptedTransport : public NetTransport {
 public:
  // Each record is what one SendOrReceive call was offered before it moved anything. Comparing
  // sendFrom with a caller's buffer shows whether the bytes went out from that caller's memory or
  // from a copy.
  struct Step {
    int pending;  // bytes offered for sending
    int room;     // receive room offered
    const char* sendFrom;
  };

  std::string sent;
  std::vector<std::string> input;
  std::vector<Step> steps;

  // All offered send bytes are taken in one call. Receive copies at most RecvRoom bytes from the
  // front scripted string, so a long string spreads over several calls. The result is nonzero when
  // a byte moved either way.
  int SendOrReceive(NetIoRanges& io, Error*, Error*) override {
    steps.push_back({io.SendPending(), io.RecvRoom(), io.sendPtr});
    bool moved = false;
    if (io.SendPending() > 0) {
      sent.append(io.sendPtr, io.SendPending());
      // Moving sendPtr to sendEnd tells the caller that every pending byte was taken.
      io.sendPtr = io.sendEnd;
      moved = true;
    }
    if (io.RecvRoom() > 0 && !input.empty()) {
      std::string& next = input.front();
      size_t n = std::min<size_t>(next.size(), io.RecvRoom());
      std::memcpy(io.recvPtr, next.data(), n);
      io.recvPtr += n;
      next.erase(0, n);
      // Only a fully consumed string is dropped, so the next call continues with the following
      // scripted piece.
      if (next.empty()) input.erase(input.begin());
      moved = true;
    }
    return moved;
  }

  int ShouldContinue() override { return 1; }
  int UsesSocket() override { return 0; }
  const StrPtr& LocalAddress(int) override { return EmptyStrPtr; }
  const StrPtr& PeerAddress(int) override { return EmptyStrPtr; }
  int IsServerSide() override { return 0; }
  void Send(const char*, int, Error*) override {}
  int Receive(char*, int, Error*) override { return 0; }
  void Close() override {}
  void SetKeepAlive(KeepAlive*) override {}
  int SendBufferSize() override { return 2048; }
  int RecvBufferSize() override { return 2048; }
};

// transport is declared before buffer, so it is built first and buffer receives a live pointer.
// Tests keep using the raw pointer only while buffer is alive.
struct Scripted {
  ScriptedTransport* transport = new ScriptedTransport;
  NetBuffer buffer{transport};  // owns the transport
};

// Window bits of -15 give raw deflate with no zlib header or trailer. This matches
// inflateInit2(&z, -15) on the reading side. The output is sized to the input plus 64 and filled
// by a single deflate call. With Z_FINISH the stream is closed.
std::string RawDeflate(const std::string& data, int flush) {
  z_stream z = {};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
               Z_DEFAULT_STRATEGY);
  std::string out(data.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = out.size();
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// No transport step runs at the write. The 10 bytes wait until a read needs input, and then a
// single duplex step both sends them and offers receive room.
TEST(NetBufferTest, SmallWriteLeavesWithTheNextRead) {
  Scripted s;
  s.transport->input.push_back("reply");
  Error re, se;
  s.buffer.SendData("0123456789", 10, &re, &se);
  EXPECT_TRUE(s.transport->steps.empty());
  EXPECT_EQ(10, s.buffer.PendingBytes());
  char in[5];
  ASSERT_EQ(5, s.buffer.ReceiveData(in, 5, &re, &se));
  EXPECT_EQ("reply", std::string(in, 5));
  // One step carried the call out and brought the reply in.
  ASSERT_EQ(1u, s.transport->steps.size());
  EXPECT_EQ(10, s.transport->steps[0].pending);
  EXPECT_GT(s.transport->steps[0].room, 0);
  EXPECT_EQ("0123456789", s.transport->sent);
}

TEST(NetBufferTest, LimitSizedWritesGoStraightOut) {
  Scripted s;
  Error re, se;
  std::string block(4096, 'b');
  s.buffer.SendData(block.data(), block.size(), &re, &se);
  ASSERT_EQ(1u, s.transport->steps.size());
  // The pointer equals block.data(), so 4096 bytes went out from the caller's own memory without
  // being copied.
  EXPECT_EQ(block.data(), s.transport->steps[0].sendFrom);
  EXPECT_EQ(block, s.transport->sent);

  // One byte fewer stays pending with no new step. Flush then sends it, making 4096 + 4095 = 8191
  // bytes in all.
  s.buffer.SendData(block.data(), 4095, &re, &se);
  EXPECT_EQ(1u, s.transport->steps.size());
  EXPECT_EQ(4095, s.buffer.PendingBytes());
  s.buffer.Flush(&re, &se);
  EXPECT_EQ(4096u + 4095u, s.transport->sent.size());
}

// Two pieces in one call leave as the two calls would: the same steps of
// the transport, each offered the same bytes from the same kind of
// place, whether the pieces are copied at once or not.
TEST(NetBufferTest, TwoPiecesLeaveAsTwoCallsWould) {
  // The before values straddle 4096. With 4090 pending plus a 5-byte head the total is 4095, which
  // is held back. With 4091 the total reaches 4096. The compress case starts send compression
  // first.
  struct Case {
    int before;  // pending bytes when the pieces come
    int head;
    int body;
    bool compress;
  } cases[] = {
      {0, 5, 100, false},   {0, 5, 5000, false},     {4090, 5, 10, false},
      {4091, 5, 10, false}, {4090, 5, 70000, false}, {0, 4096, 10, false},
      {0, 0, 10, false},    {100, 5, 0, false},      {0, 5, 100, true},
  };
  // The steps, with where each send came from: the area or a piece.
  auto run = [](const Case& c, bool together) {
    Scripted s;
    Error re, se;
    if (c.compress) s.buffer.StartSendCompression(&se);
    std::string before(c.before, 'p'), head(c.head, 'h'), body(c.body, 'b');
    s.buffer.SendData(before.data(), c.before, &re, &se);
    if (together) {
      s.buffer.SendData(StrPtr(head.data(), c.head),
                        StrPtr(body.data(), c.body), &re, &se);
    } else {
      s.buffer.SendData(head.data(), c.head, &re, &se);
      s.buffer.SendData(body.data(), c.body, &re, &se);
    }
    // The pending count is read before Flush and joins the compared text, so both ways must also
    // hold back the same bytes.
    std::string steps = "pending " + std::to_string(s.buffer.PendingBytes());
    s.buffer.Flush(&re, &se);
    for (const ScriptedTransport::Step& step : s.transport->steps) {
      // Matching the head or body pointer marks a send made straight from that piece. Any other
      // pointer counts as the buffer's own area.
      const char* from = step.sendFrom == head.data()   ? "head"
                         : step.sendFrom == body.data() ? "body"
                                                        : "area";
      steps += "; " + std::to_string(step.pending) + " from " + from;
    }
    return steps + "; sent " + s.transport->sent;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.head) + " " +
                 std::to_string(c.body) + (c.compress ? " z" : ""));
    // Each run builds a fresh Scripted. Comparing whole strings prints every step of both runs
    // when a case differs.
    EXPECT_EQ(run(c, false), run(c, true));
  }
}

TEST(NetBufferTest, EndOfStreamMidReadIsNotSuccess) {
  Scripted s;
  s.transport->input.push_back("abc");
  Error re, se;
  char in[8];
  // Only three of the five requested bytes exist before the script ends, so the read returns 0
  // rather than a short count.
  EXPECT_EQ(0, s.buffer.ReceiveData(in, 5, &re, &se));
}

TEST(NetBufferTest, ReceiveAreaGrowsUnderAutotune) {
  Configurables::SetList(
      "net.rcvbufsize=1024,net.rcvbufmaxsize=2560,net.autotune=1");
  Error re, se;
  {
    // Each fill leaves the area full and wholly unread; the next one
    // grows it by net.rcvbufsize up to net.rcvbufmaxsize.
    Scripted s;
    // Trace with 4000 bytes: the first fill uses 1024. The second grows the area to 2048. The
    // third would reach 3072 but is capped at 2560. That leaves 1440 scripted bytes untouched.
    s.transport->input.push_back(std::string(4000, 'r'));
    const int sizes[] = {1024, 2048, 2560};
    for (int expected : sizes) {
      EXPECT_TRUE(s.buffer.Fill(&re, &se));
      EXPECT_EQ(expected, s.buffer.RecvAreaSize());
    }
    EXPECT_EQ(2560, s.buffer.UnreadBytes());
    // The area is full and at its maximum, so Fill gets no room, returns false and the area does
    // not grow.
    EXPECT_FALSE(s.buffer.Fill(&re, &se));
    EXPECT_EQ(2560, s.buffer.RecvAreaSize());
  }
  {
    Configurables::SetList("net.autotune=0");
    Scripted fixed;
    // With autotune off, the first Fill takes 1024 of the 2000 bytes. The full area then blocks a
    // second Fill, and the size stays 1024.
    fixed.transport->input.push_back(std::string(2000, 'r'));
    EXPECT_TRUE(fixed.buffer.Fill(&re, &se));
    EXPECT_FALSE(fixed.buffer.Fill(&re, &se));
    EXPECT_EQ(1024, fixed.buffer.RecvAreaSize());
  }
  // Resetting the three settings keeps them from reaching later tests.
  Configurables::Reset("net.rcvbufsize");
  Configurables::Reset("net.rcvbufmaxsize");
  Configurables::Reset("net.autotune");
}

TEST(NetBufferTest, FlushEmitsOneBlockPerNewData) {
  Scripted s;
  Error re, se;
  s.buffer.StartSendCompression(&se);
  s.buffer.SendData("hello", 5, &re, &se);
  s.buffer.Flush(&re, &se);
  std::string first = s.transport->sent;
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(std::string("\0\0\xff\xff", 4), first.substr(first.size() - 4));
  // A second Flush with nothing new written adds no bytes to what was sent.
  s.buffer.Flush(&re, &se);
  EXPECT_EQ(first, s.transport->sent);
  EXPECT_FALSE(se.Failed());

  // What went out inflates to the data.
  z_stream z = {};
  inflateInit2(&z, -15);
  char out[16];
  z.next_in = reinterpret_cast<Bytef*>(&first[0]);
  z.avail_in = first.size();
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = sizeof out;
  // Z_OK rather than Z_STREAM_END is expected, because the sender flushed without finishing the
  // stream.
  EXPECT_EQ(Z_OK, inflate(&z, Z_SYNC_FLUSH));
  EXPECT_EQ("hello", std::string(out, sizeof out - z.avail_out));
  inflateEnd(&z);
}

TEST(NetBufferTest, InflateEndsAndFailures) {
  Error re, se;
  {
    Scripted s;  // the peer ends its stream after three bytes
    s.transport->input.push_back(RawDeflate("abc", Z_FINISH));
    s.buffer.StartRecvCompression(&re);
    char in[8];
    // The finished stream holds only three bytes, so a five-byte request returns 0. re stays
    // clear: a compressed stream that ends is not an inflate failure.
    EXPECT_EQ(0, s.buffer.ReceiveData(in, 5, &re, &se));
    EXPECT_FALSE(re.Failed());
  }
  {
    Scripted s;  // a request that the finished stream fills exactly
    s.transport->input.push_back(RawDeflate("abc", Z_FINISH));
    s.buffer.StartRecvCompression(&re);
    char in[8];
    // A request of exactly three bytes succeeds, and any further read finds the stream ended.
    EXPECT_EQ(3, s.buffer.ReceiveData(in, 3, &re, &se));
    EXPECT_EQ("abc", std::string(in, 3));
    EXPECT_EQ(0, s.buffer.ReceiveData(in, 1, &re, &se));
  }
  {
    Scripted s;
    // These bytes do not inflate, and the failure is reported through re.
    s.transport->input.push_back(std::string("\xff\xff\xff\xff", 4));
    s.buffer.StartRecvCompression(&re);
    char in[8];
    EXPECT_EQ(0, s.buffer.ReceiveData(in, 5, &re, &se));
    EXPECT_EQ("Inflate failed!", Formatted(re));
  }
}

// A stop from the wrapped transport discards buffered input.
TEST(NetBufferTest, StopDiscardsBufferedInput) {
  class Stopping : public ScriptedTransport {
    int ShouldContinue() override { return 0; }
  };
  Stopping* transport = new Stopping;
  NetBuffer buffer(transport);
  transport->input.push_back("abcdef");
  Error re, se;
  char in[2];
  // A single step brings in all six scripted bytes. Two are returned, and four stay buffered.
  ASSERT_EQ(2, buffer.ReceiveData(in, 2, &re, &se));
  EXPECT_EQ(4, buffer.UnreadBytes());
  // ShouldReceive still reports input while bytes are buffered. Asking ShouldContinue then gets
  // the transport's 0 and empties the buffer.
  EXPECT_EQ(1, buffer.ShouldReceive());
  EXPECT_EQ(0, buffer.ShouldContinue());
  EXPECT_EQ(0, buffer.UnreadBytes());
}

std::string PatternBytes(int n) {
  std::string out(n, '\0');
  // Each byte is (i * 7) % 251. For example, i = 40 gives 280 % 251 = 29.
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) % 251);
  return out;
}

// Gives up on a wait after a bounded number of polls.
class BoundedWait : public KeepAlive {
 public:
  // Polls 1 through 59 return nonzero. The 60th poll returns 0 and ends the wait.
  int ShouldContinue() override { return ++polls_ < 60; }
  int PollInterval() override { return 250; }

 private:
  int polls_ = 0;
};

TEST(NetBufferTest, CompressedStreamsInteroperateWithPythonZlib) {
  Error e;
  // Port 0 lets the system choose. NetSockNamePort then reads the chosen port, and that port is
  // passed to the peer script.
  std::unique_ptr<NetEndPoint> listener(
      MakeNetEndPoint(StrPtr("127.0.0.1:0"), &e));
  listener->Listen(&e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  const int sizeA = 300000, sizeB = 250000;
  std::string command =
      std::string("python3 ") + Q9_TEST_DATA_DIR + "/net/zlibpeer.py " +
      std::to_string(NetSockNamePort(listener->ListeningDescriptor())) + " " +
      std::to_string(sizeA) + " " + std::to_string(sizeB);
  FILE* peer = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, peer);
  BoundedWait wait;
  NetTransport* accepted = listener->Accept(&wait, &e);
  ASSERT_NE(nullptr, accepted) << Formatted(e);
  // Giving the accepted transport the same bounded wait limits its blocking reads as well as the
  // accept.
  accepted->SetKeepAlive(&wait);
  NetBuffer buffer(accepted);
  Error re, se;

  // The uncompressed message and the start of the compressed stream
  // arrive together.
  char line[9];
  ASSERT_EQ(9, buffer.ReceiveData(line, 9, &re, &se)) << Formatted(re);
  EXPECT_EQ("compress\n", std::string(line, 9));
  // Compressed bytes are already buffered behind the nine plain ones. StartRecvCompression
  // therefore has to apply to input that has already arrived.
  EXPECT_GT(buffer.UnreadBytes(), 0);
  buffer.StartRecvCompression(&re);
  std::string a(sizeA, '\0');
  ASSERT_EQ(sizeA, buffer.ReceiveData(&a[0], sizeA, &re, &se)) << Formatted(re);
  EXPECT_TRUE(a == PatternBytes(sizeA));

  buffer.StartSendCompression(&se);
  std::string b = PatternBytes(sizeB);
  // 250000 bytes go out in 25 writes of 10000 bytes each.
  for (int at = 0; at < sizeB; at += 10000)
    buffer.SendData(&b[at], std::min(10000, sizeB - at), &re, &se);
  char expect[32];
  // The expected reply is the size, a space, the crc32 as eight hex digits and a newline. That is
  // 16 characters for 250000.
  int expectLength =
      std::snprintf(expect, sizeof expect, "%d %08lx\n", sizeB,
                    crc32(0, reinterpret_cast<const Bytef*>(b.data()), sizeB));
  // The read flushes the compressed output first.
  std::string answer(expectLength, '\0');
  ASSERT_EQ(expectLength,
            buffer.ReceiveData(&answer[0], expectLength, &re, &se))
      << Formatted(re) << Formatted(se);
  EXPECT_EQ(std::string(expect, expectLength), answer);
  // Closing lets the peer finish. pclose returns the peer's exit status, which must be 0.
  buffer.Close();
  EXPECT_EQ(0, pclose(peer));
}

}  // namespace

namespace {

// context must point to a std::string, which collects every traced line.
void CollectLine(void* context, StrBuf* line) {
  static_cast<std::string*>(context)->append(line->Text());
}

// The shown text has one '*' per input byte, so the length survives the masking.
void MaskAll(const StrPtr& bytes, StrBuf& shown) {
  shown.Clear();
  for (int i = 0; i < bytes.Length(); ++i) shown.Extend('*');
}

// Byte dumps at net level 5 pass through the installed filter.
TEST(NetBufferTest, TracedBytesPassTheFilter) {
  std::string traced;
  Q9DebugConfig config;
  config.SetCallback(CollectLine, &traced);
  Q9DebugConfig::SetCurrent(&config);
  DebugSwitches::SetThreadLevels("net=5");
  Scripted s;
  Error re, se;
  s.buffer.SendData("pw=hunter2", 10, &re, &se);
  NetBuffer::SetTraceFilter(MaskAll);
  // The second send is traced through MaskAll, so its line differs from the first only in the
  // masked bytes.
  s.buffer.SendData("pw=hunter2", 10, &re, &se);
  // Clearing the filter, the trace level and the debug config keeps later tests untraced.
  NetBuffer::SetTraceFilter(nullptr);
  DebugSwitches::SetThreadLevels("net=0");
  Q9DebugConfig::SetCurrent(nullptr);
  EXPECT_EQ("NetBuffer snd 10: pw=hunter2\nNetBuffer snd 10: **********\n",
            traced);
}

}  // namespace
