// The merge services played by the Python test server: open, stream and
// close of two- and three-way merges, with the answers the server gets and
// the workspace file left behind (digests checked with Python's hashlib).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "charset/charsetapi.h"
#include "charset/clienttranslation.h"
#include "tests/client/clientmergetesting.h"
#include "tests/client/secrethometesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using Piece = std::pair<const char*, const char*>;  // selector, text

// Theirs changed one line, yours another.
const std::vector<Piece> BothSides = {
    {"15", "a\n"},   {"5", "old1\n"},  {"10", "new1\n"}, {"15", "m\n"},
    {"3", "old2\n"}, {"12", "new2\n"}, {"15", "z\n"}};
const char* const YoursText = "a\nold1\nm\nnew2\nz\n";
const char* const MergedText = "a\nnew1\nm\nnew2\nz\n";

// A conflict in the middle.
const std::vector<Piece> Conflict = {
    {"15", "a\n"}, {"17", "b\n"}, {"26", "t\n"}, {"28", "y\n"}, {"15", "z\n"}};

class MergeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = Scratch() + "/ws-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
    path = dir + "/f.txt";
  }

  // Open, the pieces and a close with the given variables.
  std::vector<Step> Merge(const char* open, Vars openVars,
                          const std::vector<Piece>& pieces, Vars close) {
    openVars.insert(openVars.begin(), {{"path", path}, {"handle", "m1"}});
    std::vector<Step> steps = {Call(open, openVars)};
    for (const Piece& piece : pieces)
      steps.push_back(Call(
          "client-WriteMerge",
          {{"handle", "m1"}, {"data", piece.second}, {"bits", piece.first}}));
    close.insert(close.begin(), {"handle", "m1"});
    steps.push_back(Call("client-CloseMerge", close));
    return steps;
  }

  static void Play(ServiceSession& s, std::vector<Step> steps, int level = 40) {
    s.Play(std::move(steps), level);
  }

  // Plays the steps as one command of the given user; returns the server.
  // beforeRun, when given, is called once the client is started.
  static std::unique_ptr<TestServer> PlayAs(
      ClientUser& user, std::vector<Step> steps, const char* charset = "none",
      const std::function<void()>& beforeRun = nullptr) {
    steps.insert(steps.begin(), Call("protocol", {{"server2", "40"}}));
    std::unique_ptr<TestServer> server = ScriptedServer({{"cmd", steps}});
    EXPECT_TRUE(server->Start());
    ClientApi api;
    UseFixedSettings(api, server->Address(), charset);
    Error e;
    api.Init(&e);
    EXPECT_FALSE(e.Failed());
    if (beforeRun) beforeRun();
    api.Run("cmd", &user);
    api.Final(&e);
    AwaitRelease2(*server);
    return server;
  }

  std::string dir;
  std::string path;
};

const Vars Answers = {{"mergeConfirm", "dm-Yes"}, {"mergeDecline", "dm-No"}};

Vars With(Vars vars,
          std::initializer_list<std::pair<std::string, std::string>> more) {
  vars.insert(vars.end(), more);
  return vars;
}

TEST_F(MergeServiceTest, AutomaticModesAnswerAndApply) {
  struct Case {
    const char* mode;
    const std::vector<Piece>* pieces;
    const char* answer;
    const char* how;
    std::string digest;
    const char* left;
  };
  const Case cases[] = {
      {"safe", &BothSides, "dm-No", "<absent>", "<absent>", YoursText},
      {"auto", &BothSides, "dm-Yes", "merged", Md5Hex(MergedText), MergedText},
      {"force", &BothSides, "dm-Yes", "merged", Md5Hex(MergedText), MergedText},
      {"force", &Conflict, "dm-Yes", "edit", "<absent>",
       "a\n>>>> ORIGINAL \nb\n==== THEIRS \nt\n==== YOURS \ny\n<<<<\nz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.how);
    WriteFile(path, c.pieces == &Conflict ? "a\ny\nz\n" : YoursText);
    ServiceSession s;
    Play(s, Merge("client-OpenMerge3", {{"type", "0"}}, *c.pieces,
                  With(Answers, {{"mergeAuto", c.mode}})));
    Vars reply = s.Reply(c.answer);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(c.how, VarOf(reply, "mergeHow"));
    EXPECT_EQ(c.digest, VarOf(reply, "digest"));
    EXPECT_EQ("m1", VarOf(reply, "handle"));
    EXPECT_EQ(c.left, ReadFile(path));
    EXPECT_EQ(1, EntryCount(dir)) << "temporary files are removed";
  }
}

TEST_F(MergeServiceTest, AcceptingTheirsTellsWhetherItForces) {
  struct Case {
    std::vector<Piece> pieces;
    const char* force;
  };
  const Case cases[] = {
      {{{"15", "a\n"}}, "no"},
      {{{"15", "a\n"}, {"5", "old\n"}, {"10", "new\n"}}, "theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force);
    WriteFile(path, c.pieces.size() == 1 ? "a\n" : "a\nold\n");
    ServiceSession s;
    Play(s, Merge("client-OpenMerge3", {{"type", "0"}}, c.pieces,
                  With(Answers, {{"mergeAuto", "auto"}})));
    Vars reply = s.Reply("dm-Yes");
    EXPECT_EQ("theirs", VarOf(reply, "mergeHow"));
    EXPECT_EQ(c.force, VarOf(reply, "force"));
  }
  EXPECT_EQ("a\nnew\n", ReadFile(path));
}

TEST_F(MergeServiceTest, WithoutConfirmNothingIsAnsweredOrChanged) {
  WriteFile(path, YoursText);
  ServiceSession s;
  Play(s, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides,
                {{"mergeAuto", "force"}, {"mergeDecline", "dm-No"}}));
  EXPECT_EQ(0, CountReceived(*s.server, "dm-No"));
  EXPECT_EQ(YoursText, ReadFile(path));
  EXPECT_EQ(1, EntryCount(dir));
  EXPECT_TRUE(s.user.errors.empty());
}

TEST_F(MergeServiceTest, InteractiveChoiceThatCannotBeAppliedIsAskedAgain) {
  // A directory in place of the workspace file: nothing can be moved onto it.
  mkdir(path.c_str(), 0700);
  WriteFile(path + "/keep", "x");
  MergeUser user;
  user.replies = {"am", "s"};
  auto server = PlayAs(
      user, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides, Answers));
  EXPECT_EQ(2u, user.prompts.size());
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_THAT(user.errors[0], HasSubstr("rename"));
  EXPECT_EQ(1, CountReceived(*server, "dm-No"));
  EXPECT_EQ(0, CountReceived(*server, "dm-Yes"));
}

// Two clients of different sets in one process, the second setting its
// set once the first has started: the files a merge makes for the first
// client's workspace file, which its user is handed to compare, carry that
// client's sets of names and content, not the process's default.
TEST_F(MergeServiceTest, MergeFilesCarryTheSetsOfTheirOwnClient) {
  struct SetsUser : MergeUser {
    std::vector<std::pair<int, int>> seen;  // names, content of each file
    void DiffFiles(FileSys* a, FileSys* b, int, const char*, Error*) override {
      for (FileSys* f : {a, b})
        seen.emplace_back(f->nameCharSet, f->contentCharSet);
    }
  };
  struct Row {
    const char* open;
    const char* charset;
    std::vector<std::string> replies;  // the diffs asked, then a skip
  };
  const Row rows[] = {
      {"client-OpenMerge3", "iso8859-1", {"d", "dt", "s"}},
      {"client-OpenMerge3", "none", {"d", "dt", "s"}},
      {"client-OpenMerge2", "iso8859-1", {"d", "s"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.open) + " " + row.charset);
    WriteFile(path, YoursText);
    SetsUser user;
    user.replies = row.replies;
    const int defaultBefore = DefaultFileCharSet.load();
    ClientApi other;
    PlayAs(user, Merge(row.open, {{"type", "0"}}, BothSides, Answers),
           row.charset, [&] {
             other.SetTranslation(CharSetApi::FromName("shiftjis", nullptr),
                                  ClientTranslation::kSameAsDefault,
                                  ClientTranslation::kSameAsDefault,
                                  ClientTranslation::kSameAsDefault);
           });
    const int own = CharSetApi::FromName(row.charset, nullptr);
    const std::vector<std::pair<int, int>> expected(
        2 * (row.replies.size() - 1), {own, own});
    EXPECT_EQ(expected, user.seen);
    EXPECT_EQ(YoursText, ReadFile(path));
    DefaultFileCharSet.store(defaultBefore);
  }
}

// Gives the listed choices in turn, without a dialogue; the last repeats.
class ChoosingUser : public MergeUser {
 public:
  std::vector<MergeOutcome> choices;
  size_t asked = 0;
  MergeOutcome ResolveMerge(ClientMerge*, Error*) override {
    return choices[std::min(asked++, choices.size() - 1)];
  }
};

TEST_F(MergeServiceTest, ChoiceThatCannotBeAppliedIsAskedAgainBoundedly) {
  mkdir(path.c_str(), 0700);  // nothing can be moved onto a directory
  WriteFile(path + "/keep", "x");
  struct Case {
    std::vector<MergeOutcome> choices;
    size_t asks;
  } cases[] = {
      {{MergeMerged}, 2},  // the same answer again: no further asking
      {{MergeMerged, MergeTheirs, MergeMerged, MergeTheirs, MergeMerged,
        MergeTheirs},
       4},  // changing answers: asked again three times at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asks);
    ChoosingUser user;
    user.choices = c.choices;
    alarm(30);  // a loop without end fails the test
    auto server = PlayAs(
        user, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides, Answers));
    alarm(0);
    EXPECT_EQ(c.asks, user.asked);
    ASSERT_EQ(c.asks, user.errors.size());
    EXPECT_THAT(user.errors.back(), HasSubstr("rename"));
    EXPECT_EQ(1, CountReceived(*server, "dm-No"));
    EXPECT_EQ(0, CountReceived(*server, "dm-Yes"));
  }
}

TEST_F(MergeServiceTest, FailedPromptDeclinesWithoutAskingAgain) {
  WriteFile(path, YoursText);
  MergeUser user;  // no replies: the prompt fails
  auto server = PlayAs(
      user, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides, Answers));
  EXPECT_EQ(1u, user.prompts.size());
  EXPECT_EQ(1u, user.errors.size());
  EXPECT_EQ(1, CountReceived(*server, "dm-No"));
  EXPECT_EQ(YoursText, ReadFile(path));
}

// Runs the library's own editor on the files the dialogue edits.
class EditorUser : public MergeUser {
 public:
  void EditFile(FileSys* file, Error* e) override {
    ClientUser::EditFile(file, e);
  }
};

// An edit of a merge file the editor does not take (a link, a binary
// file) makes nothing in the workspace, however often it is asked for, and
// the refusal names the file being merged.
TEST_F(MergeServiceTest, AnEditTheEditorRefusesLeavesNothingBehind) {
  struct Row {
    const char* name;
    const char* open;
    const char* type;
    std::vector<std::string> replies;  // then "s"
  };
  const Row rows[] = {
      // "" takes the default word, "e" while markers are left.
      {"the result of a merge of links", "client-OpenMerge3", "4", {"e", ""}},
      {"the result of a binary merge", "client-OpenMerge3", "1", {"e", ""}},
      {"theirs of a binary merge", "client-OpenMerge3", "1", {"et"}},
      {"theirs of a two-way binary merge", "client-OpenMerge2", "1", {"et"}},
  };
  const std::string refusal = path + " - can't edit this type of file!";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(path.c_str());
    if (std::string(row.type) == "4")
      ASSERT_EQ(0, symlink("y", path.c_str()));
    else
      WriteFile(path, "y\n");
    EditorUser user;
    user.replies = row.replies;
    user.replies.push_back("s");
    auto server =
        PlayAs(user, Merge(row.open, {{"type", row.type}}, Conflict, Answers));
    EXPECT_EQ(1, EntryCount(dir)) << "no temporary is left";
    EXPECT_EQ(std::vector<std::string>(row.replies.size(), refusal),
              user.errors);
    EXPECT_EQ(1, CountReceived(*server, "dm-No"));
    if (std::string(row.type) == "4")
      EXPECT_EQ("y", LinkAt(path));
    else
      EXPECT_EQ("y\n", ReadFile(path));
  }
}

// A file the dialogue gave the editor is no form awaiting the server's
// word: whatever message follows the merge (an info message would remove
// such a form, an error keep and report it), the workspace file stays, no
// temporary is left, and the result the user edited and accepted stays.
TEST_F(MergeServiceTest, EditedMergeFilesAreSettledByTheMergeAlone) {
  const std::string editor = Scratch() + "/resolving-editor";
  WriteFile(editor, "#!/bin/sh\nprintf 'a\\nboth\\nz\\n' > \"$1\"\n");
  chmod(editor.c_str(), 0700);
  ScopedEnv editorSetting("Q9EDITOR", editor);
  struct Row {
    const char* open;
    std::vector<std::string> replies;
    const char* left;
  };
  const Row rows[] = {
      {"client-OpenMerge3", {"ey", "s"}, "a\nboth\nz\n"},
      {"client-OpenMerge3", {"e", "s"}, "a\ny\nz\n"},
      {"client-OpenMerge3", {"et", "ay"}, "a\ny\nz\n"},
      {"client-OpenMerge3", {"e", "ae"}, "a\nboth\nz\n"},
      {"client-OpenMerge2", {"ey", "s"}, "a\nboth\nz\n"},
      {"client-OpenMerge2", {"et", "ay"}, "a\ny\nz\n"},
  };
  for (const MessageId* after : {&MsgClient::Ticket, &MsgClient::UnknownFlag}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.open) + " " + row.replies[0] + " " +
                   row.replies[1] + ", then " + after->fmt);
      WriteFile(path, "a\ny\nz\n");
      EditorUser user;
      user.replies = row.replies;
      std::vector<Step> steps =
          Merge(row.open, {{"type", "0"}}, Conflict, Answers);
      steps.push_back(
          Call("client-Message", {{"code0", std::to_string(after->code)},
                                  {"fmt0", after->fmt},
                                  {"ticket", "T0K"}}));
      PlayAs(user, steps);
      EXPECT_EQ(row.left, ReadFile(path));
      EXPECT_EQ(1, EntryCount(dir)) << "no temporary is left";
      if (after == &MsgClient::Ticket)
        EXPECT_THAT(user.errors, ::testing::IsEmpty());
      else
        EXPECT_THAT(user.errors, ElementsAre(after->fmt));
    }
  }
}

// A temporary the user's editor replaced, by a link to a file outside or
// by another name of a workspace file, is the merge's own name: what
// stands there is refused as the editor ends, removed, never followed,
// and the user told once, naming it; the file it led to, the workspace
// file and the merge's answer stay. A directory put there is left, and
// the user told so.
TEST_F(MergeServiceTest, ATemporaryTheEditorReplacedIsRemovedNotFollowed) {
  const std::string outside = Scratch() + "/outside-precious";
  const std::string other = dir + "/other.txt";
  struct Row {
    const char* name;
    const char* replace;  // the editor's command on its file "$1"
    const char* open;
    std::vector<std::string> replies;
    const char* answer;  // skipped, or yours accepted
    int entries;         // left in the workspace's directory
    std::string told;
  };
  const std::string byLink = "ln -s '" + outside + "' \"$1\"";
  const std::string byHardLink = "ln '" + other + "' \"$1\"";
  const char* removed =
      " while it was open; what stood at its name is removed, not followed.";
  const char* left = " while it was open; it is left as it stands.";
  const std::string byALink = " was replaced by a symbolic link";
  const std::string byOtherNames = " was replaced by a file with other names";
  const std::string byADirectory = " was replaced by a directory";
  const Row rows[] = {
      {"the result by a link",
       byLink.c_str(),
       "client-OpenMerge3",
       {"e", "s"},
       "dm-No",
       2,
       byALink + removed},
      {"theirs by a link",
       byLink.c_str(),
       "client-OpenMerge2",
       {"et", "ay"},
       "dm-Yes",
       2,
       byALink + removed},
      {"the result by a hard link",
       byHardLink.c_str(),
       "client-OpenMerge3",
       {"e", "s"},
       "dm-No",
       2,
       byOtherNames + removed},
      {"theirs by a hard link",
       byHardLink.c_str(),
       "client-OpenMerge2",
       {"et", "ay"},
       "dm-Yes",
       2,
       byOtherNames + removed},
      {"the result by a directory",
       "mkdir \"$1\"",
       "client-OpenMerge3",
       {"e", "s"},
       "dm-No",
       3,
       byADirectory + left},
  };
  const std::string editor = Scratch() + "/replacing-editor";
  ScopedEnv editorSetting("Q9EDITOR", editor);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(editor,
              std::string("#!/bin/sh\nrm -f \"$1\"\n") + row.replace + "\n");
    chmod(editor.c_str(), 0700);
    WriteFile(outside, "outside\n");
    WriteFile(other, "other\n");
    WriteFile(path, "a\ny\nz\n");
    EditorUser user;
    user.replies = row.replies;
    auto server =
        PlayAs(user, Merge(row.open, {{"type", "0"}}, Conflict, Answers));
    EXPECT_EQ(1, CountReceived(*server, row.answer));
    EXPECT_EQ("a\ny\nz\n", ReadFile(path));
    EXPECT_EQ(row.entries, EntryCount(dir));
    EXPECT_EQ("other\n", ReadFile(other));
    struct stat st;
    ASSERT_EQ(0, stat(other.c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ("outside\n", ReadFile(outside));
    // Told once, naming the temporary's own name.
    EXPECT_THAT(user.errors, ElementsAre(::testing::AllOf(
                                 ::testing::StartsWith(dir + "/tmp."),
                                 HasSubstr(row.told))));
    std::system(("rm -rf '" + dir + "'/tmp.*").c_str());
  }
}

TEST_F(MergeServiceTest, MissingKindsFallBackInOrder) {
  struct Case {
    const char* open;
    Vars types;
    std::vector<FileKind> kinds;  // yours, base, theirs, result as made
  };
  const FileKind text = KindText, binary = KindBinary,
                 exec = KindText | KindExec;
  const Case cases[] = {
      {"client-OpenMerge3", {{"type", "1"}}, {binary, binary, binary, binary}},
      {"client-OpenMerge3",
       {{"type", "0"}, {"type2", "1"}},
       {text, text, binary, binary}},
      {"client-OpenMerge3",
       {{"type", "0"}, {"type2", "1"}, {"type3", "2"}, {"type4", "1"}},
       {text, binary, exec, binary}},
      {"client-OpenMerge2", {{"type", "0"}, {"type2", "1"}}, {text, binary}},
  };
  for (const Case& c : cases) {
    WriteFile(path, "a\n");
    MergeUser user;
    PlayAs(user, Merge(c.open, c.types, {}, {}));
    ASSERT_FALSE(user.kinds.empty());
    // The first file made only checks the path.
    std::vector<FileKind> made(user.kinds.begin() + 1, user.kinds.end());
    EXPECT_EQ(c.kinds, made) << c.open << " " << c.types.size();
  }
}

TEST_F(MergeServiceTest, AutomaticChoiceThatCannotBeAppliedDeclines) {
  mkdir(path.c_str(), 0700);
  WriteFile(path + "/keep", "x");
  ServiceSession s;
  Play(s, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides,
                With(Answers, {{"mergeAuto", "force"}})));
  EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
  EXPECT_EQ(1u, s.user.errors.size());
  EXPECT_TRUE(s.user.prompts.empty());
}

TEST_F(MergeServiceTest, FailedMergeIgnoresWritesAndDeclines) {
  path = dir + "/missing/f.txt";  // no directory for the temporary files
  ServiceSession s;
  Play(s, Merge("client-OpenMerge3", {{"type", "0"}}, BothSides,
                With(Answers, {{"mergeAuto", "force"}})));
  EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
  EXPECT_EQ(0, CountReceived(*s.server, "dm-Yes"));
  EXPECT_EQ(1u, s.user.errors.size()) << "only the open failure is reported";
  EXPECT_EQ(0, s.api.FatalErrorCount());
}

TEST_F(MergeServiceTest, TwoWayMergeByServerDigest) {
  WriteFile(path, "base");
  chmod(path.c_str(), 0444);
  ServiceSession s;
  Play(s, Merge("client-OpenMerge2",
                {{"type", "1"},
                 {"digest", Md5Hex("base")},
                 {"theirTime", "1600000000"}},
                {{"", "the"}, {"", "irs"}},
                With(Answers, {{"mergeAuto", "safe"}, {"mergePerms", "rw"}})));
  Vars reply = s.Reply("dm-Yes");
  EXPECT_EQ("theirs", VarOf(reply, "mergeHow"));
  EXPECT_EQ(Md5Hex("theirs"), VarOf(reply, "digest"));
  EXPECT_EQ("theirs", VarOf(reply, "force"));
  EXPECT_EQ("theirs", ReadFile(path));
  EXPECT_TRUE(OwnerWritable(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(1600000000, st.st_mtime);
  EXPECT_EQ(1, EntryCount(dir));
  EXPECT_THAT(InfoTexts(s.user),
              ElementsAre("Non-text diff: 0 yours + 1 theirs + 0 both + 0 "
                          "conflicting"));
}

TEST_F(MergeServiceTest, ServerDigestIsIgnoredByOldServers) {
  WriteFile(path, "mine");
  ServiceSession s;
  Play(s,
       Merge("client-OpenMerge2", {{"type", "1"}, {"digest", Md5Hex("x")}},
             {{"", "theirs"}}, With(Answers, {{"mergeAuto", "safe"}})),
       15);
  EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
  EXPECT_THAT(InfoTexts(s.user), ElementsAre("Must resolve manually."));
}

TEST_F(MergeServiceTest, MarkerNamesComeFromTheServer) {
  WriteFile(path, "a\ny\nz\n");
  ServiceSession s;
  Play(s, Merge("client-OpenMerge3",
                {{"type", "0"},
                 {"baseName", "//depot/f#1"},
                 {"theirName", "//depot/f#3"},
                 {"yourName", "//ws1/f"}},
                Conflict, With(Answers, {{"mergeAuto", "force"}})));
  EXPECT_EQ(
      "a\n>>>> ORIGINAL //depot/f#1\nb\n==== THEIRS //depot/f#3\nt\n"
      "==== YOURS //ws1/f\ny\n<<<<\nz\n",
      ReadFile(path));
}

TEST_F(MergeServiceTest, NoBaseMergeDeclinesChangesUnlessForced) {
  struct Case {
    const char* mode;
    const char* answer;
    const char* left;
  };
  const Case cases[] = {{"safe", "dm-No", "a\nold\n"},
                        {"force", "dm-Yes", "a\nnew\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WriteFile(path, "a\nold\n");
    ServiceSession s;
    Play(s, Merge("client-OpenMerge3", {{"type", "0"}, {"noBase", ""}},
                  {{"15", "a\n"}, {"5", "old\n"}, {"10", "new\n"}},
                  With(Answers, {{"mergeAuto", c.mode}})));
    EXPECT_EQ(1, CountReceived(*s.server, c.answer));
    EXPECT_EQ(c.left, ReadFile(path));
    EXPECT_THAT(InfoTexts(s.user),
                ElementsAre("Diff chunks: 1 between yours and theirs (no "
                            "common base)"));
  }
}

TEST_F(MergeServiceTest, OldServersHearEditedAsMerged) {
  struct Case {
    int level;
    const char* how;
  };
  for (const Case& c : {Case{10, "merged"}, Case{11, "edit"}}) {
    SCOPED_TRACE(c.level);
    WriteFile(path, "a\ny\nz\n");
    ServiceSession s;
    Play(s,
         Merge("client-OpenMerge3", {{"type", "0"}}, Conflict,
               With(Answers, {{"mergeAuto", "force"}})),
         c.level);
    EXPECT_EQ(c.how, VarOf(s.Reply("dm-Yes"), "mergeHow"));
    EXPECT_EQ("<absent>", VarOf(s.Reply("dm-Yes"), "digest"));
  }
}

TEST_F(MergeServiceTest, FilesAreWrittenInTheClientCharacterSet) {
  // The stream is UTF-8; the workspace's unicode files are Latin-1.
  WriteFile(path, "caf\xe9\nold\n");
  MergeUser user;
  user.replies = {"e", "am"};
  user.editTo = "caf\xe9\nn\xe9w\n";  // theirs, as the editor saves it
  auto server = PlayAs(
      user,
      Merge("client-OpenMerge3", {{"type", "8"}},
            {{"15", "caf\xc3\xa9\n"}, {"5", "old\n"}, {"10", "n\xc3\xa9w\n"}},
            Answers),
      "iso8859-1");
  ASSERT_EQ(2u, user.prompts.size()) << testing::PrintToString(user.prompts)
                                     << testing::PrintToString(user.events);
  EXPECT_THAT(user.prompts[1], HasSubstr(") at: "))
      << "the edited result is read back as theirs";
  Vars reply = Received(*server, "dm-Yes");
  EXPECT_EQ("merged", VarOf(reply, "mergeHow"));
  EXPECT_EQ(Md5Hex("caf\xc3\xa9\nn\xc3\xa9w\n"), VarOf(reply, "digest"));
  EXPECT_EQ("caf\xe9\nn\xe9w\n", ReadFile(path));
}

TEST_F(MergeServiceTest, UnknownHandleEndsTheCommand) {
  ServiceSession s;
  Play(s, {Call("client-WriteMerge", {{"handle", "nope"}, {"data", "x"}})});
  EXPECT_EQ(1, s.api.FatalErrorCount());
}

TEST_F(MergeServiceTest, HandleOfAnotherKindIsNoMerge) {
  ServiceSession s;
  Play(s, {Call("client-OpenFile", {{"path", path}, {"handle", "m1"}}),
           Call("client-WriteMerge", {{"handle", "m1"}, {"data", "x"}}),
           Call("client-CloseMerge",
                {{"handle", "m1"}, {"mergeConfirm", "dm-Yes"}}),
           Call("client-CloseFile", {{"handle", "m1"}})});
  EXPECT_EQ(0, CountReceived(*s.server, "dm-Yes"));
  EXPECT_TRUE(s.user.errors.empty());
}

}  // namespace
