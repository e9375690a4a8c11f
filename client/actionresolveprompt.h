// The dialogue of a resolve that needs the user's decision on an action
// (a move, a type change, a delete, a branch). The server composes every
// text in the user's language; the prompt shows them, asks for one of the
// offered answer words and returns the choice.
#ifndef CLIENT_ACTIONRESOLVEPROMPT_H
#define CLIENT_ACTIONRESOLVEPROMPT_H

#include "client/mergeoutcome.h"
#include "support/error.h"

namespace q9 {

class ClientUser;

class ActionResolvePrompt {
 public:
  // The texts, by the server variable that carries each.
  enum Text {
    ActionMerge,   // "rActionMerge"
    ActionYours,   // "rActionYours"
    ActionTheirs,  // "rActionTheirs"
    PromptMerge,   // "rPromptMerge": shows ActionMerge
    PromptYours,   // "rPromptYours": shows ActionYours
    PromptTheirs,  // "rPromptTheirs": shows ActionTheirs
    OptMerge,      // the answer words
    OptYours,
    OptTheirs,
    OptHelp,
    OptSkip,
    OptAuto,
    ActionType,       // "rActionType": the kind of resolve
    PromptType,       // "rPromptType": shows ActionType
    UserHelp,         // "rUserHelp": help, shows ActionType
    UserPrompt,       // "rUserPrompt": the question, shows the default word
    UserError,        // "rUserError": shows an answer that is no option
    ConflictIgnored,  // "rMoveReaddIntegConflictIgnored": shown first
    ConflictSkip,     // "rMoveReaddIntegConflictSkip": ends with skip
    TextCount
  };
  // The server variable of each text.
  static const char* const VariableNames[TextCount];

  explicit ActionResolvePrompt(ClientUser* asking) : user(asking) {}

  // The interactive loop; MergeNothing when the prompt failed.
  MergeOutcome Ask(int preview, Error* e);
  // The choice without asking: mode 0 the suggestion; 1 the suggestion
  // when it is theirs or yours, else skip; 2 the suggestion unless it is
  // skip, then merge; any other mode skip.
  MergeOutcome AutoChoice(int mode) const;

  ClientUser* user;  // not owned
  Error text[TextCount];
  MergeOutcome suggested = MergeSkip;

 private:
  // Shows the content text in the template, when the content is not
  // empty.
  void Show(Text content, Text in);
  void ShowArgument(const StrPtr& argument, Text in);
  bool Offers(Text content) const {
    return text[content].GetSeverity() != E_EMPTY;
  }
};

}  // namespace q9

#endif  // CLIENT_ACTIONRESOLVEPROMPT_H
