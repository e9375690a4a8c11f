// The one door of server paths: what it admits holds its directory and acts
// only there; what it refuses, judged on what is held.
#include "door/pathguard.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/filesys.h"
#include "files/helddirectory.h"
#include "files/linklead.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class PathGuardTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ws = Path("ws");
    home = Path("home");
    mkdir(ws.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    tickets = home + "/.q9tickets";
    Put(tickets, "T");
    chmod(tickets.c_str(), 0400);
  }
  // A guard protecting the ticket file, permitting ws (or every place).
  PathGuard Guard(bool bounded = true) {
    PathGuard guard;
    guard.Protect(StrPtr(tickets.c_str()));
    guard.Permit(StrPtr(bounded ? ws.c_str() : ""));
    return guard;
  }
  static bool Admitted(const PathGuard& guard, FileSys* f) {
    return guard.Admit(f) == PathGuard::Verdict::Admitted;
  }
  static std::unique_ptr<FileSys> Named(const std::string& path) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(path.c_str()));
    return f;
  }

  std::string ws, home, tickets;
};

// Once admitted, the file is written, cut, re-permissioned and removed in
// the directory that was judged, though a link to home now stands in its
// place.
TEST_F(PathGuardTest, AdmittedFileActsOnlyInItsHeldDirectory) {
  mkdir((ws + "/d").c_str(), 0700);
  std::unique_ptr<FileSys> f = Named(ws + "/d/.q9tickets");
  ASSERT_EQ(PathGuard::Verdict::Admitted, Guard().Admit(f.get()));
  EXPECT_TRUE(f->HoldsDirectory());
  Error e;
  f->Open(AccessWrite, &e);
  ASSERT_EQ(0, rename((ws + "/d").c_str(), (ws + "/e").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (ws + "/d").c_str()));
  f->Write("abcdef", 6, &e);
  f->TruncateTo(2, &e);
  f->Close(&e);
  EXPECT_EQ("ab", Get(ws + "/e/.q9tickets"));
  f->SetPerms(PermReadWrite, &e);
  EXPECT_TRUE(ModeOf(ws + "/e/.q9tickets") & S_IWUSR);
  f->Remove(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_FALSE(Exists(ws + "/e/.q9tickets"));
  EXPECT_EQ("T", Get(tickets));
  EXPECT_EQ(0400, ModeOf(tickets));
}

// A file whose directories are missing holds none: it cannot act, even
// once the directories stand, until it is admitted again.
TEST_F(PathGuardTest, FileWithoutItsDirectoryActsOnlyOnceAdmittedAgain) {
  std::unique_ptr<FileSys> f = Named(ws + "/new/f");
  PathGuard guard = Guard();
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(f.get()));
  EXPECT_FALSE(f->HoldsDirectory());
  mkdir((ws + "/new").c_str(), 0700);
  Error e;
  f->Open(AccessWrite, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_FALSE(Exists(ws + "/new/f"));
  e.Clear();
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(f.get()));
  f->Open(AccessWrite, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_TRUE(Exists(ws + "/new/f"));
}

// Refused: the secret by any name (a link to its directory, a hard link,
// its name while it is absent), a directory holding it, an existing place
// whose directory cannot be held, and a place outside the roots.
TEST_F(PathGuardTest, RefusesWhatReachesTheSecretOrLiesOutside) {
  ASSERT_EQ(0, symlink(home.c_str(), (ws + "/lnk").c_str()));
  ASSERT_EQ(0, link(tickets.c_str(), (ws + "/hard").c_str()));
  mkdir(Path("elsewhere").c_str(), 0700);
  struct Row {
    std::string path;
    bool bounded;
  } rows[] = {{tickets, false},           {ws + "/lnk/.q9tickets", false},
              {ws + "/hard", false},      {home, false},
              {ws + "/lnk", false},       {ws + "/.", true},
              {Path("elsewhere/f"), true}};
  for (const Row& row : rows) {
    std::unique_ptr<FileSys> f = Named(row.path);
    EXPECT_NE(PathGuard::Verdict::Admitted, Guard(row.bounded).Admit(f.get()))
        << row.path;
  }
  unlink((ws + "/hard").c_str());
  unlink(tickets.c_str());
  std::unique_ptr<FileSys> absent = Named(ws + "/lnk/.q9tickets");
  EXPECT_NE(PathGuard::Verdict::Admitted, Guard(false).Admit(absent.get()));
  std::unique_ptr<FileSys> fine = Named(ws + "/lnk/other");
  EXPECT_EQ(PathGuard::Verdict::Admitted, Guard(false).Admit(fine.get()));
}

// Missing directories are made from the one held when the file was
// admitted, though a link to home now stands on the path (where the path
// is bounded, that link is refused); those made for a file then refused
// are removed again.
TEST_F(PathGuardTest, MissingDirectoriesAreMadeFromTheHeldOne) {
  mkdir((ws + "/d").c_str(), 0700);
  std::unique_ptr<FileSys> f = Named(ws + "/d/a/b/f");
  std::unique_ptr<FileSys> bounded = Named(ws + "/d/a/b/g");
  PathGuard guard = Guard(false);
  ASSERT_EQ(PathGuard::Verdict::Admitted, Guard().Admit(bounded.get()));
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(f.get()));
  rename((ws + "/d").c_str(), (ws + "/e").c_str());
  symlink(home.c_str(), (ws + "/d").c_str());
  MadeDirectories made;
  Error e;
  EXPECT_EQ(PathGuard::Verdict::Admitted,
            guard.MakeDirectories(f.get(), &made, &e));
  made.Keep();
  EXPECT_EQ(PathGuard::Verdict::Outside,
            Guard().MakeDirectories(bounded.get(), &made, &e));
  f->Open(AccessWrite, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_TRUE(Exists(ws + "/e/a/b/f"));
  EXPECT_FALSE(Exists(ws + "/e/a/b/g"));
  EXPECT_FALSE(Exists(home + "/a"));

  guard.ProtectSettingsName(StrPtr("cfg/q9.cfg"));
  std::unique_ptr<FileSys> config = Named(ws + "/x/y/cfg/q9.cfg");
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(config.get()));
  EXPECT_EQ(PathGuard::Verdict::SettingsName,
            guard.MakeDirectories(config.get(), &made, &e));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_FALSE(Exists(ws + "/x"));
}

// What fn answers, run in a child process with no descriptor left to open.
std::string WithNoDescriptorLeft(const std::function<std::string()>& fn) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
    std::string answer = fn();
    ssize_t written = write(out[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return answer;
}

// A directory that stands but cannot be held for want of a descriptor is
// reported as the system's failure, naming it, not as lying outside.
TEST_F(PathGuardTest, DirectoryNotHeldForWantOfDescriptorsIsNamed) {
  mkdir((ws + "/d").c_str(), 0700);
  Put(ws + "/d/f", "f");
  struct Row {
    const char* name;
    std::string failedAt;  // the directory the failed open names
    std::function<std::string()> run;
  } rows[] = {
      {"Admit of a file that stands", ws + "/d",
       [&] {
         std::unique_ptr<FileSys> f = Named(ws + "/d/f");
         Error e;
         bool failed = Guard().Admit(f.get(), &e) == PathGuard::Verdict::Failed;
         return (failed ? "failed " : "") + Formatted(e);
       }},
      {"MakeDirectories below it (the first open fails)", ws + "/d/a",
       [&] {
         std::unique_ptr<FileSys> f = Named(ws + "/d/a/f");
         MadeDirectories made;
         Error e;
         Guard().MakeDirectories(f.get(), &made, &e);
         return "failed " + Formatted(e);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ("failed open: " + row.failedAt + ": Too many open files",
              WithNoDescriptorLeft(row.run));
  }
}

// Emptied parents go up to a permitted root, never the root itself.
TEST_F(PathGuardTest, EmptiedParentsStopAtAPermittedRoot) {
  mkdir((ws + "/a").c_str(), 0700);
  mkdir((ws + "/a/b").c_str(), 0700);
  Put(ws + "/a/b/f", "f");
  std::unique_ptr<FileSys> f = Named(ws + "/a/b/f");
  ASSERT_EQ(PathGuard::Verdict::Admitted, Guard().Admit(f.get()));
  f->permittedRoots.Set(StrPtr(ws.c_str()));
  Error e;
  f->Remove(&e);
  f->RemoveEmptyParents(f->Path(), &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_FALSE(Exists(ws + "/a"));
  EXPECT_TRUE(Exists(ws));
}

// The chain of parents is walked in stretches from held anchors: in a tree
// deeper than one stretch it still lists every parent up to the root, so a
// permitted root far above is found.
TEST_F(PathGuardTest, ChainReachesTheRootFromDeepDirectories) {
  std::string deep = ws;
  for (int i = 0; i < 150; ++i) {
    deep += "/d";
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  std::shared_ptr<HeldDirectory> held =
      HeldDirectory::Open(StrPtr(deep.c_str()));
  ASSERT_TRUE(held);
  std::vector<PlaceId> expected;
  for (std::string p = deep; !p.empty(); p = p.substr(0, p.rfind('/'))) {
    PlaceId id;
    ASSERT_TRUE(PlaceId::Of(p.c_str(), &id)) << p;
    expected.push_back(id);
  }
  PlaceId root;
  ASSERT_TRUE(PlaceId::Of("/", &root));
  expected.push_back(root);
  EXPECT_TRUE(HeldDirectory::ChainOf(held->Descriptor()) == expected);

  Put(deep + "/f", "f");
  EXPECT_EQ(PathGuard::Verdict::Admitted,
            Guard().Admit(Named(deep + "/f").get()));
}

// One guard serves a command: after the first file of a directory it
// judges the next names there from what it learnt, and still refuses
// each name that reaches a secret, a secret that appears meanwhile, and a
// directory swapped for a link.
TEST_F(PathGuardTest, GuardOfACommandJudgesEveryNameInAJudgedDirectory) {
  std::string d = ws + "/d";
  mkdir(d.c_str(), 0700);
  std::string trust = home + "/.q9trust";  // absent until made below
  PathGuard guard = Guard();
  guard.Protect(StrPtr(trust.c_str()));
  std::string inD = d + "/.q9enviro";  // a secret kept in the workspace
  guard.Protect(StrPtr(inD.c_str()));
  auto admits = [&](const std::string& path) {
    return Admitted(guard, Named(path).get());
  };
  ASSERT_TRUE(admits(d + "/first"));
  EXPECT_TRUE(admits(d + "/second"));
  Put(d + "/existing", "x");
  EXPECT_TRUE(admits(d + "/existing"));

  ASSERT_EQ(0, link(tickets.c_str(), (d + "/hard").c_str()));
  ASSERT_EQ(0, symlink(tickets.c_str(), (d + "/soft").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (d + "/dir").c_str()));
  for (const char* name : {"/hard", "/soft", "/dir", "/.q9enviro"})
    EXPECT_FALSE(admits(d + name)) << name;

  // The trust file appears, as another name of a file in d.
  Put(d + "/later", "x");
  EXPECT_TRUE(admits(d + "/later"));
  ASSERT_EQ(0, link((d + "/later").c_str(), trust.c_str()));
  EXPECT_FALSE(admits(d + "/later"));
  EXPECT_TRUE(admits(d + "/third"));

  // d swapped for a link to the home: the same text, another directory.
  ASSERT_EQ(0, rename(d.c_str(), (ws + "/old").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), d.c_str()));
  EXPECT_FALSE(admits(d + "/.q9tickets"));
  EXPECT_FALSE(admits(d + "/fourth"));
}

// A place protected once the guard has judged its directory is guarded
// from the next file on.
TEST_F(PathGuardTest, PlaceProtectedAfterJudgingIsGuardedFromTheNextFile) {
  std::string d = ws + "/d";
  mkdir(d.c_str(), 0700);
  PathGuard guard = Guard();
  std::string secret = d + "/.q9enviro";
  ASSERT_TRUE(Admitted(guard, Named(secret).get()));
  guard.Protect(StrPtr(secret.c_str()));
  EXPECT_FALSE(Admitted(guard, Named(secret).get()));
  EXPECT_TRUE(Admitted(guard, Named(d + "/other").get()));
}

// A remembered directory moved out of the roots, a link to it left at its
// name (or at a directory's above it), is not the one remembered: the next
// file for it in the same command is refused.
TEST_F(PathGuardTest, RememberedDirectoryMovedOutBehindALinkTakesNoFile) {
  std::string outside = Path("outside");
  struct Row {
    const char* name;
    std::string dir;    // where the files go
    std::string moved;  // what is moved out and linked to
  } rows[] = {
      {"the directory itself", ws + "/a", ws + "/a"},
      {"a directory above it", ws + "/p/q", ws + "/p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::system(("rm -rf '" + outside + "' '" + ws + "'/*").c_str());
    mkdir(outside.c_str(), 0700);
    std::system(("mkdir -p '" + row.dir + "'").c_str());
    PathGuard guard = Guard();
    std::unique_ptr<FileSys> first = Named(row.dir + "/f1");
    ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(first.get()));
    std::string away = outside + "/moved";
    ASSERT_EQ(0, rename(row.moved.c_str(), away.c_str()));
    ASSERT_EQ(0, symlink(away.c_str(), row.moved.c_str()));
    std::unique_ptr<FileSys> second = Named(row.dir + "/f2");
    EXPECT_EQ(PathGuard::Verdict::Outside, guard.Admit(second.get()));
  }
}

// Directories the guard makes in a judged one are judged by being made:
// the names later made or written in them are judged alone there, and
// still meet every protected place, linked in later or yet to be made.
TEST_F(PathGuardTest, NamesInDirectoriesTheGuardMadeMeetEveryProtectedPlace) {
  std::string d = ws + "/d";
  mkdir(d.c_str(), 0700);
  std::string deep = d + "/m/n/secret";  // below a name yet to be made
  PathGuard guard = Guard();
  guard.Protect(StrPtr(deep.c_str()));
  auto made = [&](const std::string& path) {
    std::unique_ptr<FileSys> f = Named(path);
    PathGuard::Verdict verdict = guard.Admit(f.get());
    MadeDirectories dirs;
    Error e;
    if (verdict == PathGuard::Verdict::Admitted && !f->HoldsDirectory())
      verdict = guard.MakeDirectories(f.get(), &dirs, &e);
    dirs.Keep();
    return verdict == PathGuard::Verdict::Admitted && !e.Failed();
  };
  ASSERT_TRUE(made(d + "/a/b/f"));
  EXPECT_TRUE(made(d + "/a/b/g"));
  EXPECT_TRUE(made(d + "/a/b/c/h"));
  ASSERT_EQ(0, link(tickets.c_str(), (d + "/a/b/hard").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (d + "/a/b/c/soft").c_str()));
  EXPECT_FALSE(made(d + "/a/b/hard"));
  EXPECT_FALSE(made(d + "/a/b/c/soft/x"));
  EXPECT_FALSE(made(d + "/m/x"));
  EXPECT_FALSE(Exists(d + "/m"));
  EXPECT_FALSE(Exists(home + "/x"));
  EXPECT_TRUE(made(d + "/a/b/c/i"));
}

// A directory judged through a link is kept as where the link leads: a
// later name there that would hold a protected file yet to be made, in a
// directory yet to be made, is still refused.
TEST_F(PathGuardTest, DirectoryJudgedThroughALinkIsKeptAsWhereItLeads) {
  std::string real = ws + "/real";
  mkdir(real.c_str(), 0700);
  ASSERT_EQ(0, symlink(real.c_str(), (ws + "/lnk").c_str()));
  std::string secret = real + "/sub/.q9enviro";
  PathGuard guard = Guard();
  guard.Protect(StrPtr(secret.c_str()));
  auto admits = [&](const std::string& path) {
    return Admitted(guard, Named(path).get());
  };
  ASSERT_TRUE(admits(ws + "/lnk/first"));
  EXPECT_FALSE(admits(ws + "/lnk/sub"));
  EXPECT_TRUE(admits(ws + "/lnk/second"));
}

// Between files the guard may look at a settled home alone; whatever is
// made, replaced or pointed elsewhere there is still seen at the next file.
TEST_F(PathGuardTest, ChangesInASettledHomeAreSeenAtTheNextFile) {
  std::string d = ws + "/d";
  mkdir(d.c_str(), 0700);
  std::string trust = home + "/.q9trust";
  std::string enviro = home + "/.q9enviro";  // a link to nothing
  ASSERT_EQ(0, symlink((d + "/x").c_str(), enviro.c_str()));
  PathGuard guard = Guard();
  guard.Protect(StrPtr(trust.c_str()));
  guard.Protect(StrPtr(enviro.c_str()));
  auto admits = [&](const std::string& path) {
    return Admitted(guard, Named(path).get());
  };
  // Past the time within which a change may share the home's change time.
  usleep(300 * 1000);
  ASSERT_TRUE(admits(d + "/first"));
  EXPECT_FALSE(admits(d + "/x"));
  EXPECT_TRUE(admits(d + "/y"));

  // The link pointed elsewhere, with a link put over it.
  ASSERT_EQ(0, symlink((d + "/y").c_str(), (home + "/next").c_str()));
  ASSERT_EQ(0, rename((home + "/next").c_str(), enviro.c_str()));
  EXPECT_FALSE(admits(d + "/y"));
  EXPECT_TRUE(admits(d + "/x"));

  // The link gone, the home settled again: the trust file appears as
  // another name of a file in d.
  ASSERT_EQ(0, unlink(enviro.c_str()));
  Put(d + "/later", "x");
  usleep(300 * 1000);
  EXPECT_TRUE(admits(d + "/later"));
  EXPECT_TRUE(admits(d + "/second"));
  ASSERT_EQ(0, link((d + "/later").c_str(), trust.c_str()));
  EXPECT_FALSE(admits(d + "/later"));
  EXPECT_TRUE(admits(d + "/third"));
}

// Each directory of protected files is looked at on its own: while one is
// busy (files written in it as the command runs) and another is missing, a
// change in a settled home is still seen, and so are a settings file's
// place appearing in the missing one and a link made in the busy one.
TEST_F(PathGuardTest, ChangesInEachProtectedDirectoryAreSeenOnTheirOwn) {
  std::string d = ws + "/d", missing = ws + "/m";
  mkdir(d.c_str(), 0700);
  std::string trust = home + "/.q9trust";
  PathGuard guard = Guard();
  guard.Protect(StrPtr(trust.c_str()));
  guard.ProtectSettingsPlaces({StrBuf(StrPtr((d + "/.q9config").c_str())),
                               StrBuf(StrPtr((missing + "/cfg").c_str()))});
  auto verdict = [&](const std::string& path) {
    return guard.Admit(Named(path).get());
  };
  const PathGuard::Verdict admitted = PathGuard::Verdict::Admitted;
  usleep(300 * 1000);
  ASSERT_EQ(admitted, verdict(d + "/first"));
  EXPECT_EQ(PathGuard::Verdict::SettingsName, verdict(d + "/.q9config"));
  EXPECT_EQ(PathGuard::Verdict::SettingsName, verdict(missing + "/cfg"));

  Put(d + "/busy", "x");
  EXPECT_EQ(admitted, verdict(d + "/busy"));
  ASSERT_EQ(0, link((d + "/busy").c_str(), trust.c_str()));
  EXPECT_EQ(PathGuard::Verdict::Outside, verdict(d + "/busy"));

  Put(d + "/target", "x");
  EXPECT_EQ(admitted, verdict(d + "/target"));
  mkdir(missing.c_str(), 0700);
  ASSERT_EQ(0, symlink("../d/target", (missing + "/cfg").c_str()));
  EXPECT_EQ(PathGuard::Verdict::SettingsName, verdict(d + "/target"));

  Put(d + "/other", "x");
  EXPECT_EQ(admitted, verdict(d + "/other"));
  ASSERT_EQ(0, symlink("other", (d + "/.q9config").c_str()));
  EXPECT_EQ(PathGuard::Verdict::SettingsName, verdict(d + "/other"));
}

// A protected directory named through a missing one and ".." guards
// what would be made in it, as its plain name does.
TEST_F(PathGuardTest, ProtectedPlaceSpelledWithDotDotGuardsNewNamesInIt) {
  mkdir((ws + "/d").c_str(), 0700);
  for (const std::string& spelling : {ws + "/d", ws + "/m/../d"}) {
    PathGuard guard = Guard();
    guard.Protect(StrPtr(spelling.c_str()));
    for (const char* name : {"/d/new", "/d/new/f"}) {
      std::unique_ptr<FileSys> f = Named(ws + name);
      EXPECT_NE(PathGuard::Verdict::Admitted, guard.Admit(f.get()))
          << name << " with " << spelling << " protected";
    }
    std::unique_ptr<FileSys> beside = Named(ws + "/e");
    EXPECT_EQ(PathGuard::Verdict::Admitted, guard.Admit(beside.get()))
        << spelling;
  }
}

// A file in directories below a judged one is reached by descending to it
// by name: it is admitted, and acts in the directory it was judged in
// though a level is then swapped for a link to home; directories missing
// below the levels that stand are made from the nearest one.
TEST_F(PathGuardTest, FileBelowAJudgedDirectoryIsReachedByDescent) {
  std::string d = ws + "/d";
  for (const std::string& dir : {d, d + "/a", d + "/a/b"})
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  PathGuard guard = Guard();
  ASSERT_TRUE(Admitted(guard, Named(d + "/first").get()));
  std::unique_ptr<FileSys> f = Named(d + "/a/b/f");
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(f.get()));
  EXPECT_TRUE(f->HoldsDirectory());
  std::unique_ptr<FileSys> made = Named(d + "/a/b/c/e/g");
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(made.get()));
  EXPECT_FALSE(made->HoldsDirectory());
  // Until its directories are made from the one held, it cannot act.
  std::unique_ptr<FileSys> early = Named(d + "/a/b/n/g");
  ASSERT_EQ(PathGuard::Verdict::Admitted, guard.Admit(early.get()));
  ASSERT_EQ(0, mkdir((d + "/a/b/n").c_str(), 0700));
  Error refused;
  early->Open(AccessWrite, &refused);
  EXPECT_TRUE(refused.Failed());
  EXPECT_FALSE(Exists(d + "/a/b/n/g"));

  ASSERT_EQ(0, rename((d + "/a").c_str(), (d + "/moved").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (d + "/a").c_str()));
  ASSERT_EQ(0, mkdir((home + "/b").c_str(), 0700));
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("x", 1, &e);
  f->Close(&e);
  MadeDirectories dirs;
  EXPECT_EQ(PathGuard::Verdict::Admitted,
            guard.MakeDirectories(made.get(), &dirs, &e));
  dirs.Keep();
  made->Open(AccessWrite, &e);
  made->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ("x", Get(d + "/moved/b/f"));
  EXPECT_TRUE(Exists(d + "/moved/b/c/e/g"));
  EXPECT_FALSE(Exists(home + "/b/f"));
  EXPECT_FALSE(Exists(home + "/b/c"));
  // The path now leads through the link: judged whole, and refused.
  EXPECT_FALSE(Admitted(guard, Named(d + "/a/b/h").get()));
}

// Levels a descent does not take on its own: a link (to a directory
// outside the roots, or to home), a directory above the roots (the
// directories above a judged one are remembered inside the roots only),
// the home holding the ticket file, a
// directory holding a protected directory further down, and a protected
// directory itself. What the whole judgement then finds stands: refused
// where the file reaches a protected place or lies outside, admitted
// beside them.
TEST_F(PathGuardTest, DescentLeavesLinksAndProtectedPlacesToTheWholeJudgement) {
  std::string d = ws + "/d", elsewhere = Path("elsewhere");
  for (const std::string& dir :
       {d, elsewhere, d + "/a", d + "/a/b", d + "/a/b/prot", home + "/sub"})
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (d + "/out").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (d + "/lnk").c_str()));
  ASSERT_EQ(0, symlink(home.c_str(), (d + "/a/hlnk").c_str()));
  std::string prot = d + "/a/b/prot";
  struct Row {
    bool bounded, protectDir;  // protectDir: prot is protected too
    std::string judged, file;  // judged first, then file
    bool admitted;
  } rows[] = {
      {true, false, d + "/first", d + "/out/f", false},
      {true, false, d + "/first", elsewhere + "/f", false},
      {true, false, d + "/first", Path("beside"), false},
      {true, false, d + "/a/first", d + "/a/hlnk/sub/f", false},
      {false, false, d + "/first", d + "/lnk/.q9tickets", false},
      {false, false, d + "/first", d + "/lnk/sub/f", true},
      {false, false, Path("first"), home + "/.q9tickets", false},
      {false, false, Path("first"), home + "/sub/f", true},
      {true, true, d + "/first", prot + "/f", false},
      {true, true, d + "/first", prot + "/new/f", false},
      {true, true, d + "/first", d + "/a/b/f", true},
  };
  for (const Row& row : rows) {
    PathGuard guard = Guard(row.bounded);
    if (row.protectDir) guard.Protect(StrPtr(prot.c_str()));
    ASSERT_TRUE(Admitted(guard, Named(row.judged).get())) << row.judged;
    EXPECT_EQ(row.admitted, Admitted(guard, Named(row.file).get())) << row.file;
  }
}

// For a walk, the guard admits only directories inside the roots that hold
// no protected file from above, and links that lead inside the roots.
TEST_F(PathGuardTest, AdmitsWalksInsideTheRootsOnly) {
  for (const char* sub :
       {"root", "root/in", "home", "home/below", "home/below/deeper", "out"})
    mkdir(Path(sub).c_str(), 0755);
  Put(Path("home/tickets"), "t");
  Put(Path("out/file"), "o");
  symlink(Path("out/file").c_str(), Path("root/in/away").c_str());
  symlink("../in", Path("root/in/near").c_str());
  PathGuard guard;
  guard.Protect(StrBuf(StrPtr(Path("home/tickets").c_str())));
  guard.Protect(StrBuf(StrPtr(Path("home/below").c_str())));
  guard.Permit(StrBuf(StrPtr((Path("root") + ";" + Path("home")).c_str())));
  auto admits = [&](const char* name) {
    std::shared_ptr<HeldDirectory> held =
        HeldDirectory::Open(StrBuf(StrPtr(Path(name).c_str())));
    return held && guard.AdmitsWalk(*held);
  };
  EXPECT_TRUE(admits("root/in"));
  EXPECT_TRUE(admits("home"));  // it holds the secret: the walk leaves it out
  EXPECT_FALSE(admits("out"));
  EXPECT_FALSE(admits("home/below"));
  EXPECT_FALSE(admits("home/below/deeper"));
  std::shared_ptr<HeldDirectory> in =
      HeldDirectory::Open(StrBuf(StrPtr(Path("root/in").c_str())));
  EXPECT_FALSE(guard.AdmitsLink(in->Descriptor(), "away"));
  EXPECT_TRUE(guard.AdmitsLink(in->Descriptor(), "near"));
}

// For a walk, a link is judged where its whole target ends, its last name
// followed too: a last ".." that climbs out of the roots is refused, one
// that stays inside is not, and so is a link leading on to another link.
TEST_F(PathGuardTest, AWalkJudgesALinkWhereItsWholeTargetEnds) {
  for (const char* sub : {"root", "root/in", "root/in/sub", "out"})
    mkdir(Path(sub).c_str(), 0755);
  Put(Path("root/in/file"), "f");
  Put(Path("out/file"), "o");
  const struct {
    const char* link;  // below root
    const char* target;
    bool admitted;
  } rows[] = {
      {"up", "..", false},
      {"up2", "in/../..", false},
      {"up3", "in/sub/../../..", false},
      {"in/up4", "../..", false},
      {"in/up5", "sub/../../..", false},
      {"upfile", "in/../../out/file", false},
      {"via", "in/up4", false},
      {"viadot", "in/up4/.", false},
      {"in/back", "..", true},
      {"in/sub/back2", "../..", true},
      {"in/back3", "sub/../..", true},
      {"in/near", "../in/file", true},
      {"onward", "in/near", true},
      {"dangling", "nothing", true},
      {"past", "nothing/x", false},
      {"loop", "loop", false},
  };
  for (const auto& row : rows)
    ASSERT_EQ(
        0, symlink(row.target, Path(std::string("root/") + row.link).c_str()))
        << row.link;
  PathGuard guard;
  guard.Permit(StrBuf(StrPtr(Path("root").c_str())));
  for (const auto& row : rows) {
    std::string link = Path(std::string("root/") + row.link);
    size_t slash = link.rfind('/');
    std::shared_ptr<HeldDirectory> held =
        HeldDirectory::Open(StrBuf(StrPtr(link.substr(0, slash).c_str())));
    ASSERT_TRUE(held);
    EXPECT_EQ(row.admitted,
              guard.AdmitsLink(held->Descriptor(), link.c_str() + slash + 1))
        << row.link << " -> " << row.target;
  }
}

}  // namespace

// A lead into a directory that may not be searched cannot be climbed out
// of: what stands above it is not known, and the judgement refuses it,
// neither clear of a protected directory above it nor inside a root above
// it.
TEST_F(PathGuardTest, ALeadWhoseClimbStopsShortIsRefused) {
  const std::string guarded = Path("guarded");
  const std::string shut = guarded + "/shut";
  ASSERT_EQ(0, mkdir(guarded.c_str(), 0755));
  ASSERT_EQ(0, mkdir(shut.c_str(), 0));
  const struct {
    const char* name;
    bool bounded;  // else guarded is protected
  } rows[] = {{"clear of a protected directory", false},
              {"inside a root", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int rc = InChild(
        [&] {
          PathGuard guard;
          guard.Protect(
              StrPtr(row.bounded ? tickets.c_str() : guarded.c_str()));
          guard.Permit(StrPtr(row.bounded ? guarded.c_str() : ""));
          LinkLead lead = LinkLead::Follow(AT_FDCWD, StrPtr(shut.c_str()));
          if (lead.Failed() || !lead.Below().empty()) return 2;
          bool judged = row.bounded ? guard.LinkLeadsInside(lead)
                                    : guard.LinkLeadsClear(lead);
          return judged ? 1 : 0;
        },
        true);
    if (rc == 99) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(0, rc) << "1: admitted; 2: the lead did not reach the directory";
  }
}

// Relative paths, run from the working directory: whatever was remembered
// first (the working directory itself by "g" or "./g", a directory by
// "x/g", nothing), a file lands at the place its path names, levels present
// or made, and the user's other files stay as they were.
TEST_F(PathGuardTest, RelativeNamesLandWhereTheySay) {
  struct Row {
    const char* first;  // admitted and written first, or nothing
    const char* path;
    const char* lands;  // where in ws the bytes must land
    bool levelsStand;   // x/y stands before the path is admitted
  } rows[] = {
      {"g", "x/y/f", "x/y/f", true},
      {"g", "x/y/f", "x/y/f", false},
      {"./g", "x/y/f", "x/y/f", true},
      {"./g", "x/y/f", "x/y/f", false},
      {nullptr, "x/y/f", "x/y/f", true},
      {"g", "xx/y/f", "xx/y/f", false},
      {"g", "x/f", "x/f", true},
      {"g", "y/f", "y/f", true},
      {"g", "./x/y/f", "x/y/f", true},
      {"g", "x//y/f", "x/y/f", true},
      {"x/g", "x/y/f", "x/y/f", true},
      {"x/g", "x/y/z/f", "x/y/z/f", true},
      {"g", "h", "h", true},
      {"./", "x/y/f", "x/y/f", true},
      {".", "x/y/f", "x/y/f", false},
      {"g", "./y/f", "y/f", true},
  };
  char* old = getcwd(nullptr, 0);
  for (const Row& row : rows) {
    std::string trace = std::string(row.first ? row.first : "-") + " then " +
                        row.path + (row.levelsStand ? "" : " (made)");
    std::system(("rm -rf '" + ws + "'").c_str());
    ASSERT_EQ(0, mkdir(ws.c_str(), 0700));
    ASSERT_EQ(0, mkdir((ws + "/y").c_str(), 0700));
    Put(ws + "/y/f", "mine");
    if (row.levelsStand) {
      ASSERT_EQ(0, mkdir((ws + "/x").c_str(), 0700));
      ASSERT_EQ(0, mkdir((ws + "/x/y").c_str(), 0700));
    }
    ASSERT_EQ(0, chdir(ws.c_str()));
    PathGuard guard = Guard();
    Error e;
    if (row.first) {
      // "." and "./" name no file: refused, and nothing is remembered.
      std::unique_ptr<FileSys> first = Named(row.first);
      if (guard.Admit(first.get()) == PathGuard::Verdict::Admitted) {
        first->Open(AccessWrite, &e);
        first->Close(&e);
      }
    }
    std::unique_ptr<FileSys> f = Named(row.path);
    EXPECT_EQ(PathGuard::Verdict::Admitted, guard.Admit(f.get())) << trace;
    MadeDirectories made;
    if (!f->HoldsDirectory()) {
      EXPECT_EQ(PathGuard::Verdict::Admitted,
                guard.MakeDirectories(f.get(), &made, &e))
          << trace;
    }
    made.Keep();
    f->Open(AccessWrite, &e);
    f->Write("server", 6, &e);
    f->Close(&e);
    ASSERT_EQ(0, chdir(old));
    EXPECT_FALSE(e.Failed()) << trace << ": " << Formatted(e);
    EXPECT_EQ("server", Get(ws + "/" + row.lands)) << trace;
    if (std::string(row.lands) != "y/f") {
      EXPECT_EQ("mine", Get(ws + "/y/f")) << trace;
    }
  }
  free(old);
}
