// The "trust" command: run by the client itself, it lists, adds and
// removes the trust-file entries of the TLS key of the connected server.
#include <memory>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "rpc/rpctrust.h"
#include "support/commandoptions.h"
#include "support/configurables.h"
#include "support/erroroutput.h"
#include "support/globals.h"
#include "support/msgnet.h"
#include "support/msgsupp.h"
#include "support/msgtrust.h"
#include "support/portticketfile.h"
#include "support/strarray.h"

namespace {

const char kPrimaryTag[] = "**++**";
const char kReplacementTag[] = "++++++";

// The long forms of y, n, d, f, l, r and i.
const int kTrustLongCodes[] = {'y', 'n', 'd', 'f', 'l', 'r', 'i', 0};

// Where the server's key is recorded, and the name shown for it.
struct TrustAddresses {
  StrBuf ip;    // numeric address and port
  StrBuf host;  // configured address and port; empty when not recorded
  StrBuf display;
};

void TrustFileAdd(const StrPtr& trustPath, const StrPtr& address,
                  const char* tag, const StrPtr& fingerprint, Error* e) {
  PortTicketFile(trustPath).Update(address, StrPtr(tag), fingerprint, 0, e);
}

void TrustFileRemove(const StrPtr& trustPath, const StrPtr& address,
                     const char* tag, Error* e) {
  PortTicketFile(trustPath).Update(address, StrPtr(tag), EmptyStrPtr, 1, e);
}

void Emit(ClientUser* user, const StrPtr& text) {
  user->EmitText(text.Text(), text.Length());
}

void ShowUntrustedFingerprint(ClientUser* user, const StrPtr& display,
                              const StrPtr& fingerprint) {
  StrBuf text("The fingerprint of the server of your Q9PORT setting\n");
  text << display << " is not known.\nThat fingerprint is " << fingerprint
       << "\n";
  Emit(user, text);
}

}  // namespace

void Client::RunTrustCommand(ClientUser* u) {
  Error e;
  SendToSelf(&e);
  if (!e.Failed()) TrustCommand(&e);
  if (e.Failed() && u) u->Message(&e);
}

void Client::ShowTrustHelp(Error* e) {
  ClientUser console;
  e->Set(MsgTrust::Help);
  console.Message(e);
  e->Clear();
}

void Client::TrustCommand(Error* e) {
  GlobalErrorOutput.SetTag("trust");
  ClientUser* user = CurrentUser();

  int argc = PositionalCount();
  std::vector<StrPtr> args(argc > 0 ? argc : 1);
  for (int i = 0; i < argc; ++i) args[i] = *PositionalArg(i);
  StrPtr* argv = args.data();
  CommandOptions opts;
  opts.Parse(argc, argv, "hyndflri:", kTrustLongCodes, CommandOptions::NoArgs,
             MsgTrust::Usage, e);
  if (e->Failed()) return;
  int exclusive = 0;
  for (char flag : {'y', 'n', 'd', 'l', 'h', 'i'})
    if (opts.OptionValue(flag)) ++exclusive;
  if (exclusive > 1) {
    e->Set(MsgSupp::TooManyOptions);
    e->Set(MsgTrust::Usage);
    return;
  }
  if (opts.OptionValue('h')) {
    e->Set(MsgTrust::Help);
    user->Message(e);
    e->Clear();
    return;
  }

  StrBuf fingerprint;
  PeerFingerprint(fingerprint);
  NetSslCredentials* credentials = PeerCredentials();
  if (fingerprint.IsEmpty() || !credentials) {
    Error notice;
    notice.Set(MsgTrust::OnlySsl);
    user->Message(&notice);
    return;
  }

  // The addresses the key is recorded under.
  TrustAddresses at;
  int byName = Configurables::Get("ssl.client.trust.name");
  if (const StrPtr* ip = PeerAddress(NetAddrWithPort)) at.ip.Set(*ip);
  // Copied: every PeerAddress call reuses the transport's one buffer.
  StrBuf configured;
  if (const StrPtr* address = PeerAddress(NetAddrWithPort | NetAddrConfigured))
    configured.Set(*address);
  if (byName > 0) {
    if (credentials->HasSelfSignedLeaf() || configured.IsEmpty()) {
      if (byName == 2) e->Set(MsgTrust::SelfSigned);
    } else {
      Error subject;
      StrBuf numeric;
      if (const StrPtr* n = PeerAddress(NetAddrNumeric)) numeric.Set(*n);
      const StrPtr* host = PeerAddress(NetAddrConfigured);
      credentials->ValidateSubject(host, &numeric, &subject);
      if (!subject.Failed()) at.host.Set(configured);
    }
  }
  if (e->Failed()) return;
  at.display << "'" << Setting().ServerPort() << "' ("
             << (at.host.IsEmpty() ? at.ip : at.host) << ")";

  const char* tag = opts.OptionValue('r') ? kReplacementTag : kPrimaryTag;
  const StrPtr& trustPath = Setting().TrustFilePath();
  if (opts.OptionValue('l')) {
    StrBuf listing;
    PortTicketFile(trustPath).ListForUser(StrPtr(tag), listing);
    Emit(user, listing);
    return;
  }

  auto add = [&](const StrPtr& value) {
    if (byName != 2) TrustFileAdd(trustPath, at.ip, tag, value, e);
    if (!e->Failed() && !at.host.IsEmpty())
      TrustFileAdd(trustPath, at.host, tag, value, e);
    if (!e->Failed()) {
      StrBuf text("Added trust for Q9PORT ");
      text << at.display << "\n";
      Emit(user, text);
    }
  };
  auto remove = [&] {
    TrustFileRemove(trustPath, at.ip, tag, e);
    if (!e->Failed() && !at.host.IsEmpty())
      TrustFileRemove(trustPath, at.host, tag, e);
    if (!e->Failed()) {
      StrBuf text("Removed trust for Q9PORT ");
      text << at.display << "\n";
      Emit(user, text);
    }
  };

  CheckServerTrust(e, trustPath);
  const MessageId* first = e->IdAt(0);
  bool mismatch =
      first && first->UniqueCode() == MsgNet::HostKeyMismatch.UniqueCode();
  bool newKey =
      first && first->UniqueCode() == MsgNet::HostKeyUnknown.UniqueCode();

  if (const StrPtr* value = opts.OptionValue('i')) {
    if (newKey)
      ShowUntrustedFingerprint(user, at.display, fingerprint);
    else if (e->Failed())
      user->Message(e);
    e->Clear();
    add(*value);
    return;
  }
  if (!e->Failed()) {
    if (opts.OptionValue('d')) {
      remove();
    } else {
      Emit(user, StrPtr("Trust already established.\n"));
    }
    return;
  }

  if (newKey) {
    ShowUntrustedFingerprint(user, at.display, fingerprint);
  } else {
    e->operator<<("q9 trust");
    user->Message(e);
  }
  e->Clear();
  if (opts.OptionValue('d')) {
    remove();
  } else if (opts.OptionValue('n')) {
    CountError();
  } else if (mismatch && !opts.OptionValue('f')) {
    Emit(user, StrPtr("Can't trust mismatched Q9PORT key without the '-f' "
                      "force option.\n"));
    CountError();
  } else {
    if (!opts.OptionValue('y')) {
      StrBuf reply;
      Error prompting;
      user->Prompt(StrPtr("Are you sure you want to establish trust "
                          "(yes/no)? "),
                   &reply, 0, &prompting);
      if (prompting.Failed() || !(reply == "y" || reply == "yes")) {
        CountError();
        return;
      }
    }
    add(fingerprint);
    if (e->Failed()) CountError();
  }
}
