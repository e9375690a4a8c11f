// The hooks through which the file services let the alt-sync agent answer
// for them.  The "client-AltSync" service itself (OnAltSync) is declared
// with the other client services.
//
//   // In a file-check service, before looking at the file itself:
//   if (AltSyncCheckFile(client, *confirm, *path, typeText, e)) return;
//   // In a file-delete service, as the stop directory:
//   const StrPtr* root = AltSyncClientRoot(client);
#ifndef CLIENT_ALTSYNC_H
#define CLIENT_ALTSYNC_H

namespace q9 {

class Client;
class Error;
class StrPtr;

// The client always offers the alt-sync protocol.
inline int AltSyncSupported() { return 1; }

// Lets the agent answer a file check when the call carries "altSync".
// 1 when the agent answered (the reply to confirm was sent) or looking up
// the agent failed (e says why); 0 when the caller checks the file itself.
int AltSyncCheckFile(Client* client, const StrPtr& confirm, const StrPtr& path,
                     const StrPtr& type, Error* e);

// The client root the agent's last successful "check" reported; null when
// there is no agent or it reported none.
const StrPtr* AltSyncClientRoot(Client* client);

}  // namespace q9

#endif  // CLIENT_ALTSYNC_H
