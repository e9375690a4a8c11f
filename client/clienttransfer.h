// The engine that receives a command's files over several connections at
// once.  A ClientUser may own one; otherwise the client uses its own.
#ifndef CLIENT_CLIENTTRANSFER_H
#define CLIENT_CLIENTTRANSFER_H

namespace q9 {

class ClientApi;
class ClientUser;
class Error;
class StrArray;
class StrDict;

class ClientTransfer {
 public:
  virtual ~ClientTransfer() = default;
  // Runs command with args on `threads` worker connections of parent;
  // protocolVars are set on each.  Returns the number of workers that
  // failed.
  virtual int Transfer(ClientApi* parent, ClientUser* user, const char* command,
                       StrArray* args, StrDict* protocolVars, int threads,
                       Error* e) = 0;
};

}  // namespace q9

#endif  // CLIENT_CLIENTTRANSFER_H
