// The browse driver: the set-up, browse and clean-up phases of a run.
//
// Every phase runs its commands through one ClientApiTrawlBot, stops at
// the first failure and leaves it in e:
//
//   PrepareBrowsing      connect, then "client -o" and "client -i" to
//                        create the throw-away workspace
//   RunBrowses           "depots", then `browses` random walks, each
//                        "dirs"/"fstat" down a local depot and "filelog"
//                        of one file
//   RemoveClientAndUser  "client -d", "user -d", disconnect
#ifndef TOOL_BROWSEDRIVER_H
#define TOOL_BROWSEDRIVER_H

#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

class BrowseState;
class ClientApiTrawlBot;
class ClientUserCatchError;

void PrepareBrowsing(BrowseState& state, ClientApiTrawlBot& api, Error* e);
void RunBrowses(BrowseState& state, ClientApiTrawlBot& api, Error* e);
void RemoveClientAndUser(BrowseState& state, ClientApiTrawlBot& api, Error* e);

// The first connection, with the -p address when given.
void FirstConnect(BrowseState& state, ClientApiTrawlBot& api, Error* e);
// ClientApi::Init, then the program name "trawlbot".
void ConnectAndName(ClientApiTrawlBot& api, Error* e);
// Ends the connection and, when that went well, opens a new one.
void Reconnect(ClientApiTrawlBot& api, Error* e);
void Disconnect(ClientApiTrawlBot& api, Error* e);

// Runs one command with handler, reconnecting first as the connection
// type asks; the failure the handler caught ends up in e.
void RunBrowseCommand(ClientUserCatchError& handler, BrowseState& state,
                      ClientApiTrawlBot& api, const char* command, int argc,
                      const char* const* argv, Error* e);

// One random walk down from path ("//depot").
void BrowseDepot(StrBuf path, BrowseState& state, ClientApiTrawlBot& api,
                 Error* e);

#endif  // TOOL_BROWSEDRIVER_H
