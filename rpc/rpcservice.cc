/*
 * Gathers what an Rpc needs before connecting: the address, the endpoint made from it, protocol
 * variables queued for the first message, and a registry that maps a called function name to its
 * handler row. The registry searches its tables from newest to oldest. It keeps the four rows
 * found most recently and can build a trie over every table added so far. Endpoint methods forward
 * to the endpoint when there is one and otherwise give 0, null or an empty buffer. SetAddress
 * makes a fresh endpoint unless KeepEndPoint installed one, which then only takes the new address.
 * RpcTryListenAddress probes an address with a throwaway service.
 */
#include "rpc/rpcservice.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/netendpoint.h"
#include "net/netportparser.h"
#include "rpc/rpc.h"
#include "support/chartrie.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

// FindInTable stops at the null-name row, so it must stay last. "release" and "release2" share one
// handler.
const RpcDispatchEntry RpcBuiltinTable[] = {
    {"compress1", RpcHandleCompress1},
    {"compress2", RpcHandleCompress2},
    {"echo", RpcHandleEcho},
    {"flush1", RpcHandleFlush1},
    {"flush2", RpcHandleFlush2},
    {"protocol", RpcHandleProtocol},
    {"release", RpcHandleRelease},
    {"release2", RpcHandleRelease},
    {nullptr, nullptr},
};

// --- RpcHandlerRegistry ------------------------------------------------------

RpcHandlerRegistry::RpcHandlerRegistry() = default;

RpcHandlerRegistry::~RpcHandlerRegistry() = default;

void RpcHandlerRegistry::Add(const RpcDispatchEntry* table) {
  tables_.push_back(table);
  // A new table can shadow a cached row with the same name, so the cache is cleared.
  ForgetFound();
}

const RpcDispatchEntry* RpcHandlerRegistry::FindInTable(
    const RpcDispatchEntry* table, const char* name) {
  // The first matching row in the table is returned, so a later duplicate in the same table is
  // never reached.
  for (const RpcDispatchEntry* row = table; row->name; ++row)
    if (strcmp(row->name, name) == 0) return row;
  return nullptr;
}

const RpcDispatchEntry* RpcHandlerRegistry::Find(const char* name) {
  // A cache hit returns without reordering the slots. Null slots, for example all four after
  // ForgetFound, are skipped.
  for (const RpcDispatchEntry* row : found_)
    if (row && strcmp(row->name, name) == 0) return row;
  const RpcDispatchEntry* row = Search(name);
  if (row) {
    // Newest first; the oldest row falls out.
    std::copy_backward(found_.begin(), found_.end() - 1, found_.end());
    found_[0] = row;
  }
  return row;
}

void RpcHandlerRegistry::ForgetFound() { found_.fill(nullptr); }

const RpcDispatchEntry* RpcHandlerRegistry::Search(const char* name) const {
  // At the indexed table the trie answers for it and every older table together. With tables 0..2
  // and the index built at 1, table 2 is scanned row by row, then the trie's answer ends the
  // search.
  for (int t = TableCount() - 1; t >= 0; --t) {
    if (index_ && t == indexedTable_)
      return static_cast<const RpcDispatchEntry*>(index_->FindCompact(name));
    if (const RpcDispatchEntry* row = FindInTable(tables_[t], name)) return row;
  }
  return nullptr;
}

int RpcHandlerRegistry::BuildIndex() {
  ForgetFound();
  index_.reset(new CharTrie);
  for (const RpcDispatchEntry* table : tables_) {
    // Within a table the first row of a name wins, so a later duplicate
    // row must not replace it; across tables the newer one replaces.
    for (const RpcDispatchEntry* row = table; row->name; ++row)
      if (FindInTable(table, row->name) == row)
        index_->Insert(row->name, const_cast<RpcDispatchEntry*>(row));
  }
  index_->Compact();
  // Tables added after this point sit above indexedTable_ and are scanned linearly before the trie
  // is reached.
  indexedTable_ = TableCount() - 1;
  return indexedTable_;
}

void RpcHandlerRegistry::DropIndex() {
  index_.reset();
  // A value of -1 matches no table position, so Search falls back to linear scans.
  indexedTable_ = -1;
  ForgetFound();
}

// --- RpcService --------------------------------------------------------------

RpcService::RpcService() { registry_.Add(RpcBuiltinTable); }

RpcService::~RpcService() = default;

void RpcService::SetAddress(const StrPtr& address, Error* e) {
  // A kept endpoint keeps its peer and only gets a new port parser. address_ is recorded in both
  // branches, even when MakeNetEndPoint reports a failure.
  if (endPointKept_)
    endPoint_->SetPortParser(NetPortParser(address));
  else
    endPoint_ = MakeNetEndPoint(address, e);
  address_.Set(address);
}

void RpcService::KeepEndPoint(std::unique_ptr<NetEndPoint> endPoint) {
  endPoint_ = std::move(endPoint);
  // Passing null clears the flag, so the next SetAddress makes a fresh endpoint again.
  endPointKept_ = endPoint_ != nullptr;
}

void RpcService::SetProtocolVar(const StrPtr& name, const StrPtr& value) {
  protocolVars_.AddVar(name, value);
}

void RpcService::SetProtocolText(const char* text) {
  // The text is split at the first '=': "a=b=c" gives name "a" and value "b=c".
  const char* equals = strchr(text, '=');
  if (!equals) {
    SetProtocolVar(StrPtr(text), StrPtr());
    return;
  }
  SetProtocolVar(StrPtr(text, static_cast<int>(equals - text)),
                 StrPtr(equals + 1));
}

// Without an endpoint this returns with no error set and type_ unchanged.
void RpcService::Listen(Error* e) {
  if (!endPoint_) return;
  // The type is set before listening and is reset to Closed only if listening fails.
  type_ = Accepting;
  endPoint_->Listen(e);
  if (!e->Failed()) return;
  e->Set(MsgNet::ListenFailed) << endPoint_->GetPortParser().Address();
  type_ = Closed;
}

void RpcService::TryListen(Error* e) {
  if (endPoint_) endPoint_->TryListen(e);
}

int RpcService::IsOtherPort(const StrPtr& address) {
  return endPoint_ ? endPoint_->IsOtherPort(address) : 0;
}

void RpcService::StopListening() {
  if (endPoint_) endPoint_->StopListening();
}

void RpcService::CertExpiration(StrBuf& out) {
  // Without an endpoint the output is cleared, so callers never see stale text.
  if (endPoint_)
    endPoint_->CertExpiration(out);
  else
    out.Clear();
}

void RpcService::KeyFingerprint(StrBuf& out) {
  if (endPoint_)
    endPoint_->KeyFingerprint(out);
  else
    out.Clear();
}

const StrPtr* RpcService::BoundAddress(int flags) {
  return endPoint_ ? &endPoint_->BoundAddress(flags) : nullptr;
}

int RpcService::IsStdio() { return endPoint_ ? endPoint_->IsStdio() : 0; }

int RpcService::UsesTls() { return endPoint_ ? endPoint_->UsesTls() : 0; }

void RpcService::SetCiphers(const char* cipherList, const char* cipherSuites) {
  if (!endPoint_) return;
  endPoint_->UseCipherList(cipherList);
  endPoint_->UseCipherSuites(cipherSuites);
}

void RpcService::HostForAddress(const StrPtr& address, StrBuf& out, Error* e) {
  out.Clear();
  // The temporary endpoint exists only to read its display host. It is destroyed on return, and
  // out stays empty on failure.
  std::unique_ptr<NetEndPoint> scratch(MakeNetEndPoint(address, e));
  if (scratch && !e->Failed()) out = scratch->DisplayHost();
}

StrBuf RpcService::QualifiedAddress(const StrPtr& fallbackHost, Error* e) {
  if (!endPoint_) {
    // Without an endpoint this reports a bad port and returns an empty address.
    e->Set(MsgNet::BadQ9Port) << "no endpoint";
    return StrBuf();
  }
  return endPoint_->GetPortParser().QualifiedAddress(fallbackHost, e);
}

bool RpcTryListenAddress(const StrPtr& address, StrBuf& out) {
  NetPortParser parsed(address);
  // An address without a host is reported as usable without any attempt to bind it.
  if (parsed.Host().IsEmpty()) return false;
  RpcService scratch;
  Error e;
  scratch.SetAddress(address, &e);
  // The probe runs only when the endpoint was made. Either failure produces the formatted text.
  if (!e.Failed()) scratch.TryListen(&e);
  if (!e.Failed()) return false;
  out.Clear();
  e.Format(&out);
  return true;
}

}  // namespace q9
