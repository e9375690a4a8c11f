// What a file object proves it opens is pinned from the look at the name:
// once the judged file is removed, no file made later can take its inode
// number and pass for it.
#include "files/placepin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "files/filesys.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class PlacePinTest : public FileTest {
 protected:
  static ino_t InodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Makes new files in d until one takes the inode number freed (at most
  // a bounded count); the path of that one, or of the last made.
  std::string MakeUntilReused(ino_t freed, bool* reused) {
    std::string made;
    *reused = false;
    for (int i = 0; i < 200 && !*reused; ++i) {
      made = Path("d/new" + std::to_string(fresh++));
      Put(made, "made later\n");
      *reused = InodeOf(made) == freed;
    }
    return made;
  }
  int fresh = 0;
};

// How the object came to hold the place, and how the name is pointed at
// the file made later.
struct PinCase {
  const char* name;
  const char* held;  // the object's name in d
  // Notes the place on f, held in d; false when that failed.
  bool (*note)(FileSys* f, int dirFd);
  bool link;  // the later file is put in place by re-pointing d/z
};

bool NoteJudged(FileSys* f, int dirFd) {
  f->NoteAdmittedPlace(NamePlace::At(dirFd, f->AtName()));
  return f->PlaceHeld().kind != NamePlace::Kind::Missing;
}

bool WriteOwn(FileSys* f, int /*dirFd*/) {
  f->NoteAdmittedPlace(NamePlace::Missing());
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("judged\n", 7, &e);
  f->Close(&e);
  return !e.Failed();
}

// A received file's object pins what it writes by a copy of its
// descriptor.
bool WriteOwnPinnedByCopy(FileSys* f, int dirFd) {
  f->pinsByCopy = 1;
  return WriteOwn(f, dirFd);
}

TEST_F(PlacePinTest, AFileMadeLaterNeverPassesForTheRemovedOne) {
  const PinCase cases[] = {
      {"a file judged at its name", "p", NoteJudged, false},
      {"a link judged by where it leads", "z", NoteJudged, true},
      {"a file the object wrote", "p", WriteOwn, false},
      {"a file the object wrote, pinned by a copy of its descriptor", "p",
       WriteOwnPinnedByCopy, false},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + Path("d") + "'").c_str());
    ASSERT_EQ(0, mkdir(Path("d").c_str(), 0700));
    // Does this file system give a freed number to the next file at all?
    Put(Path("d/control"), "x");
    ino_t controlInode = InodeOf(Path("d/control"));
    unlink(Path("d/control").c_str());
    bool reuses = false;
    MakeUntilReused(controlInode, &reuses);
    if (!reuses) GTEST_SKIP() << "this file system does not reuse numbers";

    std::string p = Path("d/p");
    if (c.note == NoteJudged) Put(p, "judged\n");
    ASSERT_EQ(0, symlink("p", Path("d/z").c_str()));
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(Path(std::string("d/") + c.held).c_str()));
    ASSERT_TRUE(f->HoldDirectory());
    ASSERT_TRUE(c.note(f.get(), f->AtDirectory()));
    ino_t judged = InodeOf(p);
    ASSERT_EQ(0, unlink(p.c_str()));

    bool reused = false;
    std::string later = MakeUntilReused(judged, &reused);
    if (c.link) {
      unlink(Path("d/z").c_str());
      ASSERT_EQ(0, symlink(later.c_str(), Path("d/z").c_str()));
    } else {
      ASSERT_EQ(0, rename(later.c_str(), p.c_str()));
    }
    Error e;
    f->Open(AccessRead, &e);
    char text[64] = {};
    if (!e.Failed()) f->Read(text, sizeof text - 1, &e);
    f->Close(&e);
    EXPECT_TRUE(e.Failed()) << "read " << text
                            << (reused ? " from a file that took the number"
                                       : " though no number was reused");
  }
}

// A pin holds the file itself: its status is the file's though the name
// is gone, and a link is held as the link unless followed.
TEST_F(PlacePinTest, PinHoldsTheFileNotTheName) {
  Put(Path("f"), "x");
  ASSERT_EQ(0, symlink("f", Path("l").c_str()));
  std::shared_ptr<const PlacePin> file =
      PlacePin::At(AT_FDCWD, Path("f").c_str(), false);
  std::shared_ptr<const PlacePin> link =
      PlacePin::At(AT_FDCWD, Path("l").c_str(), false);
  std::shared_ptr<const PlacePin> led =
      PlacePin::At(AT_FDCWD, Path("l").c_str(), true);
  ASSERT_TRUE(file && link && led);
  struct stat pinned, named;
  ASSERT_TRUE(link->Status(&pinned));
  EXPECT_TRUE(S_ISLNK(pinned.st_mode));
  ASSERT_TRUE(led->Status(&pinned));
  ASSERT_EQ(0, stat(Path("f").c_str(), &named));
  EXPECT_EQ(named.st_ino, pinned.st_ino);
  ASSERT_EQ(0, unlink(Path("f").c_str()));
  ASSERT_TRUE(file->Status(&pinned));
  EXPECT_EQ(named.st_ino, pinned.st_ino);
  EXPECT_EQ(0u, pinned.st_nlink);
  EXPECT_EQ(nullptr, PlacePin::At(AT_FDCWD, Path("f").c_str(), false));

  int fd = open(Path("g").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::shared_ptr<const PlacePin> own = PlacePin::Of(fd);
  ASSERT_TRUE(own && own->Status(&pinned));
  ASSERT_EQ(0, fstat(fd, &named));
  close(fd);
  EXPECT_EQ(named.st_ino, pinned.st_ino);
  // Held by path only: no access to the bytes.
  EXPECT_LT(write(own->Descriptor(), "x", 1), 0);

  // A copy holds the file once the descriptor copied is closed and the
  // name removed.
  fd = open(Path("g").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::shared_ptr<const PlacePin> copy = PlacePin::CopyOf(fd);
  close(fd);
  ASSERT_EQ(0, unlink(Path("g").c_str()));
  ASSERT_TRUE(copy && copy->Status(&pinned));
  EXPECT_EQ(named.st_ino, pinned.st_ino);
  EXPECT_EQ(0u, pinned.st_nlink);
}

}  // namespace
