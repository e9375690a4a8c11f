// Trace output of RPC variables, with secrets redacted.
//
// Passwords, tickets and digests travel as ordinary variables: "token",
// "token2" and "dhash0" always, and "data" in the password and prompt
// services (and in the replies the client builds while serving one of
// them).  Traces print such values as "<redacted>".
#ifndef RPC_RPCTRACE_H
#define RPC_RPCTRACE_H

#include "support/configurables.h"
#include "support/strbuf.h"

namespace q9 {

// Whether traces of the "rpc" debug level at `level` or above are on.
inline bool RpcTraceOn(int level) {
  return DebugSwitches::Level(DebugRpc) >= level;
}

// True for a service whose "data" carries a password, ticket or prompt
// answer.
bool RpcIsSecretService(const StrPtr& func);

// True when the encoded bytes may belong to a secret service's message
// (they name one of those services, or the thread is serving one).
bool RpcMayCarrySecretData(const StrPtr& bytes);

// True when the variable's value must not be shown; secretData marks a
// message of a secret service.
bool RpcIsSecretVar(const StrPtr& name, bool secretData);

// "<label> <name> = <value>\n" at rpc level 3 or more: a value over 109
// bytes prints as "<big>" below level 9 and as "<truncated> " and its
// first 40 bytes percent-encoded from level 9 (recvForm drops the " = "
// in that form).
void RpcTraceVar(const char* label, const StrPtr& name, const StrPtr& value,
                 bool secret, bool recvForm);

// Marks the calling thread as building or reading a secret service's
// messages, so that network-level traces redact "data" as well.
class RpcSecretScope {
 public:
  explicit RpcSecretScope(bool secret);
  RpcSecretScope(const RpcSecretScope&) = delete;
  RpcSecretScope& operator=(const RpcSecretScope&) = delete;
  ~RpcSecretScope();

  static bool Active();

 private:
  bool previous_;
};

// The network trace filter: rewrites bytes holding encoded variables so
// that secret values show as '*'.  Installed by RpcTransport.
void RpcRedactWireBytes(const StrPtr& bytes, StrBuf& shown);

}  // namespace q9

#endif  // RPC_RPCTRACE_H
