// The user's own editor and merge tool save as they save, played by the
// Python test server: a file the client hands the user's program (a form
// of client-EditData, a merge's result or theirs) may come back as a new
// file at its name, as most editors write one (GNU sed -i, emacs's first
// save, the safe save of graphical editors, a remove and re-create). That
// file is the user's save, taken as it stands, with nothing said; what a
// hostile hand puts at the name instead (a link, another name of a file,
// a directory, a FIFO, the directory moved away behind a link) is
// refused, never followed, and told once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/clientmergetesting.h"
#include "tests/client/secrethometesting.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Runs the library's own editor and merge program, as a console user
// has them, and answers the merge dialogue from a list.
class ProgramUser : public MergeUser {
 public:
  void EditFile(FileSys* file, Error* e) override {
    ClientUser::EditFile(file, e);
  }
  void MergeFiles(FileSys* base, FileSys* theirs, FileSys* yours,
                  FileSys* result, Error* e) override {
    ClientUser::MergeFiles(base, theirs, yours, result, e);
  }
  void DiffFiles(FileSys* a, FileSys* b, int doPage, const char* flags,
                 Error* e) override {
    ClientUser::DiffFiles(a, b, doPage, flags, e);
  }
};

// One way a program saves: shell commands that put the content of the
// file "$src" at the name "$f".
struct Way {
  const char* name;
  const char* save;
};

const Way kWays[] = {
    {"in place", "cat \"$src\" > \"$f\""},
    {"by GNU sed -i", "sed -i -e \"1{r $src\" -e '}' -e d \"$f\""},
    {"as a new file renamed over it",
     "cat \"$src\" > \"$f.new\" && mv -f \"$f.new\" \"$f\""},
    {"renamed to a backup, then written anew",
     "mv -f \"$f\" \"$f~\" && cat \"$src\" > \"$f\""},
    {"removed and made again", "rm -f \"$f\" && cat \"$src\" > \"$f\""},
};

// The names of a directory's entries.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::string command = "ls -A '" + dir + "'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
      std::string name(line);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.insert(name);
    }
    pclose(pipe);
  }
  return names;
}

// The entries that are not the editor's own backups ("name~").
std::set<std::string> ClientsEntries(const std::string& dir) {
  std::set<std::string> own;
  for (const std::string& name : Entries(dir))
    if (name.empty() || name.back() != '~') own.insert(name);
  return own;
}

// Theirs and yours changed the same line: a conflict.
const std::vector<std::pair<const char*, const char*>> kConflict = {
    {"15", "a\n"}, {"17", "b\n"}, {"26", "t\n"}, {"28", "y\n"}, {"15", "z\n"}};
const char kYours[] = "a\ny\nz\n";
const char kSaved[] = "a\nsaved by the user\nz\n";

class UserSaveTest : public SecretHomeTest {
 protected:
  void SetUp() override {
    SecretHomeTest::SetUp();
    MakeHome();
    sub = ws + "/sub";
    path = sub + "/f.txt";
    temp = RealPath(dir) + "/temp";
    src = RealPath(dir) + "/saved-content";
    program = RealPath(dir) + "/program";
  }

  // Writes the user's program: the shell commands run on the file it is
  // handed ("$f", its argNo-th argument), with "$src", "$tickets" and
  // "$home" set.
  void WriteProgram(int argNo, const std::string& commands) {
    WriteFile(program, "#!/bin/sh\nf=\"$" + std::to_string(argNo) +
                           "\"\nsrc='" + src + "'\ntickets='" + tickets +
                           "'\nhome='" + home + "'\n" + commands + "\n");
    chmod(program.c_str(), 0700);
  }

  // A fresh workspace file, and a fresh temporary directory.
  void Fresh() {
    std::system(("rm -rf '" + sub + "' '" + sub + ".away' '" + temp + "' '" +
                 temp + ".away'")
                    .c_str());
    mkdir(sub.c_str(), 0700);
    mkdir(temp.c_str(), 0700);
    WriteFile(path, kYours);
  }

  // Plays the steps as one command of the user, with the ticket and trust
  // files of the home and the given setting naming the program.
  std::unique_ptr<ServiceSession> PlayAs(ProgramUser& user, const char* setting,
                                         std::vector<Step> steps) {
    ScopedEnv env;
    env.Set("TEMP", temp.c_str());
    env.Set("TMP", nullptr);
    env.Set("Q9EDITOR", nullptr);
    env.Set("Q9MERGE", nullptr);
    env.Set("Q9MERGEUNICODE", nullptr);
    env.Set("Q9DIFF", nullptr);
    env.Set("DIFF", nullptr);
    env.Set("Q9PAGER", nullptr);
    env.Set("PAGER", nullptr);
    env.Set(setting, program.c_str());
    auto s = std::make_unique<ServiceSession>();
    s->api.SetTicketFilePath(tickets.c_str());
    s->api.SetTrustFilePath(trust.c_str());
    s->Play(std::move(steps), 40, &user);
    return s;
  }

  // An edit of a form, then the server's word on it (an info message,
  // which settles the form's file as the server's notice would).
  static std::vector<Step> EditForm(const std::string& form) {
    const MessageId& info = MsgClient::Ticket;
    return {Call("client-EditData", {{"data", form},
                                     {"confirm", "dm-Ed"},
                                     {"decline", "dm-No"},
                                     {"compare", ""}}),
            Call("client-Message", {{"code0", std::to_string(info.code)},
                                    {"fmt0", info.fmt},
                                    {"ticket", "noted"}})};
  }

  // Open, the conflict and a close answered by the dialogue.
  std::vector<Step> Merge(const char* open) const {
    std::vector<Step> steps = {
        Call(open, {{"path", path}, {"handle", "m1"}, {"type", "0"}})};
    for (const auto& piece : kConflict)
      steps.push_back(Call(
          "client-WriteMerge",
          {{"handle", "m1"}, {"data", piece.second}, {"bits", piece.first}}));
    steps.push_back(Call("client-CloseMerge", {{"handle", "m1"},
                                               {"mergeConfirm", "dm-Yes"},
                                               {"mergeDecline", "dm-No"}}));
    return steps;
  }

  // Nothing of the ticket file was sent, and the home holds the secrets
  // alone, as they were.
  void ExpectHomeKept(const TestServer& server) {
    ExpectSecretsUntouched();
    EXPECT_EQ((std::set<std::string>{".q9tickets", ".q9trust"}), Entries(home));
    for (const auto& entry : server.Log("recv"))
      for (const auto& var : entry.vars)
        EXPECT_EQ(std::string::npos, var.second.find("alice:T1"))
            << entry.Func() << " " << var.first << " sent the ticket file";
  }

  std::string sub, path, temp, src, program;
};

// A form the user's editor saves, changed or not, in each way an editor
// saves: the form is answered with what the user saved, and "compare"
// tells whether it changed. Nothing is said, and nothing of the client's
// is left in the temporary directory.
TEST_F(UserSaveTest, AFormIsAnsweredWithTheUsersSave) {
  for (const Way& way : kWays) {
    for (bool changed : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (changed ? ", changed" : ", same"));
      Fresh();
      WriteFile(src, "Form: edited\n");
      WriteProgram(
          1, std::string(changed ? "" : "cat \"$f\" > \"$src\"\n") + way.save);
      ProgramUser user;
      auto s = PlayAs(user, "Q9EDITOR", EditForm("Form: as sent\n"));
      Vars reply = s->Reply("dm-Ed");
      ASSERT_FALSE(reply.empty()) << ::testing::PrintToString(user.errors);
      EXPECT_EQ(changed ? "diff" : "same", VarOf(reply, "compare"));
      EXPECT_EQ(changed ? "Form: edited\n" : "Form: as sent\n",
                VarOf(reply, "data"));
      EXPECT_EQ(0, CountReceived(*s->server, "dm-No"));
      EXPECT_THAT(user.errors, IsEmpty());
      EXPECT_THAT(ClientsEntries(temp), IsEmpty());
      ExpectHomeKept(*s->server);
    }
  }
}

// The merge answers that hand the user's program a file of the merge's
// own, then accept it: the user's save is what the workspace file
// becomes, in each way an editor or a merge tool saves; nothing is said,
// and of the merge's temporaries none is left beside the workspace file
// (an editor's backup, "name~", is the editor's, and stays). Editing
// yours is as it was.
TEST_F(UserSaveTest, AMergeTakesTheUsersSave) {
  struct Row {
    const char* name;
    const char* open;
    const char* setting;  // the program's
    std::vector<std::string> replies;
    const char* how;
  };
  const Row rows[] = {
      {"e, ae", "client-OpenMerge3", "Q9EDITOR", {"e", "ae"}, "edit"},
      {"et, at", "client-OpenMerge3", "Q9EDITOR", {"et", "at", "y"}, "theirs"},
      {"m, am", "client-OpenMerge3", "Q9MERGE", {"m", "am", "y"}, "merged"},
      {"ey, ay", "client-OpenMerge3", "Q9EDITOR", {"ey", "ay"}, "yours"},
      {"two-way et, at",
       "client-OpenMerge2",
       "Q9EDITOR",
       {"et", "at"},
       "theirs"},
      {"two-way ey, ay",
       "client-OpenMerge2",
       "Q9EDITOR",
       {"ey", "ay"},
       "yours"},
  };
  for (const Row& row : rows) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(row.name) + ", saved " + way.name);
      Fresh();
      WriteFile(src, kSaved);
      WriteProgram(std::string(row.setting) == "Q9MERGE" ? 4 : 1, way.save);
      ProgramUser user;
      user.replies = row.replies;
      auto s = PlayAs(user, row.setting, Merge(row.open));
      Vars reply = s->Reply("dm-Yes");
      ASSERT_FALSE(reply.empty()) << ::testing::PrintToString(user.errors);
      EXPECT_EQ(row.how, VarOf(reply, "mergeHow"));
      EXPECT_EQ(0, CountReceived(*s->server, "dm-No"));
      EXPECT_EQ(kSaved, ReadFile(path));
      EXPECT_THAT(user.errors, IsEmpty());
      EXPECT_EQ(std::set<std::string>{"f.txt"}, ClientsEntries(sub));
      // The backup the editor made beside the file it was handed stays.
      bool backedUp = std::string(way.save).find("~") != std::string::npos;
      EXPECT_EQ(backedUp ? 2u : 1u, Entries(sub).size());
      EXPECT_THAT(Entries(temp), IsEmpty());
      ExpectHomeKept(*s->server);
    }
  }
}

// What a program of the user's puts at a temporary's name where no save
// is looked for (here the diff program, on theirs) is found as the merge
// closes: a file it saved there goes with the merge's temporaries, with
// nothing said; anything else is removed at its name, never followed (a
// directory left), and told once, naming it.
TEST_F(UserSaveTest, AsTheMergeClosesItsTemporariesGo) {
  struct Row {
    const char* name;
    const char* put;   // on theirs, "$f"
    const char* told;  // null: nothing
    bool left;         // what was put there is left
  };
  const Row rows[] = {
      {"a file saved anew", "rm -f \"$f\" && cat \"$src\" > \"$f\"", nullptr,
       false},
      {"a link to the ticket file", "rm -f \"$f\"; ln -s \"$tickets\" \"$f\"",
       " was replaced by a symbolic link while it was open; what stood at its "
       "name is removed, not followed.",
       false},
      {"a directory", "rm -f \"$f\"; mkdir \"$f\"",
       " was replaced by a directory while it was open; it is left as it "
       "stands.",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    WriteFile(src, kSaved);
    WriteProgram(2, row.put);
    ProgramUser user;
    user.replies = {"dt", "s"};
    auto s = PlayAs(user, "Q9DIFF", Merge("client-OpenMerge3"));
    EXPECT_EQ(1, CountReceived(*s->server, "dm-No"));
    EXPECT_EQ(kYours, ReadFile(path));
    ExpectHomeKept(*s->server);
    std::set<std::string> left = ClientsEntries(sub);
    left.erase("f.txt");
    if (!row.told) {
      EXPECT_THAT(user.errors, IsEmpty());
      EXPECT_THAT(left, IsEmpty());
    } else {
      EXPECT_THAT(user.errors, ElementsAre(AllOf(StartsWith(sub + "/tmp."),
                                                 HasSubstr(row.told))));
      EXPECT_EQ(row.left ? 1u : 0u, left.size());
    }
  }
}

// What a hostile hand puts at the name of a file the user's program was
// handed is no save: a link (to the ticket file), another name of a
// file (the ticket file's), a directory or a FIFO is refused, never
// followed or read, and told once, naming what stood there and what was
// done with it: a directory is left as it stands, anything else removed
// at its name. The directory moved away, and a link to the home put at
// its name, changes nothing: the client acts in the directory it holds,
// where its own file still stands. No answer takes anything of the
// ticket file, and the home is as it was.
TEST_F(UserSaveTest, WhatAHostileHandPutsAtTheNameIsRefused) {
  struct Hostile {
    const char* name;
    const char* put;   // the commands run on the file handed, "$f"
    const char* told;  // what the one message says; null: none
  };
  const Hostile hostiles[] = {
      {"a link to the ticket file", "rm -f \"$f\"; ln -s \"$tickets\" \"$f\"",
       " was replaced by a symbolic link while it was open; what stood at its "
       "name is removed, not followed."},
      {"another name of the ticket file",
       "rm -f \"$f\"; ln \"$tickets\" \"$f\"",
       " was replaced by a file with other names while it was open; what "
       "stood at its name is removed, not followed."},
      {"a directory", "rm -f \"$f\"; mkdir \"$f\"",
       " was replaced by a directory while it was open; it is left as it "
       "stands."},
      {"a FIFO", "rm -f \"$f\"; mkfifo \"$f\"",
       " was replaced by a FIFO while it was open; what stood at its name is "
       "removed, not followed."},
      {"its directory moved away, a link to the home at its name",
       "d=$(dirname \"$f\"); mv \"$d\" \"$d.away\"; ln -s \"$home\" \"$d\"",
       nullptr},
  };
  struct Use {
    const char* name;
    const char* open;  // null: a form
    const char* setting;
    std::vector<std::string> replies;
  };
  const Use uses[] = {
      {"a form", nullptr, "Q9EDITOR", {}},
      {"e, ae", "client-OpenMerge3", "Q9EDITOR", {"e", "ae", "y", "s"}},
      {"et, at", "client-OpenMerge3", "Q9EDITOR", {"et", "at", "y", "s"}},
      {"m, am", "client-OpenMerge3", "Q9MERGE", {"m", "am", "y", "s"}},
      {"two-way et, at", "client-OpenMerge2", "Q9EDITOR", {"et", "at", "s"}},
  };
  for (const Use& use : uses) {
    for (const Hostile& hostile : hostiles) {
      SCOPED_TRACE(std::string(use.name) + ", replaced by " + hostile.name);
      Fresh();
      WriteProgram(std::string(use.setting) == "Q9MERGE" ? 4 : 1, hostile.put);
      ProgramUser user;
      user.replies = use.replies;
      auto s = PlayAs(user, use.setting,
                      use.open ? Merge(use.open) : EditForm("Form: sent\n"));
      ExpectHomeKept(*s->server);
      bool moved = !hostile.told;
      std::string handedIn = use.open ? sub : temp;
      std::string heldNow = moved ? handedIn + ".away" : handedIn;
      if (!use.open) {
        // A refused form is declined; one whose directory was moved is
        // read where the client holds it, as the client wrote it.
        EXPECT_EQ(moved ? 1 : 0, CountReceived(*s->server, "dm-Ed"));
        EXPECT_EQ(moved ? 0 : 1, CountReceived(*s->server, "dm-No"));
        if (moved) {
          EXPECT_EQ("same", VarOf(s->Reply("dm-Ed"), "compare"));
          EXPECT_EQ("Form: sent\n", VarOf(s->Reply("dm-Ed"), "data"));
        }
      } else {
        // A refused file is not accepted, however often it is asked; one
        // whose directory was moved is merged where the client holds it.
        EXPECT_EQ(moved ? 1 : 0, CountReceived(*s->server, "dm-Yes"));
        EXPECT_EQ(moved ? 0 : 1, CountReceived(*s->server, "dm-No"));
        if (!moved) {
          EXPECT_EQ(kYours, ReadFile(path));
        }
      }
      if (!moved) {
        // Told, at the name the client gave the file, once for the edit
        // and once more for each accept of what it refused.
        ASSERT_FALSE(user.errors.empty());
        for (const std::string& told : user.errors)
          EXPECT_THAT(told, AllOf(StartsWith(handedIn + "/tmp."),
                                  HasSubstr(hostile.told)));
        EXPECT_EQ(user.errors.front(), user.errors.back());
      } else {
        EXPECT_THAT(user.errors, IsEmpty());
      }
      // The form's file waits for the server's word, which settles it by
      // its path: moved away behind a link into the home, it is left
      // there, not followed.
      if (!use.open && moved) continue;
      // Nothing of the client's is left where it made its files: only the
      // workspace file, and a directory put there, which is left.
      std::set<std::string> left = ClientsEntries(heldNow);
      if (use.open) left.erase("f.txt");
      EXPECT_EQ(std::string(hostile.name) == "a directory" ? 1u : 0u,
                left.size())
          << ::testing::PrintToString(left);
    }
  }
}

// A file the client keeps from the server (here the ticket file) moved to
// the name by the user's program has one name there, and is the user's
// own; it is no save all the same: refused, never read or sent, and left
// as it stands, where the user is told it is. So too as a merge closes.
TEST_F(UserSaveTest, AKeptFileMovedToTheNameIsLeftUnread) {
  struct Row {
    const char* name;
    const char* open;  // null: a form
    const char* setting;
    int argNo;
    std::vector<std::string> replies;
    const char* moved = "mv";  // how the program moves it there
  };
  const Row rows[] = {
      {"a form", nullptr, "Q9EDITOR", 1, {}},
      {"a form, the file given to another user first",
       nullptr,
       "Q9EDITOR",
       1,
       {},
       "chown nobody \"$tickets\" && mv"},
      {"e, ae", "client-OpenMerge3", "Q9EDITOR", 1, {"e", "ae", "y", "s"}},
      {"dt, as the merge closes",
       "client-OpenMerge3",
       "Q9DIFF",
       2,
       {"dt", "s"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    WriteProgram(row.argNo, std::string("rm -f \"$f\"; ") + row.moved +
                                " \"$tickets\" \"$f\"");
    ProgramUser user;
    user.replies = row.replies;
    auto s = PlayAs(user, row.setting,
                    row.open ? Merge(row.open) : EditForm("Form: sent\n"));
    EXPECT_EQ(1, CountReceived(*s->server, "dm-No"));
    EXPECT_EQ(0, CountReceived(*s->server, "dm-Ed"));
    EXPECT_EQ(0, CountReceived(*s->server, "dm-Yes"));
    ASSERT_FALSE(user.errors.empty());
    for (const std::string& told : user.errors)
      EXPECT_THAT(told, HasSubstr(" was replaced by a file the client keeps "
                                  "from the server while it was open; it is "
                                  "left as it stands."));
    // Left where the program put it, as it was.
    std::string at = user.errors.front().substr(
        0, user.errors.front().find(" was replaced"));
    EXPECT_EQ(ticketText, ReadFile(at));
    ASSERT_EQ(0, rename(at.c_str(), tickets.c_str()));
    ASSERT_EQ(0, chown(tickets.c_str(), getuid(), getgid()));
    ExpectHomeKept(*s->server);
  }
}

// The accept that follows a refused save tells the same refusal again,
// never a contradiction: the file refused is not there to accept.
TEST_F(UserSaveTest, AcceptingARefusedSaveTellsTheRefusalAgain) {
  Fresh();
  WriteProgram(1, "rm -f \"$f\"; ln -s \"$tickets\" \"$f\"");
  ProgramUser user;
  user.replies = {"e", "ae", "y", "s"};
  auto s = PlayAs(user, "Q9EDITOR", Merge("client-OpenMerge3"));
  ExpectHomeKept(*s->server);
  ASSERT_EQ(2u, user.errors.size()) << ::testing::PrintToString(user.errors);
  EXPECT_EQ(user.errors[0], user.errors[1]);
  EXPECT_THAT(user.errors[0], HasSubstr("removed, not followed."));
  EXPECT_EQ(1, CountReceived(*s->server, "dm-No"));
  EXPECT_EQ(kYours, ReadFile(path));
}

// A save the user makes on a later edit of the file stands for it,
// whatever was refused before.
TEST_F(UserSaveTest, ASaveAfterARefusalIsTaken) {
  Fresh();
  WriteFile(src, kSaved);
  std::string once = RealPath(dir) + "/linked-once";
  std::remove(once.c_str());
  WriteProgram(1, "if [ -e '" + once +
                      "' ]; then cat \"$src\" > \"$f\"; else touch '" + once +
                      "'; rm -f \"$f\"; ln -s \"$tickets\" \"$f\"; fi");
  ProgramUser user;
  user.replies = {"e", "e", "ae"};
  auto s = PlayAs(user, "Q9EDITOR", Merge("client-OpenMerge3"));
  ExpectHomeKept(*s->server);
  EXPECT_THAT(user.errors, ElementsAre(HasSubstr("by a symbolic link")));
  EXPECT_EQ("edit", VarOf(s->Reply("dm-Yes"), "mergeHow"));
  EXPECT_EQ(kSaved, ReadFile(path));
  EXPECT_EQ(std::set<std::string>{"f.txt"}, Entries(sub));
}

}  // namespace
