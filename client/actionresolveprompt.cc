/*
 * Drives the resolve dialogue from the texts held in text. ShowArgument fills a template text with
 * one argument and passes it to the user. Ask loops, showing the offered actions and reading
 * replies until one matches an offered answer word. AutoChoice picks an outcome without asking. A
 * text whose severity is E_EMPTY counts as not offered.
 */
#include "client/actionresolveprompt.h"

#include "client/clientuser.h"

namespace q9 {

// Indexed by the Text enum, so the order of these names must follow the enum's order.
const char* const ActionResolvePrompt::VariableNames[TextCount] = {
    "rActionMerge",
    "rActionYours",
    "rActionTheirs",
    "rPromptMerge",
    "rPromptYours",
    "rPromptTheirs",
    "rOptMerge",
    "rOptYours",
    "rOptTheirs",
    "rOptHelp",
    "rOptSkip",
    "rOptAuto",
    "rActionType",
    "rPromptType",
    "rUserHelp",
    "rUserPrompt",
    "rUserError",
    "rMoveReaddIntegConflictIgnored",
    "rMoveReaddIntegConflictSkip",
};

namespace {

// Renders an Error's message into a string; it is used both for the answer words and for the
// finished question.
StrBuf Formatted(const Error& e) {
  StrBuf out;
  e.Format(&out);
  return out;
}

}  // namespace

// The template text becomes the message and its parameter is filled with the argument.
void ActionResolvePrompt::ShowArgument(const StrPtr& argument, Text in) {
  Error shown(text[in]);
  shown << argument;
  user->Message(&shown);
}

void ActionResolvePrompt::Show(Text content, Text in) {
  if (Offers(content)) ShowArgument(Formatted(text[content]), in);
}

MergeOutcome ActionResolvePrompt::Ask(int preview, Error* e) {
  // The answer words are rendered once per call, because each reply is compared with the rendered
  // words.
  StrBuf autoWord = Formatted(text[OptAuto]);
  StrBuf skipWord = Formatted(text[OptSkip]);
  StrBuf helpWord = Formatted(text[OptHelp]);
  StrBuf theirsWord = Formatted(text[OptTheirs]);
  StrBuf yoursWord = Formatted(text[OptYours]);
  StrBuf mergeWord = Formatted(text[OptMerge]);
  // The default is the word of the suggested outcome, or the skip word for any other suggestion;
  // for example, a suggestion of MergeYours makes an empty reply mean yours.
  const StrBuf& defaultWord = suggested == MergeTheirs   ? theirsWord
                              : suggested == MergeYours  ? yoursWord
                              : suggested == MergeMerged ? mergeWord
                                                         : skipWord;
  // The ignored-conflict note is shown before anything else. When the skip-conflict text is
  // present, it is shown and the dialogue ends in skip without asking.
  Show(ConflictIgnored, UserPrompt);
  if (Offers(ConflictSkip)) {
    Show(ConflictSkip, UserPrompt);
    return MergeSkip;
  }
  for (;;) {
    Show(ActionType, PromptType);
    Show(ActionTheirs, PromptTheirs);
    Show(ActionYours, PromptYours);
    Show(ActionMerge, PromptMerge);
    // In preview the offered actions are shown once and nothing is asked.
    if (preview) return MergeSkip;

    Error question(text[UserPrompt]);
    question << defaultWord;
    StrBuf reply;
    user->Prompt(Formatted(question), &reply, 0, e);
    if (e->Failed()) return MergeNothing;
    // An empty reply takes the default word, so it goes through the same matches below.
    if (reply.IsEmpty()) reply.Set(defaultWord);

    if (reply == skipWord) return MergeSkip;
    // The auto word yields the suggestion, except when that suggestion is skip; such a reply falls
    // through to the error message.
    if (reply == autoWord && suggested != MergeSkip) return suggested;
    // Each action word counts only when that action was offered; otherwise the reply is echoed
    // back through UserError and the loop asks again.
    if (reply == theirsWord && Offers(ActionTheirs)) return MergeTheirs;
    if (reply == yoursWord && Offers(ActionYours)) return MergeYours;
    if (reply == mergeWord && Offers(ActionMerge)) return MergeMerged;
    // A bare "h" asks for help as well as the help word does.
    if (reply == helpWord || reply == "h")
      Show(ActionType, UserHelp);
    else
      ShowArgument(reply, UserError);
  }
}

MergeOutcome ActionResolvePrompt::AutoChoice(int mode) const {
  switch (mode) {
    case 0:
      return suggested;
    case 1:
      return suggested == MergeTheirs || suggested == MergeYours ? suggested
                                                                 : MergeSkip;
    case 2:
      return suggested == MergeSkip ? MergeMerged : suggested;
    default:
      return MergeSkip;
  }
}

}  // namespace q9
