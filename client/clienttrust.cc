// The "trust" command: run by the client itself, it lists, adds and
// removes the trust-file entries of the TLS key of the connected server.
#include <memory>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "files/erroroutput.h"
#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "rpc/rpctrust.h"
#include "session/portticketfile.h"
#include "support/commandoptions.h"
#include "support/configurables.h"
#include "support/globals.h"
#include "support/msgnet.h"
#include "support/msgsupp.h"
#include "support/msgtrust.h"
#include "support/strarray.h"

namespace q9 {

namespace {

// The tag that marks the entries the command edits by default; -r selects kReplacementTag instead.
// PortTicketFile keys each entry by both address and tag, which keeps the two sets apart.
const char kPrimaryTag[] = "**++**";
const char kReplacementTag[] = "++++++";

// The long forms of y, n, d, f, l, r and i.
const int kTrustLongCodes[] = {'y', 'n', 'd', 'f', 'l', 'r', 'i', 0};

// The trust file a command edits, the tag of its entries, and the user
// who is told what changed.
struct TrustEdit {
  ClientUser* user;
  // A reference: a TrustEdit must not outlive the StrPtr it was built from. RunTrustAction binds
  // it to the settings' trust-file path.
  const StrPtr& path;
  const char* tag;
};

void TrustFileAdd(const StrPtr& trustPath, const StrPtr& address,
                  const char* tag, const StrPtr& fingerprint, Error* e) {
  // An update flag of 0 writes the fingerprint under the address and tag. TrustFileRemove passes 1
  // with an empty value to delete the entry. Each call builds its own PortTicketFile.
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

// True when -y was given or the user answers yes.
bool ConfirmTrust(const CommandOptions& opts, ClientUser* user) {
  // With -y, nothing is read from the terminal.
  if (opts.OptionValue('y')) return true;
  StrBuf reply;
  Error prompting;
  user->Prompt(StrPtr("Are you sure you want to establish trust "
                      "(yes/no)? "),
               &reply, 0, &prompting);
  // A failed prompt, such as end of input, counts as a refusal; only a reply of exactly "y" or
  // "yes" confirms.
  return !prompting.Failed() && (reply == "y" || reply == "yes");
}

// Shows why the key is not trusted and clears e.
void ReportUntrustedKey(ClientUser* user, bool newKey, const StrPtr& display,
                        const StrPtr& fingerprint, Error* e) {
  // For a new key, the user sees the fingerprint; for a known key that failed, the user sees e
  // tagged with the command name. e is cleared in both cases, so a later Add or Remove starts with
  // a clean error.
  if (newKey) {
    ShowUntrustedFingerprint(user, display, fingerprint);
  } else {
    e->operator<<("q9 trust");
    user->Message(e);
  }
  e->Clear();
}

bool FirstErrorIs(Error* e, const MessageId& id) {
  // Only the first message is compared, by unique code; the result is false when e holds none.
  const MessageId* first = e->IdAt(0);
  return first && first->UniqueCode() == id.UniqueCode();
}

}  // namespace

// Where the server's key is recorded, and the name shown for it.
struct Client::TrustAddresses {
  StrBuf ip;    // numeric address and port
  StrBuf host;  // configured address and port; empty when not recorded
  StrBuf display;
  // Any value above 0 also tries to record the host entry.
  int byName = 0;  // ssl.client.trust.name; 2 records the host only

  // Records the fingerprint under each address and tells the user.
  void Add(const TrustEdit& edit, const StrPtr& fingerprint, Error* e) const {
    // With byName 2 only the host is recorded, and the host entry is skipped whenever validation
    // left it empty. Each step runs only while e is clean, so a failed write stops both the
    // remaining write and the message.
    if (byName != 2) TrustFileAdd(edit.path, ip, edit.tag, fingerprint, e);
    if (!e->Failed() && !host.IsEmpty())
      TrustFileAdd(edit.path, host, edit.tag, fingerprint, e);
    if (!e->Failed()) Tell(edit.user, "Added trust for Q9PORT ");
  }
  // Removes the entries of every address and tells the user.
  void Remove(const TrustEdit& edit, Error* e) const {
    // The numeric entry is removed whatever byName says.
    TrustFileRemove(edit.path, ip, edit.tag, e);
    if (!e->Failed() && !host.IsEmpty())
      TrustFileRemove(edit.path, host, edit.tag, e);
    if (!e->Failed()) Tell(edit.user, "Removed trust for Q9PORT ");
  }

 private:
  void Tell(ClientUser* user, const char* what) const {
    StrBuf text(what);
    text << display << "\n";
    Emit(user, text);
  }
};

void Client::RunTrustCommand(ClientUser* u) {
  Error e;
  // The command runs only after SendToSelf succeeds. A failure left in e is shown only when a user
  // was given.
  SendToSelf(&e);
  if (!e.Failed()) TrustCommand(&e);
  if (e.Failed() && u) u->Message(&e);
}

void Client::ShowTrustHelp(Error* e) {
  // Help goes to a fresh console ClientUser, not the current user, and e is cleared so the caller
  // sees no failure.
  ClientUser console;
  e->Set(MsgTrust::Help);
  console.Message(e);
  e->Clear();
}

void Client::TrustCommand(Error* e) {
  GlobalErrorOutput.SetTag("trust");
  CommandOptions opts;
  StrBuf fingerprint;
  TrustAddresses at;
  // Each step runs only when the previous one returned true: options first, then the fingerprint
  // and addresses, then the action.
  if (CheckTrustOptions(opts, e) && ResolveTrustAddresses(fingerprint, at, e))
    RunTrustAction(opts, fingerprint, at, e);
}

bool Client::CheckTrustOptions(CommandOptions& opts, Error* e) {
  int argc = PositionalCount();
  // The vector keeps at least one slot so that data() points at storage even with no positional
  // words.
  std::vector<StrPtr> args(argc > 0 ? argc : 1);
  for (int i = 0; i < argc; ++i) args[i] = *PositionalArg(i);
  StrPtr* argv = args.data();
  opts.Parse(argc, argv, "hyndflri:", kTrustLongCodes, CommandOptions::NoArgs,
             MsgTrust::Usage, e);
  if (e->Failed()) return false;
  // -y, -n, -d, -l, -h and -i exclude one another; -f and -r combine with any of them.
  int exclusive = 0;
  for (char flag : {'y', 'n', 'd', 'l', 'h', 'i'})
    if (opts.OptionValue(flag)) ++exclusive;
  if (exclusive > 1) {
    e->Set(MsgSupp::TooManyOptions);
    e->Set(MsgTrust::Usage);
    return false;
  }
  // -h shows help and returns false with e cleared, so the command ends without counting an error.
  if (!opts.OptionValue('h')) return true;
  e->Set(MsgTrust::Help);
  CurrentUser()->Message(e);
  e->Clear();
  return false;
}

bool Client::ResolveTrustAddresses(StrBuf& fingerprint, TrustAddresses& at,
                                   Error* e) {
  PeerFingerprint(fingerprint);
  NetSslCredentials* credentials = PeerCredentials();
  // Without a peer fingerprint or credentials the connection carries no TLS key. The notice is
  // shown and false returned, but e stays clean.
  if (fingerprint.IsEmpty() || !credentials) {
    Error notice;
    notice.Set(MsgTrust::OnlySsl);
    CurrentUser()->Message(&notice);
    return false;
  }
  at.byName = Configurables::Get("ssl.client.trust.name");
  if (const StrPtr* ip = PeerAddress(NetAddrWithPort)) at.ip.Set(*ip);
  // Copied: every PeerAddress call reuses the transport's one buffer.
  StrBuf configured;
  if (const StrPtr* address = PeerAddress(NetAddrWithPort | NetAddrConfigured))
    configured.Set(*address);
  // The host entry is kept only when byName is above 0, the leaf certificate is not self-signed, a
  // configured address exists, and the certificate subject validates for that host name. With
  // byName 2, a self-signed or unconfigured server is an error, because neither entry could then
  // be written.
  if (at.byName > 0) {
    if (credentials->HasSelfSignedLeaf() || configured.IsEmpty()) {
      if (at.byName == 2) e->Set(MsgTrust::SelfSigned);
    } else {
      Error subject;
      StrBuf host;
      if (const StrPtr* h = PeerAddress(NetAddrConfigured)) host.Set(*h);
      credentials->ValidateSubject(SslServerName(host), &subject);
      if (!subject.Failed()) at.host.Set(configured);
    }
  }
  if (e->Failed()) return false;
  // For example, port "ssl:srv:1666" with no host entry displays as "'ssl:srv:1666' (" followed by
  // the numeric address and port and ")".
  at.display << "'" << Setting().ServerPort() << "' ("
             << (at.host.IsEmpty() ? at.ip : at.host) << ")";
  return true;
}

void Client::RunTrustAction(const CommandOptions& opts,
                            const StrPtr& fingerprint, const TrustAddresses& at,
                            Error* e) {
  ClientUser* user = CurrentUser();
  const TrustEdit edit{user, Setting().TrustFilePath(),
                       opts.OptionValue('r') ? kReplacementTag : kPrimaryTag};
  // -l lists the entries under the chosen tag and returns before the server's key is checked.
  if (opts.OptionValue('l')) {
    StrBuf listing;
    PortTicketFile(edit.path).ListForUser(StrPtr(edit.tag), listing);
    Emit(user, listing);
    return;
  }

  CheckServerTrust(e, edit.path);
  // CheckServerTrust's first message tells a mismatched key from an unknown one; both flags stay
  // false when the key is trusted.
  bool mismatch = FirstErrorIs(e, MsgNet::HostKeyMismatch);
  bool newKey = FirstErrorIs(e, MsgNet::HostKeyUnknown);
  // -i records the given value as the fingerprint instead of the server's, after showing why the
  // key was not trusted. e is cleared first so that Add runs.
  if (const StrPtr* value = opts.OptionValue('i')) {
    if (newKey)
      ShowUntrustedFingerprint(user, at.display, fingerprint);
    else if (e->Failed())
      user->Message(e);
    e->Clear();
    at.Add(edit, *value, e);
  } else if (!e->Failed()) {
    // The key is already trusted: -d removes its entries, and otherwise nothing changes.
    if (opts.OptionValue('d'))
      at.Remove(edit, e);
    else
      Emit(user, StrPtr("Trust already established.\n"));
  } else {
    // The key is not trusted. -d removes the entries; -n declines; a mismatched key needs -f; then
    // -y or a yes answer adds the server's fingerprint. Each refusal, and a failed add, counts as
    // an error.
    ReportUntrustedKey(user, newKey, at.display, fingerprint, e);
    if (opts.OptionValue('d')) {
      at.Remove(edit, e);
    } else if (opts.OptionValue('n')) {
      CountError();
    } else if (mismatch && !opts.OptionValue('f')) {
      Emit(user, StrPtr("Can't trust mismatched Q9PORT key without the '-f' "
                        "force option.\n"));
      CountError();
    } else if (!ConfirmTrust(opts, user)) {
      CountError();
    } else {
      at.Add(edit, fingerprint, e);
      if (e->Failed()) CountError();
    }
  }
}

}  // namespace q9
