/*
 * ClientApi forwards each call to a Client, either one it creates and owns or one the caller
 * passes in, and every method reaches it through the single `client` pointer. The StrDict
 * overrides go through the Client's VarsView, and command and protocol calls go straight to the
 * Client. Most settings go through Client::Setting(), while the configuration-file queries use the
 * Environment from Client::Settings(). Most C-string setters wrap their text in a StrPtr and call
 * the view overload, so both forms end in the same Client call.
 */
#include "client/clientapi.h"

#include "client/client.h"
#include "files/environment.h"

namespace q9 {

// Members initialize in declaration order, and ownedClient is declared before client, so
// client(ownedClient.get()) sees the new Client; swapping the two declarations would store the
// pointer of an empty unique_ptr.
ClientApi::ClientApi()
    : ownedClient(std::make_unique<Client>()), client(ownedClient.get()) {}

ClientApi::ClientApi(Environment* env)
    : ownedClient(std::make_unique<Client>(env)), client(ownedClient.get()) {}

// The user is kept only for Run(func); Init, RunTag and the other calls never see it.
ClientApi::ClientApi(ClientUser* user)
    : ownedClient(std::make_unique<Client>()),
      client(ownedClient.get()),
      defaultUser(user) {}

// ownedClient stays null, so destroying this object leaves the caller's Client alone; that Client
// must outlive this ClientApi.
ClientApi::ClientApi(Client* client) : client(client) {}

// Defaulted here, where Client is a complete type, because the header only forward-declares Client
// and unique_ptr needs the full type to delete it.
ClientApi::~ClientApi() = default;

// Lookup, Store and Count all use the same VarsView.
StrPtr* ClientApi::Lookup(const StrPtr& name) {
  return client->VarsView()->Lookup(name);
}

void ClientApi::Store(const StrPtr& name, const StrPtr& value) {
  client->VarsView()->Store(name, value);
}

int ClientApi::Count() { return client->VarsView()->Count(); }

// --- commands ----------------------------------------------------------------

int ClientApi::Init(Error* e) {
  client->Init(e);
  // Client::Init reports only through e, so the result comes from e: 1 when e has not failed, 0
  // otherwise. An e that had already failed before the call also yields 0.
  return e->Failed() ? 0 : 1;
}

void ClientApi::Run(const char* func, ClientUser* user) {
  client->Run(func, user);
}

// Passes defaultUser, which is null unless the ClientUser constructor or SetDefaultUser set it; a
// null is handed to Client::Run as it is.
void ClientApi::Run(const char* func) { client->Run(func, defaultUser); }

void ClientApi::RunTag(const char* func, ClientUser* user) {
  client->RunTag(func, user);
}

void ClientApi::WaitTag(ClientUser* user) { client->WaitTag(user); }

// Client::Final's result comes back unchanged, unlike Init, which turns its result into 0 or 1.
int ClientApi::Final(Error* e) { return client->Final(e); }

void ClientApi::SetCommandArgs(int argc, const char* const* argv) {
  client->SetCommandArgs(argc, argv);
}

void ClientApi::SetAssignment(const char* text) {
  // The qualified call runs StrDict's own SetAssignment on the Client and skips virtual dispatch,
  // so no override in Client takes part.
  client->StrDict::SetAssignment(text);
}

// Turns the Client's truth value into 1 or 0 for the int interface.
int ClientApi::ConnectionLost() { return client->ConnectionLost() ? 1 : 0; }
int ClientApi::ErrorCount() { return client->ErrorCount(); }
int ClientApi::FatalErrorCount() { return client->FatalErrorCount(); }

// --- translation and protocol ------------------------------------------------

int ClientApi::OutputCharsetCode() { return client->OutputCharset(); }
int ClientApi::UnicodeMode() { return client->UnicodeMode(); }

void ClientApi::SetTranslation(int output, int content, int names, int dialog) {
  client->SetTranslation(output, content, names, dialog);
}

Error* ClientApi::TranslationError() { return client->TranslationError(); }

void ClientApi::SetKeepAlive(KeepAlive* keepAlive) {
  client->SetKeepAlive(keepAlive);
}

void ClientApi::OfferProtocol(const char* name, const char* value) {
  client->OfferProtocol(name, value);
}

void ClientApi::OfferProtocolFlag(const char* name) {
  // Sets the name on the Client's service with an empty value, going past Client::OfferProtocol.
  client->Service()->SetProtocolVar(name, "");
}

void ClientApi::OfferProtocolAssignment(const char* text) {
  client->OfferProtocolAssignment(text);
}

const StrPtr* ClientApi::ServerProtocolValue(const char* name) {
  return client->ServerProtocolValue(name);
}

int ClientApi::ExtraVarCount() { return client->ExtraVarCount(); }

void ClientApi::SetExtraVar(const char* name, const char* value) {
  client->SetExtraVar(StrPtr(name), StrPtr(value));
}

Environment* ClientApi::Settings() { return client->Settings(); }
IgnoreRules* ClientApi::IgnoreRuleSet() { return client->IgnoreRuleSet(); }
void ClientApi::SkipPasswordSetting() { client->SkipPasswordSetting(); }
int* ClientApi::ApiLevelRef() { return client->ApiLevelRef(); }
const StrPtr& ClientApi::LibraryBuild() { return client->LibraryBuild(); }

void ClientApi::TurnOnExtensions(Error* e) { client->TurnOnExtensions(e); }
void ClientApi::TurnOffExtensions() { client->TurnOffExtensions(); }
bool ClientApi::ExtensionsOn() { return client->ExtensionsOn(); }

void ClientApi::AttachExtensionData(void* data, bool notOwned, Error* e) {
  client->AttachExtensionData(data, notOwned, e);
}

void ClientApi::SetExtensionMark(bool mark) { client->SetExtensionMark(mark); }

// --- settings ----------------------------------------------------------------
//
// Each text form builds a view of the text first, so a caller may pass
// the cached text itself.

void ClientApi::SetCharsetName(const char* v) { SetCharsetName(StrPtr(v)); }
// Charset, client, host, ignore list, language, port, program, ticket, trust and aux values all go
// to the Client's Setting() object.
void ClientApi::SetCharsetName(const StrPtr& v) {
  client->Setting().SetCharsetName(v);
}

void ClientApi::SetClientName(const char* v) { SetClientName(StrPtr(v)); }
void ClientApi::SetClientName(const StrPtr& v) {
  client->Setting().SetClientName(v);
}

void ClientApi::SetWorkingDir(const char* v) { SetWorkingDir(StrPtr(v)); }
// Unlike most setters, both working-directory forms call the Client itself rather than Setting().
void ClientApi::SetWorkingDir(const StrPtr& v) { client->SetWorkingDir(v); }

void ClientApi::SetWorkingDirOnly(const char* v) {
  SetWorkingDirOnly(StrPtr(v));
}
void ClientApi::SetWorkingDirOnly(const StrPtr& v) {
  client->SetWorkingDirOnly(v);
}

void ClientApi::SetHostName(const char* v) { SetHostName(StrPtr(v)); }
void ClientApi::SetHostName(const StrPtr& v) {
  client->Setting().SetHostName(v);
}

void ClientApi::SetIgnoreFileList(const char* v) {
  SetIgnoreFileList(StrPtr(v));
}
void ClientApi::SetIgnoreFileList(const StrPtr& v) {
  client->Setting().SetIgnoreFileList(v);
}

void ClientApi::SetMessageLanguage(const char* v) {
  SetMessageLanguage(StrPtr(v));
}
void ClientApi::SetMessageLanguage(const StrPtr& v) {
  client->Setting().SetMessageLanguage(v);
}

// This form does not forward to the view overload: it calls the Client with false, whereas the
// view form passes true.
void ClientApi::SetUserPassword(const char* v) {
  client->SetUserPassword(StrPtr(v), false);
}
void ClientApi::SetUserPassword(const StrPtr& v) {
  client->SetUserPassword(v, true);
}

void ClientApi::SetServerPort(const char* v) { SetServerPort(StrPtr(v)); }
void ClientApi::SetServerPort(const StrPtr& v) {
  client->Setting().SetServerPort(v);
}

void ClientApi::SetUserName(const char* v) { SetUserName(StrPtr(v)); }
// Like the working directory, the user name goes to the Client rather than to Setting().
void ClientApi::SetUserName(const StrPtr& v) { client->SetUserName(v); }

void ClientApi::SetProgramName(const char* v) { SetProgramName(StrPtr(v)); }
void ClientApi::SetProgramName(const StrPtr& v) {
  client->Setting().SetProgramName(v);
}

void ClientApi::SetProgramVersion(const char* v) {
  SetProgramVersion(StrPtr(v));
}
void ClientApi::SetProgramVersion(const StrPtr& v) {
  client->Setting().SetProgramVersion(v);
}

void ClientApi::SetTicketFilePath(const char* v) {
  SetTicketFilePath(StrPtr(v));
}
void ClientApi::SetTicketFilePath(const StrPtr& v) {
  client->Setting().SetTicketFilePath(v);
}

void ClientApi::SetTrustFilePath(const char* v) { SetTrustFilePath(StrPtr(v)); }
void ClientApi::SetTrustFilePath(const StrPtr& v) {
  client->Setting().SetTrustFilePath(v);
}

// Here the C-string form is the direct one, and the view form feeds it.
void ClientApi::SetSettingsFile(const char* v) { client->SetSettingsFile(v); }
void ClientApi::SetSettingsFile(const StrPtr* v) {
  // A null view leaves the settings file as it was.
  if (!v) return;
  // The view is copied into a StrBuf so that a character pointer from a buffer held here can be
  // passed for the length of the call.
  StrBuf path(*v);
  client->SetSettingsFile(path.Text());
}

void ClientApi::SetAuxText(const StrPtr& v) { client->Setting().SetAuxText(v); }

// Store forms take only a view and report through e; each one forwards to the matching Setting()
// method.
void ClientApi::StoreCharsetName(const StrPtr& v, Error* e) {
  client->Setting().StoreCharsetName(v, e);
}
void ClientApi::StoreClientName(const StrPtr& v, Error* e) {
  client->Setting().StoreClientName(v, e);
}
void ClientApi::StoreHostName(const StrPtr& v, Error* e) {
  client->Setting().StoreHostName(v, e);
}
void ClientApi::StoreMessageLanguage(const StrPtr& v, Error* e) {
  client->Setting().StoreMessageLanguage(v, e);
}
void ClientApi::StoreUserPassword(const StrPtr& v, Error* e) {
  client->Setting().StoreUserPassword(v, e);
}
void ClientApi::StoreServerPort(const StrPtr& v, Error* e) {
  client->Setting().StoreServerPort(v, e);
}
void ClientApi::StoreUserName(const StrPtr& v, Error* e) {
  client->Setting().StoreUserName(v, e);
}

const StrPtr& ClientApi::CharsetName() {
  return client->Setting().CharsetName();
}
const StrPtr& ClientApi::ClientName() { return client->Setting().ClientName(); }
const StrPtr& ClientApi::ClientNameSetting() {
  return client->Setting().ClientNameSetting();
}
const StrPtr& ClientApi::WorkingDir() { return client->Setting().WorkingDir(); }
const StrPtr& ClientApi::HostName() { return client->Setting().HostName(); }
const StrPtr& ClientApi::IgnoreFileList() {
  return client->Setting().IgnoreFileList();
}
const StrPtr& ClientApi::MessageLanguage() {
  return client->Setting().MessageLanguage();
}
const StrPtr& ClientApi::UserPassword() {
  return client->Setting().UserPassword();
}
const StrPtr& ClientApi::ServerPort() { return client->Setting().ServerPort(); }
const StrPtr& ClientApi::UserName() { return client->Setting().UserName(); }
const StrPtr& ClientApi::ProgramName() {
  return client->Setting().ProgramName();
}
const StrPtr& ClientApi::ProgramVersion() {
  return client->Setting().ProgramVersion();
}
const StrPtr& ClientApi::AuxText() { return client->Setting().AuxText(); }
const StrPtr& ClientApi::OsName() { return client->Setting().OsName(); }
const StrPtr& ClientApi::ConfigFileName() {
  // The configuration-file queries read the Environment from Settings(), not the Setting() object
  // used above.
  return client->Settings()->ConfigFileName();
}
const StrArray* ClientApi::ConfigFileList() {
  return client->Settings()->ConfigFileList();
}

}  // namespace q9
