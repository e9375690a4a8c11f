// Sending and checking workspace files, and the zero-sync step, played by
// the Python test server; digests from Python's hashlib and git.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;

namespace {

// Runs the command through popen and returns all of its standard output with trailing newlines
// stripped, or an empty string when popen fails; fgets reads at most 255 characters a call, so
// longer lines arrive in pieces that the loop joins back together.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Everything the client wrote with the named write function, in order.
std::string Written(const TestServer& server, const std::string& func) {
  // Joins the "data" variable of each received message whose function matches, in log order, so a
  // file sent in several chunks comes back as one string; a message without "data" adds whatever
  // VarOf returns for an absent variable.
  std::string data;
  for (const auto& entry : server.Log("recv"))
    if (entry.Func() == func) data += VarOf(entry.vars, "data");
  return data;
}

// Each test gets its own directory under Scratch named after the test; the mkdir result is
// ignored, so a rerun reuses a directory left by an earlier one.
class SendTest : public ServiceTest {
 protected:
  void SetUp() override {
    dir = Scratch() + "/send-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
  }
  // Builds a client-SendFile call with a fixed handle and fixed reply function names; the extra
  // variables go after the fixed ones.
  static Step SendCall(const std::string& path, Vars more = {}) {
    Vars vars = {{"path", path},       {"handle", "h"},
                 {"open", "dm-Open"},  {"write", "dm-Write"},
                 {"confirm", "dm-Ok"}, {"decline", "dm-No"}};
    vars.insert(vars.end(), more.begin(), more.end());
    return Call("client-SendFile", vars);
  }
  std::string dir;
};

TEST_F(SendTest, ChangedFilesAreSentInChunksWithTheirDigest) {
  struct Case {
    const char* name;
    std::string onDisk;
    const char* type;
    std::string sent;  // what the server must receive
  };
  std::string big;
  // 200000 bytes cycling through the letters ('a' + i * 7 % 26 gives 'a', 'h', 'o', ...), far more
  // than 65536, so the case must take several writes.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i * 7 % 26);
  // The "03" case expects line endings converted: dm-Open carries the disk size of "a\r\nb\r\n"
  // (6), while the written data, digest and dm-Ok fileSize are those of "a\nb\n" (4).
  const Case cases[] = {
      {"text", "hello\n", "0", "hello\n"},
      {"empty", "", "1", ""},
      {"crlf text", "a\r\nb\r\n", "03", "a\nb\n"},
      {"several chunks", big, "1", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    WriteFile(path, c.onDisk);
    // A fresh session for each case keeps one case's log out of the next one's counts; the 40
    // passed to Play is the level the session plays at.
    ServiceSession s;
    s.Play({SendCall(path, {{"type", c.type}, {"serverDigest", "0"}}),
            Await("dm-Ok")},
           40);
    Vars open = s.Reply("dm-Open");
    EXPECT_EQ(std::to_string(c.onDisk.size()), VarOf(open, "fileSize"));
    EXPECT_EQ(c.sent, Written(*s.server, "dm-Write"));
    int writes = CountReceived(*s.server, "dm-Write");
    // An empty file must produce no write message at all, and any nonempty file at least one.
    EXPECT_EQ(c.sent.empty() ? 0 : 1, writes > 0 ? 1 : 0);
    if (c.sent.size() > 65536) {
      EXPECT_GT(writes, 1);
    }
    Vars done = s.Reply("dm-Ok");
    EXPECT_EQ(Md5Hex(c.sent), VarOf(done, "digest"))
        << ::testing::PrintToString(done);
    EXPECT_EQ(std::to_string(c.sent.size()), VarOf(done, "fileSize"));
  }
}

// The size and time sent are the file's own, and with a link at the name,
// those of the file it leads to (not the link's): before the bytes for an
// older server, after them with the digest for a newer one.
TEST_F(SendTest, SizeAndTimeSentAreThoseOfTheFileRead) {
  // The file's modification time is set to a known value so the reported "time" can be compared;
  // the link's target is relative, so it resolves inside dir.
  const int kTime = 1000000000;
  std::string file = dir + "/file", link = dir + "/link";
  WriteFile(file, "twelve bytes");
  struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
  ASSERT_EQ(0, symlink("file", link.c_str()));
  struct Case {
    std::string path;
    int level;
    // At level 16 the time is expected in dm-Open, before the bytes; at level 40 in dm-Ok, with
    // the digest.
    const char* timeReply;  // the reply that carries the time
  } cases[] = {
      {file, 16, "dm-Open"},
      {link, 16, "dm-Open"},
      {file, 40, "dm-Ok"},
      {link, 40, "dm-Ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at " + std::to_string(c.level));
    ServiceSession s;
    s.Play({SendCall(c.path, {{"type", "1"}, {"serverDigest", "0"}}),
            Await("dm-Ok")},
           c.level);
    EXPECT_EQ("12", VarOf(s.Reply("dm-Open"), "fileSize"));
    EXPECT_EQ(std::to_string(kTime), VarOf(s.Reply(c.timeReply), "time"));
    EXPECT_EQ("twelve bytes", Written(*s.server, "dm-Write"));
  }
}

// The server digest equals the MD5 of the content, so neither dm-Open nor dm-Write may be sent,
// and dm-Ok still carries the digest with status "same".
TEST_F(SendTest, UnchangedFileIsNotSent) {
  std::string path = dir + "/same";
  WriteFile(path, "same content\n");
  Play({SendCall(path,
                 {{"type", "0"}, {"serverDigest", Md5Hex("same content\n")}}),
        Await("dm-Ok")},
       40);
  EXPECT_EQ(0, CountReceived(*server, "dm-Open"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Write"));
  Vars done = Reply("dm-Ok");
  EXPECT_EQ("same", VarOf(done, "status"));
  EXPECT_EQ(Md5Hex("same content\n"), VarOf(done, "digest"));
}

// The texts the user was told, whatever their severity.
std::vector<std::string> Told(const RecordingUser& user) {
  // Keeps the text after the first ':' of each event, so "info0:Client x saved." becomes "Client x
  // saved."; an event without ':' stays whole, because npos + 1 wraps to 0.
  std::vector<std::string> told;
  for (const std::string& event : user.events)
    told.push_back(event.substr(event.find(':') + 1));
  return told;
}

TEST_F(SendTest, CheckFileTypesAFileToAdd) {
  std::string text = dir + "/t.txt", exec = dir + "/x.bin",
              bin = dir + "/b.bin";
  WriteFile(text, std::string(100, 'x') + "\n");
  WriteFile(bin, std::string("\0\1\2\3\0", 5));
  WriteFile(exec, std::string("\0\1\2\3\0", 5));
  // Only x.bin is executable; without an xfiles value the test expects "binary" for it plus a told
  // message, while the directory gets no reply and counts as the one error.
  chmod(exec.c_str(), 0755);
  // A server that sends no xfiles value uses the old actions.
  Play({Call("client-CheckFile", {{"path", bin}, {"confirm", "dm-B"}}),
        Call("client-CheckFile", {{"path", exec}, {"confirm", "dm-X"}}),
        Call("client-CheckFile", {{"path", dir}, {"confirm", "dm-D"}}),
        Call("client-CheckFile",
             {{"path", text}, {"confirm", "dm-F"}, {"forceType", "kept"}}),
        Await("dm-F")},
       40);
  EXPECT_EQ("binary", VarOf(Reply("dm-B"), "type"));
  EXPECT_EQ("exists", VarOf(Reply("dm-B"), "status"));
  EXPECT_EQ("binary", VarOf(Reply("dm-X"), "type"));
  EXPECT_EQ(0, CountReceived(*server, "dm-D"));
  EXPECT_EQ("kept", VarOf(Reply("dm-F"), "type"));
  EXPECT_THAT(Told(user),
              ElementsAre(exec + " - using binary instead of xbinary",
                          dir + " - directory file can't be added."));
  EXPECT_EQ(1, GetClient()->ErrorCount());

  // A second session sends xfiles 3 first; then the executable is typed "xbinary", and the
  // 101-byte text sent with fileSize 10 is typed "ctext".
  ServiceSession newer;
  newer.Play({Call("protocol", {{"server2", "40"}, {"xfiles", "3"}}),
              Call("client-CheckFile", {{"path", exec}, {"confirm", "dm-X"}}),
              Call("client-CheckFile",
                   {{"path", text}, {"confirm", "dm-T"}, {"fileSize", "10"}}),
              Await("dm-T")});
  EXPECT_EQ("xbinary", VarOf(newer.Reply("dm-X"), "type"));
  EXPECT_EQ("ctext", VarOf(newer.Reply("dm-T"), "type"));
}

// The server asks for a 2000000000-byte scan of a 101-byte file; the run happens in a child held
// to 1 GiB (1L << 30) of address space, so exit status 0 shows the sample was sized by the file,
// not by scanSize.
TEST_F(SendTest, CheckFileSampleIsBoundedByTheFileWhateverTheScanSize) {
  std::string path = dir + "/small.txt";
  WriteFile(path, std::string(100, 'x') + "\n");
  server =
      ScriptedServer({{"cmd",
                       {Call("client-CheckFile", {{"path", path},
                                                  {"confirm", "dm-T"},
                                                  {"scanSize", "2000000000"}}),
                        Await("dm-T")}}});
  ASSERT_TRUE(server->Start());
  // The child may not grow by 2 GB: a sample of the size asked for fails.
  int status = StatusWithinAddressSpace(1L << 30, [&] {
    UseFixedSettings(api, server->Address());
    Error e;
    api.Init(&e);
    api.Run("cmd", &user);
    api.Final(&e);
    return 0;
  });
  EXPECT_EQ(0, status);
  AwaitRelease2(*server);
  EXPECT_EQ("text", VarOf(Reply("dm-T"), "type"));
}

// dm-5's fileSize 8 is the length of "content\n", so the digest decides; dm-6's 9 differs, so the
// file counts as changed even though its digest matches.
TEST_F(SendTest, CheckFileComparesWithTheDigests) {
  std::string path = dir + "/f";
  WriteFile(path, "content\n");
  // The git blob hash of the file serves as the digest for the "crc" digest type in the dm-4 case.
  std::string git = CommandOutput("git hash-object '" + path + "'");
  Play({Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-1"},
                                  {"type", "text"},
                                  {"digest", Md5Hex("content\n")}}),
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-2"},
                                  {"type", "text"},
                                  {"digest", "0"}}),
        Call("client-CheckFile",
             {{"path", dir + "/none"}, {"confirm", "dm-3"}, {"type", "text"}}),
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-4"},
                                  {"type", "binary"},
                                  {"digest", git},
                                  {"digestType", "crc"}}),
        // The size told is compared first: another size is a change
        // whatever the digest.
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-5"},
                                  {"type", "text"},
                                  {"digest", Md5Hex("content\n")},
                                  {"fileSize", "8"}}),
        Call("client-CheckFile", {{"path", path},
                                  {"confirm", "dm-6"},
                                  {"type", "text"},
                                  {"digest", Md5Hex("content\n")},
                                  {"fileSize", "9"}}),
        Await("dm-6")},
       40);
  EXPECT_EQ("same", VarOf(Reply("dm-1"), "status"));
  EXPECT_EQ("exists", VarOf(Reply("dm-2"), "status"));
  EXPECT_EQ("missing", VarOf(Reply("dm-3"), "status"));
  EXPECT_EQ("same", VarOf(Reply("dm-4"), "status"));
  EXPECT_EQ("binary", VarOf(Reply("dm-4"), "type"));
  EXPECT_EQ("same", VarOf(Reply("dm-5"), "status"));
  EXPECT_EQ("exists", VarOf(Reply("dm-6"), "status"));
}

// With checkLinks set to dir, a path through the link and the link itself are both refused with no
// reply; adding checkLinksN 3 lets the link through as a "symlink" type.
TEST_F(SendTest, CheckFileRefusesPathsBehindSymlinkedDirectories) {
  std::string real = dir + "/real", link = dir + "/link";
  mkdir(real.c_str(), 0700);
  // The earlier run's link is removed first so that symlink does not fail with EEXIST.
  unlink(link.c_str());  // from an earlier run
  ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
  WriteFile(real + "/f", "f");
  // xfiles 1: symlinks may be added, when nothing refuses them before.
  Play({Call("protocol", {{"server2", "40"}, {"xfiles", "1"}}),
        Call("client-CheckFile",
             {{"path", link + "/f"}, {"confirm", "dm-1"}, {"checkLinks", dir}}),
        Call("client-CheckFile",
             {{"path", link}, {"confirm", "dm-2"}, {"checkLinks", dir}}),
        Call("client-CheckFile", {{"path", link},
                                  {"confirm", "dm-3"},
                                  {"checkLinks", dir},
                                  {"checkLinksN", "3"}}),
        Call("client-Ping", {{"fileSize", "0"}})});
  EXPECT_EQ(0, CountReceived(*server, "dm-1"));
  EXPECT_EQ(0, CountReceived(*server, "dm-2"));
  EXPECT_THAT(
      Told(user),
      ElementsAre(link + "/f - symlink at '" + link + "', file can't be added.",
                  link + " - symlink at '" + link + "', file can't be added."));
  EXPECT_EQ("symlink", VarOf(Reply("dm-3"), "type"));
}

// x.o matches "*.o" and is refused with a told message and no reply; x.c, with "client-Ack" given
// for "ignore", gets a dm-2 reply that has no status.
TEST_F(SendTest, CheckFileRefusesIgnoredFiles) {
  WriteFile(dir + "/.q9ignore", "*.o\n");
  WriteFile(dir + "/x.o", "object");
  WriteFile(dir + "/x.c", "source");
  // Q9IGNORE names the ignore file for this run only and is unset afterwards so later tests see no
  // ignore rules.
  setenv("Q9IGNORE", ".q9ignore", 1);
  Play({Call("client-CheckFile",
             {{"path", dir + "/x.o"}, {"confirm", "dm-1"}, {"ignore", ""}}),
        Call("client-CheckFile", {{"path", dir + "/x.c"},
                                  {"confirm", "dm-2"},
                                  {"ignore", "client-Ack"}}),
        Await("dm-2")},
       40);
  unsetenv("Q9IGNORE");
  EXPECT_EQ(0, CountReceived(*server, "dm-1"));
  EXPECT_THAT(Told(user),
              ElementsAre(dir + "/x.o - ignored file can't be added."));
  EXPECT_EQ("<absent>", VarOf(Reply("dm-2"), "status"));
}

TEST_F(SendTest, SavedFormRunsTheZeroSyncCommandWithWholeWords) {
  std::string script = dir + "/zs.sh", record = dir + "/zs.out";
  // The script writes each argument it receives on its own bracketed line, so the record shows
  // exactly how the command line was split.
  WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" +
                        record + "'\n");
  chmod(script.c_str(), 0700);
  // The zero-sync command template names two variables of the message; each substituted value must
  // arrive as one whole argument.
  setenv("Q9ZEROSYNC", (script + " %domainName% %zerosync%").c_str(), 1);
  const std::string code =
      std::to_string(CheckedMessageCode<1, 2, 0, 6, 226>::value);
  Play({Call("client-Message", {{"code0", code},
                                {"fmt0", "%domainType% %domainName% saved."},
                                {"domainType", "Client"},
                                {"domainName", "ws 1; rm x"},
                                {"zerosync", "yes"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       40);
  unsetenv("Q9ZEROSYNC");
  // "ws 1; rm x" reaches the script as a single argument, neither split at its spaces nor run as a
  // second command, and "yes" follows as the second argument.
  EXPECT_EQ("[ws 1; rm x]\n[yes]\n", ReadFile(record));
  // The user is told the formatted message exactly once, at info severity.
  EXPECT_THAT(user.events, ElementsAre("info0:Client ws 1; rm x saved."));
}

}  // namespace
