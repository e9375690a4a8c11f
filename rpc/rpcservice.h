// RpcService: what an Rpc needs before it can connect.
//
// It holds the server address and the endpoint made from it, whether the
// connection is made (the default) or accepted (after Listen), the
// registry of dispatch tables naming the functions a peer may call, and
// the protocol variables queued for the first message.
//
// A dispatch table is a static array of RpcDispatchEntry rows ended by a
// row whose name is null.  The registry searches the newest table first;
// within a table the first row of a name wins.
#ifndef RPC_RPCSERVICE_H
#define RPC_RPCSERVICE_H

#include <array>
#include <memory>
#include <vector>

#include "rpc/rpcbuffer.h"
#include "support/strbuf.h"

namespace q9 {

class CharTrie;
class Error;
class NetEndPoint;
class Rpc;

struct RpcDispatchEntry {
  const char* name;
  void (*handler)(Rpc* rpc, Error* e);
};

// The rows every service registers first: compress1, compress2, echo,
// flush1, flush2, protocol, release, release2.
extern const RpcDispatchEntry RpcBuiltinTable[];

class RpcHandlerRegistry {
 public:
  RpcHandlerRegistry();
  RpcHandlerRegistry(const RpcHandlerRegistry&) = delete;
  RpcHandlerRegistry& operator=(const RpcHandlerRegistry&) = delete;
  ~RpcHandlerRegistry();

  // Appends a table (not owned; it must outlive the registry).
  void Add(const RpcDispatchEntry* table);
  // The row for the name, newest table first, or null. Remembers the last
  // few rows found, since a peer mostly calls a few functions in turn (a
  // file is opened, written and closed, file after file).
  const RpcDispatchEntry* Find(const char* name);
  // Indexes every table registered so far in a compacted trie; returns
  // the position of the newest table it covers.
  int BuildIndex();
  void DropIndex();

  int TableCount() const { return static_cast<int>(tables_.size()); }
  int IndexedTable() const { return indexedTable_; }

 private:
  static const RpcDispatchEntry* FindInTable(const RpcDispatchEntry* table,
                                             const char* name);

  const RpcDispatchEntry* Search(const char* name) const;
  void ForgetFound();

  std::vector<const RpcDispatchEntry*> tables_;
  std::unique_ptr<CharTrie> index_;
  int indexedTable_ = -1;
  // The rows found lately, newest first; forgotten on any change.
  std::array<const RpcDispatchEntry*, 4> found_{};
};

class RpcService {
 public:
  enum Type { Closed = 0, Accepting = 1, Connecting = 2 };

  RpcService();
  RpcService(const RpcService&) = delete;
  RpcService& operator=(const RpcService&) = delete;
  virtual ~RpcService();

  virtual void KeyFingerprint(StrBuf& out);
  virtual const StrPtr* BoundAddress(int flags);

  void AddDispatchTable(const RpcDispatchEntry* table) { registry_.Add(table); }
  int BuildNameIndex() { return registry_.BuildIndex(); }
  RpcHandlerRegistry* Registry() { return &registry_; }

  // Replaces the endpoint with one for the address; failures into e.
  // After KeepEndPoint the kept endpoint takes the address instead.
  void SetAddress(const StrPtr& address, Error* e);
  void SetAddress(const char* address, Error* e) {
    SetAddress(StrPtr(address), e);
  }
  const StrBuf& Address() const { return address_; }
  NetEndPoint* EndPoint() { return endPoint_.get(); }
  // Connects through this endpoint from now on, whatever address is set
  // later: for a caller that supplies its own peer, such as an in-process
  // one (NetMemoryEndPoint).
  void KeepEndPoint(std::unique_ptr<NetEndPoint> endPoint);
  int GetType() const { return type_; }

  // Queues a variable for the protocol message; a name queued twice is
  // sent twice.
  void SetProtocolVar(const StrPtr& name, const StrPtr& value);
  void SetProtocolVar(const char* name, const char* value) {
    SetProtocolVar(StrPtr(name), StrPtr(value));
  }
  // "name=value", split at the first '='; without '=' the value is empty.
  void SetProtocolText(const char* text);
  const RpcSendBuffer& ProtocolVars() const { return protocolVars_; }

  // Makes the service accept connections; on failure adds "Listen
  // %address% failed." and closes the service.
  void Listen(Error* e);
  void TryListen(Error* e);
  int IsOtherPort(const StrPtr& address);
  void StopListening();
  void CertExpiration(StrBuf& out);
  int IsStdio();
  int UsesTls();
  void SetCiphers(const char* cipherList, const char* cipherSuites);

  // The display host of the address, or empty.
  static void HostForAddress(const StrPtr& address, StrBuf& out, Error* e);
  StrBuf QualifiedAddress(const StrPtr& fallbackHost, Error* e);

 private:
  int type_ = Connecting;
  RpcHandlerRegistry registry_;
  std::unique_ptr<NetEndPoint> endPoint_;
  bool endPointKept_ = false;
  StrBuf address_;
  RpcSendBuffer protocolVars_;
};

// Tests whether a listener could bind the address; true with the
// formatted failure in out when it cannot (false on success and for an
// address without a host).
bool RpcTryListenAddress(const StrPtr& address, StrBuf& out);

}  // namespace q9

#endif  // RPC_RPCSERVICE_H
