// The action-resolve dialogue, driven by a user that answers from a list,
// and the "client-ActionResolve" service played by the test server.
#include "client/actionresolveprompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using P = ActionResolvePrompt;

namespace {

// An info message with the given format (one argument at most).
Error Text(const char* fmt) {
  // Each call appends a new entry that stays until the program ends; holding them through
  // unique_ptr keeps every MessageId at a fixed address as the vector grows.
  static std::vector<std::unique_ptr<MessageId>> ids;  // outlive the Errors
  ids.push_back(std::make_unique<MessageId>(
      MessageId{CheckedMessageCode<1, 1, 0, 0, 1>::value, fmt}));
  Error e;
  e.Set(*ids.back());
  return e;
}

// The usual dialogue: every action offered, English words.
void Fill(P& prompt, bool theirs = true) {
  prompt.text[P::ActionMerge] = Text("merge the branches");
  prompt.text[P::ActionYours] = Text("keep your move");
  // With theirs false ActionTheirs stays unset, so the "at" word is rejected, as the "theirs not
  // offered asks again" case shows.
  if (theirs) prompt.text[P::ActionTheirs] = Text("take their move");
  prompt.text[P::PromptMerge] = Text("am: %a%");
  prompt.text[P::PromptYours] = Text("ay: %a%");
  prompt.text[P::PromptTheirs] = Text("at: %a%");
  prompt.text[P::OptMerge] = Text("am");
  prompt.text[P::OptYours] = Text("ay");
  prompt.text[P::OptTheirs] = Text("at");
  prompt.text[P::OptHelp] = Text("?");
  prompt.text[P::OptSkip] = Text("s");
  prompt.text[P::OptAuto] = Text("a");
  prompt.text[P::ActionType] = Text("move");
  prompt.text[P::PromptType] = Text("type: %a%");
  prompt.text[P::UserHelp] = Text("help for %a%");
  // The %a% of UserPrompt is filled with the option word of the suggestion, so a MergeYours
  // suggestion shows "Accept (ay):".
  prompt.text[P::UserPrompt] = Text("Accept (%a%):");
  prompt.text[P::UserError] = Text("'%a%' is no option");
}

// Each case feeds its replies in order until one is accepted; prompts counts the questions asked,
// including rejected replies and help requests.
TEST(ActionResolvePrompt, AnswersAndTheLoop) {
  struct Case {
    const char* name;
    MergeOutcome suggested;
    bool theirsOffered;
    std::vector<std::string> replies;
    MergeOutcome result;
    int prompts;  // questions asked
    const char* lastInfo;
  };
  const Case cases[] = {
      {"empty reply takes the suggestion",
       MergeYours,
       true,
       {""},
       MergeYours,
       1,
       nullptr},
      {"skip word", MergeTheirs, true, {"s"}, MergeSkip, 1, nullptr},
      {"theirs", MergeSkip, true, {"at"}, MergeTheirs, 1, nullptr},
      {"merge", MergeSkip, true, {"am"}, MergeMerged, 1, nullptr},
      {"auto follows a suggestion",
       MergeMerged,
       true,
       {"a"},
       MergeMerged,
       1,
       nullptr},
      {"theirs not offered asks again",
       MergeSkip,
       false,
       {"at", "ay"},
       MergeYours,
       2,
       "'at' is no option"},
      {"auto with a skip suggestion asks again",
       MergeSkip,
       true,
       {"a", "s"},
       MergeSkip,
       2,
       "'a' is no option"},
      {"h always shows help",
       MergeSkip,
       true,
       {"h", "?", "ay"},
       MergeYours,
       3,
       "help for move"},
  };
  // A fresh user and prompt for each case keep replies and recorded prompts from carrying over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUser user;
    user.replies = c.replies;
    P prompt(&user);
    Fill(prompt, c.theirsOffered);
    prompt.suggested = c.suggested;
    Error e;
    EXPECT_EQ(c.result, prompt.Ask(0, &e));
    EXPECT_EQ(c.prompts, static_cast<int>(user.prompts.size()));
    if (!user.prompts.empty()) {
      // The first prompt names the suggestion's option word; any suggestion other than yours,
      // merged or theirs shows the skip word "s".
      const char* word = c.suggested == MergeYours    ? "ay"
                         : c.suggested == MergeMerged ? "am"
                         : c.suggested == MergeTheirs ? "at"
                                                      : "s";
      EXPECT_EQ(std::string("Accept (") + word + "):", user.prompts[0]);
    }
    // Contains rather than a position check, because later prompts and answers follow the help or
    // error message.
    if (c.lastInfo) {
      EXPECT_THAT(user.events,
                  ::testing::Contains(std::string("info0:") + c.lastInfo))
          << ::testing::PrintToString(user.events);
    }
  }
}

TEST(ActionResolvePrompt, ShowsTheActionsInOrderAndPreviewAsksNothing) {
  RecordingUser user;
  P prompt(&user);
  Fill(prompt);
  Error e;
  // Passing 1 only previews: it returns MergeSkip without asking, and lists the type line and then
  // the actions in the order theirs, yours, merge.
  EXPECT_EQ(MergeSkip, prompt.Ask(1, &e));
  EXPECT_TRUE(user.prompts.empty());
  EXPECT_THAT(
      user.events,
      ElementsAre("info0:type: move", "info0:at: take their move",
                  "info0:ay: keep your move", "info0:am: merge the branches"));
}

TEST(ActionResolvePrompt, ConflictNoticesComeFirst) {
  RecordingUser user;
  user.replies = {"ay"};
  P prompt(&user);
  Fill(prompt);
  prompt.text[P::ConflictIgnored] = Text("conflict ignored");
  EXPECT_EQ(MergeYours, [&] {
    Error e;
    return prompt.Ask(0, &e);
  }());
  // The ConflictIgnored text fills the prompt's placeholder and is the first event recorded,
  // before the question that the "ay" reply answers.
  EXPECT_EQ("info0:Accept (conflict ignored):", user.events.front());

  RecordingUser other;
  P ending(&other);
  Fill(ending);
  ending.text[P::ConflictSkip] = Text("conflict: skipped");
  Error e;
  // With ConflictSkip set the dialogue ends as a skip at once: the notice is the only event and no
  // question is asked.
  EXPECT_EQ(MergeSkip, ending.Ask(0, &e));
  EXPECT_TRUE(other.prompts.empty());
  EXPECT_THAT(other.events, ElementsAre("info0:Accept (conflict: skipped):"));
}

// Mode 0 keeps the suggestion, mode 1 turns merged into skip, mode 2 turns skip into merged, and
// mode 3 always skips; for example expected[0][2] is a skip suggestion in mode 2, giving
// MergeMerged.
TEST(ActionResolvePrompt, AutoChoiceModes) {
  RecordingUser user;
  P prompt(&user);
  const MergeOutcome suggestions[] = {MergeSkip, MergeMerged, MergeTheirs,
                                      MergeYours};
  // Rows: suggestion; columns: modes 0, 1, 2, 3.
  const MergeOutcome expected[4][4] = {
      {MergeSkip, MergeSkip, MergeMerged, MergeSkip},
      {MergeMerged, MergeSkip, MergeMerged, MergeSkip},
      {MergeTheirs, MergeTheirs, MergeTheirs, MergeSkip},
      {MergeYours, MergeYours, MergeYours, MergeSkip},
  };
  for (int s = 0; s < 4; ++s) {
    prompt.suggested = suggestions[s];
    for (int mode = 0; mode < 4; ++mode)
      EXPECT_EQ(expected[s][mode], prompt.AutoChoice(mode)) << s << "/" << mode;
  }
}

// --- the service -------------------------------------------------------------

std::string Packed(const char* fmt) {
  // The packed binary form of an info message is what the service expects as the value of each
  // text variable.
  StrBuf out;
  Text(fmt).PackBinary(&out);
  return std::string(out.Text(), out.Length());
}

TEST_F(ServiceTest, ActionResolveAnswersTheChoice) {
  user.replies = {""};  // the server's suggestion
  // rAutoResult names the variable of the suggested option, so the prompt shows that variable's
  // packed word "ay".
  Vars vars = {{"rActionType", Packed("move")},
               {"rAutoResult", "rOptYours"},
               {"rActionYours", Packed("keep yours")},
               {"rOptYours", Packed("ay")},
               {"rOptSkip", Packed("s")},
               {"rUserPrompt", Packed("Accept (%a%):")},
               {"confirm", "dm-Yes"},
               {"decline", "dm-No"}};
  Play({Call("client-ActionResolve", vars), Await("dm-Yes")}, 40);
  // The reply gives the chosen option as the name of its variable, not the word the user typed.
  EXPECT_EQ("rOptYours", VarOf(Reply("dm-Yes"), "rUserResult"));
  EXPECT_THAT(user.prompts, ElementsAre("Accept (ay):"));
}

TEST_F(ServiceTest, ActionResolveWithoutAnswerTargetsIsReported) {
  Play({Call("client-ActionResolve", {{"rActionType", Packed("move")},
                                      {"rAutoResult", "rOptYours"},
                                      {"confirm", "dm-Yes"}}),
        Call("client-Ping", {{"fileSize", "0"}})},
       40);
  // confirm is set but decline is not, and no confirm answer is sent: a single error names both as
  // required.
  EXPECT_EQ(0, CountReceived(*server, "dm-Yes"));
  ASSERT_EQ(1u, user.errors.size());
  EXPECT_EQ("Required parameter 'confirm/decline' not set!", user.errors[0]);
}

}  // namespace
