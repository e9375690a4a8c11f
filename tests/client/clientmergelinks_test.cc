// Merges of links and the links lock, played by the Python test server: a
// merge of links ends in a link or in nothing, a merge refused at the door
// is declined as a refused transfer is, and the lock that keeps links and
// moves apart is held only while a link is judged and made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "tests/client/clientmergetesting.h"
#include "tests/client/secrethometesting.h"

using ::testing::Contains;

namespace {

// How long a thread waits for the links lock before the test takes it as
// held: far longer than a free mutex takes, however busy the machine.
constexpr std::chrono::seconds kLockPatience(10);

// A thread that takes the links lock and tells when it has it.
class LockTaker {
 public:
  void Start(bool holdUntilReleased) {
    thread = std::thread([this, holdUntilReleased] {
      std::unique_lock<std::mutex> links = Client::HoldLinksAndMoves();
      std::unique_lock<std::mutex> lock(mutex);
      taken = true;
      changed.notify_all();
      if (holdUntilReleased)
        releasedInTime =
            changed.wait_for(lock, kLockPatience, [this] { return released; });
    });
  }
  // Whether the thread took the lock within the patience.
  bool TakenInTime() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kLockPatience, [this] { return taken; });
  }
  // Lets a thread that holds the lock go, and waits for it.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      changed.notify_all();
    }
    if (thread.joinable()) thread.join();
  }
  ~LockTaker() { Release(); }

  bool releasedInTime = false;

 private:
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  bool released = false;
};

class MergeLinksTest : public SecretHomeTest {
 protected:
  using Piece = std::pair<const char*, std::string>;  // selector, text

  // Open (of the link kind unless type says), the pieces, the close and a
  // ping.
  static std::vector<Step> MergeSteps(const char* open, const std::string& path,
                                      const std::vector<Piece>& pieces,
                                      const char* mode,
                                      const char* type = "4") {
    std::vector<Step> steps = {
        Call(open, {{"path", path}, {"handle", "m1"}, {"type", type}})};
    for (const Piece& piece : pieces)
      steps.push_back(Call(
          "client-WriteMerge",
          {{"handle", "m1"}, {"data", piece.second}, {"bits", piece.first}}));
    Vars close = {{"handle", "m1"},
                  {"mergeConfirm", "dm-Yes"},
                  {"mergeDecline", "dm-No"}};
    if (mode) close.push_back({"mergeAuto", mode});
    steps.push_back(Call("client-CloseMerge", close));
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    return steps;
  }

  void UseSecrets(ServiceSession& s) {
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
  }
};

// The outcome of a merge of links is a link or nothing: a result or side
// that holds no target, or a result still full of conflict markers, makes
// no link. In the library's own dialogue the user is told why and asked
// again; resolved automatically, the merge is declined. Either way the
// user's link stays and the server is not told "merged" or "edit".
TEST_F(MergeLinksTest, AMergeOfLinksEndsInALinkOrNothing) {
  const std::vector<Piece> conflict = {
      {"17", "old\n"}, {"26", "t\n"}, {"28", "y\n"}};
  // Both sides changed, and the stream gave the result no line.
  const std::vector<Piece> noResult = {{"5", "old\n"}, {"3", "old\n"}};
  const std::string markers =
      " - can't make the merged link: the result holds conflict markers, and "
      "a merge of links makes a link or nothing.";
  const std::string noTarget =
      " - can't make the merged link: the outcome holds no target, and a "
      "merge of links makes a link or nothing.";
  struct Row {
    const char* name;
    const char* open;
    std::vector<Piece> pieces;
    const char* mode;                  // mergeAuto; null: the user is asked
    std::vector<std::string> replies;  // the words, then "s" if asked again
    std::string refusal;               // the refusal told, or ""
    int asked;                         // merge prompts shown
    std::string left;                  // the link at the name after
    const char* how;                   // the answer's mergeHow; null: declined
  };
  const Row rows[] = {
      {"am on a conflict",
       "client-OpenMerge3",
       conflict,
       nullptr,
       {"am"},
       markers,
       2,
       "y",
       nullptr},
      {"ae after an edit that saved nothing",
       "client-OpenMerge3",
       conflict,
       nullptr,
       {"e", "ae"},
       markers,
       3,
       "y",
       nullptr},
      {"a, the suggestion, on a conflict",
       "client-OpenMerge3",
       conflict,
       nullptr,
       {"a"},
       markers,
       2,
       "y",
       nullptr},
      {"am where the result has no line",
       "client-OpenMerge3",
       noResult,
       nullptr,
       {"am"},
       noTarget,
       2,
       "y",
       nullptr},
      {"the result with no line merged automatically",
       "client-OpenMerge3",
       noResult,
       "auto",
       {},
       noTarget,
       0,
       "y",
       nullptr},
      {"a conflict forced",
       "client-OpenMerge3",
       conflict,
       "force",
       {},
       markers,
       0,
       "y",
       nullptr},
      {"a two-way merge whose theirs has no line",
       "client-OpenMerge2",
       {},
       "auto",
       {},
       noTarget,
       0,
       "y",
       nullptr},
      {"am of a sound merge still makes the link",
       "client-OpenMerge3",
       {{"5", "old\n"}, {"10", "t\n"}},
       nullptr,
       {"am"},
       "",
       1,
       "t",
       "merged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    const std::string file = ws + "/m";
    ASSERT_EQ(0, symlink("y", file.c_str()));
    ServiceSession s;
    UseSecrets(s);
    MergeUser user;  // its editor saves nothing
    user.replies = row.replies;
    user.replies.push_back("s");
    ScopedEnv temp("TEMP", ws);
    s.Play(MergeSteps(row.open, file, row.pieces, row.mode), 40, &user);

    EXPECT_EQ(row.left, LinkAt(file));
    EXPECT_EQ(1, EntryCount(ws)) << "no temporary is left";
    if (row.how) {
      EXPECT_EQ(row.how, VarOf(Received(*s.server, "dm-Yes"), "mergeHow"));
    } else {
      EXPECT_EQ(0, CountReceived(*s.server, "dm-Yes"));
      EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
    }
    if (row.refusal.empty())
      EXPECT_THAT(user.errors, ::testing::IsEmpty());
    else
      EXPECT_THAT(user.errors, Contains(file + row.refusal));
    int asked = 0;
    for (const std::string& prompt : user.prompts)
      asked += prompt.rfind("Accept(a) Edit(e)", 0) == 0;
    EXPECT_EQ(row.asked, asked) << ::testing::PrintToString(user.prompts);
    ExpectSecretsUntouched();
  }
}

// A merge the door refuses (with no client path, a name that is or leads
// to the ticket file) is told as every service tells a protected place: a
// transfer to the same name is refused in the same words.
TEST_F(MergeLinksTest, AMergeRefusedAtTheDoorIsToldAsATransferIs) {
  struct Row {
    const char* name;
    std::string path;  // below ws
    const char* type;
  };
  const Row rows[] = {
      {"a link to the ticket file", "z", "1"},
      {"the ticket file through the user's link to home", "h/.q9tickets", "1"},
      {"the same, merged as a link", "h/.q9tickets", "4"},
  };
  for (const char* open : {"client-OpenMerge2", "client-OpenMerge3"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(open) + " of " + row.name);
      MakeHome();
      ASSERT_EQ(0, symlink(tickets.c_str(), (ws + "/z").c_str()));
      ASSERT_EQ(0, symlink(home.c_str(), (ws + "/h").c_str()));
      const std::string path = ws + "/" + row.path;
      std::vector<Step> steps = {
          Call(open, {{"path", path}, {"handle", "m1"}, {"type", row.type}})};
      Append(&steps, Put(path, "f1", row.type, "x\n"));
      steps.push_back(Call(
          "client-Ack",
          {{"handle", "f1"}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
      steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
      ScopedEnv env;
      env.Set("Q9CLIENTPATH", nullptr);
      ServiceSession s;
      UseSecrets(s);
      s.Play(steps, 40);

      ASSERT_EQ(1, CountReceived(*s.server, "dm-Bad"));
      ASSERT_EQ(2u, s.user.errors.size())
          << ::testing::PrintToString(s.user.errors);
      EXPECT_EQ(s.user.errors[1], s.user.errors[0]);
      ExpectSecretsUntouched();
    }
  }
}

// Another thread takes the links lock while the user's diff of a received
// link runs: the lock is released once the link is made, before the diff.
TEST_F(MergeLinksTest, TheLinksLockIsFreeWhileTheUsersDiffOfALinkRuns) {
  class LockTryingUser : public RecordingUser {
   public:
    void DiffFiles(FileSys*, FileSys*, int, const char*, Error*) override {
      ++diffs;
      taker.Start(false);
      tookLock = taker.TakenInTime();
    }
    int diffs = 0;
    bool tookLock = false;
    LockTaker taker;  // joined as the user goes, after the diff returned
  };
  MakeHome();
  const std::string file = ws + "/m";
  ASSERT_EQ(0, symlink("y", file.c_str()));
  ScopedEnv temp("TEMP", dir);
  ServiceSession s;
  UseSecrets(s);
  LockTryingUser user;
  s.Play({Call("client-OpenDiff",
               {{"path", file}, {"handle", "d"}, {"type", "4"}}),
          Call("client-WriteDiff", {{"handle", "d"}, {"data", "t\n"}}),
          Call("client-CloseDiff", {{"handle", "d"}}),
          Call("client-Ping", {{"fileSize", "0"}})},
         40, &user);
  EXPECT_EQ(1, user.diffs);
  EXPECT_TRUE(user.tookLock);
  EXPECT_EQ("y", LinkAt(file));
  ExpectSecretsUntouched();
}

// A text merge makes no link and takes no links lock: it is applied while
// another thread holds the lock.
TEST_F(MergeLinksTest, ATextMergeTakesNoLinksLock) {
  MakeHome();
  const std::string file = ws + "/f.txt";
  WriteFile(file, "a\nold1\nm\nnew2\nz\n");
  const std::vector<Piece> bothSides = {
      {"15", "a\n"},   {"5", "old1\n"},  {"10", "new1\n"}, {"15", "m\n"},
      {"3", "old2\n"}, {"12", "new2\n"}, {"15", "z\n"}};
  LockTaker holder;
  holder.Start(true);
  ASSERT_TRUE(holder.TakenInTime());
  ServiceSession s;
  UseSecrets(s);
  s.Play(MergeSteps("client-OpenMerge3", file, bothSides, "auto", "0"), 40);
  holder.Release();
  EXPECT_TRUE(holder.releasedInTime)
      << "the merge waited for the lock the other thread held";
  EXPECT_EQ("merged", VarOf(Received(*s.server, "dm-Yes"), "mergeHow"));
  EXPECT_EQ("a\nnew1\nm\nnew2\nz\n", ReadFile(file));
}

}  // namespace
