/*
 * Answers facts about the process and its user: the working directory, host name, user name, uid
 * and per-user dot-file paths. A fact that a setting may supply is read through the caller's
 * Environment, or through one that EnvironmentInUse makes and frees within the call. Each call
 * that takes an Error has a twin that discards it.
 */
#include "files/hostinfo.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "files/environment.h"
#include "support/error.h"

namespace q9 {

namespace {

const int kCwdBufferSize = 256;
const int kHostNameSize = 64;

// The caller's Environment, or one made for this call.
class EnvironmentInUse {
 public:
  // own is declared before env, so it is built first and own.get() is already valid when env is
  // set; swapping the two fields would leave env null.
  explicit EnvironmentInUse(Environment* given)
      : own(given ? nullptr : new Environment),
        env(given ? given : own.get()) {}
  Environment* operator->() const { return env; }

 private:
  std::unique_ptr<Environment> own;
  Environment* env;
};

}  // namespace

int HostInfo::CurrentDirectory(StrBuf& out, Error* e, Environment* env) {
  EnvironmentInUse settings(env);
  // PWD keeps the shell's spelling of the directory (through links), but
  // only while it names the directory relative paths are opened in.
  const char* pwd = settings->Get("PWD");
  struct stat named, here;
  // PWD wins only when it is absolute and stats to the same device and inode as "."; a PWD left
  // stale by a chdir falls back to getcwd, which leaves out empty and sets e on failure.
  if (pwd && *pwd == '/' && stat(pwd, &named) == 0 && stat(".", &here) == 0 &&
      named.st_dev == here.st_dev && named.st_ino == here.st_ino)
    out.Set(pwd);
  else
    ReadCwd(out, e);
  return 1;
}

int HostInfo::CurrentDirectory(StrBuf& out, Environment* env) {
  Error discarded;
  return CurrentDirectory(out, &discarded, env);
}

void HostInfo::ReadCwd(StrBuf& out, Error* e) {
  char buffer[kCwdBufferSize];
  out.Clear();
  // getcwd fails (ERANGE) for a path of 256 bytes or more, so a deep directory yields an empty
  // out.
  if (!getcwd(buffer, sizeof(buffer))) {
    StrBuf reason;
    Error::ErrnoText(&reason);
    e->SetSystemError("getcwd", reason.Text());
    return;
  }
  out.Set(buffer);
}

void HostInfo::ReadCwd(StrBuf& out) {
  Error discarded;
  ReadCwd(out, &discarded);
}

int HostInfo::HostName(StrBuf& out) {
  char buffer[kHostNameSize];
  if (gethostname(buffer, sizeof(buffer)) < 0) return 0;
  // gethostname may cut a long name without a terminator, so no NUL within the 64 bytes is taken
  // as failure.
  if (!memchr(buffer, 0, sizeof(buffer))) return 0;  // cut short
  out.Set(buffer);
  return 1;
}

int HostInfo::UserName(StrBuf& out, Environment* env) {
  EnvironmentInUse settings(env);
  const char* user = settings->Get("USER");
  // A USER that is set but empty is returned as is; the password database is read only when USER
  // is unset.
  if (user) {
    out.Set(user);
    return 1;
  }
  struct passwd* entry = getpwuid(getuid());
  if (!entry || !entry->pw_name) return 0;
  out.Set(entry->pw_name);
  return 1;
}

int HostInfo::UserId(int& uid) {
  struct passwd* entry = getpwuid(getuid());
  if (!entry) return 0;
  uid = static_cast<int>(entry->pw_uid);
  return 1;
}

bool HostInfo::UserDotFilePath(const char* base, StrBuf& out, Environment* env,
                               const char* variable) {
  EnvironmentInUse settings(env);
  const char* value = settings->Get(variable);
  out.Clear();
  if (value) {
    out.Set(value);
  } else if (settings->HomeDirectory(out)) {
    out << "/." << base;
  }
  return !out.IsEmpty();
}

bool HostInfo::TicketFilePath(StrBuf& out, Environment* env) {
  return UserDotFilePath("q9tickets", out, env, "Q9TICKETS");
}

bool HostInfo::TrustFilePath(StrBuf& out, Environment* env) {
  return UserDotFilePath("q9trust", out, env, "Q9TRUST");
}

bool HostInfo::AliasesFilePath(StrBuf& out, Environment* env) {
  return UserDotFilePath("q9aliases", out, env, "Q9ALIASES");
}

}  // namespace q9
