// The link to the alt-sync agent: an outside program that keeps the
// workspace in step in place of the library's own file services.
//
// The setting Q9ALTSYNC names the agent: "pipe:" and the path of a
// channel file, or a command line started with pipes both ways.  Each
// exchange writes one JSON request line made of the current call's
// variables and reads one JSON reply line.  An agent whose output ends,
// or which itself ends, before its reply has gone: the call fails, what
// is left of the agent is stopped, and the next exchange starts it again.
// The wait for a command agent asks the connection's KeepAlive at every
// slice and ends when the agent stays silent for net.maxwait seconds
// (when set); a wait that ends fails the call and stops the agent the
// same way.  The handler lives in the Client's handle registry as
// "altSyncHandle", so the agent survives from call to call and is
// stopped when the Client goes away.
//
//   ClientAltSyncHandler* link = ClientAltSyncHandler::Find(client, &e);
//   if (link) {
//     StrBufTree results;
//     bool pass;
//     int result = link->Exchange(&e, &results, &pass);
//   }
#ifndef CLIENT_ALTSYNCHANDLER_H
#define CLIENT_ALTSYNCHANDLER_H

#include <memory>

#include "client/handleregistry.h"
#include "files/filechannel.h"
#include "support/commandrunner.h"
#include "support/strbuf.h"

namespace q9 {

class Client;
class Error;
class StrDict;

class ClientAltSyncHandler : public LastChance {
 public:
  // The registry name of the handler.
  static const StrPtr& HandleName();

  explicit ClientAltSyncHandler(Client* client);
  // Stops a started agent.
  ~ClientAltSyncHandler() override;

  // The registered handler, or a new one registered when Q9ALTSYNC is set;
  // null when it is "unset" or registering failed (e says why).
  static ClientAltSyncHandler* Find(Client* client, Error* e);
  // The registered handler, or null; makes none.
  static ClientAltSyncHandler* Registered(Client* client);

  // Started, and the channel is open or the child is still running with
  // its output open.
  bool AgentAlive();
  void StartAgent(Error* e);
  // Sends the quit line to a live agent, then closes the channel (1 when
  // that fails) or closes the child's pipes and waits for it (its exit
  // status); a child that is not alive is closed off and reaped as
  // StopLostAgent does.
  int StopAgent(Error* e);
  int StopIfRunning(Error* e) { return started ? StopAgent(e) : 0; }

  // The variables the agent sees: the call's own (less the dispatch ones
  // and those "altSyncVars" leaves out) and "port", "client" and "user".
  void CollectVars(StrDict* out);

  // One request and its reply.  -1 when the call has no "altSync" or the
  // agent could not be started (e keeps the failure); otherwise 0 for
  // success, anything else for failure, with any fault shown to the
  // command's user and e cleared.  reply receives the reply's members,
  // *passThrough whether the call goes on to the server's function.
  int Exchange(Error* e, StrDict* reply, bool* passThrough);

  // The client root the server sent with the last successful "check".
  const StrBuf& ClientRoot() const { return clientRoot; }

 private:
  bool UsesChannel() const;
  void StartCommand(const StrPtr& setting, StrDict& vars, Error* e);
  // A command agent's pipe is waited on as the wait says (none: until
  // the agent takes the line or ends).
  void SendLine(const StrPtr& line, Error* e, CommandWait* wait = nullptr);
  // The reply line without its line end; false when the agent's output
  // has ended (or the agent has) before a line, when it could not be
  // read, or when the wait ended first (e says why).
  bool ReadReply(StrBuf& line, CommandWait* wait, Error* e);
  // Stops an agent that can no longer be talked to (its output has ended
  // or its input is gone), without the quit line: a command's pipes are
  // closed and the child is reaped, terminated when it does not end by
  // itself in a moment.  A channel is stopped as by StopIfRunning.
  int StopLostAgent(Error* e);
  // Closes the channel, or ends the child: one told to quit is closed
  // off (so that it cannot wait on a full pipe) and waited for; one that
  // was not is closed off and reaped, and terminated when it does not end
  // by itself in a moment.  Leaves the handler stopped.
  int Release(bool toldToQuit, Error* e);
  int Converse(const StrPtr& operation, StrDict* reply, bool* passThrough,
               Error* e);

  int started = 0;
  Client* client;                      // not owned
  std::unique_ptr<CommandPipe> agent;  // made anew for every start
  std::unique_ptr<FileChannel> channel;
  StrBuf pending;
  StrBuf clientRoot;
};

}  // namespace q9

#endif  // CLIENT_ALTSYNCHANDLER_H
