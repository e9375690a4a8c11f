// The browse driver's ClientUser handlers.

#include "tool/browseusers.h"

#include <cstring>
#include <memory>

#include "files/filesys.h"
#include "files/pathsys.h"
#include "text/spec.h"
#include "text/specdata.h"

using namespace q9;

namespace {

// The server's texts of the two messages a walk ignores.  Servers differ
// in the codes they give them, so the text decides.
const char* const IgnoredWalkFormats[] = {
    "[%argc% - no|No] such file(s).",
    "[%argc% - protected|Protected] namespace - access denied.",
};

void AppendValue(StrDict* record, const char* name, NameList* list) {
  // Nothing is added when the list was never set or the record lacks the field.
  if (!list) return;
  if (const StrPtr* value = record->GetValue(name)) list->Append(*value);
}

}  // namespace

bool IsIgnoredWalkMessage(const Error& e) {
  const MessageId* first = e.IdAt(0);
  // Only the first message's format is compared, so a failure whose first message is different is
  // kept even if a later message matches.
  if (!e.Failed() || !first || !first->fmt) return false;
  for (const char* fmt : IgnoredWalkFormats)
    if (std::strcmp(first->fmt, fmt) == 0) return true;
  return false;
}

void ClientUserCatchError::HandleError(Error* e) {
  // KeepTexts is applied to this copy, which RunBrowseCommand later copies into the caller's
  // Error.
  caught = *e;
  caught.KeepTexts();
}

// Holds the whole client -o record, which InputData reads when client -i asks for its form.
void ClientUserClient::OutputTagged(StrDict* record) { spec.CopyAll(*record); }

void ClientUserClient::InputData(StrBuf* buf, Error* e) {
  Spec form;
  StrPtr* definition = spec.GetValue("specdef");
  StrPtr none;
  form.Decode(definition ? definition : &none, e);
  if (e->Failed()) return;

  // A fresh temporary name only shows where the temporary directory is;
  // nothing is created there.
  std::unique_ptr<FileSys> probe(FileSys::MakeTempFile(KindText));
  std::unique_ptr<PathSys> root(PathSys::Make());
  if (probe) root->Set(probe->GetPath());
  root->UpOneLevel(nullptr);
  StrBuf top(*root);
  const StrPtr* client = spec.GetValue("Client");
  // The new Root is the temporary directory joined with the client name.
  root->SetFromLocal(top, client ? *client : StrPtr());
  spec.ReplaceValue(StrPtr("Root"), *root);

  // Format reads every field from spec through the table, so the form sent is the client -o record
  // with Root replaced.
  SpecDataTable values(&spec);
  buf->Clear();
  form.Format(&values, buf);
}

void ClientUserDepots::OutputTagged(StrDict* record) {
  const StrPtr* type = record->GetValue("type");
  // Only depots of type local are collected.
  if (type && *type == "local") AppendValue(record, "name", names);
}

void ClientUserDirs::OutputTagged(StrDict* record) {
  AppendValue(record, "dir", names);
}

void ClientUserFstat::OutputTagged(StrDict* record) {
  AppendValue(record, "depotFile", files);
  // dirs is filled only when SetDirs was called, which ListLevel does for fstat -Dc.
  AppendValue(record, "dir", dirs);
}

void ClientUserFstat::HandleError(Error* e) {
  // Ignored messages never reach caught, so the command counts as successful and the walk goes on.
  if (!IsIgnoredWalkMessage(*e)) ClientUserCatchError::HandleError(e);
}

void ClientUserFilelog::HandleError(Error* e) {
  if (!IsIgnoredWalkMessage(*e)) ClientUserCatchError::HandleError(e);
}
