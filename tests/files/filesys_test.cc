// The factory, the inert file, delete-on-close with interrupt clean-up and
// the free functions of the file layer.
#include "files/filesys.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "charset/charsetapi.h"
#include "files/fileio.h"
#include "files/fileioapple.h"
#include "files/fileiobuffer.h"
#include "files/fileioempty.h"
#include "files/lockfile.h"
#include "support/strarray.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileSysTest : public FileTest {};

// Runs setUp in a child that then waits; once setUp has returned true the
// child is sent SIGINT. Returns the child's wait status.
int StatusOfInterruptedChild(const std::function<bool()>& setUp) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a hung clean-up ends here, with a signal status
    if (!setUp() || write(ready[1], "x", 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) == 1) kill(pid, SIGINT);
  close(ready[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(FileSysTest, FactoryChoosesClassByKind) {
  enum Class { None, Binary, Buffer, Append, Empty, Resource };
  const struct {
    FileKind kind;
    Class expected;
  } cases[] = {
      {KindText, Buffer},
      {KindText | KindNewlineCrLf | KindExec, Buffer},
      {KindBinary, Binary},
      {KindBinary | KindExclusive | KindSyncOnClose, Binary},
      {KindResource, Resource},
      {KindEmpty, Empty},
      {KindAppend, Append},
      {3, None},
      {4, None},
      {8, None},
      {9, None},
      {10, None},
      {13, None},
      {16, None},
      {0x203, None},
      {0, None},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Make(c.kind));
    Class got = !f                                       ? None
                : dynamic_cast<FileIOAppend*>(f.get())   ? Append
                : dynamic_cast<FileIOBuffer*>(f.get())   ? Buffer
                : dynamic_cast<FileIOResource*>(f.get()) ? Resource
                : dynamic_cast<FileIOBinary*>(f.get())   ? Binary
                : dynamic_cast<FileIOEmpty*>(f.get())    ? Empty
                                                         : None;
    EXPECT_EQ(got, c.expected) << std::hex << c.kind;
    if (f) {
      EXPECT_EQ(f->kind, c.kind);
    }
  }
}

// A path that ends in no plain name ("d/", "d/.", "d/..") holds no
// directory and names nothing in one: the object sees and acts on nothing,
// neither what the path names nor a name it held before.
TEST_F(FileSysTest, PathEndingInNoNameActsNowhere) {
  std::string d = Path("d");
  mkdir(d.c_str(), 0700);
  Put(d + "/f", "kept");
  for (const std::string& path : {d + "/", d + "/.", d + "/.."}) {
    for (bool heldBefore : {false, true}) {
      SCOPED_TRACE(path + (heldBefore ? " held before" : ""));
      std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
      if (heldBefore) {
        f->SetPath(StrPtr((d + "/f").c_str()));
        ASSERT_TRUE(f->HoldDirectory());
      }
      f->SetPath(StrPtr(path.c_str()));
      EXPECT_FALSE(f->HoldDirectory());
      EXPECT_EQ(0, f->GetStatus() & StatExists);
      Error e;
      f->Remove(&e);
      EXPECT_EQ("kept", Get(d + "/f"));
      EXPECT_TRUE(Exists(d));
    }
  }
}

// A new path lets go of the directory held for the old one, in every
// family: removing then removes what the new path names (both halves of
// an Apple pair) and leaves the held file alone.
TEST_F(FileSysTest, NewPathReleasesTheHeldDirectoryInEveryFamily) {
  const FileKind kinds[] = {KindText,
                            KindBinary,
                            KindBinary | KindGzipFile,
                            KindDirectory,
                            KindSymlink,
                            KindResource,
                            KindUnicode,
                            KindUtf16,
                            KindUtf8,
                            KindAppend,
                            KindText | KindApple,
                            KindBinary | KindApple};
  mkdir(Path("held").c_str(), 0700);
  mkdir(Path("new").c_str(), 0700);
  for (FileKind kind : kinds) {
    SCOPED_TRACE(::testing::Message() << std::hex << kind);
    for (const char* name : {"held/f", "held/%f", "new/g", "new/%g"})
      Put(Path(name), "kept");
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(Path("held/f").c_str()));
    ASSERT_TRUE(f->HoldDirectory());
    f->SetPath(StrPtr(Path("new/g").c_str()));
    EXPECT_FALSE(f->HoldsDirectory());
    Error e;
    f->Remove(&e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    EXPECT_EQ("kept", Get(Path("held/f")));
    EXPECT_EQ("kept", Get(Path("held/%f")));
    EXPECT_FALSE(Exists(Path("new/g")));
    bool apple = kind & KindApple;
    EXPECT_EQ(!apple, Exists(Path("new/%g")));
  }
}

// Writes over the last byte of the text an accessor gave, as a cast of it
// would.
template <typename Given>
void ScribbleOver(Given&& given) {
  const_cast<char*>(given.Text())[given.Length() - 1] = 'b';
}

// What Path, GetPath and ReportedPath give is a copy: writing over it
// leaves the name a held file acts at, so removing the file removes its
// own and not the one the scribbled text names.
TEST_F(FileSysTest, WritingOverTheGivenPathRenamesNothing) {
  const std::pair<const char*, std::function<void(FileSys*)>> accessors[] = {
      {"Path", [](FileSys* f) { ScribbleOver(f->Path()); }},
      {"GetPath", [](FileSys* f) { ScribbleOver(f->GetPath()); }},
      {"ReportedPath", [](FileSys* f) { ScribbleOver(f->ReportedPath()); }}};
  std::string own = Path("a");
  for (const auto& [name, scribble] : accessors) {
    SCOPED_TRACE(name);
    Put(own, "own");
    Put(Path("b"), "other");
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(own.c_str()));
    ASSERT_TRUE(f->HoldDirectory());
    scribble(f.get());
    EXPECT_EQ(own, f->Path().Text());
    Error e;
    f->Remove(&e);
    EXPECT_FALSE(Exists(own));
    EXPECT_EQ("other", Get(Path("b")));
  }
}

TEST_F(FileSysTest, EmptyFileIsInert) {
  std::string p = Path("e");
  Put(p, "real");
  std::unique_ptr<FileSys> f(FileSys::Make(KindEmpty));
  f->SetPath(StrPtr(p.c_str()));
  f->MarkDeleteOnClose();
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("x", 1, &e);
  char buf[4];
  EXPECT_EQ(f->Read(buf, 4, &e), 0);
  f->TruncateAll(&e);
  f->Remove(&e);
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(f->GetStatus(), StatEmpty);
  EXPECT_EQ(f->GetDescriptor(), -1);
  EXPECT_EQ(f->GetLinkCount(), -1);
  int64_t size = 0;
  f->ReportSize(&size);
  EXPECT_EQ(size, -1);
  f.reset();
  EXPECT_EQ(Get(p), "real");
}

TEST_F(FileSysTest, DeleteOnCloseRemovesOnDestruction) {
  std::unique_ptr<FileSys> t(FileSys::MakeTempFile(KindBinary));
  std::string name = t->Path().Text();
  EXPECT_EQ(name.rfind(std::string(getenv("TEMP")) + "/tmp.", 0), 0u);
  // The name is claimed at once, private to the owner.
  EXPECT_EQ(ModeOf(name), 0600);
  Error e;
  t->Open(AccessWrite, &e);
  t->Write("scratch", 7, &e);
  t.reset();
  EXPECT_FALSE(Exists(name));
}

TEST_F(FileSysTest, InterruptRemovesMarkedFiles) {
  std::string names = Path("names");
  // Held here, in the child's copy of this frame, while it waits.
  std::unique_ptr<FileSys> lock, unregistered;
  int status = StatusOfInterruptedChild([&] {
    setenv("TEMP", dir.c_str(), 1);
    FileSys* temp = FileSys::MakeTempFile(KindText);
    Error e;
    temp->Open(AccessWrite, &e);
    temp->Write("pending", 7, &e);
    std::unique_ptr<FileSys> guarded(FileSys::Make(KindBinary));
    guarded->SetPath(StrPtr(Path("guarded").c_str()));
    lock = AcquireLockFile(guarded.get(), &e);
    FileCleanupSwitch = 0;
    unregistered.reset(FileSys::MakeTempFile(KindBinary));
    unregistered->Open(AccessWrite, &e);
    Put(names, std::string(temp->Path().Text()) + "\n" + lock->Path().Text() +
                   "\n" + unregistered->Path().Text() + "\n");
    return true;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::istringstream in(Get(names));
  std::string tempName, lockName, unregisteredName;
  in >> tempName >> lockName >> unregisteredName;
  EXPECT_FALSE(Exists(tempName));
  EXPECT_FALSE(Exists(lockName));
  EXPECT_TRUE(Exists(unregisteredName)) << "made with the clean-up switch off";
}

// A file replaced through a temporary beside it: the temporary, marked,
// goes; the file it replaces, never marked, stays.
TEST_F(FileSysTest, InterruptRemovesTemporaryBesideHeldFile) {
  std::string names = Path("names");
  std::string target = Path("target");
  Put(target, "kept");
  std::unique_ptr<FileSys> file, temp;
  int status = StatusOfInterruptedChild([&] {
    file = FileSys::Make(KindBinary);
    file->SetPath(StrPtr(target.c_str()));
    if (!file->HoldDirectory()) return false;
    temp = FileSys::Make(KindBinary);
    temp->MakeTempToWriteBeside(file.get());
    temp->MarkDeleteOnClose();
    Error e;
    temp->Open(AccessWrite, &e);
    temp->Write("pending", 7, &e);
    Put(names, std::string(temp->Path().Text()) + "\n");
    return !e.Failed() && Exists(temp->Path().Text());
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::string tempName = Get(names);
  tempName.pop_back();
  EXPECT_FALSE(Exists(tempName));
  EXPECT_EQ("kept", Get(target));
}

// The clean-up runs inside the signal handler: it removes the name and
// nothing more. A flush there would block for ever on a full pipe.
TEST_F(FileSysTest, InterruptCleanupNeverFlushes) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int status = StatusOfInterruptedChild([&] {
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    // Buffered, and kept open past the set-up until the interrupt.
    FileSys* pending = FileSys::Make(KindText).release();
    pending->SetPath(StrPtr(fifo.c_str()));
    pending->MarkDeleteOnClose();
    Error e;
    pending->Open(AccessWrite, &e);
    pending->Write("unflushed", 9, &e);
    return reader >= 0 && !e.Failed();
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the clean-up hung";
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(Exists(fifo));
}

TEST_F(FileSysTest, InsidePermittedPaths) {
  mkdir(Path("ok").c_str(), 0777);
  mkdir(Path("other").c_str(), 0777);
  symlink(Path("other").c_str(), Path("ok/escape").c_str());
  std::string okList = "/nonexistent;;" + Path("ok");
  const struct {
    std::string path;
    std::string list;
    bool inside;
  } cases[] = {
      {Path("ok/f"), okList, true},
      {Path("ok"), okList, true},
      {Path("okay/f"), okList, false},
      {Path("other/f"), okList, false},
      {Path("ok/escape/f"), okList, false},  // the link leads outside
      {Path("ok/new/deeper/f"), okList, true},
      {Path("ok/../other/f"), okList, false},
      {Path("x"), "", true},
      {"rel/../x", dir, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(c.path.c_str()));
    EXPECT_EQ(f->InsidePermittedPaths(StrPtr(c.list.c_str())), c.inside)
        << c.path << " in " << c.list;
  }
}

// Spellings of one file (links, dots, slashes, a relative path, a hard
// link) against other files beside it, for an existing and a missing file.
TEST_F(FileSysTest, SameLocationSeesThroughSpellings) {
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.c_str(), real));
  std::string home = std::string(real) + "/home";
  mkdir(home.c_str(), 0777);
  symlink(home.c_str(), Path("alias").c_str());
  Put(home + "/secret", "s");
  symlink((home + "/secret").c_str(), Path("to-secret").c_str());
  link((home + "/secret").c_str(), Path("hard").c_str());
  Put(home + "/other", "o");
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  std::string up;  // from the current directory up to the root
  for (const char* c = cwd; *c; ++c)
    if (*c == '/' && c[1]) up += "../";
  if (std::string(cwd) != "/") up += "../";

  for (const char* name : {"secret", "missing"}) {
    std::string target = home + "/" + name;
    const struct {
      std::string path;
      bool same;
    } cases[] = {
        {target, true},
        {home + "/./" + name, true},
        {home + "//" + name, true},
        {Path("alias/") + name, true},
        {home + "/no/such/../../" + name, true},
        {up + target.substr(1), true},
        {home + "/" + name + "x", false},
        {home + "/other", false},
        {Path(name), false},
    };
    for (const auto& c : cases) {
      std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
      f->SetPath(StrPtr(c.path.c_str()));
      EXPECT_EQ(c.same, f->SameLocation(StrPtr(target.c_str())))
          << c.path << " vs " << target;
    }
  }
  // Links to an existing file reach it too.
  for (const char* other : {"to-secret", "hard"}) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(Path(other).c_str()));
    EXPECT_TRUE(f->SameLocation(StrPtr((home + "/secret").c_str()))) << other;
  }
  std::unique_ptr<FileSys> empty(FileSys::Make(KindBinary));
  EXPECT_FALSE(empty->SameLocation(StrPtr("")));
}

// What holds a secret, or lies below its path, reaches it as much as the
// secret itself; a present secret file holds nothing, and a missing place
// holds nothing that exists.
TEST_F(FileSysTest, ReachesLocationSeesHoldersAndWhatLiesBelow) {
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.c_str(), real));
  std::string home = std::string(real) + "/home";
  mkdir(home.c_str(), 0777);
  mkdir((home + "/.q9").c_str(), 0777);
  Put(home + "/.q9/tickets", "t");
  Put(home + "/file", "f");
  symlink(home.c_str(), Path("alias").c_str());
  std::string present = home + "/.q9/tickets", absent = home + "/.q9/trust";
  const struct {
    std::string path, secret;
    bool reaches;
  } cases[] = {
      {home + "/.q9", present, true},
      {home, present, true},
      {Path("alias/.q9/"), present, true},
      {home + "/.q9/../.q9", present, true},
      {"/", present, true},
      {home + "/new/..", present, true},  // once new is made
      {present + "/x", present, false},   // nothing lies below a file
      {home + "/file", present, false},
      {home + "/new/.q9", present, false},
      {absent + "/x", absent, true},
      {Path("alias/.q9/trust/y/z"), absent, true},
      {home + "/.q9", absent, true},
      {home + "/.q9/trustx/y", absent, false},
      {home + "/file", absent, false},
      {home + "/other/new", absent, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(c.path.c_str()));
    EXPECT_EQ(c.reaches, f->ReachesLocation(StrPtr(c.secret.c_str())))
        << c.path << " vs " << c.secret;
  }
}

// A link whose target is missing leads where a file made through it would
// land: secret paths through such links, and the paths compared with them,
// are followed by the links' text, however many links and of what kind.
TEST_F(FileSysTest, ReachesLocationFollowsLinksToMissingPlaces) {
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.c_str(), real));
  std::string home = std::string(real) + "/home";
  mkdir(home.c_str(), 0777);
  mkdir((home + "/ws").c_str(), 0777);
  symlink((home + "/.q9").c_str(), (home + "/lnk").c_str());  // absolute
  symlink(".realtrust", (home + "/.q9trust").c_str());        // relative
  symlink("lnk", (home + "/twice").c_str());                  // a chain
  symlink("../.q9", (home + "/ws/up").c_str());  // relative, climbing
  symlink("loop", (home + "/loop").c_str());     // never ends
  symlink(home.c_str(), Path("alias").c_str());
  const struct {
    std::string path, secret;
    bool reaches, same;
  } cases[] = {
      {home + "/.q9/trust", home + "/lnk/trust", true, true},
      {home + "/.q9", home + "/lnk/trust", true, false},
      {home + "/.q9/trust/x", home + "/lnk/trust", true, false},
      {Path("alias/.q9/trust"), home + "/twice/trust", true, true},
      {home + "/ws/up/trust", home + "/lnk/trust", true, true},
      {home + "/lnk/trust", home + "/.q9/trust", true, true},
      {home + "/lnk", home + "/.q9/trust", true, false},
      {home + "/.realtrust", home + "/.q9trust", true, true},
      {home + "/.q9trust", home + "/.realtrust", true, true},
      {Path("alias/.realtrust"), home + "/.q9trust", true, true},
      {home + "/.q9/other", home + "/lnk/trust", false, false},
      {home + "/.q9x/trust", home + "/lnk/trust", false, false},
      {home + "/ws/trust", home + "/lnk/trust", false, false},
      {home + "/realtrust", home + "/.q9trust", false, false},
      {home + "/loop/trust", home + "/lnk/trust", false, false},
      {home + "/.q9/trust", home + "/loop/trust", false, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(c.path.c_str()));
    EXPECT_EQ(c.reaches, f->ReachesLocation(StrPtr(c.secret.c_str())))
        << c.path << " reaches " << c.secret;
    EXPECT_EQ(c.same, f->SameLocation(StrPtr(c.secret.c_str())))
        << c.path << " is " << c.secret;
  }
}

// Every spelling of one place answers alike, whether the places exist or
// not: a ".." through a missing directory (m) climbs out of it.
TEST_F(FileSysTest, ReachesLocationAnswersAlikeForEverySpellingOfAPlace) {
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.c_str(), real));
  const std::string top = real, d = top + "/d";
  mkdir(d.c_str(), 0777);
  const std::string spellingsOfD[] = {d, top + "/m/../d", d + "/.",
                                      top + "/d/x/..", top + "/m/n/../../d"};
  const struct {
    std::string path;
    bool reaches;
  } cases[] = {
      {d + "/new", true},   {d + "/new/f", true}, {d, true},
      {top, true},          {top + "/e", false},  {top + "/e/new", false},
      {top + "/dx", false},
  };
  for (const std::string& secret : spellingsOfD) {
    for (const auto& c : cases) {
      std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
      f->SetPath(StrPtr(c.path.c_str()));
      EXPECT_EQ(c.reaches, f->ReachesLocation(StrPtr(secret.c_str())))
          << c.path << " vs " << secret;
    }
  }
}

TEST_F(FileSysTest, RelativePathsAreTestedFromTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  setenv("PWD", dir.c_str(), 1);
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr("sub/f"));
  bool here = f->InsidePermittedPaths(StrPtr("."));
  bool elsewhere = f->InsidePermittedPaths(StrPtr("/nonexistent"));
  ASSERT_EQ(chdir(cwd), 0);
  setenv("PWD", cwd, 1);
  EXPECT_TRUE(here);
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(PathUnderDir("/a/b", "/a/bc", 2));
  EXPECT_FALSE(PathUnderDir("/ab", "/a", 2));
  StrPtr rel("a/b"), abs("/a");
  EXPECT_TRUE(PathIsRelative(&rel));
  EXPECT_FALSE(PathIsRelative(&abs));
}

TEST_F(FileSysTest, CreateWouldFailLeavesNothingBehind) {
  StrBuf leaf;
  EXPECT_FALSE(FileSys::CreateWouldFail(StrPtr(Path("new").c_str()), &leaf));
  EXPECT_FALSE(Exists(Path("new")));
  Put(Path("old"), "kept");
  EXPECT_FALSE(FileSys::CreateWouldFail(StrPtr(Path("old").c_str()), &leaf));
  EXPECT_EQ(Get(Path("old")), "kept");
  EXPECT_TRUE(
      FileSys::CreateWouldFail(StrPtr(Path("missing/dir/x").c_str()), &leaf));
  EXPECT_STREQ(leaf.Text(), "x");
  EXPECT_FALSE(FileSys::CreateWouldFail(StrPtr("single"), &leaf));
}

TEST_F(FileSysTest, SmallHelpers) {
  EXPECT_EQ(PermFromText("rw"), PermReadWrite);
  EXPECT_EQ(PermFromText("r"), PermReadOnly);
  EXPECT_EQ(PermFromText("RW"), PermReadOnly);
  Put(Path("here"), "");
  EXPECT_TRUE(FileSys::ExistsAt(Path("here").c_str()));
  EXPECT_FALSE(FileSys::ExistsAt(nullptr));
  EXPECT_FALSE(FileSys::ExistsAt(Path("gone").c_str()));
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr("MiXeD/Path"));
  f->LowerCasePath();
  EXPECT_STREQ(f->Path().Text(), "mixed/path");
  // Unicode names fold whole characters; other sets and malformed text
  // fold ASCII only.
  struct Case {
    int nameSet;
    const char* in;
    const char* out;
  } cases[] = {
      {CharSetApi::kUtf8, "\xc3\x84RGER/\xce\xa3", "\xc3\xa4rger/\xcf\x83"},
      {CharSetApi::kNone, "\xc3\x84RGER", "\xc3\x84rger"},
      {CharSetApi::kUtf8, "BAD\xc3(", "bad\xc3("},
  };
  for (const Case& c : cases) {
    f->nameCharSet = c.nameSet;
    f->SetPath(StrPtr(c.in));
    f->LowerCasePath();
    EXPECT_STREQ(c.out, f->Path().Text()) << c.in;
  }
  // The folded path is a new path: the hold goes, a pair's header follows.
  mkdir(Path("UP").c_str(), 0700);
  std::unique_ptr<FileSys> pair(FileSys::Make(KindBinary | KindApple));
  pair->SetPath(StrPtr(Path("UP/F").c_str()));
  ASSERT_TRUE(pair->HoldDirectory());
  pair->LowerCasePath();
  EXPECT_FALSE(pair->HoldsDirectory());
  std::string folded = pair->Path().Text();
  EXPECT_EQ(folded.substr(0, folded.size() - 1) + "%f",
            static_cast<FileIOApple*>(pair.get())->HeaderPart()->Path().Text());
}

}  // namespace

namespace {

// Records what the file forwards to it.
class RecordingHandler : public FileIoHandler {
 public:
  explicit RecordingHandler(std::string* log) : log(log) {}
  ~RecordingHandler() override { *log += "deleted;"; }
  void Open(const StrPtr& p, FileAccessMode mode, Error*) override {
    *log += "open " + std::string(p.Text()) + " " + std::to_string(mode) + ";";
  }
  void Write(const char* bytes, int length, Error*) override {
    *log += "write " + std::string(bytes, length) + ";";
  }
  int Read(char* buffer, int, Error*) override {
    buffer[0] = 'r';
    *log += "read;";
    return 1;
  }
  void Close(Error*) override { *log += "close;"; }
  void Seek(int64_t offset, Error*) override {
    *log += "seek " + std::to_string(offset) + ";";
  }

 private:
  std::string* log;
};

TEST_F(FileSysTest, HandlerTakesOverDescriptorIo) {
  std::string log;
  std::unique_ptr<FileSys> f(
      FileSys::Make(KindBinary, new RecordingHandler(&log)));
  EXPECT_FALSE(f->IsDirectIO());
  f->SetPath(StrPtr(Path("h").c_str()));
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("ab", 2, &e);
  char c;
  EXPECT_EQ(f->Read(&c, 1, &e), 1);
  f->Seek(7, &e);
  f->Close(&e);
  f.reset();
  // Destruction closes once more through the handler, then deletes it.
  EXPECT_EQ(log, "open " + Path("h") +
                     " 1;write ab;read;seek 7;close;close;deleted;");
  EXPECT_FALSE(Exists(Path("h")));
}

TEST_F(FileSysTest, DigestsAgreeWithPeerTools) {
  std::string p = Path("content");
  std::string data;
  for (int i = 0; i < 10000; ++i) data += "line " + std::to_string(i) + "\n";
  Put(p, data);
  auto peer = [](const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, out)) line[0] = 0;
    pclose(out);
    return std::string(line, strcspn(line, " \n"));
  };
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(p.c_str()));
  const struct {
    int kind;
    std::string expected;
  } cases[] = {
      {2, peer("git hash-object '" + p + "'")},
      {3, peer("git hash-object '" + p + "'")},
      {4, peer("sha256sum '" + p + "'")},
  };
  for (const auto& c : cases) {
    StrBuf out;
    Error e;
    f->DigestOfKind(c.kind, &out, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(out.Text(), c.expected) << c.kind;
  }
}

TEST_F(FileSysTest, DirectoryOperations) {
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  Error e;
  f->MakeParentDirs(StrPtr(Path("t/a/b/f").c_str()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(Exists(Path("t/a/b")));
  EXPECT_FALSE(Exists(Path("t/a/b/f")));

  mkdir(Path("outside").c_str(), 0777);
  Put(Path("outside/keep"), "keep");
  symlink(Path("outside").c_str(), Path("t/a/link").c_str());
  Put(Path("t/a/b/f"), "f");
  f->SetPath(StrPtr(Path("t").c_str()));
  std::unique_ptr<StrArray> names(f->ListDirectory(&e));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Count(), 1);
  f->RemoveTree(Path("t").c_str(), &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_EQ(Get(Path("outside/keep")), "keep");

  f->SetPath(StrPtr(Path("missing").c_str()));
  EXPECT_EQ(f->ListDirectory(&e), nullptr);
  EXPECT_NE(Formatted(e).find("opendir: " + Path("missing")),
            std::string::npos);

  // Emptied parents go, up to the stop directory.
  Error quiet;
  f->MakeParentDirs(StrPtr(Path("u/v/w/f").c_str()), &quiet);
  Put(Path("u/v/w/.DS_Store"), "");
  f->stopDir.Set(Path("u").c_str());
  f->RemoveEmptyParents(StrPtr(Path("u/v/w/f").c_str()), &quiet);
  EXPECT_FALSE(quiet.Failed());
  EXPECT_FALSE(Exists(Path("u/v")));
  EXPECT_TRUE(Exists(Path("u")));
}

}  // namespace
