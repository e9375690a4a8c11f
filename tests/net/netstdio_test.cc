// Command-pipe endpoints and transports: started commands, this program's
// own standard input and output, and the pipe transport's waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/netstdiotransport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Says stop from the first question on, however the wait went.
class StopKeepAlive : public KeepAlive {
 public:
  int ShouldContinue() override {
    ++asked;
    return 0;
  }
  int PollInterval() override { return 10; }
  int asked = 0;
};

// One message of the framed protocol: a check byte (XOR of the four
// length bytes), the payload length (u32 little-endian), and the
// variables, each name NUL, value length (u32 little-endian), value NUL.
std::string Frame(const std::string& payload) {
  unsigned n = static_cast<unsigned>(payload.size());
  unsigned char len[4] = {
      static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
      static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  std::string out(1, static_cast<char>(len[0] ^ len[1] ^ len[2] ^ len[3]));
  out.append(reinterpret_cast<const char*>(len), 4);
  return out + payload;
}

std::string Var(const std::string& name, const std::string& value) {
  std::string out = name + '\0';
  unsigned n = static_cast<unsigned>(value.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
  return out + value + '\0';
}

struct ModeCase {
  const char* prefix;
  bool rsh;
};

const ModeCase kModes[] = {{"rsh:", true}, {"jsh:", false}};

// Connecting starts the command once; the bytes come back through a
// NetBuffer, both descriptors are closed once, and deleting the endpoint
// reaps the command.
TEST(NetStdioTest, CommandEchoesThroughEitherChannel) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.prefix);
    Error e;
    std::string address = std::string(mode.prefix) + "cat";
    std::unique_ptr<NetEndPoint> endPoint(
        MakeNetEndPoint(StrPtr(address.c_str()), &e));
    ASSERT_TRUE(endPoint) << Formatted(e);
    auto* stdio = static_cast<NetStdioEndPoint*>(endPoint.get());
    EXPECT_EQ(mode.rsh, stdio->IsRshMode());
    EXPECT_EQ(1, endPoint->IsStdio());
    EXPECT_EQ(-1, endPoint->ListeningDescriptor());
    EXPECT_STREQ("unknown", endPoint->BoundAddress(0).Text());
    EXPECT_TRUE(endPoint->HostText().IsEmpty());

    NetTransport* raw = endPoint->Connect(&e);
    ASSERT_TRUE(raw) << Formatted(e);
    auto* pipe = static_cast<NetStdioTransport*>(raw);
    int readFd = pipe->ReadDescriptor();
    int writeFd = pipe->WriteDescriptor();
    EXPECT_NE(readFd, writeFd);
    // rsh: one socket under two descriptors; jsh: two separate pipes.
    EXPECT_EQ(mode.rsh, SameFile(readFd, writeFd));
    EXPECT_EQ(0, raw->IsServerSide());
    EXPECT_STREQ("unknown", raw->PeerAddress(0).Text());
    int pid = stdio->CommandPid();
    EXPECT_GT(pid, 0);

    std::unique_ptr<NetBuffer> buffer(new NetBuffer(raw));
    EXPECT_EQ(2048, buffer->SendBufferSize());
    EXPECT_EQ(2048, buffer->RecvBufferSize());
    std::string sent = "small call";
    std::string block(20000, 'x');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    sent += block;
    Error recvError, sendError;
    buffer->SendData(sent.data(), static_cast<int>(sent.size()), &recvError,
                     &sendError);
    buffer->Flush(&recvError, &sendError);
    std::string got(sent.size(), '\0');
    EXPECT_EQ(static_cast<int>(got.size()),
              buffer->ReceiveData(&got[0], static_cast<int>(got.size()),
                                  &recvError, &sendError));
    EXPECT_FALSE(recvError.Failed()) << Formatted(recvError);
    EXPECT_FALSE(sendError.Failed()) << Formatted(sendError);
    EXPECT_EQ(sent, got);

    buffer->Close();
    EXPECT_FALSE(IsOpen(readFd));
    EXPECT_FALSE(IsOpen(writeFd));
    // A descriptor that takes a freed number must survive the second
    // close of the transport's destructor.
    int reused = open("/dev/null", O_RDONLY);
    buffer.reset();
    EXPECT_TRUE(IsOpen(reused));
    close(reused);

    endPoint.reset();
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
  }
}

// The framed protocol both ways with an independent peer: a "flush1"
// call is answered by "flush2" echoing the caller's variables.
TEST(NetStdioTest, TestServerAnswersOverCommandPipe) {
  std::string address = std::string("rsh:python3 ") + Q9_SOURCE_DIR +
                        "/tests/server/q9testserver.py --stdio";
  Error e;
  std::unique_ptr<NetEndPoint> endPoint(
      MakeNetEndPoint(StrPtr(address.c_str()), &e));
  ASSERT_TRUE(endPoint) << Formatted(e);
  std::unique_ptr<NetBuffer> buffer(new NetBuffer(endPoint->Connect(&e)));
  ASSERT_FALSE(e.Failed()) << Formatted(e);

  std::string call = Frame(Var("fseq", "7") + Var("func", "flush1"));
  std::string reply = Frame(Var("fseq", "7") + Var("func", "flush2"));
  Error recvError, sendError;
  buffer->SendData(call.data(), static_cast<int>(call.size()), &recvError,
                   &sendError);
  std::string got(reply.size(), '\0');
  EXPECT_EQ(static_cast<int>(got.size()),
            buffer->ReceiveData(&got[0], static_cast<int>(got.size()),
                                &recvError, &sendError));
  EXPECT_EQ(reply, got);
  EXPECT_FALSE(recvError.Failed()) << Formatted(recvError);
  EXPECT_FALSE(sendError.Failed()) << Formatted(sendError);
  buffer.reset();  // the server ends with its input
}

TEST(NetStdioTest, CommandThatCannotStartGivesNoTransport) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.prefix);
    std::string address = std::string(mode.prefix) + "/nonexistent/q9-peer -x";
    Error e;
    std::unique_ptr<NetEndPoint> endPoint(
        MakeNetEndPoint(StrPtr(address.c_str()), &e));
    ASSERT_TRUE(endPoint);
    std::unique_ptr<NetTransport> transport(endPoint->Connect(&e));
    EXPECT_FALSE(transport);
    EXPECT_TRUE(e.Failed());
    EXPECT_NE(std::string::npos, Formatted(e).find("/nonexistent/q9-peer"))
        << Formatted(e);
  }
}

// Runs in a forked child that this program was "started" by: the peer's
// end is kept, the program's ends are placed on descriptors 0 and 1.
// Returns 0, or prints the failed check (shown by the test) and returns 1.
int ServerSideChecks(bool jsh) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    return 1;
  };
  int peerIn, peerOut;  // the peer reads peerIn, writes peerOut
  if (jsh) {
    int toProgram[2], fromProgram[2];
    if (pipe(toProgram) < 0 || pipe(fromProgram) < 0) return fail("pipe");
    dup2(toProgram[0], 0);
    dup2(fromProgram[1], 1);
    close(toProgram[0]);
    close(fromProgram[1]);
    peerOut = toProgram[1];
    peerIn = fromProgram[0];
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0)
      return fail("socketpair");
    dup2(pair[1], 0);
    close(pair[1]);
    peerIn = peerOut = pair[0];
  }
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);

  Error e;
  NetStdioEndPoint endPoint(jsh, &e);
  endPoint.Listen(&e);
  if (e.Failed()) return fail("listen");
  struct sigaction action;
  sigaction(SIGPIPE, nullptr, &action);
  if (action.sa_handler != SIG_IGN) return fail("SIGPIPE not ignored");
  sigaction(SIGINT, nullptr, &action);
  if (action.sa_handler != SIG_IGN) return fail("SIGINT not ignored");
  // rsh: standard output now goes where standard error goes.
  if (!jsh && !SameFile(1, 2)) return fail("stdout not a copy of stderr");
  if (jsh && SameFile(1, 2)) return fail("jsh stdout replaced");

  std::unique_ptr<NetTransport> t(endPoint.Accept(nullptr, &e));
  auto* pipe = static_cast<NetStdioTransport*>(t.get());
  if (pipe->ReadDescriptor() != 0) return fail("read descriptor");
  if (pipe->WriteDescriptor() != (jsh ? 1 : 0)) return fail("write descriptor");
  if (!t->IsServerSide()) return fail("server side");
  if (write(peerOut, "ping", 4) != 4) return fail("peer write");
  char got[8];
  if (t->Receive(got, sizeof got, &e) != 4 || memcmp(got, "ping", 4))
    return fail("receive");
  t->Send("pong", 4, &e);
  if (e.Failed() || read(peerIn, got, sizeof got) != 4 ||
      memcmp(got, "pong", 4))
    return fail("send");
  t->Close();
  if (IsOpen(0)) return fail("descriptor 0 left open");
  if (jsh && IsOpen(1)) return fail("descriptor 1 left open");
  // Descriptor 0 is closed once: a file that takes its number survives.
  int reused = open("/dev/null", O_RDONLY);
  t.reset();
  if (reused != 0 || !IsOpen(0)) return fail("descriptor 0 closed twice");
  return 0;
}

TEST(NetStdioTest, ListenAndAcceptUseOwnStandardStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ServerSideChecks(false)), ::testing::ExitedWithCode(0),
              "")
      << "rsh";
  EXPECT_EXIT(std::exit(ServerSideChecks(true)), ::testing::ExitedWithCode(0),
              "")
      << "jsh";
}

// A transport over a socket pair made here, the test holding the peer.
class PairTransport {
 public:
  PairTransport() {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
      peer_ = pair[0];
      transport_.reset(new NetStdioTransport(pair[1], dup(pair[1]), 0));
    }
  }
  ~PairTransport() { ClosePeer(); }
  void ClosePeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  int peer() const { return peer_; }
  NetStdioTransport* operator->() { return transport_.get(); }

 private:
  int peer_ = -1;
  std::unique_ptr<NetStdioTransport> transport_;
};

TEST(NetStdioTest, KeepAliveThatSaysStopEndsReceiveEvenWithDataWaiting) {
  PairTransport t;
  ASSERT_GE(t.peer(), 0);
  ASSERT_EQ(3, write(t.peer(), "abc", 3));
  StopKeepAlive stop;
  t->SetKeepAlive(&stop);
  Error e;
  char buffer[8];
  EXPECT_EQ(0, t->Receive(buffer, sizeof buffer, &e));
  EXPECT_EQ(1, stop.asked);
  EXPECT_EQ("TCP receive interrupted by client.", Formatted(e));
  // Without a keep-alive the waiting bytes are read.
  t->SetKeepAlive(nullptr);
  Error clean;
  EXPECT_EQ(3, t->Receive(buffer, sizeof buffer, &clean));
}

TEST(NetStdioTest, ShouldContinueTellsAClosedPeer) {
  PairTransport t;
  ASSERT_GE(t.peer(), 0);
  EXPECT_EQ(1, t->ShouldContinue());  // nothing to read
  ASSERT_EQ(1, write(t.peer(), "x", 1));
  EXPECT_EQ(1, t->ShouldContinue());  // bytes waiting
  char byte;
  Error e;
  ASSERT_EQ(1, t->Receive(&byte, 1, &e));
  t.ClosePeer();
  EXPECT_EQ(0, t->ShouldContinue());
  EXPECT_EQ(0, t->Receive(&byte, 1, &e));  // end of stream, no failure
  EXPECT_FALSE(e.Failed());
  t->Close();
  EXPECT_EQ(0, t->ShouldContinue());
}

TEST(NetStdioTest, SendToAGonePeerFailsWithoutSignal) {
  PairTransport t;
  ASSERT_GE(t.peer(), 0);
  t.ClosePeer();
  signal(SIGPIPE, SIG_IGN);
  Error e;
  t->Send("data", 4, &e);
  ASSERT_TRUE(e.Failed());
  std::string text = Formatted(e);
  EXPECT_NE(std::string::npos, text.find("write: socket stdio: ")) << text;
  EXPECT_NE(std::string::npos, text.find("TCP send failed.")) << text;
}

// A command that has ended makes the client's send fail; SIGPIPE must not
// end the process (run in a child, which starts with the default action).
int SendAfterCommandEnded(const char* address) {
  signal(SIGPIPE, SIG_DFL);
  Error e;
  std::unique_ptr<NetEndPoint> endPoint(MakeNetEndPoint(StrPtr(address), &e));
  std::unique_ptr<NetTransport> t(endPoint->Connect(&e));
  if (!t) return 2;
  char byte;
  while (t->Receive(&byte, 1, &e) > 0) {
  }
  // The command's output ends before the system has closed its input as
  // well; a send in between still fits in the pipe. Send until the closed
  // input makes it fail (bounded).
  for (int tries = 0; tries < 300 && !e.Failed(); ++tries) {
    t->Send("late", 4, &e);
    if (!e.Failed()) usleep(10 * 1000);
  }
  return e.Failed() ? 0 : 1;
}

TEST(NetStdioTest, SendToEndedCommandFailsInsteadOfKilling) {
  EXPECT_EXIT(std::exit(SendAfterCommandEnded("jsh:true")),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(SendAfterCommandEnded("rsh:true")),
              ::testing::ExitedWithCode(0), "");
}

void NoteAlarm(int) {}

// A blocking pipe write interrupted by a signal returns early with part
// of the bytes or fails with EINTR; the send goes on until all are out.
TEST(NetStdioTest, SendSurvivesInterruptsAndShortWrites) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  NetStdioTransport t(-1, ends[1], 0);
  std::string sent(4 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 + i / 4096);

  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);  // the reader inherits this
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0) got.append(chunk, n);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  struct sigaction action, oldAction;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteAlarm;  // no SA_RESTART: writes are interrupted
  sigaction(SIGALRM, &action, &oldAction);
  itimerval every = {{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);

  Error e;
  t.Send(sent.data(), static_cast<int>(sent.size()), &e);

  itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &oldAction, nullptr);
  t.Close();
  reader.join();
  close(ends[0]);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
}

}  // namespace
