// The trust check of a TLS server's key, and the TLS credentials command.
//
// Rpc::CheckServerTrust, defined here, accepts the key that the server of
// a TLS connection presented when the trust file holds its fingerprint for
// the server's address (an entry awaiting first use is promoted), or when
// the server's certificate chain validates and names the server; otherwise
// it leaves the catalogue message that tells the user what to do.  A plain
// TCP connection passes untouched.
#ifndef RPC_RPCTRUST_H
#define RPC_RPCTRUST_H

#include "support/strbuf.h"

namespace q9 {

class Error;
class Rpc;

// Type 1 generates new TLS credentials in the TLS directory; type 2 reads
// them and prints "Fingerprint: <fingerprint>" on standard output.
void RpcCredentialsCommand(int type, Error* e);

}  // namespace q9

#endif  // RPC_RPCTRUST_H
