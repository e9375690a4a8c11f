// "client-ActionResolve": the server asks the user to decide a resolve of
// an action and receives the choice.
#include "client/actionresolveprompt.h"
#include "client/client.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace q9 {

namespace {

// Maps the server's rAutoResult text to the suggested outcome; any other text, including
// "rOptSkip" or an empty value, suggests MergeSkip.
MergeOutcome SuggestionOf(const StrPtr& autoResult) {
  if (autoResult == "rOptTheirs") return MergeTheirs;
  if (autoResult == "rOptMerge") return MergeMerged;
  if (autoResult == "rOptYours") return MergeYours;
  return MergeSkip;
}

// Turns an outcome back into the text the server reads; every outcome other than the three chosen
// ones answers "rOptSkip".
const char* AnswerOf(MergeOutcome result) {
  switch (result) {
    case MergeTheirs:
      return "rOptTheirs";
    case MergeYours:
      return "rOptYours";
    case MergeMerged:
      return "rOptMerge";
    default:
      return "rOptSkip";
  }
}

}  // namespace

void OnActionResolve(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* actionType = client->GetRequired("rActionType", e);
  StrPtr* autoResult = client->GetRequired("rAutoResult", e);
  StrPtr* preview = client->GetValue("preview");
  StrPtr* confirm = client->GetValue("confirm");
  StrPtr* decline = client->GetValue("decline");
  // Outside a preview the reply goes to either confirm or decline, so both are needed; the check
  // runs only when the required values were read, so one error is set at most.
  if (!e->Failed() && !preview && (!confirm || !decline))
    e->Set(MsgSupp::NoParm) << "confirm/decline";
  if (e->Failed() || actionType->IsEmpty()) {
    client->ReportServiceError(e);
    return;
  }

  ClientUser* user = client->CurrentUser();
  ActionResolvePrompt prompt(user);
  // A prompt text is filled only when the server sent its variable, unpacked from its binary form.
  for (int i = 0; i < ActionResolvePrompt::TextCount; ++i) {
    if (StrPtr* packed =
            client->GetValue(ActionResolvePrompt::VariableNames[i]))
      prompt.text[i].UnpackBinary(*packed);
  }
  prompt.suggested = SuggestionOf(*autoResult);
  StrBuf answerTo(confirm ? *confirm : EmptyStrPtr);
  StrBuf declineTo(decline ? *decline : EmptyStrPtr);

  // A failed prompt is shown to the user and cleared, and becomes MergeSkip, so the server gets a
  // decline instead of an error.
  MergeOutcome result = user->ResolveAction(&prompt, preview ? 1 : 0, e);
  if (e->Failed()) {
    user->Message(e);
    e->Clear();
    result = MergeSkip;
  }
  // A preview only shows the prompt; nothing is replied.
  if (preview) return;
  // For example MergeMerged sets rUserResult to "rOptMerge" and replies to confirm, while
  // MergeSkip sets "rOptSkip" and replies to decline.
  bool chosen =
      result == MergeTheirs || result == MergeYours || result == MergeMerged;
  client->SetValue("rUserResult", AnswerOf(result));
  client->SendReply(chosen ? answerTo : declineTo);
}

}  // namespace q9
