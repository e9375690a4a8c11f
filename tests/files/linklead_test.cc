// Where a link leads, compared with where the system's own open, following
// links from the same directory descriptor, leads: the same place when the
// open succeeds, and when it fails, names below that show why (nothing, or
// no directory, at the first; the link given up at) or the same error.
#include "files/linklead.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "files/carriedlinks.h"
#include "files/filesys.h"
#include "files/placeid.h"
#include "tests/files/filetestutil.h"

namespace {

class LinkLeadTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_EQ(0, mkdir(Path("ws").c_str(), 0700));
    char* real = realpath(Path("ws").c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    ws = real;
    free(real);
    ASSERT_EQ(0, mkdir((ws + "/sub").c_str(), 0700));
    Put(ws + "/file", "f");
    Put(ws + "/sub/inner", "i");
    ASSERT_EQ(0, symlink("sub", (ws + "/lnk").c_str()));
    ASSERT_EQ(0, symlink((ws + "/sub").c_str(), (ws + "/abs").c_str()));
    ASSERT_EQ(0, symlink("missing/../sub", (ws + "/bad").c_str()));
    // l1 leads to the file; l<n> to l<n-1>, so l<n> takes n links.
    ASSERT_EQ(0, symlink("file", (ws + "/l1").c_str()));
    for (int n = 2; n <= 41; ++n)
      ASSERT_EQ(0, symlink(("l" + std::to_string(n - 1)).c_str(),
                           (ws + "/l" + std::to_string(n)).c_str()));
    wsFd = open(ws.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(wsFd, 0);
  }
  void TearDown() override {
    if (wsFd >= 0) close(wsFd);
  }

  // The place the system's open of target from ws reaches, or its error.
  int SystemOpen(const std::string& target, PlaceId* place) const {
    int fd = openat(wsFd, target.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    fstat(fd, &st);
    close(fd);
    *place = PlaceId::OfStatus(st);
    return 0;
  }

  // Whether the first name below the lead stands in its directory, and is
  // a directory.
  static void FirstBelow(const LinkLead& lead, bool* stands, bool* isDir,
                         bool* isLink) {
    struct stat st;
    *stands = fstatat(lead.Directory()->Descriptor(), lead.Below()[0].Text(),
                      &st, AT_SYMLINK_NOFOLLOW) == 0;
    *isDir = *stands && S_ISDIR(st.st_mode);
    *isLink = *stands && S_ISLNK(st.st_mode);
  }

  std::string ws;
  int wsFd = -1;
};

TEST_F(LinkLeadTest, LeadsWhereTheSystemsOpenLeads) {
  struct Row {
    std::string target;
    int lostWith;  // the lead itself fails with this error; 0: it does not
  };
  const Row rows[] = {
      {"missing/..", ENOENT},
      {"missing/../file", ENOENT},
      {"file/..", ENOTDIR},
      {"file/../sub", ENOTDIR},
      {"lnk/..", 0},
      {"lnk/../file", 0},
      {"lnk/../../ws/sub/inner", 0},
      {"missing/x", 0},
      {"file/x", 0},
      {"l40", 0},
      {"l41", 0},
      {"abs/inner", 0},
      {"abs/../file", 0},
      {"sub//inner", 0},
      {"sub/", 0},
      {"file/", 0},
      {"sub/./inner/", 0},
      {".", 0},
      {"./", 0},
      {"..", 0},
      {"../ws/./lnk/inner", 0},
      {"nothing", 0},
      {"/", 0},
      {"//" + ws.substr(1) + "//file", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    PlaceId system;
    int error = SystemOpen(row.target, &system);
    LinkLead lead = LinkLead::Follow(wsFd, StrPtr(row.target.c_str()));
    if (row.lostWith) {
      EXPECT_EQ(row.lostWith, error);
      EXPECT_TRUE(lead.Failed());
      EXPECT_EQ(row.lostWith, lead.Error());
      continue;
    }
    ASSERT_FALSE(lead.Failed()) << strerror(lead.Error());
    const std::vector<StrBuf>& below = lead.Below();
    if (error == 0) {
      if (below.empty()) {
        PlaceId dir;
        ASSERT_TRUE(
            PlaceId::At(lead.Directory()->Descriptor(), ".", false, &dir));
        EXPECT_TRUE(dir == system);
      } else {
        ASSERT_EQ(1u, below.size());
        EXPECT_TRUE(lead.Exists());
        EXPECT_TRUE(lead.Place() == system);
      }
      continue;
    }
    ASSERT_FALSE(below.empty()) << strerror(error);
    bool stands, isDir, isLink;
    FirstBelow(lead, &stands, &isDir, &isLink);
    if (error == ENOENT) {
      EXPECT_FALSE(stands);
    } else if (error == ENOTDIR) {
      EXPECT_TRUE(stands && !isDir && !isLink);
    } else {
      ASSERT_EQ(ELOOP, error) << strerror(error);
      EXPECT_EQ(1u, below.size());
      EXPECT_TRUE(isLink);
    }
  }
}

// A lead is refused, whatever it reaches, where a link met on the way has
// a ".." after a name (its meaning changes with what later stands at that
// name), or where the way enters the process file system (its places are
// each follower's own), however it is spelt.
TEST_F(LinkLeadTest, RefusesWaysWhoseMeaningIsNotFixed) {
  auto ToTheRoot = [] {
    std::string up;
    for (int i = 0; i < 64; ++i) up += "../";
    return up;
  };
  using Refusal = LinkLead::Refusal;
  struct stat proc;
  bool haveProc = stat("/proc/self", &proc) == 0;
  ASSERT_EQ(0, symlink("/proc/self", (ws + "/self").c_str()));
  ASSERT_EQ(0, symlink("/dev/fd", (ws + "/fds").c_str()));
  ASSERT_EQ(0, symlink("self", (ws + "/self2").c_str()));
  ASSERT_EQ(0, symlink("../ws/sub/../file", (ws + "/sub/deep").c_str()));
  struct Row {
    std::string target;
    Refusal refused;
    bool needsProc;
  };
  const Row rows[] = {
      {"bad/inner", Refusal::LinkClimbsAfterName, false},
      {"bad", Refusal::LinkClimbsAfterName, false},
      {"lnk/../sub/deep", Refusal::LinkClimbsAfterName, false},
      {"sub/deep", Refusal::LinkClimbsAfterName, false},
      {"/proc/self/cwd", Refusal::EntersProcess, true},
      {"/proc/thread-self/cwd/x", Refusal::EntersProcess, true},
      {"/proc/1/root", Refusal::EntersProcess, true},
      {"/proc", Refusal::EntersProcess, true},
      {ToTheRoot() + "proc/self", Refusal::EntersProcess, true},
      {"/dev/fd/0", Refusal::EntersProcess, true},
      {"/dev/stdin", Refusal::EntersProcess, true},
      {"self/cwd/.q9tickets", Refusal::EntersProcess, true},
      {"fds", Refusal::EntersProcess, true},
      {"self2", Refusal::EntersProcess, true},
      {"lnk/../file", Refusal::None, false},
      {"/dev/null", Refusal::None, false},
      {"procs/self", Refusal::None, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    if (row.needsProc && !haveProc) continue;
    LinkLead lead = LinkLead::Follow(wsFd, StrPtr(row.target.c_str()));
    EXPECT_EQ(row.refused, lead.Refused());
    EXPECT_EQ(row.refused != Refusal::None, lead.Failed());
  }
  LinkLead lead = LinkLead::Follow(wsFd, StrPtr("sub/deep"));
  EXPECT_EQ("../ws/sub/../file", std::string(lead.RefusingLinkText().Text()));
  EXPECT_EQ(ws + "/sub/deep", std::string(lead.RefusingLink().Text()));
  if (!haveProc) GTEST_SKIP() << "no /proc: the process rows were not played";
}

// Where this process has no /proc while other programs have one, the file
// system cannot tell the process places from plain directories: a way
// that takes "proc" in the root, or "fd" or "std*" in /dev, is refused by
// the place it stands in, however it is spelt; such a name elsewhere is
// not.
TEST_F(LinkLeadTest, WithoutProcTheProcessPlacesAreRefusedByPlace) {
  ASSERT_EQ(0, symlink("/proc/self", (ws + "/self").c_str()));
  ASSERT_EQ(0, symlink("/", (ws + "/top").c_str()));
  ASSERT_EQ(0, symlink("/dev", (ws + "/devices").c_str()));
  ASSERT_EQ(0, mkdir((ws + "/proc").c_str(), 0700));
  ASSERT_EQ(0, mkdir((ws + "/sub/fd").c_str(), 0700));
  std::string up;
  for (int i = 0; i < 64; ++i) up += "../";
  const struct {
    std::string target;
    bool refused;
  } rows[] = {
      {"/proc/cpuinfo", true},
      {"/proc/self/mounts", true},
      {"/proc/self/cwd/.q9tickets", true},
      {"/proc", true},
      {"/dev/fd/0", true},
      {"/dev/fd", true},
      {"/dev/stdin", true},
      {"/dev/stderr", true},
      {"//dev/./stdout", true},
      {up + "proc/self/cwd", true},
      {"self/cwd", true},
      {"top/proc/1/root", true},
      {"devices/fd/3", true},
      {"proc/x", false},
      {"sub/fd", false},
      {"/dev/null", false},
      {"/dev", false},
      {"top/procs/self", false},
  };
  int rc = InChild([&] {
    if (!HideProc()) return 77;
    int row = 0;
    for (const auto& r : rows) {
      ++row;
      LinkLead lead = LinkLead::Follow(wsFd, StrPtr(r.target.c_str()));
      bool refused = lead.Refused() == LinkLead::Refusal::EntersProcess;
      if (refused != r.refused || (!refused && lead.Failed())) return row;
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace to hide /proc in";
  EXPECT_EQ(0, rc) << "the row (counted from 1) led wrong: "
                   << (rc > 0 && rc <= static_cast<int>(std::size(rows))
                           ? rows[rc - 1].target
                           : std::string("?"));
}

// A walk that fails says the call that failed: the look at the name a
// ".." follows where nothing or no directory stands, or at a name too
// long, and the open of a directory that may not be searched.
TEST_F(LinkLeadTest, AFailedWalkNamesItsCall) {
  const struct {
    std::string target;
    int error;
  } rows[] = {
      {"missing/..", ENOENT},
      {"file/../sub", ENOTDIR},
      {std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    LinkLead lead = LinkLead::Follow(wsFd, StrPtr(row.target.c_str()));
    EXPECT_EQ(row.error, lead.Error());
    EXPECT_STREQ("stat", lead.FailedCall());
  }
  EXPECT_STREQ("", LinkLead::Follow(wsFd, StrPtr("sub")).FailedCall());
  EXPECT_STREQ("", LinkLead::Follow(wsFd, StrPtr("/proc")).FailedCall());

  // A directory nobody may search: held, the ".." out of it cannot be
  // opened.
  const std::string shut = Path("shut");
  ASSERT_EQ(0, mkdir(shut.c_str(), 0));
  int rc = InChild(
      [&] {
        int held = open(shut.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) return 2;
        LinkLead lead = LinkLead::Follow(held, StrPtr("../file"));
        close(held);
        return lead.Error() == EACCES && !strcmp("open", lead.FailedCall()) ? 0
                                                                            : 1;
      },
      true);
  if (rc == 99) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(0, rc) << "1: not failed as an open; 2: the directory not held";
}

// Each directory the walk stands in is handed over as it comes to it, the
// ones a link met leads through too, in the order the system takes them,
// with the names still to take from there: a path from that directory
// that ends where the target does.
TEST_F(LinkLeadTest, HandsOverEachDirectoryItStandsIn) {
  struct Stand {
    std::string dir;
    std::string rest;
  };
  // From the root down to ws/sub, taking the rest of ws + "/sub/inner".
  const std::string inner = ws + "/sub/inner";
  std::vector<Stand> fromRoot = {{"/", inner.substr(1)}};
  for (size_t at = ws.find('/', 1); at != std::string::npos;
       at = ws.find('/', at + 1))
    fromRoot.push_back({ws.substr(0, at), inner.substr(at + 1)});
  fromRoot.push_back({ws, "sub/inner"});
  fromRoot.push_back({ws + "/sub", "inner"});
  const struct {
    const char* target;
    std::vector<Stand> stoodIn;
  } rows[] = {
      {"lnk/inner", {{ws, "lnk/inner"}, {ws + "/sub", "inner"}}},
      {"sub/../lnk/inner",
       {{ws, "sub/../lnk/inner"},
        {ws + "/sub", "../lnk/inner"},
        {ws, "lnk/inner"},
        {ws + "/sub", "inner"}}},
      {"./sub//inner", {{ws, "sub/inner"}, {ws + "/sub", "inner"}}},
      {"l3", {{ws, "l3"}}},
      {"abs/inner",
       [&] {
         std::vector<Stand> way = {{ws, "abs/inner"}};
         way.insert(way.end(), fromRoot.begin(), fromRoot.end());
         return way;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    std::vector<PlaceId> visited;
    std::vector<std::string> rests;
    LinkLead lead = LinkLead::Follow(wsFd, StrPtr(row.target),
                                     [&](int fd, const StrPtr& rest) {
                                       struct stat st;
                                       ASSERT_EQ(0, fstat(fd, &st));
                                       visited.push_back(PlaceId::OfStatus(st));
                                       rests.push_back(rest.Text());
                                     });
    std::vector<PlaceId> expected;
    std::vector<std::string> expectedRests;
    for (const Stand& stand : row.stoodIn) {
      struct stat st;
      ASSERT_EQ(0, stat(stand.dir.c_str(), &st)) << stand.dir;
      expected.push_back(PlaceId::OfStatus(st));
      expectedRests.push_back(stand.rest);
    }
    EXPECT_TRUE(visited == expected);
    EXPECT_EQ(expectedRests, rests);
    PlaceId place;
    ASSERT_EQ(0, SystemOpen(row.target, &place));
    EXPECT_TRUE(lead.Exists() && lead.Place() == place);
  }
}

// Where the links a moved directory carries lead once it is moved, found
// before the move, agree with the system's own open after the file layer
// makes it: a plain rename, a rename over the directory it stands in alone,
// and a rename into its own subdirectory (aside, the levels above its new
// name made anew), one and two levels down; each followed as well as the
// move follows it, its climbs within and out of it remembered. One move
// object serves every row: what it remembers of one move is not carried
// into the next.
TEST_F(LinkLeadTest, LeadsOfAMovedDirectoryAgreeWithTheSystemAfterTheMove) {
  struct Row {
    const char* name;
    std::string from, to;           // below the tree
    std::vector<std::string> dirs;  // made first, below the tree
  };
  const Row rows[] = {
      {"plain, to a sibling", "d", "o/e", {"o"}},
      {"plain, up", "o/d", "e", {"o"}},
      {"over the directory it stands in alone", "a/b/d", "a", {"a", "a/b"}},
      {"into its own subdirectory", "d", "d/sub/d", {}},
      {"two levels down, renamed", "d", "d/a/b/e", {}},
      {"down, a name beside", "o/d", "o/d/x2/d", {"o"}},
  };
  // Names from anywhere on the way: the moved directory's old and new
  // names, the levels made, its own entries, links it carries.
  const std::vector<std::string> tails = {
      "",          "d",   "e",   "sub",  "sub/d",    "sub/d/x",
      "a/b/e/x",   "a",   "a/b", "o",    "x",        "x2/d/m",
      "missing/y", "x/y", "up",  "up/x", "m/upup/x", "sub/d/up/d"};
  DirectoryMove move;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.from + " to " + row.to);
    const std::string tree = Path("tree");
    std::system(("rm -rf '" + tree + "'").c_str());
    ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
    for (const std::string& d : row.dirs)
      ASSERT_EQ(0, mkdir((tree + "/" + d).c_str(), 0700));
    const std::string moved = tree + "/" + row.from;
    for (const char* d : {"", "/m", "/m/n", "/sub"})
      ASSERT_EQ(0, mkdir((moved + d).c_str(), 0700));
    Put(tree + "/x", "x");
    Put(moved + "/x", "mx");
    ASSERT_EQ(0, symlink("..", (moved + "/up").c_str()));
    ASSERT_EQ(0, symlink("../..", (moved + "/m/upup").c_str()));
    int n = 0;
    for (const char* at : {"", "/m", "/m/n"})
      for (int climbs = 0; climbs <= 5; ++climbs)
        for (const std::string& tail : tails) {
          std::string target;
          for (int c = 0; c < climbs; ++c) target += "../";
          target += tail;
          if (target.empty()) continue;
          ASSERT_EQ(0,
                    symlink(target.c_str(),
                            (moved + at + "/l" + std::to_string(n++)).c_str()));
        }
    // The layer above makes the directories the new name needs first.
    std::string toDir = row.to.substr(0, row.to.rfind('/') + 1);
    if (!toDir.empty())
      std::system(("mkdir -p '" + tree + "/" + toDir + "'").c_str());
    std::unique_ptr<FileSys> from(FileSys::Make(KindBinary));
    std::unique_ptr<FileSys> to(FileSys::Make(KindBinary));
    from->SetPath(StrPtr(moved.c_str()));
    to->SetPath(StrPtr((tree + "/" + row.to).c_str()));
    ASSERT_TRUE(from->HoldDirectory() && to->HoldDirectory());
    ASSERT_TRUE(DirectoryMove::Of(*from, *to, &move));
    std::vector<std::pair<std::string, LinkLead>> leads;
    ASSERT_TRUE(CarriedLinks::Each(
        from->AtDirectory(), from->AtName(),
        [&](const CarriedLink& link, int standsIn) {
          leads.emplace_back(link.path.Text(),
                             LinkLead::Follow(standsIn, link.target, &move));
          // As the move follows it: its climbs remembered for the move.
          leads.emplace_back(link.path.Text(),
                             LinkLead::FollowCarried(&move, link, standsIn));
          return true;
        }));
    Error e;
    from->RenameTo(to.get(), &e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
    for (const auto& [path, lead] : leads) {
      const std::string link = tree + "/" + row.to + "/" + path;
      char text[PATH_MAX] = {};
      readlink(link.c_str(), text, sizeof text - 1);
      SCOPED_TRACE(link + " -> " + text);
      int fd = open(link.c_str(), O_PATH | O_CLOEXEC);
      int error = fd < 0 ? errno : 0;
      struct stat system = {};
      if (fd >= 0) fstat(fd, &system);
      if (fd >= 0) close(fd);
      if (lead.Failed()) {
        EXPECT_EQ(error, lead.Error()) << strerror(lead.Error());
        continue;
      }
      // Where the lead names, looked at now, is what the open reached.
      StrBuf where = lead.Where();
      ASSERT_FALSE(where.IsEmpty());
      struct stat there = {};
      int thereError = stat(where.Text(), &there) == 0 ? 0 : errno;
      if (error == ELOOP) continue;
      EXPECT_EQ(error, thereError) << where.Text();
      if (error == 0) {
        EXPECT_TRUE(PlaceId::OfStatus(system) == PlaceId::OfStatus(there))
            << where.Text();
      }
    }
  }
}

// Leads end alike, and a judgement of one holds for the other, only
// through the same held directory, to the same names, and meeting no
// link: the climbs out of a moved directory share the directory the move
// holds above it, and a way through a link, or one that holds the same
// place again, is judged on its own.
TEST_F(LinkLeadTest, EndsAlikeOnlyByTheSameWayWithoutLinks) {
  std::unique_ptr<FileSys> from(FileSys::Make(KindBinary));
  std::unique_ptr<FileSys> to(FileSys::Make(KindBinary));
  from->SetPath(StrPtr((ws + "/sub").c_str()));
  to->SetPath(StrPtr((ws + "/moved").c_str()));
  ASSERT_TRUE(from->HoldDirectory() && to->HoldDirectory());
  DirectoryMove move;
  ASSERT_TRUE(DirectoryMove::Of(*from, *to, &move));
  LinkLead climbed = LinkLead::FollowOut(&move, 1, StrPtr("file"));
  ASSERT_FALSE(climbed.Failed());
  ASSERT_TRUE(climbed.Below().size() == 1 && climbed.Exists());
  const struct {
    const char* name;
    LinkLead other;
    bool samePlace;  // it reaches what climbed reaches
    bool alike;
  } rows[] = {
      {"climbed out again", LinkLead::FollowOut(&move, 1, StrPtr("./file")),
       true, true},
      {"through a link beside it", LinkLead::FollowOut(&move, 1, StrPtr("l1")),
       true, false},
      {"the same place held again", LinkLead::Follow(wsFd, StrPtr("file")),
       true, false},
      {"another name", LinkLead::FollowOut(&move, 1, StrPtr("nothing")), false,
       false},
      {"failed", LinkLead::FollowOut(&move, 1, StrPtr("file/..")), false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.samePlace) {
      EXPECT_TRUE(row.other.Exists() && row.other.Place() == climbed.Place());
      EXPECT_EQ(std::string(climbed.Where().Text()), row.other.Where().Text());
    }
    EXPECT_EQ(row.alike, climbed.EndsAlike(row.other));
    EXPECT_EQ(row.alike, row.other.EndsAlike(climbed));
  }
}

TEST(LinkClimbTest, OnlyALeadingRunOfDotDotClimbs) {
  struct Row {
    const char* target;
    int leading;
    bool afterName;
    const char* rest;
  };
  const Row rows[] = {
      {"../../a/b", 2, false, "a/b"},
      {"./../a", 1, false, "a"},
      {"..//./../", 2, false, ""},
      {"/../a", 1, false, "a"},
      {"a/./b", 0, false, "a/./b"},
      {"", 0, false, ""},
      {"..", 1, false, ""},
      {"a/../b", 0, true, "a/../b"},
      {"../a/..", 1, true, "a/.."},
      {"d/../../home/x", 0, true, "d/../../home/x"},
      {"/a/b/..", 0, true, "a/b/.."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    StrPtr target(row.target);
    LinkLead::Climb climb = LinkLead::Climb::Of(target);
    EXPECT_EQ(row.leading, climb.leading);
    EXPECT_EQ(row.afterName, climb.afterName);
    EXPECT_STREQ(row.rest, target.Text() + climb.restAt);
  }
}

}  // namespace
