// ClientApiTrawlBot: the tool's ClientApi, which remembers whether the
// next command must open a fresh connection.
#ifndef TOOL_CLIENTAPITRAWLBOT_H
#define TOOL_CLIENTAPITRAWLBOT_H

#include "client/clientapi.h"

using namespace q9;

class ClientApiTrawlBot : public ClientApi {
 public:
  // Set before each browse and cleared by the first connection and by
  // every command that succeeds; unread before the first connection.
  bool needConnect = true;
};

#endif  // TOOL_CLIENTAPITRAWLBOT_H
