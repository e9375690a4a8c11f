// The settings a Client caches: server address, user, client name, host,
// character set, ticket files and the rest.
//
// Each getter returns the cached text when it is not empty and otherwise
// fills it, in this order, from the Environment (configuration files, the
// process environment, the enviro file), from HostInfo, or from a built-in
// default.  Nothing is computed at construction, so a value set before the
// first use wins over everything else.  A "Store" operation also writes
// the value to the enviro file.
//
// What only the connection knows (protocol level, case policy, the local
// address, the output character set) comes through a ClientSettingsLink
// that the Client implements; without a link the settings behave as
// before any connection.
#ifndef CLIENT_CLIENTSETTINGS_H
#define CLIENT_CLIENTSETTINGS_H

#include "support/strbuf.h"

namespace q9 {

class Environment;
class Error;
class StrArray;

class ClientSettingsLink {
 public:
  virtual ~ClientSettingsLink() = default;
  // The connection's local address as a name; false without one.
  virtual bool LocalAddressName(StrBuf& out) = 0;
  // The server's protocol level (0 before the server said).
  virtual int ServerProtocolLevel() = 0;
  // The server compares names without regard to case.
  virtual bool ServerCaseInsensitive() = 0;
  // The server's security level.
  virtual int ServerSecurity() = 0;
  // With an output character set in force: the text in UTF-8 and true;
  // false when no set is in force or the conversion failed.
  virtual bool ToUtf8(const StrPtr& text, StrBuf& out) = 0;
  // The caller asked that Q9PASSWD be ignored.
  virtual bool PasswordSettingSkipped() = 0;
  // The user or password changed: the next command starts afresh.
  virtual void ClearDispatchedOnce() = 0;
  // Stores a variable of the next message ("version").
  virtual void SetVariable(const char* name, const StrPtr& value) = 0;
};

class ClientSettings {
 public:
  // The port when Q9PORT is not set.
  static const char* const DefaultServerPort;

  // env is not owned and must outlive the settings; link may be null.
  ClientSettings(Environment* env, ClientSettingsLink* link);

  ClientSettings(const ClientSettings&) = delete;
  ClientSettings& operator=(const ClientSettings&) = delete;

  void SetLink(ClientSettingsLink* value) { link = value; }
  Environment* Settings() { return env; }

  // Getters.
  const StrPtr& CharsetName();
  const StrPtr& Locale();
  const StrPtr& ClientNameSetting();
  const StrPtr& ClientName();
  const StrPtr& ClientPathList();
  const StrPtr& TempDir();
  const StrPtr& WorkingDir();
  const StrPtr& HostName();
  const StrPtr& OsName();
  const StrPtr& ProgramName();
  const StrPtr& ProgramVersion() { return programVersion; }
  const StrPtr& ServerPort();
  const StrPtr& TicketServerAddress() { return ticketServerAddress; }
  const StrPtr& UserName();
  const StrPtr& UserPassword() { return LookupPassword(nullptr, 0); }
  const StrPtr& SecondPassword() { return secondPassword; }
  const StrPtr& TicketKey() { return ticketKey; }
  const StrPtr& MessageLanguage();
  const StrPtr& TicketFilePath();
  const StrPtr& TrustFilePath();
  const StrPtr& PasswordDigest() { return passwordDigest; }
  const StrPtr& LastPromptReply() { return lastPromptReply; }
  const StrPtr& LoginSsoSetting();
  const StrPtr& ZeroSyncSetting();
  const StrPtr& AltSyncSetting();
  const StrPtr& IgnoreFileList();
  const StrPtr& AuxText() { return auxText; }
  // The per-server character-set variable name CharsetName built.
  const StrPtr& CharsetVariable() { return charsetVariable; }
  const StrPtr& InitRoot();
  // Q9CONFIG as the settings hold it (empty when unset), for the door,
  // which asks with every file: looked up again only once the settings
  // have changed.
  const StrPtr& ConfigNameSetting();
  // The working directory came from the host, not from a setter.
  bool WorkingDirIsDefault() const { return cwdDefault; }

  // The password for the user (null: the cached user name): a ticket
  // for the server's own address, else for the configured address, else
  // Q9PASSWD.  force: look again even when a password is cached.
  const StrPtr& LookupPassword(const StrPtr* user, int force);

  // Setters write the cache only.
  void SetCharsetName(const StrPtr& v) { charsetName.Set(v); }
  void SetClientName(const StrPtr& v) { clientName.Set(v); }
  // SetWorkingDir also reads the configuration files from the new
  // directory; SetWorkingDirOnly stores the directory alone.
  void SetWorkingDir(const StrPtr& v);
  void SetWorkingDirOnly(const StrPtr& v);
  void SetHostName(const StrPtr& v) { hostName.Set(v); }
  void SetProgramName(const StrPtr& v) { programName.Set(v); }
  void SetProgramVersion(const StrPtr& v);
  void SetServerPort(const StrPtr& v) { serverPort.Set(v); }
  void SetTicketServerAddress(const StrPtr& v) { ticketServerAddress.Set(v); }
  void SetUserName(const StrPtr& v) { userName.Set(v); }
  void SetUserPassword(const StrPtr& v) { password.Set(v); }
  void ClearTicketKey() { ticketKey.Clear(); }
  void SetTicketKey(const StrPtr& v) { ticketKey.Set(v); }
  void SetSecondPassword(const StrPtr& v) { secondPassword.Set(v); }
  void SetMessageLanguage(const StrPtr& v) { messageLanguage.Set(v); }
  void SetTicketFilePath(const StrPtr& v) { ticketFilePath.Set(v); }
  void SetTrustFilePath(const StrPtr& v) { trustFilePath.Set(v); }
  void SetPasswordDigest(const StrPtr& v) { passwordDigest.Set(v); }
  void SetLastPromptReply(const StrPtr& v) { lastPromptReply.Set(v); }
  void SetIgnoreFileList(const StrPtr& v) { ignoreFileList.Set(v); }
  void SetAuxText(const StrPtr& v) { auxText.Set(v); }

  // Store operations: the enviro file, then the cache (also when the
  // write failed).  The password is never written to the file.
  void StoreCharsetName(const StrPtr& v, Error* e);
  void StoreClientName(const StrPtr& v, Error* e);
  void StoreHostName(const StrPtr& v, Error* e);
  void StoreIgnoreFileList(const StrPtr& v, Error* e);
  void StoreMessageLanguage(const StrPtr& v, Error* e);
  void StoreUserPassword(const StrPtr& v, Error* e);
  void StoreServerPort(const StrPtr& v, Error* e);
  void StoreUserName(const StrPtr& v, Error* e);

  const StrPtr& ConfigFileName();
  const StrArray* ConfigFileList();
  // The character set the locale names (a CharSetId).
  int DetectCharset();

 private:
  // Fills cache from the named setting when the cache is empty; true when
  // the cache then holds a value.
  bool FromSetting(StrBuf& cache, const char* name);
  // When a setting was last found unset, or last looked up
  // (Environment::Revision).
  struct UnsetMark {
    bool looked = false;
    unsigned revision = 0;
  };
  // FromSetting for the settings the door asks for with every file: one
  // found unset is looked up again only once the settings have changed.
  bool FromSettingOnce(StrBuf& cache, UnsetMark& mark, const char* name);
  void Store(StrBuf& cache, const char* name, const StrPtr& v, Error* e);
  bool LookupTicket(const StrPtr& address, const StrPtr& user);

  Environment* env;
  ClientSettingsLink* link;
  int cwdDefault = 0;

  // The cached settings, empty until first use.
  StrBuf charsetName;
  StrBuf locale;
  StrBuf clientName;
  StrBuf clientPathList;
  UnsetMark clientPathUnset;
  StrBuf tempDir;
  StrBuf workingDir;
  StrBuf hostName;
  StrBuf osName;
  StrBuf programName;
  StrBuf programVersion;
  StrBuf serverPort;
  StrBuf ticketServerAddress;
  StrBuf userName;
  StrBuf password;
  StrBuf secondPassword;
  StrBuf ticketKey;
  StrBuf messageLanguage;
  StrBuf ticketFilePath;
  StrBuf trustFilePath;
  StrBuf passwordDigest;
  StrBuf lastPromptReply;
  StrBuf loginSso;
  StrBuf zeroSync;
  StrBuf altSync;
  StrBuf ignoreFileList;
  StrBuf auxText;
  StrBuf charsetVariable;
  StrBuf initRoot;
  UnsetMark initRootUnset;
  StrBuf configNameSetting;
  UnsetMark configNameLooked;
};

}  // namespace q9

#endif  // CLIENT_CLIENTSETTINGS_H
