// Objects that live across several server calls, found again by name.
//
// A client service that opens a file, a merge or a progress indicator
// registers it under the handle name the server chose; later services look
// it up by that name, and the service that finishes it deletes it, which
// clears its slot.  A name bound again while its object is still live
// finishes that object first: the registry deletes it, so its descriptors
// and temporary files go with it.  The registry also counts, per name,
// what went wrong with the object, so a later acknowledgement can decline.
// What a connection leaves registered is finished as it ends (FinishAll).
//
//   registry.Register(StrPtr("h1"), file, &e);
//   auto* f = static_cast<ClientFile*>(registry.Lookup(StrPtr("h1"), &e));
//   delete f;                                   // the name stays
//   int failures = registry.TakeErrorCount(StrPtr("h1"));
#ifndef CLIENT_HANDLEREGISTRY_H
#define CLIENT_HANDLEREGISTRY_H

#include "support/strbuf.h"

namespace q9 {

class ClientFile;
class Error;
class LastChance;

// One named slot.  In use while it holds an object or a non-zero error
// count.
struct HandleEntry {
  StrBuf name;
  int anyError = 0;              // failures counted against the name
  LastChance* object = nullptr;  // not owned while registered
};

// Base of every registered object.  Destroying a registered object hands
// its error flag to the slot and clears the slot's object.
class LastChance {
 public:
  LastChance() = default;
  virtual ~LastChance();

  LastChance(const LastChance&) = delete;
  LastChance& operator=(const LastChance&) = delete;

  // The object as a received file, or null when it is another kind: the
  // file services ask with every call, for less than a dynamic_cast.
  virtual ClientFile* AsClientFile() { return nullptr; }

  int deleteWithRegistry = 0;  // deleted by HandleRegistry::DeleteMarked
  HandleEntry* entry = nullptr;
  int anyError = 0;  // set by the owner when something failed
};

class HandleRegistry {
 public:
  static constexpr int MaxHandles = 10;

  HandleRegistry() = default;
  // Deletes every object still registered (FinishAll).
  ~HandleRegistry();

  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Binds name to object.  A name bound to another live object is
  // rebound: the old object is deleted, its failures left out of the
  // name's count (they belonged to the earlier use).  Fails with
  // "%handle%: too many handles!" when every slot is in use.
  void Register(const StrPtr& name, LastChance* object, Error* e);

  // The first slot of that name; null (and "%handle%: no such handle!"
  // when e is given) when there is none.
  HandleEntry* FindEntry(const StrPtr& name, Error* e);

  // The object of a name.  A name whose object has gone counts one error
  // and, when e is given, reports "%handle%: deleted handled!".
  LastChance* Lookup(const StrPtr& name, Error* e);

  // The name's error count (0 without a slot), which is reset.
  int TakeErrorCount(const StrPtr& name);

  // Marks the name failed, making a slot for it when needed.
  void FlagError(const StrPtr& name, Error* e);

  // Deletes every registered object whose deleteWithRegistry is set.
  void DeleteMarked();

  // Deletes every object still registered (their destructors close their
  // descriptors and remove what they left uncommitted) and forgets every
  // name and its failures: the table is as new. The Client calls it as a
  // connection ends, so that the next never finds its handles.
  void FinishAll();

  int Count() const { return count; }
  // The object of slot i (0 <= i < Count()); null when it has none.
  LastChance* ObjectAt(int i) const { return entry[i].object; }

 private:
  // The slot of name, else the first free one, else a new one.
  HandleEntry* ChooseEntry(const StrPtr& name, Error* e);
  // Deletes the slot's object, if any, leaving its failures out.
  void Finish(HandleEntry* slot);

  int count = 0;  // slots used from the start of the table
  HandleEntry entry[MaxHandles];
};

}  // namespace q9

#endif  // CLIENT_HANDLEREGISTRY_H
