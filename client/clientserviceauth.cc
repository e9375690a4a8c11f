// The services by which the server authenticates the client: challenge
// answers, new tickets and passwords, and single sign-on.
#include "client/client.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "client/clientuser.h"
#include "client/loginssohandler.h"
#include "client/protocollevels.h"
#include "net/netsockaddr.h"
#include "session/portticketfile.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/passwordmangler.h"
#include "support/strdict.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// What a single sign-on step may send back.
constexpr int kSsoLimit = 131072;

// A name as the server compares it: lower case on a case-insensitive one.
StrBuf ServerCaseName(Client* client, const StrPtr* name) {
  // A null name yields an empty buffer. For example, "Bob" on a nocase server becomes "bob", so
  // password and ticket lookups use the server's spelling.
  StrBuf out;
  if (!name) return out;
  out.Set(*name);
  if (client->Server().nocase) StrTools::ToLower(out);
  return out;
}

// --- client-Crypto -----------------------------------------------------------

struct CryptoCall {
  // Pointers to the received variables; confirm and token are required and the rest may be null.
  StrPtr* confirm;
  StrPtr* token;
  StrPtr* truncate;
  StrPtr* serverAddress;
  StrPtr* user;
};

// The challenge answer for one secret: MD5 of the secret (unless it is a
// digest already), then of token and that, then of that and daddr.
void AnswerDigest(Client* client, const CryptoCall& call, const StrPtr& secret,
                  const StrPtr* daddr, StrBuf& out) {
  StrBuf h(secret);
  // A secret that is already a hex digest skips the first hash. Otherwise it is converted for the
  // server when a translator exists; failing that, when the server sent truncate, it is cut to 16
  // bytes, so a 20-character password hashes only its first 16.
  if (!StrTools::IsHexDigest(h)) {
    if (client->VarsTranslator()) {
      ConvertForServer(client, h);
    } else if (call.truncate && h.Length() > 16) {
      h.SetLength(16);
      h.Terminate();
    }
    // Hashes a copy because h is also the output.
    Md5Hex(StrBuf(h), h);
  }
  // The second round pairs the token with the hash. A third round adds daddr only when the
  // protocol level reaches kLevelDigestWithAddress and an address was found.
  Md5HexOfPair(*call.token, StrBuf(h), h);
  if (client->ServerProtocol() >= kLevelDigestWithAddress && daddr)
    Md5HexOfPair(StrBuf(h), *daddr, h);
  out.Set(h);
}

// The proxy's own answer: a digest over its server name, its password,
// the token and the peer address, under index 0.
void AnswerForProxy(Client* client, const CryptoCall& call,
                    const StrBuf& svrname) {
  // A password extra variable takes precedence over the stored password for the server name.
  StrBuf p;
  if (const StrPtr* password = client->ExtraVar("password"))
    p.Set(*password);
  else
    p.Set(client->Setting().LookupPassword(&svrname, 1));
  const StrPtr* peer = client->PeerAddress(NetAddrWithPort);
  // With no peer address, no proxy answer is stored at all.
  if (!peer || peer->IsEmpty()) return;
  const StrPtr* asReceived = client->ExtraVar("svrname");
  Md5Hasher md5;
  // The svrname as received goes into the hash, while the case-folded one is stored; empty parts
  // are left out of the hash.
  if (asReceived && !asReceived->IsEmpty()) md5.Update(*asReceived);
  if (!p.IsEmpty()) md5.Update(p);
  md5.Update(*call.token);
  md5.Update(*peer);
  StrBuf d;
  md5.FinalHex(d);
  // All three values go under index 0.
  if (!svrname.IsEmpty()) client->SetIndexed("svrname", 0, svrname);
  client->SetIndexed("daddr", 0, *peer);
  client->SetIndexed("dhash", 0, d);
}

}  // namespace

void OnCrypto(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  CryptoCall call;
  call.confirm = client->GetRequired("confirm", e);
  call.token = client->GetRequired("token", e);
  call.truncate = client->GetValue("truncate");
  call.serverAddress = client->GetValue("serverAddress");
  call.user = client->GetValue("user");
  if (e->Failed()) return;
  // Copied because later SetValue("token") calls replace the received variable that call.token
  // pointed into, and AnswerDigest still needs the token for token2.
  StrBuf confirm(*call.confirm);
  StrBuf token(*call.token);
  call.token = &token;

  StrBuf user = ServerCaseName(client, call.user);
  StrBuf svrname = ServerCaseName(client, client->ExtraVar("svrname"));
  const StrPtr* ipaddr = client->ExtraVar("ipaddr");
  // Proxy mode needs both an ipaddr and a svrname extra variable.
  bool proxy = ipaddr && client->ExtraVar("svrname");
  ClientSettings& settings = client->Setting();
  // Set to empty when the server sent no serverAddress, so an earlier call's address is not kept.
  settings.SetTicketServerAddress(call.serverAddress ? *call.serverAddress
                                                     : EmptyStrPtr);

  StrBuf daddr;
  bool haveDaddr = false;
  const StrPtr* port = client->ExtraVar("port");
  // daddr is the proxy's port when proxying, else the peer address with port; an empty peer leaves
  // no daddr.
  if (proxy && port) {
    daddr.Set(*port);
    haveDaddr = true;
  } else if (const StrPtr* peer = client->PeerAddress(NetAddrWithPort)) {
    if (!peer->IsEmpty()) {
      daddr.Set(*peer);
      haveDaddr = true;
    }
  }
  if (haveDaddr) client->SetValue("daddr", daddr);

  // Looked up under the case-folded user when the server named one.
  StrBuf secret(settings.LookupPassword(call.user ? &user : nullptr, 0));
  StrBuf second(settings.SecondPassword());
  if (proxy) client->SetValue("caddr", *ipaddr);

  // With no password, an empty token is sent. A non-proxy replies at once, while a proxy still
  // adds its own answer below.
  if (secret.IsEmpty()) {
    client->SetValue("token", EmptyStrPtr);
    if (!proxy) {
      client->PostCall(confirm.Text());
      return;
    }
  } else {
    StrBuf answer;
    AnswerDigest(client, call, secret, haveDaddr ? &daddr : nullptr, answer);
    client->SetValue("token", answer);
    // A second password gets its own answer in token2 only when it is set and differs from the
    // first.
    if (!second.IsEmpty() && second != secret) {
      AnswerDigest(client, call, second, haveDaddr ? &daddr : nullptr, answer);
      client->SetValue("token2", answer);
    }
  }
  if (proxy) AnswerForProxy(client, call, svrname);
  client->PostCall(confirm.Text());
}

// --- client-SetPassword ------------------------------------------------------

namespace {

// The password or ticket the server sent, unscrambled when it came with
// a digest. False on a scrambling failure.
bool ReceivedSecret(Client* client, const StrPtr& data, const StrPtr* digest,
                    bool mine, StrBuf& value, Error* e) {
  // Without a digest, the data is the secret as sent.
  if (!digest) {
    value.Set(data);
    return true;
  }
  ClientSettings& settings = client->Setting();
  StrBuf key;
  // The key is the stored password digest for the user's own secret when one exists, else the MD5
  // hex of the user password (unless it is already a digest). Crypt derives a pad from the digest
  // and key, and XorHex unmasks the data with it.
  if (mine && !settings.PasswordDigest().IsEmpty()) {
    key.Set(settings.PasswordDigest());
  } else {
    key.Set(settings.UserPassword());
    if (!StrTools::IsHexDigest(key)) Md5Hex(StrBuf(key), key);
  }
  PasswordMangler mangler;
  StrBuf pad;
  if (!mangler.Crypt(*digest, key, pad, 0, 1, e)) return false;
  value.Set(data);
  mangler.XorHex(value, pad, e);
  return !e->Failed();
}

void StoreTicket(Client* client, const StrPtr* serverAddress,
                 const StrPtr& ticketUser, const StrPtr& value, bool login,
                 Error* e) {
  // A login updates the entry for serverAddress (or the configured port when none is sent),
  // passing 0 where a logout passes 1, and makes that address the ticket key.
  ClientSettings& settings = client->Setting();
  if (login) {
    StrBuf address(serverAddress ? *serverAddress : settings.ServerPort());
    PortTicketFile(settings.TicketFilePath())
        .Update(address, ticketUser, value, 0, e);
    settings.SetTicketKey(address);
    return;
  }
  // A logout updates the entry for serverAddress when one is sent, then the one for the configured
  // port, but the second only if the first succeeded.
  if (serverAddress)
    PortTicketFile(settings.TicketFilePath())
        .Update(*serverAddress, ticketUser, value, 1, e);
  if (!e->Failed())
    PortTicketFile(settings.TicketFilePath())
        .Update(settings.ServerPort(), ticketUser, value, 1, e);
}

}  // namespace

void OnSetPassword(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  client->ClearTranslatedVars();
  StrPtr* data = client->GetRequired("data", e);
  StrPtr* serverAddress = client->GetValue("serverAddress");
  StrPtr* noprompt = client->GetValue("noprompt");
  if (e->Failed()) return;
  ClientSettings& settings = client->Setting();
  StrPtr* user = client->GetValue("user");
  // The secret is the user's own when no user is named or the name equals the configured one under
  // case-mode comparison.
  bool own = !user || StrPtr::CaseModeCompare(user->Text(),
                                              settings.UserName().Text()) == 0;
  StrPtr* userChanged = client->GetValue("userChanged");
  StrPtr* data2 = client->GetValue("data2");
  StrPtr* digest = client->GetValue("digest");
  StrPtr* output = client->GetValue("output");

  StrBuf value;
  if (!ReceivedSecret(client, *data, digest, userChanged || own, value, e))
    return;
  // Cleared after ReceivedSecret has used it as a key, so later unmasking falls back to the new
  // user password.
  settings.SetPasswordDigest(EmptyStrPtr);
  if (noprompt) settings.SetLastPromptReply(EmptyStrPtr);
  // With output set, the ticket is only shown to the user and nothing is stored.
  if (output) {
    Error shown;
    shown.Set(MsgClient::Ticket) << value;
    client->CurrentUser()->Message(&shown);
    return;
  }
  // For the user's own secret or a changed user, the value replaces the session password, and the
  // ticket key and once-dispatched marks are cleared.
  if (userChanged || own) {
    settings.SetUserPassword(value);
    settings.ClearTicketKey();
    client->ClearDispatchedOnce();
  }
  // An unnamed user is stored under a fixed name of six asterisks.
  StrBuf ticketUser = user ? ServerCaseName(client, user) : StrBuf("******");
  if (data2 && *data2 == "login") {
    StoreTicket(client, serverAddress, ticketUser, value, true, e);
  } else if (data2 && *data2 == "logout") {
    StoreTicket(client, serverAddress, ticketUser, value, false, e);
  } else {
    // Neither login nor logout: the value is stored as the user's password, and any storing
    // failure is dropped.
    settings.StoreUserPassword(value, e);
    e->Clear();
  }
}

// --- client-SSO --------------------------------------------------------------

namespace {

// Every received variable but the call's own, with the server address
// and empty "ssoArgs" and "data" when absent.
void SsoVariables(Client* client, StrBufDict& vars) {
  StrPtr name, value;
  for (int i = 0; client->PairAt(i, name, value); ++i) {
    if (name == "func" || name == "func2" || name == "state" ||
        name == "confirm")
      continue;
    vars.Store(name, value);
  }
  // Q9PORT is set after the copy from the configured server port.
  vars.SetValue("Q9PORT", client->Setting().ServerPort());
  if (!vars.GetValue("ssoArgs")) vars.SetValue("ssoArgs", EmptyStrPtr);
  if (!vars.GetValue("data")) vars.SetValue("data", EmptyStrPtr);
}

void SetSsoAnswer(Client* client, const char* status, const StrPtr* text) {
  client->SetStatus(status);
  StrBuf sso;
  // Text past kSsoLimit is cut off; a null text sends an empty sso.
  if (text)
    sso.Set(text->Text(),
            text->Length() > kSsoLimit ? kSsoLimit : text->Length());
  client->SetValue("sso", sso);
}

// The handler's outcome; false when it declined.
bool AnswerFromHandler(Client* client, LoginSsoHandler* handler,
                       StrBufDict& vars) {
  StrBuf result;
  int status = handler->Authorize(&vars, kSsoLimit, &result);
  // Below protocol level kLevelSsoExit, an Exit is sent as fail with the text "Client aborted
  // SSO".
  if (client->ServerProtocol() < kLevelSsoExit &&
      status == LoginSsoHandler::Exit) {
    result.Set("Client aborted SSO");
    status = LoginSsoHandler::Fail;
  }
  switch (status) {
    case LoginSsoHandler::Pass:
      SetSsoAnswer(client, "pass", &result);
      return true;
    case LoginSsoHandler::Fail:
      SetSsoAnswer(client, "fail", &result);
      return true;
    case LoginSsoHandler::Unset:
      SetSsoAnswer(client, "unset", nullptr);
      return true;
    case LoginSsoHandler::Exit:
      SetSsoAnswer(client, "exit", nullptr);
      return true;
    // NotHandled returns false so that OnSso falls back to the LoginSso setting.
    case LoginSsoHandler::NotHandled:
      return false;
    default: {
      // Any other status sends the result, cut to kSsoLimit, without setting a status.
      StrBuf sso(StrPtr(result.Text(), result.Length() > kSsoLimit
                                           ? kSsoLimit
                                           : result.Length()));
      client->SetValue("sso", sso);
      return true;
    }
  }
}

// Runs the configured command. The server's values are expanded inside
// the command's words, so none of them can add or join arguments; "data"
// goes to its standard input unless the command names it.
void AnswerFromCommand(Client* client, const StrPtr& command, StrBufDict& vars,
                       Error* e) {
  StrBufDict noValues, used;
  StrBuf probe;
  // Expanding against an empty dictionary only records in used which variables the command names.
  // For example, a command without %data% gets the data on standard input instead.
  StrTools::ExpandVars(probe, command, noValues, &used);
  StrBuf input;
  if (!used.GetValue("data")) {
    input.Set(*vars.GetValue("data"));
    vars.RemoveValue("data");
  }
  StrBuf output;
  int result = RunWithValues(command, vars, input, output, e);
  // A non-zero exit or a failed run answers fail; the output is sent either way.
  SetSsoAnswer(client, result != 0 || e->Failed() ? "fail" : "pass", &output);
}

}  // namespace

void OnSso(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  StrPtr* confirm = client->GetRequired("confirm", e);
  if (HandleReadFailure(client, e)) return;
  // Copied before the SetValue calls below can change the received variables.
  StrBuf answerTo(*confirm);
  StrBufDict vars;
  SsoVariables(client, vars);

  LoginSsoHandler* handler = client->CurrentUser()->SsoHandler();
  // The user's handler is tried first. When there is none or it declines, the literal setting
  // "unset" answers unset, and any other setting is run as a command.
  if (!handler || !AnswerFromHandler(client, handler, vars)) {
    const StrPtr& command = client->Setting().LoginSsoSetting();
    if (command == "unset")
      SetSsoAnswer(client, "unset", nullptr);
    else
      AnswerFromCommand(client, command, vars, e);
  }
  // The reply goes out whatever the outcome, including after a failed command run.
  client->SendReply(answerTo);
}

}  // namespace q9
