#include "rpc/rpctrust.h"

#include <cstdio>

#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "rpc/rpc.h"
#include "session/portticketfile.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

// Trust-file users: an accepted key, and one awaiting its first use.
const StrPtr kTrusted("**++**");
const StrPtr kPending("++++++");

enum class Verdict { kTrusted, kUnknown, kDone };

// The trust file's value for the address and user; false when none.
bool LookupTrust(const StrPtr& trustPath, const StrPtr& address,
                 const StrPtr& user, StrBuf& value) {
  PortTicketFile file(trustPath);
  const StrPtr* found = file.Lookup(address, user);
  if (found) value = *found;
  return found != nullptr;
}

// Steps of the check for one form of the server's address: an accepted
// entry, a pending entry (promoted), or a mismatch (reported).
Verdict CheckAddress(const StrPtr& trustPath, const StrPtr& address,
                     const StrBuf& fingerprint, Error* e) {
  StrBuf value;
  bool mismatch = false;
  if (LookupTrust(trustPath, address, kTrusted, value)) {
    if (value == fingerprint) return Verdict::kTrusted;
    mismatch = true;
  }
  if (LookupTrust(trustPath, address, kPending, value) &&
      value == fingerprint) {
    PortTicketFile(trustPath).Update(address, kTrusted, fingerprint, 0, e);
    if (e->Failed()) return Verdict::kDone;
    PortTicketFile(trustPath).Update(address, kPending, StrPtr(), 1, e);
    return e->Failed() ? Verdict::kDone : Verdict::kTrusted;
  }
  if (!mismatch) return Verdict::kUnknown;
  e->Set(MsgNet::HostKeyMismatch) << address << fingerprint;
  return Verdict::kDone;
}

const char* TracePrefix(Rpc& rpc) {
  int kind = rpc.RpcKindCode();
  return kind >= 0 && kind < 14 ? RpcTracePrefixes[kind] : "";
}

StrBuf AddressOf(Rpc& rpc, int flags) {
  const StrPtr* address = rpc.PeerAddress(flags);
  return address ? StrBuf(*address) : StrBuf();
}

// Chain validation and the certificate's names; a fatal chain failure ends
// the check with it.
Verdict CheckChain(Rpc& rpc, NetSslCredentials* peer, int validate, Error* e) {
  StrBuf peerHost = AddressOf(rpc, 0);
  StrBuf configHost = AddressOf(rpc, NetAddrConfigured);
  if (DebugSwitches::Level(DebugRpc) >= 1)
    DebugSwitches::Print("%sChecking host %s/%s cert chain\n", TracePrefix(rpc),
                         peerHost.Text(), configHost.Text());
  peer->ValidateChain(validate != 1, e);
  if (e->IsFatal()) return Verdict::kDone;
  // The names are checked against the host the client contacted, never
  // against the address it happened to reach.
  peer->ValidateSubject(SslServerName(configHost), e);
  return e->Failed() ? Verdict::kUnknown : Verdict::kTrusted;
}

}  // namespace

void Rpc::CheckServerTrust(Error* e, const StrPtr& trustPath) {
  StrBuf fingerprint;
  if (IsConnected()) PeerFingerprint(fingerprint);
  if (fingerprint.IsEmpty()) return;
  NetSslCredentials* peer = PeerCredentials();
  int validate = Configurables::Get("ssl.client.cert.validate");
  StrBuf peerAddr = AddressOf(*this, NetAddrWithPort);
  if (DebugSwitches::Level(DebugRpc) >= 1)
    DebugSwitches::Print("%sChecking host %s pubkey %s\n", TracePrefix(*this),
                         peerAddr.Text(), fingerprint.Text());
  StrBuf configAddr = AddressOf(*this, NetAddrConfigured | NetAddrWithPort);
  for (const StrBuf* address : {&peerAddr, &configAddr}) {
    Verdict verdict = CheckAddress(trustPath, *address, fingerprint, e);
    if (verdict != Verdict::kUnknown) return;
  }
  if (peer && validate != 0 && !peer->HasSelfSignedLeaf() &&
      CheckChain(*this, peer, validate, e) != Verdict::kUnknown)
    return;
  e->Set(MsgNet::HostKeyUnknown) << peerAddr << fingerprint;
}

void RpcCredentialsCommand(int type, Error* e) {
  NetSslCredentials credentials;
  if (type == 1) {
    credentials.GenerateCredentials(e);
    return;
  }
  if (type != 2) return;
  credentials.ReadCredentials(e);
  if (!e->Failed() && !credentials.Fingerprint()->IsEmpty())
    std::printf("Fingerprint: %s\n", credentials.Fingerprint()->Text());
}

}  // namespace q9
