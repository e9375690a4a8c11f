// Descriptor files: the close rule, opens, status, permissions, times,
// truncation, extended attributes and renames. Results are checked with
// stat and the C library, not with the code under test.
#include "files/fileio.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/directorywalk.h"
#include "files/filesys.h"
#include "support/digester.h"
#include "support/strdict.h"
#include "support/timestamp.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileIOTest : public FileTest {
 protected:
  std::unique_ptr<FileSys> Make(const std::string& p,
                                FileKind kind = KindBinary) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }
  // Renames what stands at from onto to through the file layer; what
  // failed, if anything.
  Error RenameThrough(const std::string& from, const std::string& to) {
    Error e;
    Make(from)->RenameTo(Make(to).get(), &e);
    return e;
  }
  void WriteThrough(FileSys* f, FileAccessMode mode, const std::string& text) {
    Error e;
    f->Open(mode, &e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
    f->Write(text.data(), static_cast<int>(text.size()), &e);
    f->Close(&e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
  }
};

// Times, owner and permission are those of the held file, though its
// directory was moved away and another file, with other times, owner and
// permission, now stands at its path; a link's times are its own.
TEST_F(FileIOTest, HeldFileIsReadAtItsHeldName) {
  mkdir(Path("d").c_str(), 0700);
  Put(Path("d/f"), "held");
  ASSERT_EQ(0, symlink("f", Path("d/l").c_str()));
  const struct timespec heldTimes[] = {{1100000000, 0}, {1000000000, 123}};
  for (const char* name : {"d/f", "d/l"})
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path(name).c_str(), heldTimes,
                           AT_SYMLINK_NOFOLLOW));
  chmod(Path("d/f").c_str(), 0600);
  // As root the held file is given away, so the owners differ.
  struct passwd* nobody = getpwnam("nobody");
  uid_t heldOwner = geteuid() == 0 && nobody ? nobody->pw_uid : geteuid();
  ASSERT_EQ(0, chown(Path("d/f").c_str(), heldOwner, -1));
  std::unique_ptr<FileSys> file = Make(Path("d/f"));
  std::unique_ptr<FileSys> link = Make(Path("d/l"), KindSymlink);
  ASSERT_TRUE(file->HoldDirectory());
  ASSERT_TRUE(link->HoldDirectory());

  ASSERT_EQ(0, rename(Path("d").c_str(), Path("moved").c_str()));
  mkdir(Path("d").c_str(), 0700);
  Put(Path("d/f"), "other");
  chmod(Path("d/f").c_str(), 0644);
  ASSERT_EQ(0, symlink("f", Path("d/l").c_str()));

  EXPECT_EQ(1000000000, file->GetModTime());
  EXPECT_EQ(1100000000, file->GetAccessTime());
  PreciseTime precise;
  file->GetModTimeNs(&precise);
  EXPECT_EQ(PreciseTime(1000000000, 123), precise);
  EXPECT_EQ(static_cast<int>(heldOwner), file->GetOwnerUid());
  EXPECT_TRUE(file->HasExactPerms(PermOwnerReadWrite));
  EXPECT_EQ(1000000000, link->GetModTime());
  EXPECT_EQ(1100000000, link->GetAccessTime());
}

struct CloseRuleCase {
  FileAccessMode mode;
  int permsOnClose;
  FileKind kind;
  int expected;  // before the umask
};

TEST_F(FileIOTest, CloseAppliesPermissionOnlyAfterPlainWrite) {
  const CloseRuleCase cases[] = {
      {AccessWrite, PermReadOnly, KindBinary, 0444},
      {AccessWrite, PermReadWrite, KindBinary, 0666},
      {AccessWrite, PermReadOnly, KindBinary | KindExec, 0555},
      {AccessWrite, PermOwnerReadWrite, KindBinary, 0600},
      {AccessReadWrite, PermReadOnly, KindBinary, 0666},
      {AccessRawWrite, PermReadOnly, KindBinary, 0666},
  };
  int i = 0;
  for (const CloseRuleCase& c : cases) {
    std::string p = Path("f" + std::to_string(i++));
    auto f = Make(p, c.kind);
    f->permsOnClose = c.permsOnClose;
    WriteThrough(f.get(), c.mode, "data");
    EXPECT_EQ(ModeOf(p), c.expected & ~mask) << p;
    EXPECT_EQ(Get(p), "data");
  }
}

TEST_F(FileIOTest, CloseSetsStoredModTimeThenAccessTimeIsNow) {
  std::string p = Path("t");
  auto f = Make(p);
  f->modTimeOnClose = 1000000000;
  int before = static_cast<int>(time(nullptr));
  WriteThrough(f.get(), AccessWrite, "x");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_GE(st.st_atime, before);
  EXPECT_EQ(f->GetModTime(), 1000000000);
  PreciseTime ns;
  f->GetModTimeNs(&ns);
  EXPECT_EQ(ns.Seconds(), 1000000000);

  Error e;
  f->SetTimesNs(PreciseTime(1200000000, 123456789), &e);
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(FileIOTest, ExclusiveCreateOfExistingFileKeepsIt) {
  std::string p = Path("lock");
  Put(p, "theirs");
  auto f = Make(p, KindBinary | KindExclusive);
  f->MarkDeleteOnClose();
  Error e;
  f->Open(AccessWrite, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Formatted(e).find("open for write: " + p), std::string::npos);
  EXPECT_TRUE(f->OpenFailedAsExisting());
  f.reset();
  EXPECT_EQ(Get(p), "theirs");
}

TEST_F(FileIOTest, DescriptorsStayAboveStandardOnes) {
  std::string p = Path("d");
  Put(p, "x");
  int rc = InChild([&] {
    close(0);
    auto f = Make(p);
    Error e;
    f->Open(AccessRead, &e);
    struct stat zero, null;
    if (e.Failed() || f->GetDescriptor() <= 2) return 1;
    if (fstat(0, &zero) != 0 || stat("/dev/null", &null) != 0) return 2;
    return zero.st_rdev == null.st_rdev && S_ISCHR(zero.st_mode) ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(FileIOTest, DashWritesToStandardOutputAndLeavesItOpen) {
  std::string out = Path("stdout");
  int rc = InChild([&] {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    auto f = Make("-");
    Error e;
    f->Open(AccessWrite, &e);
    f->Write("hello ", 6, &e);
    f->Close(&e);
    if (e.Failed()) return 1;
    return write(1, "after", 5) == 5 ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Get(out), "hello after");
}

TEST_F(FileIOTest, StatusFlags) {
  Put(Path("empty"), "");
  Put(Path("full"), "abc");
  chmod(Path("full").c_str(), 0500);
  symlink("nowhere", Path("dangling").c_str());
  symlink("full", Path("link").c_str());
  mkdir(Path("sub").c_str(), 0755);
  const struct {
    const char* name;
    int flags;
  } cases[] = {
      {"empty", StatExists | StatEmpty | StatWritable},
      {"full", StatExists | StatExec},
      {"dangling", StatIsLink},
      {"link", StatIsLink | StatExists | StatExec},
      {"sub",
       StatExists | StatWritable | StatExec | StatIsDir | StatNotRegular},
      {"missing", 0},
  };
  for (const auto& c : cases) {
    auto f = Make(Path(c.name));
    int flags = f->GetStatus();
    if (std::string(c.name) == "sub") flags &= ~StatEmpty;  // size varies
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  EXPECT_EQ(Make(Path("missing"))->GetModTime(), 0);
  EXPECT_EQ(Make(Path("missing"))->GetLength(), -1);
  EXPECT_EQ(Make(Path("full"))->GetLength(), 3);
}

// Once its directory is held, a file's size and times are those of its
// name there, even after the directory is moved away and a link to another
// put in its place.
TEST_F(FileIOTest, SizeAndTimesAreAskedOfTheHeldName) {
  mkdir(Path("d").c_str(), 0755);
  mkdir(Path("other").c_str(), 0755);
  Put(Path("d/f"), "abc");
  Put(Path("other/f"), "a longer text");
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimes(Path("d/f").c_str(), old);
  auto f = Make(Path("d/f"));
  ASSERT_TRUE(f->HoldDirectory());
  ASSERT_EQ(0, rename(Path("d").c_str(), Path("moved").c_str()));
  ASSERT_EQ(0, symlink(Path("other").c_str(), Path("d").c_str()));
  EXPECT_EQ(3, f->GetLength());
  EXPECT_EQ(1000000000, f->GetModTime());
  EXPECT_EQ(1000000000, f->GetAccessTime());
  PreciseTime time;
  f->GetModTimeNs(&time);
  EXPECT_EQ(1000000000, time.Seconds());
}

// A judged file's length and time are known from the door's look, then
// from each open's proof.
TEST_F(FileIOTest, AJudgedFileShowsTheLengthAndTimeLastSeen) {
  std::string at = Path("seen");
  Put(at, "judged");
  const struct timespec times[] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, at.c_str(), times, 0));
  std::unique_ptr<FileSys> f = Make(at);
  int64_t length = 0;
  int modTime = 0;
  EXPECT_FALSE(f->LastSeenLengthAndTime(&length, &modTime));  // not judged
  ASSERT_TRUE(f->HoldDirectory());
  f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
  ASSERT_TRUE(f->LastSeenLengthAndTime(&length, &modTime));
  EXPECT_EQ(6, length);
  EXPECT_EQ(1000000000, modTime);
  // Grown between the look and the open: the open's proof saw it.
  Put(at, "judged, then grown");
  Error e;
  f->Open(AccessRead, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  ASSERT_TRUE(f->LastSeenLengthAndTime(&length, &modTime));
  EXPECT_EQ(18, length);
  EXPECT_NE(1000000000, modTime);
  f->Close(&e);
}

// A read that comes short at the length the open's proof saw has met the
// end, which stays the end until a seek; what the file does between the
// proof and the reads decides the rest.
TEST_F(FileIOTest, AJudgedFileIsReadToTheEndItsProofSaw) {
  struct Case {
    const char* name;
    const char* appendedBeforeRead;  // after the open, before any read
    const char* appendedAfterEnd;    // after the read that met the end
    bool truncate;                   // cut to 2 bytes after the open
    std::string read;                // all that the reads deliver
  } cases[] = {
      {"unchanged", "", "", false, "judged"},
      {"grown before the read", "+more", "", false, "judged+more"},
      {"grown after the end was met", "", "+late", false, "judged"},
      {"cut short", "", "", true, "ju"},
  };
  auto append = [](const std::string& path, const char* text) {
    std::ofstream(path, std::ios::app) << text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string at = Path(std::string("end-") + c.name);
    Put(at, "judged");
    std::unique_ptr<FileSys> f = Make(at);
    ASSERT_TRUE(f->HoldDirectory());
    f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
    Error e;
    f->Open(AccessRead, &e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
    if (c.truncate) {
      ASSERT_EQ(0, truncate(at.c_str(), 2));
    }
    append(at, c.appendedBeforeRead);
    std::string read;
    const char* late = c.appendedAfterEnd;
    char buffer[64];
    for (int n; (n = f->Read(buffer, sizeof buffer, &e)) > 0;) {
      read.append(buffer, n);
      append(at, late);
      late = "";
    }
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    EXPECT_EQ(c.read, read);
    // A seek back reads the file as it is now.
    f->Seek(0, &e);
    int again = f->Read(buffer, sizeof buffer, &e);
    EXPECT_EQ(Get(at), std::string(buffer, again > 0 ? again : 0));
    f->Close(&e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
  }
}

TEST_F(FileIOTest, PermissionChoicesAndExactTest) {
  std::string p = Path("p");
  Put(p, "x");
  auto f = Make(p);
  const struct {
    PermChoice choice;
    int mode;
  } set[] = {
      {PermReadOnly, 0444},       {PermReadWrite, 0666},
      {PermOwnerRead, 0400},      {PermOwnerReadExec, 0500},
      {PermOwnerReadWrite, 0600}, {PermOwnerAll, 0700},
  };
  for (const auto& c : set) {
    Error e;
    f->SetPerms(c.choice, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(ModeOf(p), c.mode & ~mask) << c.choice;
  }
  f->kind = KindBinary | KindExec;
  f->SetPerms(PermOwnerRead, nullptr);
  EXPECT_EQ(ModeOf(p), 0511 & ~mask);

  // The exact test compares with its own table: read-only means 0222.
  const struct {
    int mode;
    PermChoice choice;
    bool exact;
  } exact[] = {
      {0444, PermReadOnly, false},      {0222, PermReadOnly, true},
      {0500, PermOwnerReadExec, true},  {0700, PermOwnerAll, true},
      {0600, PermOwnerReadWrite, true}, {0644, PermReadWrite, false},
  };
  for (const auto& c : exact) {
    chmod(p.c_str(), c.mode);
    EXPECT_EQ(f->HasExactPerms(c.choice), c.exact) << std::oct << c.mode;
  }
  EXPECT_FALSE(Make(Path("missing"))->HasExactPerms(PermReadOnly));

  // A link's permission is never changed.
  chmod(p.c_str(), 0640);
  f->kind = KindSymlink;
  f->SetPerms(PermReadWrite, nullptr);
  EXPECT_EQ(ModeOf(p), 0640);
}

TEST_F(FileIOTest, DescriptorIoMatchesPeerFile) {
  std::string p = Path("bin");
  std::string expected;
  for (int i = 0; i < 70000; ++i) expected.push_back(static_cast<char>(i * 7));
  auto f = Make(p);
  WriteThrough(f.get(), AccessWrite, expected);
  Put(Path("peer"), expected);
  EXPECT_EQ(std::system(("cmp -s '" + p + "' '" + Path("peer") + "'").c_str()),
            0);

  Error e;
  f->Open(AccessRead, &e);
  EXPECT_EQ(f->GetLength(), 70000);
  EXPECT_EQ(f->GetLinkCount(), 1);
  f->Seek(69990, &e);
  char tail[32];
  EXPECT_EQ(f->Read(tail, sizeof tail, &e), 10);
  EXPECT_EQ(std::string(tail, 10), expected.substr(69990));
  EXPECT_EQ(f->Tell(), 70000);
  EXPECT_EQ(f->Read(tail, sizeof tail, &e), 0);
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(ModeOf(p), 0444 & ~mask);  // a read does not change it
}

TEST_F(FileIOTest, Truncation) {
  std::string p = Path("tr");
  Put(p, "0123456789");
  auto f = Make(p);
  Error e;
  f->TruncateTo(4, &e);
  EXPECT_EQ(Get(p), "0123");
  f->TruncateAll(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Get(p), "");
  auto missing = Make(Path("none"));
  missing->TruncateAll(&e);
  missing->TruncateTo(3, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(Exists(Path("none")));
}

// Each step that acts at a judged name acts on the place judged there:
// once the name stands for another file, or for a link to a file
// elsewhere, the step fails and what stands there now is left as it was.
// Without the swap each step acts.
TEST_F(FileIOTest, StepsAtANameActOnlyOnThePlaceJudged) {
  const struct timespec kOld[] = {{1000000000, 0}, {1000000000, 0}};
  const struct Act {
    const char* name;
    std::function<void(FileSys*, Error*)> step;
    // Whether the step left its mark on the file at the path.
    std::function<bool(const std::string&)> acted;
  } acts[] = {
      {"SetPerms", [](FileSys* f, Error* e) { f->SetPerms(PermOwnerAll, e); },
       [](const std::string& p) {
         struct stat st;
         return lstat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
       }},
      {"SetModTime",
       [](FileSys* f, Error* e) {
         static_cast<FileIO*>(f)->SetModTime(1234567, e);
       },
       [](const std::string& p) {
         struct stat st;
         return lstat(p.c_str(), &st) == 0 && st.st_mtime == 1234567;
       }},
      {"SetTimesNs",
       [](FileSys* f, Error* e) { f->SetTimesNs(PreciseTime(1234567, 8), e); },
       [](const std::string& p) {
         struct stat st;
         return lstat(p.c_str(), &st) == 0 && st.st_mtime == 1234567;
       }},
      {"TruncateTo", [](FileSys* f, Error* e) { f->TruncateTo(1, e); },
       [](const std::string& p) { return Get(p).size() == 1; }},
      {"UnlinkOnInterrupt", [](FileSys* f, Error*) { f->UnlinkOnInterrupt(); },
       [](const std::string& p) { return !Exists(p); }},
  };
  // DirectoryLinkOut: the file's directory is moved away and a link to an
  // outside directory holding a file of the same name put at its name; the
  // step acts in the directory held, on the file judged, now moved.
  enum Swap { None, OtherFile, LinkOut, DirectoryLinkOut };
  for (const Act& act : acts) {
    for (Swap swap : {None, OtherFile, LinkOut, DirectoryLinkOut}) {
      SCOPED_TRACE(std::string(act.name) + " swap " + std::to_string(swap));
      std::string d = Path(std::string("act-") + act.name +
                           std::to_string(swap)),
                  at = d + "/f", outside = d + "-outside";
      mkdir(d.c_str(), 0755);
      Put(at, "held");
      Put(outside, "outside");
      for (const std::string& p : {at, outside}) {
        chmod(p.c_str(), 0644);
        utimensat(AT_FDCWD, p.c_str(), kOld, 0);
      }
      std::unique_ptr<FileSys> f = Make(at);
      ASSERT_TRUE(f->HoldDirectory());
      f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
      std::string victim = at;  // what the step must leave alone
      if (swap == DirectoryLinkOut) {
        std::string outsideDir = d + "-outdir";
        mkdir(outsideDir.c_str(), 0755);
        Put(outsideDir + "/f", "outside");
        chmod((outsideDir + "/f").c_str(), 0644);
        utimensat(AT_FDCWD, (outsideDir + "/f").c_str(), kOld, 0);
        ASSERT_EQ(0, rename(d.c_str(), (d + "-moved").c_str()));
        ASSERT_EQ(0, symlink(outsideDir.c_str(), d.c_str()));
        Error e;
        act.step(f.get(), &e);
        EXPECT_FALSE(e.Failed()) << Formatted(e);
        EXPECT_TRUE(act.acted(d + "-moved/f"));
        EXPECT_FALSE(act.acted(outsideDir + "/f"));
        EXPECT_EQ("outside", Get(outsideDir + "/f"));
        continue;
      }
      if (swap != None) {
        ASSERT_EQ(0, rename(at.c_str(), (d + "/moved").c_str()));
        if (swap == OtherFile) {
          Put(at, "other");
          chmod(at.c_str(), 0644);
          utimensat(AT_FDCWD, at.c_str(), kOld, 0);
        } else {
          ASSERT_EQ(0, symlink(outside.c_str(), at.c_str()));
          victim = outside;
        }
      }
      Error e;
      act.step(f.get(), &e);
      if (swap == None) {
        EXPECT_FALSE(e.Failed()) << Formatted(e);
        EXPECT_TRUE(act.acted(at));
        continue;
      }
      if (std::string(act.name) != "UnlinkOnInterrupt") {
        EXPECT_TRUE(e.Failed());
      }
      EXPECT_FALSE(act.acted(victim));
      EXPECT_TRUE(Exists(at));
      EXPECT_EQ(swap == OtherFile ? "other" : "outside", Get(victim));
      EXPECT_EQ("outside", Get(outside));
    }
  }
}

// A file made for a transfer is pinned by the descriptor that made it and
// its identity read only when asked: while it is still open, the
// interrupt's removal and a discard remove it at its name, and once the
// name stands for another file they leave that one alone. So too a
// discard that closes it first (its close reads the identity).
TEST_F(FileIOTest, AFileMadeOpenIsRemovedOnlyWhileItsNameHoldsIt) {
  const struct Step {
    const char* name;
    void (*act)(FileSys* f);
  } steps[] = {
      {"UnlinkOnInterrupt", [](FileSys* f) { f->UnlinkOnInterrupt(); }},
      {"Remove", [](FileSys* f) { f->Remove(nullptr); }},
      {"CloseAndDiscard", [](FileSys* f) { f->CloseAndDiscard(); }},
  };
  int round = 0;
  for (const Step& step : steps) {
    for (bool temporary : {false, true}) {
      for (bool swapped : {false, true}) {
        SCOPED_TRACE(std::string(step.name) +
                     (temporary ? " temporary" : " new file") +
                     (swapped ? " swapped" : ""));
        std::string d = Path("made" + std::to_string(round++));
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        std::unique_ptr<FileSys> target = Make(d + "/f");
        ASSERT_TRUE(target->HoldDirectory());
        std::unique_ptr<FileSys> f;
        if (temporary) {
          Put(d + "/f", "original");
          target->NoteAdmittedPlace(
              NamePlace::At(target->AtDirectory(), target->AtName()));
          f = Make("");
          f->pinsByCopy = 1;
          f->MakeTempToWriteBeside(target.get());
        } else {
          target->NoteAdmittedPlace(NamePlace::Missing());
          f = std::move(target);
          f->pinsByCopy = 1;
        }
        f->MarkDeleteOnClose();
        Error e;
        f->Open(AccessWrite, &e);
        f->Write("made", 4, &e);
        ASSERT_FALSE(e.Failed()) << Formatted(e);
        std::string at = f->Path().Text();
        ASSERT_TRUE(Exists(at));
        if (swapped) {
          ASSERT_EQ(0, rename(at.c_str(), (d + "/moved").c_str()));
          Put(at, "other");
        }
        step.act(f.get());
        if (swapped) {
          EXPECT_EQ("other", Get(at));
          EXPECT_EQ("made", Get(d + "/moved"));
        } else {
          EXPECT_FALSE(Exists(at));
        }
        if (temporary) {
          EXPECT_EQ("original", Get(d + "/f"));
        }
        f->UnmarkDeleteOnClose();
      }
    }
  }
}

// A FIFO with no peer must not hold the process in open: writing fails,
// reading finds it empty. The alarm ends a run that would hang.
TEST_F(FileIOTest, OpeningAFifoNeverWaitsForAPeer) {
  std::string p = Path("fifo");
  ASSERT_EQ(0, mkfifo(p.c_str(), 0600));
  alarm(60);
  for (FileAccessMode mode : {AccessWrite, AccessRawWrite}) {
    auto f = Make(p);
    Error e;
    f->Open(mode, &e);
    EXPECT_TRUE(e.Failed()) << "mode " << mode;
  }
  auto truncated = Make(p);
  Error e;
  truncated->TruncateAll(&e);
  EXPECT_TRUE(e.Failed());
  auto reader = Make(p);
  e.Clear();
  reader->Open(AccessRead, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  char byte;
  EXPECT_EQ(0, reader->Read(&byte, 1, &e));
  reader->Close(&e);
  // With a reader waiting, a write goes through a descriptor that blocks
  // as usual again.
  int peer = open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  auto writer = Make(p);
  e.Clear();
  writer->Open(AccessWrite, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(0, fcntl(writer->GetDescriptor(), F_GETFL) & O_NONBLOCK);
  writer->Write("x", 1, &e);
  writer->Close(&e);
  EXPECT_EQ(1, read(peer, &byte, 1));
  EXPECT_EQ('x', byte);
  close(peer);
  alarm(0);
  struct stat st;
  ASSERT_EQ(0, lstat(p.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Tells whether a file was opened (inotify), whatever name it has since.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
      close(fd);
      fd = -1;
    }
  }
  ~OpenWatch() {
    if (fd >= 0) close(fd);
  }
  bool Watching() const { return fd >= 0; }
  bool Opened() const {
    char events[4096];
    return read(fd, events, sizeof events) > 0;
  }

 private:
  int fd;
};

// A FIFO or device put at a judged name between the door's look and a
// step is never opened, not even to be refused: an open of some devices
// acts, and a FIFO's could wait. Each step fails and the node stays.
TEST_F(FileIOTest, NothingPutAtAJudgedNameIsOpened) {
  const struct Step {
    const char* name;
    std::function<void(FileSys*, Error*)> take;
  } steps[] = {
      {"open for read", [](FileSys* f, Error* e) { f->Open(AccessRead, e); }},
      {"open for read/write",
       [](FileSys* f, Error* e) { f->Open(AccessReadWrite, e); }},
      {"TruncateTo", [](FileSys* f, Error* e) { f->TruncateTo(1, e); }},
      {"GetXattr",
       [](FileSys* f, Error* e) {
         StrBuf value;
         f->GetXattr("user.a", &value, e);
       }},
      {"SetXattr",
       [](FileSys* f, Error* e) {
         StrBuf value("v");
         f->SetXattr("user.a", &value, e);
       }},
      {"ListXattrs",
       [](FileSys* f, Error* e) {
         StrBufDict all;
         f->ListXattrs(&all, e);
       }},
  };
  bool devices = true;
  alarm(60);
  int tried = 0;
  for (const Step& step : steps) {
    for (bool device : {false, true}) {
      SCOPED_TRACE(std::string(step.name) + (device ? " device" : " FIFO"));
      std::string tag = std::to_string(tried++);
      std::string at = Path("judged" + tag), node = Path("node" + tag);
      Put(at, "judged");
      std::unique_ptr<FileSys> f = Make(at);
      ASSERT_TRUE(f->HoldDirectory());
      f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
      if (!MakeSpecialNode(node, device ? 'c' : 'p')) {
        ASSERT_TRUE(device) << "mkfifo failed";
        devices = false;  // mknod needs root
        continue;
      }
      OpenWatch watch(node);
      ASSERT_TRUE(watch.Watching());
      ASSERT_EQ(0, rename(node.c_str(), at.c_str()));
      Error e;
      step.take(f.get(), &e);
      EXPECT_TRUE(e.Failed());
      EXPECT_FALSE(watch.Opened());
      f.reset();
      struct stat st;
      ASSERT_EQ(0, lstat(at.c_str(), &st));
      EXPECT_EQ(device ? S_IFCHR : S_IFIFO, st.st_mode & S_IFMT);
    }
  }
  alarm(0);
  if (!devices) {
    GTEST_SKIP() << "mknod needs root: the devices were not tried";
  }
}

// Where the process has no /proc to reopen a pin through, a judged file
// is opened at its name and proved by what was opened: it is read as
// judged, and a file put at the name since is refused.
TEST_F(FileIOTest, WithoutProcAJudgedFileIsOpenedAtItsName) {
  std::string at = Path("judged"), other = Path("other");
  Put(at, "judged");
  Put(other, "other");
  int rc = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
      return 77;
    if (access("/proc/self/fd", F_OK) == 0) return 77;
    std::unique_ptr<FileSys> f = Make(at);
    if (!f->HoldDirectory()) return 1;
    f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
    StrBuf read;
    Error e;
    f->ReadAll(&read, &e);
    if (e.Failed() || !(read == "judged")) return 2;
    std::unique_ptr<FileSys> swapped = Make(at);
    if (!swapped->HoldDirectory()) return 3;
    swapped->NoteAdmittedPlace(
        NamePlace::At(swapped->AtDirectory(), swapped->AtName()));
    if (rename(other.c_str(), at.c_str()) != 0) return 4;
    Error refused;
    swapped->Open(AccessRead, &refused);
    if (Formatted(refused).find("replaced since it was checked") ==
        std::string::npos)
      return 5;
    return 0;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no mount namespace to hide /proc in";
  }
  EXPECT_EQ(0, rc);
}

// Without /proc a judged file read within its judgement is opened at its
// name before it is proved: a terminal put there meanwhile (mounted over
// the name, as a terminal opens only within its own file system) is
// refused, and does not become the controlling terminal of a process that
// has none.
TEST_F(FileIOTest, WithoutProcATerminalPutAtAJudgedNameIsNotTaken) {
  std::string at = Path("judged");
  Put(at, "judged");
  int rc = InChild([&] {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (setsid() < 0 || master < 0 || grantpt(master) != 0 ||
        unlockpt(master) != 0 || !ptsname(master))
      return 77;
    std::string terminal = ptsname(master);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
      return 77;
    std::unique_ptr<FileSys> f = Make(at);
    if (!f->HoldDirectory()) return 1;
    f->NoteAdmittedPlace(NamePlace::At(f->AtDirectory(), f->AtName()));
    f->readsAsJudged = 1;
    if (mount(terminal.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return 2;
    Error refused;
    f->Open(AccessRead, &refused);
    if (Formatted(refused).find("replaced since it was checked") ==
        std::string::npos)
      return 3;
    int controlling = open("/dev/tty", O_RDWR | O_NOCTTY);
    return controlling < 0 ? 0 : 4;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no terminal or mount namespace to try it in";
  }
  EXPECT_EQ(0, rc);
}

TEST_F(FileIOTest, FailuresWithoutPermission) {
  std::string p = Path("ro");
  Put(p, "content");
  chmod(p.c_str(), 0444);
  int rc = InChild(
      [&] {
        auto f = Make(p);
        Error e;
        f->Open(AccessWrite, &e);
        if (!e.Failed() ||
            Formatted(e).find("open for write: " + p + ": Permission denied") ==
                std::string::npos)
          return 1;
        Error t;
        f->TruncateAll(&t);
        if (Formatted(t).find("truncate: " + p) == std::string::npos) return 2;
        Error c;
        f->SetPerms(PermReadWrite, &c);  // not the owner
        if (Formatted(c).find("chmod: " + p) == std::string::npos) return 3;
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Get(p), "content");
}

TEST_F(FileIOTest, RemoveReportsOnlyWithAnError) {
  auto f = Make(Path("gone"));
  f->Remove(nullptr);
  Error e;
  f->Remove(&e);
  EXPECT_NE(Formatted(e).find("unlink: " + Path("gone")), std::string::npos);
}

TEST_F(FileIOTest, ExtendedAttributes) {
  std::string p = Path("x");
  Put(p, "x");
  if (setxattr(p.c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on this file system";
  removexattr(p.c_str(), "user.probe");
  auto f = Make(p);
  Error e;
  StrPtr big_value("v");
  std::string longValue(3000, 'z');  // past the first buffer size
  StrPtr longPtr(longValue.data(), static_cast<int>(longValue.size()));
  f->SetXattr("user.a", &big_value, &e);
  f->SetXattr("user.long", &longPtr, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  StrBuf out;
  f->GetXattr("user.long", &out, &e);
  EXPECT_EQ(std::string(out.Text(), out.Length()), longValue);
  StrBufDict all;
  f->ListXattrs(&all, &e);
  EXPECT_EQ(all.Count(), 2);
  ASSERT_TRUE(all.Lookup(StrPtr("user.a")));
  EXPECT_TRUE(*all.Lookup(StrPtr("user.a")) == "v");

  f->SetXattr("user.a", nullptr, &e);
  EXPECT_FALSE(e.Failed());
  Error gone;
  f->GetXattr("user.a", &out, &gone);
  EXPECT_NE(Formatted(gone).find("getxattr: " + p), std::string::npos);

  setxattr(p.c_str(), "user.empty", "", 0, 0);
  Error empty;
  f->GetXattr("user.empty", &out, &empty);
  EXPECT_NE(Formatted(empty).find("getxattr"), std::string::npos);

  // They act on the name in the held directory, never through a link
  // put at the name since.
  auto held = Make(p);
  ASSERT_TRUE(held->HoldDirectory());
  std::string elsewhere = Path("elsewhere");
  Put(elsewhere, "e");
  ASSERT_EQ(0, unlink(p.c_str()));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), p.c_str()));
  Error throughLink;
  held->SetXattr("user.b", &big_value, &throughLink);
  EXPECT_TRUE(throughLink.Failed());
  EXPECT_LT(getxattr(elsewhere.c_str(), "user.b", nullptr, 0), 0);
}

TEST_F(FileIOTest, RenameUnmarksDeleteOnClose) {
  auto from = Make(Path("a"));
  WriteThrough(from.get(), AccessRawWrite, "moved");
  from->MarkDeleteOnClose();
  auto to = Make(Path("b"));
  Error e;
  from->RenameTo(to.get(), &e);
  EXPECT_FALSE(e.Failed());
  from.reset();
  EXPECT_EQ(Get(Path("b")), "moved");
  EXPECT_FALSE(Exists(Path("a")));

  auto missing = Make(Path("none"));
  missing->RenameTo(to.get(), &e);
  EXPECT_NE(Formatted(e).find("rename: " + Path("b")), std::string::npos);
}

TEST_F(FileIOTest, RenameFileOntoPathBelowIt) {
  Put(Path("b"), "file b");
  Error e = RenameThrough(Path("b"), Path("b/c"));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(Get(Path("b/c")), "file b");
  EXPECT_EQ(std::system(("ls -A '" + dir + "' | grep -qv '^b$'").c_str()) != 0,
            true)
      << "no scratch name is left beside b";
}

// A directory is put below itself (renamed aside, the levels above its
// new name made anew) only when the target's directory lies inside it.
// Where the way below it runs through a link to elsewhere, the rename is
// the system's own: a twin tree renamed by rename(2) alone shows what it
// leaves, and the error is the system's.
TEST_F(FileIOTest, ARenameBelowItselfOnlyByNameIsTheSystemsOwn) {
  // What stands in a tree: each entry's kind, path and link text.
  auto tree = [](const std::string& root) {
    std::string listing, command = "cd '" + root +
                                   "' && find . -mindepth 1 -printf "
                                   "'%y %P %l\\n' | LC_ALL=C sort";
    FILE* out = popen(command.c_str(), "r");
    char line[PATH_MAX + 64];
    while (out && fgets(line, sizeof line, out)) listing += line;
    if (out) pclose(out);
    return listing;
  };
  struct Row {
    const char* name;
    char atX;  // what stands at elsewhere/x first: 0 nothing, 'd', 'f'
  } const rows[] = {
      {"the name free there", 0},
      {"a directory with entries there", 'd'},
      {"a file there", 'f'},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string twins[2];
    for (std::string& root : twins) {
      root = Path("twin" + std::to_string(n++));
      for (const char* d : {"", "/d", "/d/m", "/elsewhere"})
        ASSERT_EQ(0, mkdir((root + d).c_str(), 0755));
      Put(root + "/d/f", "f");
      ASSERT_EQ(0, symlink("../elsewhere", (root + "/d/s").c_str()));
      if (row.atX == 'd') {
        ASSERT_EQ(0, mkdir((root + "/elsewhere/x").c_str(), 0755));
        Put(root + "/elsewhere/x/keep", "k");
      } else if (row.atX == 'f') {
        Put(root + "/elsewhere/x", "x");
      }
    }
    const std::string& bare = twins[0];
    int bareErrno =
        rename((bare + "/d").c_str(), (bare + "/d/s/x").c_str()) == 0 ? 0
                                                                      : errno;
    const std::string& layer = twins[1];
    Error e = RenameThrough(layer + "/d", layer + "/d/s/x");
    EXPECT_EQ(tree(bare), tree(layer));
    EXPECT_EQ(bareErrno != 0, e.Failed()) << Formatted(e);
    if (bareErrno) {
      EXPECT_NE(std::string::npos,
                Formatted(e).find("rename: " + layer +
                                  "/d/s/x: " + strerror(bareErrno)))
          << Formatted(e);
    }
  }
  // Through a directory of its own the levels are made: the directory
  // stands at its new name with what it held, and its old name holds only
  // the levels down to it.
  ASSERT_EQ(0, mkdir(Path("own").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("own/d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("own/d/s").c_str(), 0755));
  Put(Path("own/d/f"), "f");
  Error e = RenameThrough(Path("own/d"), Path("own/d/s/x"));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ("d d \nd d/s \nd d/s/x \nd d/s/x/s \nf d/s/x/f \n",
            tree(Path("own")));
}

TEST_F(FileIOTest, RenameFileOverDirectoryHoldingOnlyIt) {
  mkdir(Path("b").c_str(), 0777);
  Put(Path("b/c"), "file c");
  auto from = Make(Path("b/c"));
  auto to = Make(Path("b"));
  Error e;
  from->RenameTo(to.get(), &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  struct stat st;
  ASSERT_EQ(stat(Path("b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Get(Path("b")), "file c");
}

TEST_F(FileIOTest, RenameOverDirectoryWithOtherEntriesFails) {
  mkdir(Path("b").c_str(), 0777);
  Put(Path("b/c"), "file c");
  Put(Path("b/other"), "keep");
  auto from = Make(Path("b/c"));
  auto to = Make(Path("b"));
  Error e;
  from->RenameTo(to.get(), &e);
  EXPECT_NE(Formatted(e).find("Rename failed, directory " + Path("b") +
                              " not empty."),
            std::string::npos);
  EXPECT_EQ(Get(Path("b/c")), "file c");
  EXPECT_EQ(Get(Path("b/other")), "keep");
}

TEST_F(FileIOTest, RenameOverDirectoryIgnoresLinkLoops) {
  mkdir(Path("b").c_str(), 0777);
  symlink(".", Path("b/loop").c_str());
  auto from = Make(Path("b/loop"));
  auto to = Make(Path("b"));
  Error e;
  from->RenameTo(to.get(), &e);  // must terminate
  EXPECT_EQ(std::string(Formatted(e)).find("not empty"), std::string::npos);
}

// A file moved over its own grandparent is set aside beside the target
// while the chain is removed. As nobody, with the target top/b root's,
// the removal of its own directory succeeds and that of top/b/x does
// not: the file cannot go back into the directory removed, so it stays
// at the scratch name, and the failure names both.
TEST_F(FileIOTest, AFileThatCannotBePutBackIsNamedWhereItIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody);
  std::string top = Path("top"), from = top + "/b/x/y/c";
  for (const char* level : {"", "/b", "/b/x", "/b/x/y"})
    ASSERT_EQ(0, mkdir((top + level).c_str(), 0755));
  Put(from, "moved");
  for (const char* own : {"", "/b/x", "/b/x/y", "/b/x/y/c"})
    ASSERT_EQ(0, chown((top + own).c_str(), nobody->pw_uid, nobody->pw_gid));
  // The one entry of top beside b: the scratch name.
  auto scratch = [&] {
    std::vector<StrBuf> names;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool listed = fd >= 0 && DirectoryWalk::Names(fd, &names);
    if (fd >= 0) close(fd);
    names.erase(std::remove(names.begin(), names.end(), StrBuf("b")),
                names.end());
    return listed && names.size() == 1 ? std::string(names[0].Text()) : "";
  };
  // In the child, as nobody: 0 when the failure names the file and where
  // it is left, 1 when it does not (printed).
  int rc = InChild([&] {
    auto source = Make(from);
    auto target = Make(top + "/b");
    // Held while the test's own directory may still be searched.
    if (!source->HoldDirectory() || !target->HoldDirectory()) return 90;
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 91;
    Error e;
    source->RenameTo(target.get(), &e);
    std::string text = Formatted(e), left = scratch();
    bool named = !left.empty() &&
                 text.find("Rename directory removal for " + from +
                           " failed.") != std::string::npos &&
                 text.find(from + " could not be put back; it is left at " +
                           top + "/" + left + ".") != std::string::npos;
    if (!named) fprintf(stderr, "%s\n", text.c_str());
    return named ? 0 : 1;
  });
  ASSERT_EQ(0, rc);
  ASSERT_NE("", scratch());
  EXPECT_EQ("moved", Get(top + "/" + scratch()));
  EXPECT_FALSE(Exists(top + "/b/x/y"));
}

// The file layer's routes of a rename onto a name: the file written and
// closed, a log rotated onto the name, a link written at it.
const struct RenameRoute {
  const char* name;
  FileKind kind;
  bool judged;  // the target's place noted as the door notes it
  // Moves a file of the kind onto target.
  void (*move)(FileSys* from, FileSys* target, Error* e);
} kRenameRoutes[] = {
    {"rename", KindBinary, false,
     [](FileSys* from, FileSys* target, Error* e) {
       from->RenameTo(target, e);
     }},
    {"rename onto a judged name", KindBinary, true,
     [](FileSys* from, FileSys* target, Error* e) {
       from->RenameTo(target, e);
     }},
    {"log rotation", KindAppend, false,
     [](FileSys* from, FileSys* target, Error* e) {
       from->RenameTo(target, e);
     }},
    {"log rotation onto a judged name", KindAppend, true,
     [](FileSys* from, FileSys* target, Error* e) {
       from->RenameTo(target, e);
     }},
    {"link written at the name", KindSymlink, true,
     [](FileSys*, FileSys* target, Error* e) {
       target->Open(AccessWrite, e);
       target->Write("elsewhere\n", 10, e);
       target->Close(e);
     }},
};

// No rename puts a file in place of a FIFO, socket or device, whether the
// name was judged or not. Each route fails as a put onto it does and
// leaves the node; a link to a node at the name is replaced, not followed.
TEST_F(FileIOTest, NoRenameReplacesASpecialFile) {
  auto modeOf = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  };
  bool devices = true;
  int tried = 0;
  for (const RenameRoute& route : kRenameRoutes) {
    for (char kind : {'p', 's', 'c'}) {
      for (bool throughLink : {false, true}) {
        SCOPED_TRACE(std::string(route.name) + " onto a node of kind " + kind +
                     (throughLink ? " through a link" : ""));
        std::string tag = std::to_string(tried++);
        std::string from = Path("from" + tag), node = Path("node" + tag),
                    at = throughLink ? Path("link" + tag) : node;
        Put(from, "moved");
        if (!MakeSpecialNode(node, kind)) {
          ASSERT_EQ('c', kind) << "the node was not made";
          devices = false;  // mknod needs root
          continue;
        }
        if (throughLink) {
          ASSERT_EQ(0, symlink(node.c_str(), at.c_str()));
        }
        mode_t made = modeOf(node);
        auto source = Make(from, route.kind);
        auto target = Make(at, route.kind);
        ASSERT_TRUE(target->HoldDirectory());
        if (route.judged)
          target->NoteAdmittedPlace(
              NamePlace::At(target->AtDirectory(), target->AtName()));
        Error e;
        route.move(source.get(), target.get(), &e);
        EXPECT_EQ(made, modeOf(node)) << "the node still stands";
        bool writesLink = route.kind == KindSymlink;
        if (throughLink) {
          EXPECT_FALSE(e.Failed()) << Formatted(e);
          char text[64] = {};
          EXPECT_EQ(writesLink, readlink(at.c_str(), text, 63) > 0);
          EXPECT_EQ(writesLink ? "elsewhere" : "moved",
                    writesLink ? std::string(text) : Get(at));
          continue;
        }
        EXPECT_NE(std::string::npos,
                  Formatted(e).find(at + " - can't overwrite existing file."))
            << Formatted(e);
        if (!writesLink) {
          EXPECT_EQ("moved", Get(from));
        }
      }
    }
  }
  if (!devices) {
    GTEST_SKIP() << "mknod needs root: devices were not tried";
  }
}

// A file or a FIFO another process puts at a judged name after the look
// (the name judged missing, or holding a file since removed) is never
// renamed over: each route that judges declines, naming the name, and
// leaves what was put there, with nothing beside it and the moved file
// where it was.
TEST_F(FileIOTest, NoRenameReplacesWhatWasPutAfterTheLook) {
  int tried = 0;
  for (const RenameRoute& route : kRenameRoutes) {
    if (!route.judged) continue;  // a name never looked at is taken as is
    for (bool heldFile : {false, true}) {
      for (char put : {'f', 'p'}) {
        SCOPED_TRACE(std::string(route.name) + " onto a name judged " +
                     (heldFile ? "to hold a file" : "missing") + ", then " +
                     (put == 'f' ? "a file" : "a FIFO") + " put there");
        std::string tag = std::to_string(tried++);
        std::string from = Path("from" + tag), d = Path("put" + tag),
                    at = d + "/name";
        Put(from, "moved");
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        if (heldFile) Put(at, "judged");
        auto source = Make(from, route.kind);
        auto target = Make(at, route.kind);
        ASSERT_TRUE(target->HoldDirectory());
        target->NoteAdmittedPlace(
            NamePlace::At(target->AtDirectory(), target->AtName()));
        if (heldFile) {
          ASSERT_EQ(0, unlink(at.c_str()));
        }
        if (put == 'f')
          Put(at, "put");
        else
          ASSERT_EQ(0, mkfifo(at.c_str(), 0644));
        Error e;
        route.move(source.get(), target.get(), &e);
        EXPECT_NE(std::string::npos,
                  Formatted(e).find(at + " was replaced since it was checked"))
            << Formatted(e);
        struct stat st;
        ASSERT_EQ(0, lstat(at.c_str(), &st));
        if (put == 'f') {
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ("put", Get(at));
        } else {
          EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        EXPECT_NE(0,
                  std::system(("ls -A '" + d + "' | grep -qvx name").c_str()))
            << "nothing is left beside it";
        EXPECT_EQ("moved", Get(from));
      }
    }
  }
}

}  // namespace

namespace {

void Tick(int) {}

// A signal that interrupts a blocked pipe write makes it return short; the
// writer must carry on until every byte is through.
TEST_F(FileIOTest, InterruptedWritesDeliverEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int kSize = 4 << 20;
  fflush(nullptr);
  pid_t reader = fork();
  if (reader == 0) {
    close(fds[1]);
    std::vector<char> buf(4096);
    long total = 0;
    ssize_t n;
    while ((n = read(fds[0], buf.data(), buf.size())) > 0) {
      total += n;
      usleep(20);
    }
    _exit(total == kSize ? 0 : 1);
  }
  close(fds[0]);
  struct sigaction tick = {}, old;
  tick.sa_handler = Tick;  // no SA_RESTART
  sigaction(SIGALRM, &tick, &old);
  struct itimerval every = {{0, 500}, {0, 500}}, off = {};
  setitimer(ITIMER_REAL, &every, nullptr);

  auto f = Make("/proc/self/fd/" + std::to_string(fds[1]));
  Error e;
  f->Open(AccessRawWrite, &e);
  close(fds[1]);
  std::string data(kSize, 'q');
  f->Write(data.data(), kSize, &e);
  f->Close(&e);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(f->Tell(), kSize);
  int status;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileIOTest, AttachedDigestSeesEveryByte) {
  std::string p = Path("digest");
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i % 251));
  Md5Hasher md5;
  auto f = Make(p);
  f->AttachDigest(&md5);
  WriteThrough(f.get(), AccessWrite, data);
  StrBuf ours;
  md5.FinalHex(ours);
  std::string peer;
  FILE* sum = popen(("md5sum '" + p + "'").c_str(), "r");
  char line[128] = {};
  ASSERT_TRUE(fgets(line, sizeof line, sum));
  pclose(sum);
  peer = std::string(line, 32);
  for (char& c : peer) c = static_cast<char>(toupper(c));
  EXPECT_EQ(ours.Text(), peer);

  StrBuf whole;
  Error e;
  auto g = Make(p);
  g->DigestMD5(&whole, &e);
  EXPECT_EQ(whole.Text(), peer);
}

}  // namespace

namespace {

int OpenDescriptorCount() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

TEST_F(FileIOTest, ReopeningWithoutCloseLeaksNoDescriptor) {
  std::string p = Path("twice");
  Put(p, "x");
  auto f = Make(p);
  Error e;
  int before = OpenDescriptorCount();
  f->Open(AccessRead, &e);
  f->Open(AccessRead, &e);
  f->Open(AccessRead, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
