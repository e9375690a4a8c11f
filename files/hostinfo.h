// Facts about this host, its user and this process.
//
// HostInfo answers the current directory, host name, user name and uid,
// and the paths of the per-user files (tickets, trust, aliases). A fact
// that a setting can supply (PWD, USER, Q9TICKETS, ...) is looked up
// through the caller's Environment, or a temporary one when none is given,
// so configuration and enviro files can supply it too.
#ifndef FILES_HOSTINFO_H
#define FILES_HOSTINFO_H

#include "support/strbuf.h"

namespace q9 {

class Environment;
class Error;

class HostInfo {
 public:
  // PWD when set, else the system's working directory; returns 1.
  static int CurrentDirectory(StrBuf& out, Error* e, Environment* env);
  static int CurrentDirectory(StrBuf& out, Environment* env);

  // getcwd; at most 255 bytes. On failure out is empty and e tells why.
  static void ReadCwd(StrBuf& out, Error* e);
  static void ReadCwd(StrBuf& out);

  // 0 when the host name does not fit in 64 bytes or cannot be read.
  static int HostName(StrBuf& out);
  // USER, else the login name of the real uid; 0 when neither exists.
  static int UserName(StrBuf& out, Environment* env);
  // The real user's uid; 0 when the password database lacks the user.
  static int UserId(int& uid);

  // The variable's value when set, else HOME + "/." + base; false when the
  // result is empty.
  static bool UserDotFilePath(const char* base, StrBuf& out, Environment* env,
                              const char* variable);
  static bool TicketFilePath(StrBuf& out, Environment* env);
  static bool TrustFilePath(StrBuf& out, Environment* env);
  static bool AliasesFilePath(StrBuf& out, Environment* env);
};

}  // namespace q9

#endif  // FILES_HOSTINFO_H
