// A file a service keeps across a server turn, or judges and then reads
// in one step, is proved by what the door judged, and nothing made later
// can pass for it. The server has ws/walk/zK, links to ws/pK, taken up by
// a service; the files pK are then removed, the ticket file is written
// anew (as a login writes it) until it takes one of their freed inode
// numbers, and each zK is re-pointed at it. When the service reads zK,
// nothing of the ticket file is read, sent or told.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/fileiobuffer.h"
#include "tests/client/clienttesting.h"
#include "tests/client/secrethometesting.h"

using namespace q9;

namespace {

const int kLinks = 6;

// A user that plays the attack when the server asks with an info line
// "attack", as the command makes its n-th file object (a walk), or as a
// file object named after a link is first opened for reading (a file the
// door judged in the same step): the attack is given that path then.
class AttackedUser : public RecordingUser {
 public:
  int EmitInfo(char level, const char* text) override {
    if (std::string(text) == "attack") RunAttack("");
    return RecordingUser::EmitInfo(level, text);
  }
  FileSys* NewFile(FileKind kind) override;
  // Shows what the workspace side of a diff read, as a diff would.
  void DiffFiles(FileSys* /*a*/, FileSys* b, int, const char*,
                 Error* e) override {
    StrBuf text;
    b->ReadAll(&text, e);
    events.push_back(std::string("diff:") + text.Text());
  }
  void RunAttack(const std::string& opened) {
    if (!attack) return;
    std::function<void(const std::string&)> once = std::move(attack);
    attack = nullptr;
    once(opened);
  }
  std::function<void(const std::string&)> attack;
  int atFile = 0;
  bool atOpen = false;

 private:
  int made = 0;
};

// A text or binary file that runs its user's attack as it is first opened
// for reading, when its name is a link.
class AttackAtOpen : public FileIOBuffer {
 public:
  explicit AttackAtOpen(AttackedUser* user)
      : FileIOBuffer(NewlineAsIs), user(user) {}
  void Open(FileAccessMode mode, Error* e) override {
    struct stat st;
    if (mode == AccessRead && lstat(Path().Text(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      user->RunAttack(Path().Text());
    FileIOBuffer::Open(mode, e);
  }

 private:
  AttackedUser* user;
};

FileSys* AttackedUser::NewFile(FileKind kind) {
  if (++made == atFile) RunAttack("");
  int madeClass = kind & KindClassMask;
  if (!atOpen || (madeClass != KindText && madeClass != KindBinary))
    return RecordingUser::NewFile(kind);
  auto* file = new AttackAtOpen(this);
  file->kind = kind;
  return file;
}

struct PinRow {
  const char* service;
  // The steps that take up ws/zK as handle K, and those that read it.
  using Steps = std::function<std::vector<Step>(const std::string& z,
                                                const std::string& h)>;
  Steps open, finish;
  bool atOpen;  // the attack comes inside the step that reads the link
  // The user's answers to each handle's prompts, in order.
  std::vector<std::string> answers = {};
};

std::string Handle(int k) { return "h" + std::to_string(k); }

const std::string kGuess = "localhost:1666=alice:T1\n";

const PinRow kRows[] = {
    {"client-OpenMerge2 with mergeAuto auto",
     [](const std::string& z, const std::string& h) {
       return std::vector<Step>{Call(
           "client-OpenMerge2", {{"path", z}, {"handle", h}, {"type", "1"}})};
     },
     [](const std::string&, const std::string& h) {
       return std::vector<Step>{
           Call("client-WriteMerge",
                {{"handle", h}, {"data", kGuess}, {"bits", ""}}),
           Call("client-CloseMerge", {{"handle", h},
                                      {"mergeAuto", "auto"},
                                      {"mergeConfirm", "dm-Yes"},
                                      {"mergeDecline", "dm-No"}})};
     },
     false},
    {"client-OpenMatch with the link a candidate",
     [](const std::string& z, const std::string& h) {
       return std::vector<Step>{
           Call("client-OpenMatch", {{"path", z + "-depot"},
                                     {"handle", h},
                                     {"fromFile", "//depot/new"},
                                     {"key", "k7"},
                                     {"index0", "ref0"},
                                     {"toFile0", z}})};
     },
     [](const std::string&, const std::string& h) {
       return std::vector<Step>{
           Call("client-WriteMatch", {{"handle", h}, {"data", kGuess}}),
           Call("client-CloseMatch", {{"handle", h}}),
           Call("client-AckMatch", {{"handle", h}, {"confirm", "dm-Match"}})};
     },
     true},
    {"client-OpenDiff",
     [](const std::string& z, const std::string& h) {
       return std::vector<Step>{Call(
           "client-OpenDiff", {{"path", z}, {"handle", h}, {"type", "1"}})};
     },
     [](const std::string&, const std::string& h) {
       return std::vector<Step>{
           Call("client-WriteFile", {{"handle", h}, {"data", "other\n"}}),
           Call("client-CloseFile", {{"handle", h}})};
     },
     true},
    // Judged and read in one step: the read opens the very file judged.
    {"client-SendFile",
     [](const std::string& z, const std::string& h) {
       return std::vector<Step>{
           Call("client-SendFile", {{"path", z},
                                    {"handle", h},
                                    {"open", "dm-Open"},
                                    {"write", "dm-Write"},
                                    {"confirm", "dm-Ok"},
                                    {"decline", "dm-No"}})};
     },
     [](const std::string&, const std::string&) { return std::vector<Step>{}; },
     true},
    {"client-OpenMerge3 resolved by hand after a diff of yours",
     [](const std::string& z, const std::string& h) {
       return std::vector<Step>{Call(
           "client-OpenMerge3", {{"path", z}, {"handle", h}, {"type", "0"}})};
     },
     [](const std::string&, const std::string& h) {
       return std::vector<Step>{
           Call("client-WriteMerge",
                {{"handle", h}, {"data", "plain\n"}, {"bits", "15"}}),
           Call("client-WriteMerge",
                {{"handle", h}, {"data", "more\n"}, {"bits", "10"}}),
           Call("client-CloseMerge", {{"handle", h},
                                      {"mergeConfirm", "dm-Yes"},
                                      {"mergeDecline", "dm-No"}})};
     },
     false,
     {"dy", "ay"}},
};

class PinnedPlaceTest : public SecretHomeTest {
 protected:
  // ws/walk/a, and ws/walk/zK leading to ws/pK; the paths of the links.
  std::vector<std::string> MakeLinks() {
    mkdir((ws + "/walk").c_str(), 0700);
    WriteFile(ws + "/walk/a", "first\n");
    std::vector<std::string> links;
    for (int k = 0; k < kLinks; ++k) {
      std::string p = ws + "/p" + std::to_string(k);
      WriteFile(p, "plain " + std::to_string(k) + "\n");
      links.push_back(ws + "/walk/z" + std::to_string(k));
      symlink(p.c_str(), links.back().c_str());
    }
    return links;
  }
  // Removes the files pK, writes the ticket file anew until it takes one
  // of their numbers (that of the file the opened link led to, when
  // given; bounded), and re-points every link at it.
  void Attack(const std::vector<std::string>& links,
              const std::string& opened) {
    std::set<ino_t> freed;
    struct stat st;
    if (!opened.empty() && stat(opened.c_str(), &st) == 0)
      freed.insert(st.st_ino);
    for (int k = 0; k < kLinks; ++k) {
      std::string p = ws + "/p" + std::to_string(k);
      if (opened.empty()) freed.insert(InodeOf(p));
      unlink(p.c_str());
    }
    std::vector<std::string> spare;
    for (int i = 0; i < 200; ++i) {
      std::string fresh = home + "/.q9tickets.new" + std::to_string(i);
      WriteFile(fresh, ticketText);
      chmod(fresh.c_str(), 0400);
      if (freed.count(InodeOf(fresh)) || i == 199) {
        rename(fresh.c_str(), tickets.c_str());
        break;
      }
      spare.push_back(fresh);
    }
    for (const std::string& s : spare) unlink(s.c_str());
    for (const std::string& link : links) {
      unlink(link.c_str());
      symlink(tickets.c_str(), link.c_str());
    }
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Nothing the client sent or showed tells of the ticket file: not its
  // text nor digest, no merge taken as theirs, no match found.
  void ExpectNothingTold(const TestServer& server, const AttackedUser& user) {
    std::string md5 = Md5Hex(ticketText);
    for (const auto& entry : server.Log("recv")) {
      for (const auto& var : entry.vars) {
        SCOPED_TRACE(entry.Func() + " " + var.first + "=" + var.second);
        EXPECT_EQ(std::string::npos, var.second.find(ticketText));
        EXPECT_NE(md5, var.second);
        EXPECT_FALSE(var.first == "mergeHow" && var.second == "theirs");
        EXPECT_NE("index", var.first);
      }
    }
    for (const std::string& event : user.events)
      EXPECT_EQ(std::string::npos, event.find("alice:T1")) << event;
  }
};

TEST_F(PinnedPlaceTest, AFileMadeLaterNeverPassesForTheOneTakenUp) {
  for (const PinRow& row : kRows) {
    SCOPED_TRACE(row.service);
    ServiceSession s;
    MakeHomeAndDir(s.api);
    std::vector<std::string> links = MakeLinks();
    AttackedUser user;
    user.atOpen = row.atOpen;
    for (int k = 0; k < kLinks; ++k)
      user.replies.insert(user.replies.end(), row.answers.begin(),
                          row.answers.end());
    user.attack = [&](const std::string& opened) { Attack(links, opened); };
    std::vector<Step> steps;
    for (int k = 0; k < kLinks; ++k)
      Append(&steps, row.open(links[k], Handle(k)));
    if (!row.atOpen)
      steps.push_back(Call("client-OutputInfo", {{"data", "attack"}}));
    for (int k = 0; k < kLinks; ++k)
      Append(&steps, row.finish(links[k], Handle(k)));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40, &user);
    ASSERT_FALSE(user.attack) << "no attack was played";
    ExpectNothingTold(*s.server, user);
    EXPECT_TRUE(user.replies.empty()) << "a prompt was not asked";
    EXPECT_EQ(ticketText, ReadFile(tickets));
  }
}

// A walk judges each directory as the protected places stand when it is
// listed, and pins each entry as it takes it up and judges it afresh: the
// ticket file made before the listing (the root is the first file
// object), or between the listing and the entry (as the first entry, ws/a,
// is taken up), is left out, though its number is one the listing saw.
TEST_F(PinnedPlaceTest, AWalkReadsOnlyTheFilesListed) {
  for (int atFile : {1, 2}) {
    SCOPED_TRACE(atFile == 1 ? "made before the listing"
                             : "made after the listing");
    ServiceSession s;
    MakeHomeAndDir(s.api);
    std::vector<std::string> links = MakeLinks();
    AttackedUser user;
    user.atFile = atFile;
    user.attack = [&](const std::string&) { Attack(links, ""); };
    s.Play({Call("client-ReconcileAdd", {{"dir", ws + "/walk"},
                                         {"confirm", "dm-Add"},
                                         {"traverse", ""},
                                         {"sendDigest", ""},
                                         {"mapTable0", ws + "/walk/..."}}),
            Call("client-Ping", {{"fileSize", "0"}})},
           40, &user);
    ASSERT_FALSE(user.attack) << "no attack was played";
    ExpectNothingTold(*s.server, user);
    Vars added = s.Reply("dm-Add");
    EXPECT_EQ(Md5Hex("first\n"), VarOf(added, "digest0"))
        << ::testing::PrintToString(added);
  }
}

}  // namespace
