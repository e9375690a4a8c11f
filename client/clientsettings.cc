/*
 * Caches each client setting and fills it lazily: a getter returns its StrBuf when it is not
 * empty, and otherwise consults the Environment through FromSetting, then HostInfo or a fixed
 * default. A value put there by a setter or by an earlier call therefore wins over every later
 * lookup. FromSettingOnce and ConfigNameSetting also keep a revision mark, so a setting found
 * unset is not asked of the Environment again until Environment::Revision changes. Facts only the
 * connection knows come through the optional ClientSettingsLink and are skipped when it is null.
 * Store writes the Environment first and then the cache.
 */
#include "client/clientsettings.h"

#include "charset/charsetapi.h"
#include "client/protocollevels.h"
#include "files/environment.h"
#include "files/hostinfo.h"
#include "files/pathsys.h"
#include "session/portticketfile.h"
#include "support/strtools.h"
#include "support/versioninfo.h"

namespace q9 {

// ServerPort caches this whenever Q9PORT yields nothing.
const char* const ClientSettings::DefaultServerPort = "localhost:1666";

namespace {

// Locale falls back to this when the Environment reports no locale.
const char kDefaultLocale[] = "en_US.UTF-8";
// The login-SSO, zero-sync and alt-sync getters cache this when their setting is absent, so those
// three never return empty text.
const char kUnset[] = "unset";
// Candidate ignore-file names separated by ';'. IgnoreFileList replaces every "$home" with the
// home directory.
const char kDefaultIgnoreList[] =
    ".q9ignore;q9ignore.txt;$home/.q9ignore;$home/q9ignore.txt";

// The library's identification text without its "@(#)" marker.
StrPtr LibraryIdentification() {
  // The result is a view into the static identification text, not a copy; ProgramName copies it
  // into its own buffer. For example "@(#)abc" yields "abc", and text without the prefix comes
  // back whole.
  StrPtr ident(LibraryVersion.ident);
  if (ident.HasPrefix("@(#)", 4)) {
    return StrPtr(ident.Text() + 4, ident.Length() - 4);
  }
  return ident;
}

}  // namespace

ClientSettings::ClientSettings(Environment* env, ClientSettingsLink* link)
    : env(env), link(link) {}

// A non-empty cache is never overwritten, so setters and earlier lookups take precedence. An
// absent variable, or an empty value, leaves the cache empty and returns false.
bool ClientSettings::FromSetting(StrBuf& cache, const char* name) {
  if (cache.IsEmpty()) {
    if (const char* value = env->Get(name)) cache.Set(value);
  }
  return !cache.IsEmpty();
}

bool ClientSettings::FromSettingOnce(StrBuf& cache, UnsetMark& mark,
                                     const char* name) {
  // Short-circuits only while the cache is still empty and the last look was made at the current
  // Environment revision. A cached value is returned through FromSetting either way.
  if (cache.IsEmpty() && mark.looked && mark.revision == env->Revision())
    return false;
  bool found = FromSetting(cache, name);
  // The revision is recorded on every look, whether or not a value was found.
  mark.looked = true;
  mark.revision = env->Revision();
  return found;
}

const StrPtr& ClientSettings::CharsetName() {
  if (FromSetting(charsetName, "Q9CHARSET")) return charsetName;
  // Without Q9CHARSET, a variable named after the server port is tried. For port "ssl:h:1666" that
  // is "Q9_ssl:h:1666_CHARSET"; any '=' in the port becomes '@', because '=' cannot appear in a
  // variable name.
  charsetVariable.Set("Q9_");
  charsetVariable.Append(ServerPort());
  StrTools::ReplaceChar(charsetVariable, '=', '@');
  charsetVariable.Append("_CHARSET");
  // charsetVariable keeps the built name for CharsetVariable even when this lookup finds nothing.
  FromSetting(charsetName, charsetVariable.Text());
  return charsetName;
}

const StrPtr& ClientSettings::Locale() {
  if (locale.IsEmpty()) {
    env->GetLocale(locale);
    if (locale.IsEmpty()) locale.Set(kDefaultLocale);
  }
  return locale;
}

const StrPtr& ClientSettings::ClientNameSetting() {
  FromSetting(clientName, "Q9CLIENT");
  return clientName;
}

// Without Q9CLIENT, the host name up to its first dot becomes the client name:
// "build7.example.org" gives "build7", and a host name without dots is used whole. Because the
// result is cached in clientName, later calls to ClientNameSetting return this derived name as
// well.
const StrPtr& ClientSettings::ClientName() {
  if (!ClientNameSetting().IsEmpty()) return clientName;
  const StrPtr& host = HostName();
  int cut = 0;
  while (cut < host.Length() && host[cut] != '.') ++cut;
  clientName.Set(host.Text(), cut);
  return clientName;
}

// Q9CLIENTPATH wins. Otherwise, once the link reports a protocol level of at least
// kLevelInitRootClientPath, Q9INITROOT stands in for it. Without a link, or below that level, the
// empty list comes back.
const StrPtr& ClientSettings::ClientPathList() {
  if (FromSettingOnce(clientPathList, clientPathUnset, "Q9CLIENTPATH"))
    return clientPathList;
  if (link && link->ServerProtocolLevel() >= kLevelInitRootClientPath)
    return InitRoot();
  return clientPathList;
}

const StrPtr& ClientSettings::ConfigNameSetting() {
  // Unlike FromSetting, this refreshes even a non-empty value when the revision moves, and it
  // caches "" for an unset variable, so the result follows the current settings.
  if (configNameLooked.looked && configNameLooked.revision == env->Revision())
    return configNameSetting;
  const char* value = env->Get("Q9CONFIG");
  configNameSetting.Set(value ? value : "");
  configNameLooked.looked = true;
  configNameLooked.revision = env->Revision();
  return configNameSetting;
}

const StrPtr& ClientSettings::TempDir() {
  // TEMP is preferred over TMP, and "/tmp" is cached when neither is set.
  if (!FromSetting(tempDir, "TEMP") && !FromSetting(tempDir, "TMP")) {
    tempDir.Set("/tmp");
  }
  return tempDir;
}

const StrPtr& ClientSettings::WorkingDir() {
  // The host is asked only while the cache is empty. cwdDefault records that the value came from
  // the host; SetWorkingDirOnly resets it to 0.
  if (workingDir.IsEmpty()) {
    HostInfo::CurrentDirectory(workingDir, env);
    cwdDefault = 1;
  }
  return workingDir;
}

void ClientSettings::SetWorkingDir(const StrPtr& v) {
  SetWorkingDirOnly(v);
  // The directory is stored before the configuration files are read, so the files are looked up
  // from the new directory.
  env->ReadConfigFiles(workingDir);
}

void ClientSettings::SetWorkingDirOnly(const StrPtr& v) {
  workingDir.Set(v);
  cwdDefault = 0;
}

const StrPtr& ClientSettings::HostName() {
  // The order is Q9HOST, then the host's own name, then the connection's local address through the
  // link, then "nohost". The buffer is cleared before the link is asked, so nothing HostInfo wrote
  // carries into that attempt.
  if (FromSetting(hostName, "Q9HOST")) return hostName;
  if (HostInfo::HostName(hostName) && !hostName.IsEmpty()) return hostName;
  hostName.Clear();
  if (link && link->LocalAddressName(hostName) && !hostName.IsEmpty()) {
    return hostName;
  }
  hostName.Set("nohost");
  return hostName;
}

const StrPtr& ClientSettings::OsName() {
  if (osName.IsEmpty()) osName.Set(PathSys::LocalOsName());
  return osName;
}

const StrPtr& ClientSettings::ProgramName() {
  if (programName.IsEmpty()) programName.Set(LibraryIdentification());
  return programName;
}

void ClientSettings::SetProgramVersion(const StrPtr& v) {
  programVersion.Set(v);
  // With a link, the version also becomes the "version" variable of the next message.
  if (link) link->SetVariable("version", v);
}

const StrPtr& ClientSettings::ServerPort() {
  if (!FromSetting(serverPort, "Q9PORT")) serverPort.Set(DefaultServerPort);
  return serverPort;
}

const StrPtr& ClientSettings::UserName() {
  // The order is Q9USER, then the host's user, then "nouser". Spaces become underscores on every
  // call, including in a value a setter stored: "build user" becomes "build_user".
  if (!FromSetting(userName, "Q9USER")) {
    if (!HostInfo::UserName(userName, env) || userName.IsEmpty()) {
      userName.Set("nouser");
    }
  }
  StrTools::ReplaceChar(userName, ' ', '_');
  return userName;
}

const StrPtr& ClientSettings::MessageLanguage() {
  FromSetting(messageLanguage, "Q9LANGUAGE");
  return messageLanguage;
}

const StrPtr& ClientSettings::TicketFilePath() {
  // When Q9TICKETS is unset, HostInfo supplies the default path from the Environment.
  if (!FromSetting(ticketFilePath, "Q9TICKETS")) {
    HostInfo::TicketFilePath(ticketFilePath, env);
  }
  return ticketFilePath;
}

const StrPtr& ClientSettings::TrustFilePath() {
  if (!FromSetting(trustFilePath, "Q9TRUST")) {
    HostInfo::TrustFilePath(trustFilePath, env);
  }
  return trustFilePath;
}

const StrPtr& ClientSettings::LoginSsoSetting() {
  if (!FromSetting(loginSso, "Q9LOGINSSO")) loginSso.Set(kUnset);
  return loginSso;
}

const StrPtr& ClientSettings::ZeroSyncSetting() {
  if (!FromSetting(zeroSync, "Q9ZEROSYNC")) zeroSync.Set(kUnset);
  return zeroSync;
}

const StrPtr& ClientSettings::AltSyncSetting() {
  if (!FromSetting(altSync, "Q9ALTSYNC")) altSync.Set(kUnset);
  return altSync;
}

const StrPtr& ClientSettings::IgnoreFileList() {
  // Without Q9IGNORE, the default list is stored with $home replaced: a home of "/u/a" gives
  // ".q9ignore;q9ignore.txt;/u/a/.q9ignore;/u/a/q9ignore.txt". It is cached afterwards, so the
  // home directory is read only once.
  if (FromSetting(ignoreFileList, "Q9IGNORE")) return ignoreFileList;
  StrBuf home;
  env->HomeDirectory(home);
  StrTools::ReplaceAll(ignoreFileList, StrPtr(kDefaultIgnoreList),
                       StrPtr("$home"), home);
  return ignoreFileList;
}

const StrPtr& ClientSettings::InitRoot() {
  FromSettingOnce(initRoot, initRootUnset, "Q9INITROOT");
  return initRoot;
}

const StrPtr& ClientSettings::ConfigFileName() { return env->ConfigFileName(); }

const StrArray* ClientSettings::ConfigFileList() {
  return env->ConfigFileList();
}

int ClientSettings::DetectCharset() { return CharSetApi::FromLocale(env); }

bool ClientSettings::LookupTicket(const StrPtr& address, const StrPtr& user) {
  // A PortTicketFile is built on each call, so the file is read afresh. On a hit, ticketKey
  // records which address the ticket came from; LookupPassword compares it with
  // ticketServerAddress before reusing the cached password.
  PortTicketFile tickets(TicketFilePath());
  const StrPtr* ticket = tickets.Lookup(address, user);
  if (!ticket) return false;
  ticketKey.Set(address);
  password.Set(*ticket);
  return true;
}

const StrPtr& ClientSettings::LookupPassword(const StrPtr* user, int force) {
  // The cached password is reused only when force is 0 and ticketKey equals ticketServerAddress.
  if (!force && !password.IsEmpty() && ticketKey == ticketServerAddress) {
    return password;
  }
  StrBuf candidate(user ? *user : userName);
  // The link may replace the candidate with its UTF-8 form, and it lower-cases the candidate for a
  // server that ignores case, so that it matches how ticket entries are keyed.
  if (link) {
    StrBuf converted;
    if (link->ToUtf8(userName, converted)) candidate.Set(converted);
    if (link->ServerCaseInsensitive()) StrTools::ToLower(candidate);
  }
  bool found = false;
  if (!ticketServerAddress.IsEmpty()) {
    found = LookupTicket(ticketServerAddress, candidate);
  }
  // The configured port is tried only when the first lookup found nothing and no password is
  // cached. serverPort is read as cached rather than through ServerPort, so a port that was never
  // resolved skips this step.
  if (!found && password.IsEmpty() && !serverPort.IsEmpty()) {
    LookupTicket(serverPort, candidate);
  }
  // A caller that asked to skip Q9PASSWD gets only the ticket or the cached password.
  if (link && link->PasswordSettingSkipped()) return password;
  const char* setting = env->Get("Q9PASSWD");
  if (!setting) return password;
  int security = link ? link->ServerSecurity() : 0;
  // When the server's security level is above 1, a Q9PASSWD stored by the set command is ignored;
  // one from the process environment still applies.
  if (security > 1 && env->IsFromSetCommand("Q9PASSWD")) return password;
  // A password already held stays primary. The setting goes to secondPassword only if that is
  // empty, and is dropped otherwise.
  if (password.IsEmpty()) {
    password.Set(setting);
  } else if (secondPassword.IsEmpty()) {
    secondPassword.Set(setting);
  }
  return password;
}

void ClientSettings::Store(StrBuf& cache, const char* name, const StrPtr& v,
                           Error* e) {
  // The Environment receives a private copy before the cache changes, so the stored text stays
  // intact whichever buffer v refers to. The cache takes the value even when e reports a failed
  // write.
  StrBuf value(v);  // v may be the cache itself
  env->Set(name, value.Text(), e);
  cache.Set(value);
}

void ClientSettings::StoreCharsetName(const StrPtr& v, Error* e) {
  Store(charsetName, "Q9CHARSET", v, e);
}

void ClientSettings::StoreClientName(const StrPtr& v, Error* e) {
  Store(clientName, "Q9CLIENT", v, e);
}

void ClientSettings::StoreHostName(const StrPtr& v, Error* e) {
  Store(hostName, "Q9HOST", v, e);
}

void ClientSettings::StoreIgnoreFileList(const StrPtr& v, Error* e) {
  Store(ignoreFileList, "Q9IGNORE", v, e);
}

void ClientSettings::StoreMessageLanguage(const StrPtr& v, Error* e) {
  Store(messageLanguage, "Q9LANGUAGE", v, e);
}

void ClientSettings::StoreUserPassword(const StrPtr& v, Error* e) {
  Store(password, "Q9PASSWD", v, e);
  // ticketKey is cleared because the stored password did not come from a ticket file.
  ticketKey.Clear();
  if (link) link->ClearDispatchedOnce();
}

void ClientSettings::StoreServerPort(const StrPtr& v, Error* e) {
  Store(serverPort, "Q9PORT", v, e);
}

void ClientSettings::StoreUserName(const StrPtr& v, Error* e) {
  Store(userName, "Q9USER", v, e);
  if (link) link->ClearDispatchedOnce();
}

}  // namespace q9
