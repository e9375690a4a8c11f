// Directory operations of every file object, the directory object, and
// the factory's kinds for links, directories, compression and Unicode.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "files/fileioapple.h"
#include "files/fileiocompress.h"
#include "files/fileiodir.h"
#include "files/fileiosymlink.h"
#include "files/fileiounicode.h"
#include "support/strarray.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileSysDirTest : public FileTest {
 protected:
  std::unique_ptr<FileSys> Make(const std::string& p,
                                FileKind kind = KindBinary) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }
  void MakeDirs(const std::string& p) {
    ASSERT_EQ(std::system(("mkdir -p '" + p + "'").c_str()), 0);
  }
};

TEST_F(FileSysDirTest, FactoryMakesTheNewKinds) {
  const struct {
    FileKind kind;
    bool (*is)(FileSys*);
  } cases[] = {
      {KindDirectory, [](FileSys* f) { return !!dynamic_cast<FileIODir*>(f); }},
      {KindSymlink,
       [](FileSys* f) { return !!dynamic_cast<FileIOSymlink*>(f); }},
      {0x402, [](FileSys* f) { return typeid(*f) == typeid(FileIOCompress); }},
      {0x802, [](FileSys* f) { return typeid(*f) == typeid(FileIOCompress); }},
      {0xc02, [](FileSys* f) { return typeid(*f) == typeid(FileIOCompress); }},
      {0xc01, [](FileSys* f) { return typeid(*f) == typeid(FileIOBuffer); }},
      {KindUnicode,
       [](FileSys* f) { return typeid(*f) == typeid(FileIOUnicode); }},
      {KindUtf16 | KindNewlineCrLf,
       [](FileSys* f) { return typeid(*f) == typeid(FileIOUTF16); }},
      {KindUtf8, [](FileSys* f) { return typeid(*f) == typeid(FileIOUTF8); }},
      {0x201, [](FileSys* f) { return !!dynamic_cast<FileIOApple*>(f); }},
      {0x202, [](FileSys* f) { return !!dynamic_cast<FileIOApple*>(f); }},
      {13, [](FileSys* f) { return f == nullptr; }},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileSys> f(FileSys::Make(c.kind));
    EXPECT_TRUE(c.is(f.get())) << std::hex << c.kind;
    if (f) {
      EXPECT_EQ(f->kind, c.kind);
    }
  }
}

TEST_F(FileSysDirTest, ListDirectory) {
  MakeDirs(Path("d/sub"));
  Put(Path("d/f"), "x");
  ASSERT_EQ(symlink("nowhere", Path("d/l").c_str()), 0);
  Error e;
  std::unique_ptr<StrArray> names(Make(Path("d"))->ListDirectory(&e));
  ASSERT_TRUE(names);
  std::set<std::string> got;
  for (int i = 0; i < names->Count(); ++i) got.insert(names->Get(i)->Text());
  EXPECT_EQ(got, (std::set<std::string>{"sub", "f", "l"}));

  names.reset(Make(Path("d/sub"))->ListDirectory(&e));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Count(), 0);
  EXPECT_FALSE(e.Failed());

  EXPECT_EQ(Make(Path("none"))->ListDirectory(&e), nullptr);
  EXPECT_NE(Formatted(e).find("opendir"), std::string::npos);
}

// A file object lists through the place it holds, as the door's walks
// do: the directory at its name in the directory held, a link there never
// followed, and only while it is the directory judged there; what it
// lists is what an independent listing of that directory finds.
TEST_F(FileSysDirTest, ListDirectoryListsThePlaceHeld) {
  const std::set<std::string> names = {
      "plain",     "with space", "-dash", ".hidden", "\u00fcn\u00efc",
      "new\nline", "\xff",       "sub",   "link"};
  MakeDirs(Path("ws/d/sub"));
  MakeDirs(Path("outside"));
  Put(Path("outside/secret"), "s");
  for (const std::string& name : names)
    if (name != "sub" && name != "link") Put(Path("ws/d/" + name), "x");
  ASSERT_EQ(symlink("../../outside", Path("ws/d/link").c_str()), 0);
  ASSERT_EQ(symlink("d", Path("ws/l").c_str()), 0);
  ASSERT_EQ(symlink("../outside", Path("ws/out").c_str()), 0);
  auto held = [this](const std::string& p) {
    std::unique_ptr<FileSys> f = Make(p);
    EXPECT_TRUE(f->HoldDirectory()) << p;
    f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
    return f;
  };
  auto listed = [](FileSys* f, Error* e) {
    std::unique_ptr<StrArray> got(f->ListDirectory(e));
    std::set<std::string> out;
    for (int i = 0; got && i < got->Count(); ++i)
      out.insert(std::string(got->Get(i)->Text(), got->Get(i)->Length()));
    return got ? out : std::set<std::string>{"<none>"};
  };

  // What Python's os.listdir lists, names split at NUL.
  FILE* py = popen(("python3 -c 'import os, sys; sys.stdout.buffer.write("
                    "b\"\\0\".join(os.listdir(sys.argv[1].encode())))' '" +
                    Path("ws/d") + "'")
                       .c_str(),
                   "r");
  ASSERT_NE(py, nullptr);
  std::string out;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, py)) > 0;)
    out.append(buffer, n);
  ASSERT_EQ(pclose(py), 0);
  std::set<std::string> peer;
  for (size_t at = 0, end; at <= out.size(); at = end + 1) {
    end = std::min(out.find('\0', at), out.size());
    peer.insert(out.substr(at, end - at));
  }
  ASSERT_EQ(peer, names);
  Error e;
  EXPECT_EQ(listed(held(Path("ws/d")).get(), &e), peer);
  EXPECT_EQ(listed(Make(Path("ws/d")).get(), &e), peer);
  EXPECT_FALSE(e.Failed()) << Formatted(e);

  // A link at the name, held or named by path, is not listed through.
  for (const char* link : {"ws/l", "ws/out"}) {
    for (bool isHeld : {true, false}) {
      Error refused;
      std::unique_ptr<FileSys> f = isHeld ? held(Path(link)) : Make(Path(link));
      EXPECT_EQ(listed(f.get(), &refused), std::set<std::string>{"<none>"})
          << link;
      EXPECT_NE(Formatted(refused).find("opendir: " + Path(link)),
                std::string::npos)
          << Formatted(refused);
    }
  }

  // The directory judged at the name, replaced since: the one put there
  // is not listed.
  std::unique_ptr<FileSys> judged = held(Path("ws/d"));
  ASSERT_EQ(rename(Path("ws/d").c_str(), Path("ws/d.old").c_str()), 0);
  MakeDirs(Path("ws/d"));
  Put(Path("ws/d/planted"), "p");
  Error replaced;
  EXPECT_EQ(listed(judged.get(), &replaced), std::set<std::string>{"<none>"});
  EXPECT_NE(Formatted(replaced).find("was replaced since it was checked"),
            std::string::npos)
      << Formatted(replaced);

  // The directory held, moved away and another put where its path led:
  // the listing is of the held one, as the door judged it.
  ASSERT_EQ(rename(Path("ws/d").c_str(), Path("ws/d.new").c_str()), 0);
  ASSERT_EQ(rename(Path("ws/d.old").c_str(), Path("ws/d").c_str()), 0);
  judged = held(Path("ws/d/sub"));
  Put(Path("ws/d/sub/kept"), "k");
  ASSERT_EQ(rename(Path("ws/d").c_str(), Path("ws/moved").c_str()), 0);
  MakeDirs(Path("ws/d/sub"));
  Put(Path("ws/d/sub/planted"), "p");
  EXPECT_EQ(listed(judged.get(), &e), std::set<std::string>{"kept"});
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

TEST_F(FileSysDirTest, MakeParentDirs) {
  Error e;
  std::string target = Path("a/b/c/f");
  Make(target)->MakeParentDirs(StrPtr(target.c_str()), &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  struct stat st;
  ASSERT_EQ(stat(Path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~static_cast<unsigned>(mask));
  EXPECT_FALSE(Exists(target));

  // A parent that is a regular file is left for the open to report.
  Put(Path("plain"), "x");
  std::string under = Path("plain/f");
  Make(under)->MakeParentDirs(StrPtr(under.c_str()), &e);
  EXPECT_FALSE(e.Failed());
}

// A link standing where a directory is to be made is never made through,
// nor one in a directory the path climbs back out of: old code made the
// rest of the path wherever the link led.
TEST_F(FileSysDirTest, MakeParentDirsMakesNothingThroughALink) {
  MakeDirs(Path("outside"));
  const char* targets[] = {"t/c/../a/b/f", "t/c/../a/f"};
  for (const char* target : targets) {
    MakeDirs(Path("t"));
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("t/a").c_str()), 0);
    Error e;
    Make(Path(target))->MakeParentDirs(StrPtr(Path(target).c_str()), &e);
    std::unique_ptr<StrArray> made(Make(Path("outside"))->ListDirectory(&e));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Count(), 0) << target;
    ASSERT_EQ(std::system(("rm -rf '" + Path("t") + "'").c_str()), 0);
  }
  // A dangling link at the last level is refused too, where it was
  // taken for a directory made.
  MakeDirs(Path("t"));
  ASSERT_EQ(symlink(Path("outside/new").c_str(), Path("t/a").c_str()), 0);
  Error e;
  std::string target = Path("t/a/f");
  Make(target)->MakeParentDirs(StrPtr(target.c_str()), &e);
  EXPECT_NE(Formatted(e).find("mkdir: " + Path("t/a")), std::string::npos)
      << Formatted(e);
  EXPECT_FALSE(Exists(Path("outside/new")));
}

TEST_F(FileSysDirTest, RemoveTreeRemovesLinksNotTheirTargets) {
  MakeDirs(Path("t/a/b"));
  MakeDirs(Path("keep"));
  Put(Path("keep/precious"), "p");
  Put(Path("t/a/b/f"), "x");
  Put(Path("t/g"), "y");
  chmod(Path("t/a/b/f").c_str(), 0444);
  ASSERT_EQ(symlink(Path("keep").c_str(), Path("t/a/tokeep").c_str()), 0);
  ASSERT_EQ(symlink(Path("keep").c_str(), Path("toplink").c_str()), 0);

  Error e;
  Make(Path("t"))->RemoveTree(Path("t").c_str(), &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_EQ(Get(Path("keep/precious")), "p");

  Make(Path("toplink"))->RemoveTree(Path("toplink").c_str(), &e);
  EXPECT_FALSE(Exists(Path("toplink")));
  EXPECT_EQ(Get(Path("keep/precious")), "p");

  Make(Path("gone"))->RemoveTree(Path("gone").c_str(), &e);
  EXPECT_FALSE(e.Failed());
}

// A tree far deeper than a stack of one frame per level allows, with a
// file, a directory and a link out at each level, is removed on a small
// stack within a few descriptors; what the links lead to stays.
TEST_F(FileSysDirTest, RemoveTreeOfAnyDepthRunsInBoundedStackAndDescriptors) {
  constexpr int kLevels = 3000;
  MakeDirs(Path("keep"));
  Put(Path("keep/precious"), "p");
  int level = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(level, 0);
  for (int i = 0; i < kLevels && level >= 0; ++i) {
    const char* name = i == 0 ? "t" : "d";
    int made = mkdirat(level, name, 0777);
    int file = openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
    int linked = symlinkat(Path("keep").c_str(), level, "out");
    int below = openat(level, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(level);
    level = made == 0 && file >= 0 && linked == 0 ? below : -1;
    if (file >= 0) close(file);
  }
  ASSERT_GE(level, 0);
  close(level);

  struct Run {
    std::string path;
    std::string failure;
  } run{Path("t"), ""};
  int status = InChild([&run] {
    struct rlimit few = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 256 * 1024);
    pthread_t removing;
    auto body = [](void* arg) -> void* {
      Run* r = static_cast<Run*>(arg);
      Error e;
      std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
      f->SetPath(StrPtr(r->path.c_str()));
      f->RemoveTree(r->path.c_str(), &e);
      if (e.Failed()) r->failure = Formatted(e);
      return nullptr;
    };
    if (pthread_create(&removing, &small, body, &run) != 0) return 3;
    pthread_join(removing, nullptr);
    if (!run.failure.empty()) std::fprintf(stderr, "%s\n", run.failure.c_str());
    return run.failure.empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_EQ(Get(Path("keep/precious")), "p");
}

TEST_F(FileSysDirTest, RemoveTreeStopsAtFirstFailure) {
  MakeDirs(Path("t/locked"));
  Put(Path("t/locked/f"), "x");
  chmod(Path("t/locked").c_str(), 0555);
  int status = InChild(
      [&] {
        Error e;
        std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
        f->SetPath(StrPtr(Path("t").c_str()));
        f->RemoveTree(Path("t").c_str(), &e);
        // The level that could not be emptied is named whole.
        return Formatted(e).find("unlink: " + Path("t/locked/f") + ": ") !=
                       std::string::npos
                   ? 0
                   : 1;
      },
      true);
  chmod(Path("t/locked").c_str(), 0777);
  if (status == 99) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Exists(Path("t/locked/f")));
}

TEST_F(FileSysDirTest, RemoveEmptyParents) {
  Put(Path("sentinel"), "");  // the climb stops at this test's directory
  MakeDirs(Path("a/b"));
  Error e;
  std::string f = Path("a/b/f");
  Make(f)->RemoveEmptyParents(StrPtr(f.c_str()), &e);
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_TRUE(Exists(dir));

  // stopDir.
  MakeDirs(Path("a/b"));
  auto stopping = Make(f);
  stopping->stopDir.Set(Path("a").c_str());
  stopping->RemoveEmptyParents(StrPtr(f.c_str()), &e);
  EXPECT_FALSE(Exists(Path("a/b")));
  EXPECT_TRUE(Exists(Path("a")));

  // A directory whose only entry is .DS_Store goes too; one with another
  // file stops the climb quietly.
  MakeDirs(Path("a/b/c"));
  Put(Path("a/b/.DS_Store"), "");
  Put(Path("a/other"), "");
  std::string deep = Path("a/b/c/f");
  Make(deep)->RemoveEmptyParents(StrPtr(deep.c_str()), &e);
  EXPECT_FALSE(Exists(Path("a/b")));
  EXPECT_TRUE(Exists(Path("a/other")));
  EXPECT_FALSE(e.Failed());
}

TEST_F(FileSysDirTest, RemoveEmptyParentsKeepsCurrentDirectory) {
  MakeDirs(Path("w/x"));
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(Path("w").c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  std::string f = std::string(cwd) + "/x/f";
  auto keeper = Make(f);
  keeper->keepCwd = 1;
  Error e;
  keeper->RemoveEmptyParents(StrPtr(f.c_str()), &e);
  EXPECT_FALSE(Exists(std::string(cwd) + "/x"));
  EXPECT_TRUE(Exists(cwd));
  ASSERT_EQ(chdir(old), 0);
  EXPECT_FALSE(e.Failed());
}

TEST_F(FileSysDirTest, DirectoryObject) {
  MakeDirs(Path("d/e"));
  Put(Path("d/e/f"), "x");
  {
    auto d = Make(Path("d"), KindDirectory);
    Error e;
    d->Open(AccessWrite, &e);
    d->Write("ignored", 7, &e);
    char buf[4];
    EXPECT_EQ(d->Read(buf, 4, &e), 0);
    EXPECT_EQ(d->GetDescriptor(), -1);
    EXPECT_EQ(d->GetLength(), 0);
    int64_t size = -1;
    d->ReportSize(&size);
    EXPECT_EQ(size, 0);
    d->Close(&e);
    EXPECT_FALSE(e.Failed());
    EXPECT_TRUE(d->GetStatus() & StatIsDir);
  }
  EXPECT_TRUE(Exists(Path("d/e/f")));  // not marked: kept
  {
    auto d = Make(Path("d"), KindDirectory);
    d->MarkDeleteOnClose();
  }
  EXPECT_FALSE(Exists(Path("d")));
}

// A directory object holding its directory removes its tree there, though
// the path now leads through a link elsewhere; so does the interrupt's
// removal of an empty one.
TEST_F(FileSysDirTest, DirectoryObjectRemovesInTheDirectoryHeld) {
  MakeDirs(Path("ws/t/sub"));
  MakeDirs(Path("ws/empty"));
  Put(Path("ws/t/sub/f"), "x");
  MakeDirs(Path("outside/t/sub"));
  MakeDirs(Path("outside/empty"));
  Put(Path("outside/t/sub/precious"), "p");
  auto tree = Make(Path("ws/t"), KindDirectory);
  auto empty = Make(Path("ws/empty"), KindDirectory);
  ASSERT_TRUE(tree->HoldDirectory());
  ASSERT_TRUE(empty->HoldDirectory());
  tree->MarkDeleteOnClose();
  ASSERT_EQ(rename(Path("ws").c_str(), Path("moved").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("ws").c_str()), 0);

  tree.reset();
  empty->UnlinkOnInterrupt();
  EXPECT_FALSE(Exists(Path("moved/t")));
  EXPECT_FALSE(Exists(Path("moved/empty")));
  EXPECT_EQ(Get(Path("outside/t/sub/precious")), "p");
  EXPECT_TRUE(Exists(Path("outside/empty")));
}

}  // namespace
