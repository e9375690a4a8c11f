/*
 * Tests a ticket file whose lines read address=user:value, read through PortTicketFile's Lookup,
 * ListAll and ListForUser and rewritten through Update. The fixture builds a fresh object for
 * every call, because OneOperationPerObject shows that an object which has already answered a
 * Lookup writes nothing on a later Update. Updates go through a lock file named after the target
 * plus ".lck". They must leave the target at mode 0400 with no lock behind. Targets that are not
 * regular files, entries containing line-breaking bytes, and writers racing from forked processes
 * are all expected to leave the existing file as it was.
 */
#include "session/portticketfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/configurables.h"
#include "support/error.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class PortTicketFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    path = Path("tickets");
  }
  // FindingEntries sets the static StrPtr::CaseMode to 1, so it is put back here or later tests
  // would match users case-insensitively.
  void TearDown() override { StrPtr::CaseMode = 0; }

  // A null result becomes "(none)" so that hits and misses compare as plain strings in the tables
  // below.
  std::string Lookup(const char* port, const char* user) {
    PortTicketFile f(StrPtr(path.c_str()));
    const StrPtr* value = f.Lookup(StrPtr(port), StrPtr(user));
    return value ? value->Text() : "(none)";
  }
  std::string ListAll() {
    PortTicketFile f(StrPtr(path.c_str()));
    StrBuf out;
    f.ListAll(out);
    return out.Text();
  }
  // A nonzero remove drops the matching entry instead of storing value; every call through this
  // helper is expected to report no error.
  void Update(const char* port, const char* user, const char* value,
              int remove = 0) {
    PortTicketFile f(StrPtr(path.c_str()));
    Error e;
    f.Update(StrPtr(port), StrPtr(user), StrPtr(value), remove, &e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
  }

  std::string path;
};

TEST_F(PortTicketFileTest, LinesSplitIntoAddressUserAndValue) {
  // The listing shows which lines survive parsing: the line without '=' and the line with no ':'
  // after it are left out, the "\r" before a line end is dropped, and "srv:3=bob:" is kept with an
  // empty value. A user may hold a colon ("domain:ann"), and so may a value ("AA:BB:CC").
  Put(path,
      "localhost:1666=ann:T1\n"
      "trusted:1666=**++**:AA:BB:CC\r\n"
      "trusted:1666=++++++:DD:EE\n"
      "srv:1=domain:ann:T2\n"
      "no equals sign\n"
      "srv:2=nocolon\n"
      "srv:3=bob:\n");
  EXPECT_EQ(
      "localhost:1666 (ann) T1\n"
      "trusted:1666 (**++**) AA:BB:CC\n"
      "trusted:1666 (++++++) DD:EE\n"
      "srv:1 (domain:ann) T2\n"
      "srv:3 (bob) \n",
      ListAll());

  PortTicketFile f(StrPtr(path.c_str()));
  StrBuf forAnn;
  // ListForUser prints only address and value, and only for the exact user "ann"; "domain:ann" is
  // not listed.
  f.ListForUser(StrPtr("ann"), forAnn);
  EXPECT_STREQ("localhost:1666 T1\n", forAnn.Text());
}

TEST_F(PortTicketFileTest, FindingEntries) {
  Put(path,
      "localhost:1666=ann:T1\n"
      "Remote:2000=bob:T2\n"
      "remote:2000=ann:T3\n"
      "wild:1=******:T4\n");
  struct Case {
    const char* port;
    const char* user;
    const char* expected;
  } cases[] = {
      {"1666", "ann", "T1"},            // bare port means localhost
      {"LOCALHOST:1666", "ann", "T1"},  // address letters fold
      {"localhost:1666", "bob", "(none)"},
      {"remote:2000", "ann", "T3"},
      {"REMOTE:2000", "bob", "T2"},
      {"remote:2000", "******", "T2"},   // the first of the address
      {"remote:2000", "ANN", "(none)"},  // users follow the case mode
      {"wild:1", "anyone", "T4"},
      {"2000", "bob", "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Lookup(c.port, c.user)) << c.port << " " << c.user;
  // With CaseMode 1 the same "ANN" lookup that missed above now finds ann's T3 rather than bob's
  // earlier T2 at that address.
  StrPtr::CaseMode = 1;
  EXPECT_EQ("T3", Lookup("remote:2000", "ANN"));
}

TEST_F(PortTicketFileTest, UpdatesRewriteTheWholeFile) {
  Put(path,
      "localhost:1666=ann:OLD\n"
      "localhost:1666=ann:SECOND\n"
      "srv:1=******:W\n"
      "srv:2=bob:B\r\n");
  // Two lines match 1666/ann, and only the first is replaced; SECOND stays as written.
  Update("1666", "ann", "NEW");
  Update("srv:1", "carol", "C");     // the wildcard entry becomes carol's
  Update("srv:3", "dave", "D");      // new entries go last
  Update("srv:2", "bob", "", 1);     // removed
  Update("srv:9", "nobody", "", 1);  // nothing to remove
  EXPECT_EQ(
      "localhost:1666=ann:NEW\n"
      "localhost:1666=ann:SECOND\n"
      "srv:1=carol:C\n"
      "srv:3=dave:D\n",
      Get(path));
  // The whole file was rewritten five times, yet it keeps mode 0400 and no ".lck" file is left.
  EXPECT_EQ(0400, ModeOf(path));
  EXPECT_FALSE(Exists(path + ".lck"));

  // Only the file itself is left in the directory.
  Update("srv:1", "carol", "", 1);
  Update("srv:3", "dave", "", 1);
  Update("1666", "ann", "", 1);
  // This second removal of the same entry finds nothing and still must not report a failure.
  Update("1666", "ann", "", 1);
  EXPECT_EQ("", Get(path));
  EXPECT_EQ(0400, ModeOf(path));
  // ls -A also lists names that begin with a dot, so any leftover lock or temporary file would
  // appear beside "tickets".
  std::unique_ptr<FILE, int (*)(FILE*)> listing(
      popen(("ls -A '" + dir + "'").c_str(), "r"), pclose);
  char names[256] = {};
  fread(names, 1, sizeof(names) - 1, listing.get());
  EXPECT_STREQ("tickets\n", names);
}

TEST_F(PortTicketFileTest, NewFileIsOwnerReadOnlyWhateverTheUmask) {
  // With a zero umask, a plain create would keep whatever mode was asked for, so getting 0400
  // shows that Update sets the mode itself.
  mode_t old = umask(0);
  Update("1666", "ann", "SECRET");
  umask(old);
  EXPECT_EQ("localhost:1666=ann:SECRET\n", Get(path));
  EXPECT_EQ(0400, ModeOf(path));
  // The same port finds it again and replaces it in place.
  EXPECT_EQ("SECRET", Lookup("1666", "ann"));
  Update("1666", "ann", "OTHER");
  EXPECT_EQ("localhost:1666=ann:OTHER\n", Get(path));
}

// A lock the server dated far ahead (a file it wrote beside the tickets)
// must not keep every later login from being stored.
TEST_F(PortTicketFileTest, LockDatedInTheFutureIsBroken) {
  // locktry=3 limits how often the lock is retried, so an unbroken lock fails fast; Reset puts the
  // setting back for the tests that follow.
  Configurables::SetList("filesys.locktry=3");
  Put(path + ".lck", "");
  // Both the access time and the modification time of the empty lock file are set to the same
  // far-ahead time.
  struct utimbuf ahead = {4102444800, 4102444800};
  ASSERT_EQ(0, utime((path + ".lck").c_str(), &ahead));
  Update("1666", "ann", "T1");
  Configurables::Reset("filesys.locktry");
  EXPECT_EQ("localhost:1666=ann:T1\n", Get(path));
  EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(PortTicketFileTest, OneOperationPerObject) {
  Put(path, "localhost:1666=ann:T1\n");
  PortTicketFile f(StrPtr(path.c_str()));
  ASSERT_NE(nullptr, f.Lookup(StrPtr("1666"), StrPtr("ann")));
  Error e;
  // The object has already done its Lookup, so this Update reports no error but leaves the file as
  // it was.
  f.Update(StrPtr("1666"), StrPtr("ann"), StrPtr("T2"), 0, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("localhost:1666=ann:T1\n", Get(path));

  // An empty path makes Prepare return nonzero, while a path that does not exist only makes Lookup
  // return null.
  PortTicketFile noPath{StrPtr()};
  EXPECT_NE(0, noPath.Prepare());
  PortTicketFile missing(StrPtr(Path("missing").c_str()));
  EXPECT_EQ(nullptr, missing.Lookup(StrPtr("1666"), StrPtr("ann")));
}

// A directory or FIFO where the file should be stores nothing, and the
// update says so; the thing stays as it was.
TEST_F(PortTicketFileTest, UpdateOfWhatIsNoRegularFileFails) {
  ASSERT_EQ(0, mkdir(Path("adir").c_str(), 0777));
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  // The symlink points at the directory and is expected to be refused just as the directory itself
  // is.
  ASSERT_EQ(0, symlink(Path("adir").c_str(), Path("to-adir").c_str()));
  for (const char* name : {"adir", "fifo", "to-adir"}) {
    std::string where = Path(name);
    PortTicketFile f(StrPtr(where.c_str()));
    Error e;
    f.Update(StrPtr("1666"), StrPtr("ann"), StrPtr("T"), 0, &e);
    EXPECT_EQ(where + " - can't overwrite existing file.", Formatted(e));
    EXPECT_FALSE(Exists(where + ".lck"));
    PortTicketFile look(StrPtr(where.c_str()));
    EXPECT_EQ(nullptr, look.Lookup(StrPtr("1666"), StrPtr("ann")));
  }
  struct stat st;
  // lstat checks that the FIFO itself is still in place and was not replaced by a regular file.
  ASSERT_EQ(0, lstat(Path("fifo").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PortTicketFileTest, FailedUpdateReportsAndKeepsTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  Put(path, "localhost:1666=ann:T1\n");
  // With mode 0755 the child, once it is nobody, can read the tickets but cannot create the lock
  // or temporary file beside them.
  chmod(dir.c_str(), 0755);  // nobody may not create the lock or temp file
  std::string file = path;
  int status = InChild(
      [file] {
        PortTicketFile f(StrPtr(file.c_str()));
        Error e;
        f.Update(StrPtr("1666"), StrPtr("ann"), StrPtr("T2"), 0, &e);
        // The child exits 0 only when Update reported a failure, so a status of 0 together with
        // unchanged content means the failure was both reported and harmless.
        return e.Failed() ? 0 : 1;
      },
      true);
  EXPECT_EQ(0, status);
  EXPECT_EQ("localhost:1666=ann:T1\n", Get(path));
}

// A line end or NUL in any part would let one entry plant others.
TEST_F(PortTicketFileTest, EntryThatWouldBreakItsLineIsRefused) {
  Put(path, "localhost:1666=ann:T1\n");
  const std::string before = Get(path);
  struct Case {
    // shown is the port=user text the error quotes, with each offending byte printed as '_'; a bad
    // value is quoted by its port and user alone.
    std::string port, user, value, shown;
  } cases[] = {
      {"srv:1", "ann", "T\nevil:1666=ann:X", "srv:1=ann"},
      {"srv:1", "ann", "T\revil", "srv:1=ann"},
      {"srv:1", "ann", std::string("T\0evil", 6), "srv:1=ann"},
      {"srv:1\nevil:2", "ann", "T", "srv:1_evil:2=ann"},
      {"srv:1", std::string("a\0n", 3), "T", "srv:1=a_n"},
      {"srv:1", "ann\r", "T", "srv:1=ann_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    PortTicketFile f(StrPtr(path.c_str()));
    Error e;
    f.Update(StrPtr(c.port.data(), static_cast<int>(c.port.size())),
             StrPtr(c.user.data(), static_cast<int>(c.user.size())),
             StrPtr(c.value.data(), static_cast<int>(c.value.size())), 0, &e);
    EXPECT_EQ("Non-printable characters not allowed in '" + c.shown + "'.",
              Formatted(e));
    EXPECT_EQ(before, Get(path));
  }
  EXPECT_FALSE(Exists(path + ".lck"));
  // Dropping an entry writes nothing from the arguments.
  Update("1666", "ann", "T\nx", 1);
  EXPECT_EQ("", Get(path));
}

// Writers in several processes serialise on the lock file.
TEST_F(PortTicketFileTest, ConcurrentProcessesLoseNoEntry) {
  // Eight processes make three updates each on ports no other process uses, so all 24 lines
  // survive only if no rewrite is lost to a concurrent one.
  const int kProcesses = 8, kEach = 3;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Output buffered before fork would otherwise be flushed again by every child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string port = "srv" + std::to_string(p) + ":" + std::to_string(i);
        PortTicketFile f(StrPtr(path.c_str()));
        Error e;
        f.Update(StrPtr(port.c_str()), StrPtr("u"), StrPtr("T"), 0, &e);
        failures += e.Failed();
      }
      // The exit status counts failed updates, so the parent expects 0 from each child.
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> lines;
  std::istringstream in(Get(path));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), lines.size());
  EXPECT_EQ(1u, lines.count("srv7:2=u:T"));
}

}  // namespace
