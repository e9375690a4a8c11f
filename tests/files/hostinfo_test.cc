/*
 * Tests the host and user lookups: per-user file paths taken from environment variables or HOME,
 * the user's name and id, the host name, the current directory as PWD spells it, and process
 * identity and liveness. The fixture saves six environment variables and enters the test's fresh
 * directory before each test, then restores those variables afterwards. Each test can therefore
 * set or unset them freely without affecting the others.
 */
#include "files/hostinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files/environment.h"
#include "files/processid.h"
#include "support/error.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class HostInfoTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // Each variable is saved before any test changes it, so TearDown can restore exactly the
    // values it found.
    Remember("Q9TICKETS");
    Remember("Q9TRUST");
    Remember("Q9ALIASES");
    Remember("HOME");
    Remember("USER");
    Remember("PWD");
    ASSERT_EQ(0, chdir(dir.c_str()));
  }
  // Returning to dir first leaves any deeper directory a test entered, such as the one
  // CurrentDirectory builds past 255 bytes.
  void TearDown() override {
    chdir(dir.c_str());
    for (auto& [name, value] : saved) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void Remember(const char* name) {
    const char* v = getenv(name);
    saved.push_back({name, {v != nullptr, v ? v : ""}});
  }
  // Each entry holds the name, whether the variable was set, and its value; the flag keeps "set to
  // empty" apart from "unset" on restore.
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

TEST_F(HostInfoTest, PerUserFilePaths) {
  // The trailing slash is not doubled: HOME "/home/ann/" yields "/home/ann/.q9trust".
  setenv("HOME", "/home/ann/", 1);
  unsetenv("Q9TRUST");
  unsetenv("Q9ALIASES");
  setenv("Q9TICKETS", "/elsewhere/tix", 1);
  StrBuf path;
  EXPECT_TRUE(HostInfo::TicketFilePath(path, nullptr));
  EXPECT_STREQ("/elsewhere/tix", path.Text());
  EXPECT_TRUE(HostInfo::TrustFilePath(path, nullptr));
  EXPECT_STREQ("/home/ann/.q9trust", path.Text());
  EXPECT_TRUE(HostInfo::AliasesFilePath(path, nullptr));
  EXPECT_STREQ("/home/ann/.q9aliases", path.Text());

  // The caller's Environment is asked, with what the program set.
  Environment env;
  env.SetInProcess("Q9TRUST", "/set/by/program");
  EXPECT_TRUE(HostInfo::TrustFilePath(path, &env));
  EXPECT_STREQ("/set/by/program", path.Text());

  // With neither Q9TICKETS nor HOME set, the lookup fails and leaves the path empty.
  unsetenv("HOME");
  unsetenv("Q9TICKETS");
  EXPECT_FALSE(HostInfo::TicketFilePath(path, nullptr));
  EXPECT_STREQ("", path.Text());
}

TEST_F(HostInfoTest, UserAndHost) {
  setenv("USER", "someone", 1);
  StrBuf name;
  EXPECT_EQ(1, HostInfo::UserName(name, nullptr));
  EXPECT_STREQ("someone", name.Text());
  // With USER unset, the name comes from the password entry of the real uid.
  unsetenv("USER");
  EXPECT_EQ(1, HostInfo::UserName(name, nullptr));
  EXPECT_STREQ(getpwuid(getuid())->pw_name, name.Text());

  int uid = -1;
  EXPECT_EQ(1, HostInfo::UserId(uid));
  EXPECT_EQ(static_cast<int>(getuid()), uid);

  struct utsname host;
  ASSERT_EQ(0, uname(&host));
  StrBuf hostName;
  EXPECT_EQ(1, HostInfo::HostName(hostName));
  EXPECT_STREQ(host.nodename, hostName.Text());
}

TEST_F(HostInfoTest, CurrentDirectory) {
  // PWD is the shell's spelling of "." only while it names that directory.
  std::string alias = dir + "-alias";
  unlink(alias.c_str());
  ASSERT_EQ(0, symlink(dir.c_str(), alias.c_str()));
  // A link aliasing dir is kept as the spelling, since it leads to the same directory; a path that
  // does not exist, or "/", is not, and dir itself is reported.
  const struct {
    std::string pwd, expected;
  } cases[] = {
      {alias, alias},
      {"/as/the/shell/said", dir},
      {"/", dir},
  };
  StrBuf cwd;
  for (const auto& c : cases) {
    setenv("PWD", c.pwd.c_str(), 1);
    EXPECT_EQ(1, HostInfo::CurrentDirectory(cwd, nullptr));
    EXPECT_EQ(c.expected, cwd.Text()) << c.pwd;
  }
  unlink(alias.c_str());
  unsetenv("PWD");
  Error e;
  EXPECT_EQ(1, HostInfo::CurrentDirectory(cwd, &e, nullptr));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(dir, cwd.Text());

  // Deeper than the 255 bytes the directory buffer takes.
  std::string deep = dir;
  // 40-byte levels are added until the path reaches 300 bytes, past the 255 the buffer takes.
  while (deep.size() < 300) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0777));
  }
  ASSERT_EQ(0, chdir(deep.c_str()));
  cwd.Set("stale");
  // The stale value must be cleared on failure, and the error text must begin with "getcwd: ".
  HostInfo::ReadCwd(cwd, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_STREQ("", cwd.Text());
  EXPECT_EQ(0, Formatted(e).rfind("getcwd: ", 0)) << Formatted(e);
}

TEST_F(HostInfoTest, ProcessIdentity) {
  EXPECT_EQ(getpid(), ProcessId::Current());
  EXPECT_EQ(getpid(), ProcessId::CurrentAlt());
  EXPECT_TRUE(ProcessId::IsAlive(ProcessId::Current()));
  EXPECT_FALSE(ProcessId::IsAlive(0));
  EXPECT_FALSE(ProcessId::IsAlive(-1));

  // A forked child names its temporaries after its own id, not the one
  // its parent learnt.
  pid_t child = fork();
  if (child == 0) _exit(ProcessId::CurrentAlt() == getpid() ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once waitpid has reaped the child, its id no longer names a live process.
  EXPECT_FALSE(ProcessId::IsAlive(child));

  // A process one may not signal is still alive.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  pid_t parent = getpid();
  EXPECT_EQ(0, InChild([parent] { return ProcessId::IsAlive(parent) ? 0 : 1; },
                       true));
}

}  // namespace
