/*
 * Decides which RPC variables hold secrets and keeps their values out of traces. RpcTraceVar
 * prints one decoded variable according to the rpc debug level. RpcRedactWireBytes masks raw
 * encoded bytes: each name ended by a NUL is followed by a four-byte little-endian length and the
 * value. "data" counts as secret only in a secret service's messages, which are detected either by
 * a service name inside the bytes or by a thread-local flag that RpcSecretScope sets.
 */
#include "rpc/rpctrace.h"

#include <cstdint>
#include <cstring>

#include "support/configurables.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// Views with their lengths: every received call is checked against them.
template <int N>
constexpr StrPtr Word(const char (&text)[N]) {
  // N - 1 leaves out the string's terminating NUL.
  return StrPtr(text, N - 1);
}

constexpr StrPtr kSecretServices[] = {
    Word("client-Crypto"), Word("client-Prompt"), Word("client-SetPassword"),
    Word("client-SSO")};
constexpr StrPtr kSecretNames[] = {Word("token"), Word("token2"),
                                   Word("dhash0")};

// Longest value printed whole; longer ones are "<big>" or truncated.
constexpr int kMaxShownValue = 109;
constexpr int kTruncatedBytes = 40;

// thread_local, so one thread's scope does not affect traces made by other threads.
thread_local bool secretScope = false;

bool ContainsBytes(const StrPtr& hay, const StrPtr& needle) {
  int n = needle.Length();
  // Compares bytes with memcmp, so the search continues past the NULs that separate encoded
  // variables.
  for (int i = 0; i + n <= hay.Length(); ++i)
    if (memcmp(hay.Text() + i, needle.Text(), n) == 0) return true;
  return false;
}

bool ChunkNamesSecretService(const StrPtr& bytes) {
  for (const StrPtr& service : kSecretServices)
    if (ContainsBytes(bytes, service)) return true;
  return false;
}

// Length of the secret variable name starting at bytes[at] and ended by a
// NUL, or 0.
int SecretNameAt(const StrPtr& bytes, int at, bool secretData) {
  const char* p = bytes.Text() + at;
  int room = bytes.Length() - at;
  // The search for the NUL is bounded by the bytes left, so a name that runs to the end of the
  // buffer is not treated as secret.
  const void* nul = memchr(p, 0, room);
  if (!nul) return 0;
  StrPtr name(p, static_cast<int>(static_cast<const char*>(nul) - p));
  return RpcIsSecretVar(name, secretData) ? name.Length() : 0;
}

}  // namespace

bool RpcIsSecretService(const StrPtr& func) {
  for (const StrPtr& service : kSecretServices)
    if (func == service) return true;
  return false;
}

bool RpcMayCarrySecretData(const StrPtr& bytes) {
  return secretScope || ChunkNamesSecretService(bytes);
}

bool RpcIsSecretVar(const StrPtr& name, bool secretData) {
  if (secretData && name == "data") return true;
  for (const StrPtr& secret : kSecretNames)
    if (name == secret) return true;
  return false;
}

void RpcTraceVar(const char* label, const StrPtr& name, const StrPtr& value,
                 bool secret, bool recvForm) {
  int level = DebugSwitches::Level(DebugRpc);
  // Below level 3 nothing is printed, secret or not.
  if (level < 3) return;
  if (secret) {
    DebugSwitches::Print("%s %.*s = <redacted>\n", label, name.Length(),
                         name.Text());
    return;
  }
  // A 109-byte value prints whole; a 110-byte one goes to the big or truncated form.
  if (value.Length() <= kMaxShownValue) {
    DebugSwitches::Print("%s %.*s = %.*s\n", label, name.Length(), name.Text(),
                         value.Length(), value.Text());
    return;
  }
  if (level < 9) {
    DebugSwitches::Print("%s %.*s = <big>\n", label, name.Length(),
                         name.Text());
    return;
  }
  StrBuf shown;
  // Only the first 40 bytes are encoded, and a value over 109 bytes always has them.
  StrTools::PercentEncode(StrPtr(value.Text(), kTruncatedBytes), shown, false,
                          false);
  DebugSwitches::Print("%s %.*s %s<truncated> %s\n", label, name.Length(),
                       name.Text(), recvForm ? "" : "= ", shown.Text());
}

// Saving the previous flag and restoring it in the destructor lets scopes nest.
RpcSecretScope::RpcSecretScope(bool secret) : previous_(secretScope) {
  secretScope = secret;
}

RpcSecretScope::~RpcSecretScope() { secretScope = previous_; }

bool RpcSecretScope::Active() { return secretScope; }

void RpcRedactWireBytes(const StrPtr& bytes, StrBuf& shown) {
  // The copy is masked in place while the original is read, so masking never changes what later
  // positions see.
  shown.Set(bytes);
  bool secretData = RpcMayCarrySecretData(bytes);
  char* out = shown.Value();
  int length = bytes.Length();
  for (int at = 0; at < length; ++at) {
    // A name can only start at the beginning or right after a NUL.
    if (at > 0 && bytes[at - 1] != 0) continue;
    int nameLength = SecretNameAt(bytes, at, secretData);
    if (nameLength == 0) continue;
    int lengthAt = at + nameLength + 1;
    // Stops when fewer than four bytes remain for the length.
    if (length - lengthAt < 4) break;
    const unsigned char* len =
        reinterpret_cast<const unsigned char*>(bytes.Text() + lengthAt);
    uint32_t v = len[0] | len[1] << 8 | len[2] << 16 |
                 static_cast<uint32_t>(len[3]) << 24;
    int valueAt = lengthAt + 4;
    // The claimed length is capped at the bytes left: a claim of 8 with 5 remaining masks 5.
    int64_t masked = v < static_cast<uint32_t>(length - valueAt)
                         ? static_cast<int64_t>(v)
                         : length - valueAt;
    memset(out + valueAt, '*', static_cast<size_t>(masked));
    // Resumes after the masked value, and the loop's increment moves to the next byte.
    at = valueAt + static_cast<int>(masked);
  }
}

}  // namespace q9
