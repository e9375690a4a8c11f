// ClientApi: the library's public object.
//
// A program makes one, sets settings and protocol variables on it, connects
// with Init, runs commands with a ClientUser and ends with Final.  Every
// operation forwards to the Client it holds; as a StrDict it reads and
// writes that Client's variables through the character-set translation
// when one is in force.
//
//   ClientApi api;
//   Error e;
//   api.SetServerPort("localhost:1666");
//   api.Init(&e);
//   api.SetCommandArgs(1, args);
//   api.Run("files", &user);
//   api.Final(&e);
#ifndef CLIENT_CLIENTAPI_H
#define CLIENT_CLIENTAPI_H

#include <memory>

#include "support/strdict.h"

namespace q9 {

class Client;
class ClientUser;
class Environment;
class Error;
class IgnoreRules;
class KeepAlive;
class StrArray;

class ClientApi : public StrDict {
 public:
  // A new Client with its own Environment, owned.
  ClientApi();
  // A new Client using env (not owned by the Client), owned.
  explicit ClientApi(Environment* env);
  // A new Client, owned; user serves Run without a user.
  explicit ClientApi(ClientUser* user);
  // Wraps an existing Client, which is not owned.
  explicit ClientApi(Client* client);
  ~ClientApi() override;

  // StrDict: the Client's variables through its translating view.
  StrPtr* Lookup(const StrPtr& name) override;
  void Store(const StrPtr& name, const StrPtr& value) override;
  int Count() override;

  // Commands.
  int Init(Error* e);
  void Run(const char* func, ClientUser* user);
  void Run(const char* func);
  void RunTag(const char* func, ClientUser* user);
  void WaitTag(ClientUser* user = nullptr);
  // Ends the connection, finishing the files, merges and agent its
  // commands left open (Client::Final).
  int Final(Error* e);
  void SetCommandArgs(int argc, const char* const* argv);
  // "name=value" as a variable of the next message, untranslated.
  void SetAssignment(const char* text);
  void SetDefaultUser(ClientUser* user) { defaultUser = user; }
  int ConnectionLost();
  int ErrorCount();
  int FatalErrorCount();

  // Translation.
  int OutputCharsetCode();
  int UnicodeMode();
  void SetTranslation(int output, int content, int names, int dialog);
  Error* TranslationError();

  // Connection and protocol.
  // The keep-alive (net/keepalive.h) that the waits of this connection and
  // of later ones ask (not owned).
  void SetKeepAlive(KeepAlive* keepAlive);
  void OfferProtocol(const char* name, const char* value);
  void OfferProtocolFlag(const char* name);
  void OfferProtocolAssignment(const char* text);
  const StrPtr* ServerProtocolValue(const char* name);
  int ExtraVarCount();
  void SetExtraVar(const char* name, const char* value);
  Environment* Settings();
  // The Client's ignore rules (owned by the Client): they read the ignore
  // files through the Client's door, as its services read a file.
  IgnoreRules* IgnoreRuleSet();
  void SkipPasswordSetting();
  int* ApiLevelRef();
  const StrPtr& LibraryBuild();

  // Extensions are not part of this build: turning on and attaching fail.
  void TurnOnExtensions(Error* e);
  void TurnOffExtensions();
  bool ExtensionsOn();
  void AttachExtensionData(void* data, bool notOwned, Error* e);
  void SetExtensionMark(bool mark);

  // Settings: setters replace the cached value, Store* also writes the
  // enviro file.
  void SetCharsetName(const char* v);
  void SetCharsetName(const StrPtr& v);
  void SetClientName(const char* v);
  void SetClientName(const StrPtr& v);
  // Also looks the configuration files up again from the new directory.
  void SetWorkingDir(const char* v);
  void SetWorkingDir(const StrPtr& v);
  void SetWorkingDirOnly(const char* v);
  void SetWorkingDirOnly(const StrPtr& v);
  void SetHostName(const char* v);
  void SetHostName(const StrPtr& v);
  void SetIgnoreFileList(const char* v);
  void SetIgnoreFileList(const StrPtr& v);
  void SetMessageLanguage(const char* v);
  void SetMessageLanguage(const StrPtr& v);
  // The view form also sets the second password.
  void SetUserPassword(const char* v);
  void SetUserPassword(const StrPtr& v);
  void SetServerPort(const char* v);
  void SetServerPort(const StrPtr& v);
  void SetUserName(const char* v);
  void SetUserName(const StrPtr& v);
  void SetProgramName(const char* v);
  void SetProgramName(const StrPtr& v);
  void SetProgramVersion(const char* v);
  void SetProgramVersion(const StrPtr& v);
  void SetTicketFilePath(const char* v);
  void SetTicketFilePath(const StrPtr& v);
  void SetTrustFilePath(const char* v);
  void SetTrustFilePath(const StrPtr& v);
  void SetSettingsFile(const char* v);
  void SetSettingsFile(const StrPtr* v);
  void SetAuxText(const StrPtr& v);

  void StoreCharsetName(const StrPtr& v, Error* e);
  void StoreClientName(const StrPtr& v, Error* e);
  void StoreHostName(const StrPtr& v, Error* e);
  void StoreMessageLanguage(const StrPtr& v, Error* e);
  void StoreUserPassword(const StrPtr& v, Error* e);
  void StoreServerPort(const StrPtr& v, Error* e);
  void StoreUserName(const StrPtr& v, Error* e);

  const StrPtr& CharsetName();
  const StrPtr& ClientName();
  const StrPtr& ClientNameSetting();
  const StrPtr& WorkingDir();
  const StrPtr& HostName();
  const StrPtr& IgnoreFileList();
  const StrPtr& MessageLanguage();
  const StrPtr& UserPassword();
  const StrPtr& ServerPort();
  const StrPtr& UserName();
  const StrPtr& ProgramName();
  const StrPtr& ProgramVersion();
  const StrPtr& AuxText();
  const StrPtr& OsName();
  const StrPtr& ConfigFileName();
  const StrArray* ConfigFileList();

  Client* GetClient() { return client; }

 private:
  std::unique_ptr<Client> ownedClient;  // null when wrapping a caller's
  Client* client;                       // ownedClient's, or the caller's
  ClientUser* defaultUser = nullptr;    // not owned
};

}  // namespace q9

#endif  // CLIENT_CLIENTAPI_H
