#include "client/handleregistry.h"

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgos.h"

namespace q9 {

namespace {

bool Tracing() { return DebugSwitches::Level(DebugHandle) > 0; }

bool IsFree(const HandleEntry& slot) {
  return !slot.object && slot.anyError == 0;
}

}  // namespace

LastChance::~LastChance() {
  if (!entry) return;
  if (Tracing()) DebugSwitches::Print("finish handle %s\n", entry->name.Text());
  entry->anyError |= anyError;
  entry->object = nullptr;
}

HandleRegistry::~HandleRegistry() { FinishAll(); }

void HandleRegistry::FinishAll() {
  for (int i = 0; i < count; ++i) {
    Finish(&entry[i]);
    entry[i].name.Clear();
    entry[i].anyError = 0;
  }
  count = 0;
}

HandleEntry* HandleRegistry::ChooseEntry(const StrPtr& name, Error* e) {
  // A name keeps its slot, even behind a free one: two slots of one name
  // would hide the older object and its pending failures.
  if (HandleEntry* named = FindEntry(name, nullptr)) return named;
  for (int i = 0; i < count; ++i) {
    if (IsFree(entry[i])) return &entry[i];
  }
  if (count == MaxHandles) {
    if (e) e->Set(MsgOs::HandleTooMany) << name;
    return nullptr;
  }
  return &entry[count++];
}

void HandleRegistry::Register(const StrPtr& name, LastChance* object,
                              Error* e) {
  if (Tracing()) DebugSwitches::Print("set handle %s\n", name.Text());
  HandleEntry* slot = ChooseEntry(name, e);
  if (!slot) return;
  if (slot->name != name) slot->name.Set(name);
  if (slot->object != object) Finish(slot);
  // An object moved from another slot must not stay behind in it.
  if (object->entry && object->entry != slot) object->entry->object = nullptr;
  object->entry = slot;
  slot->object = object;
}

void HandleRegistry::Finish(HandleEntry* slot) {
  LastChance* old = slot->object;
  if (!old) return;
  // Detached first: its failures belonged to the earlier use.
  old->entry = nullptr;
  slot->object = nullptr;
  delete old;
}

HandleEntry* HandleRegistry::FindEntry(const StrPtr& name, Error* e) {
  for (int i = 0; i < count; ++i) {
    if (entry[i].name == name) return &entry[i];
  }
  if (e) e->Set(MsgOs::HandleMissing) << name;
  return nullptr;
}

LastChance* HandleRegistry::Lookup(const StrPtr& name, Error* e) {
  if (Tracing()) DebugSwitches::Print("get handle %s\n", name.Text());
  HandleEntry* slot = FindEntry(name, e);
  if (!slot) return nullptr;
  if (slot->object) return slot->object;
  if (e) e->Set(MsgOs::HandleDeleted) << name;
  ++slot->anyError;
  return nullptr;
}

int HandleRegistry::TakeErrorCount(const StrPtr& name) {
  HandleEntry* slot = FindEntry(name, nullptr);
  int errors = slot ? slot->anyError : 0;
  if (Tracing()) {
    DebugSwitches::Print("anyError handle %s = %d\n", name.Text(), errors);
  }
  if (slot) slot->anyError = 0;
  return errors;
}

void HandleRegistry::FlagError(const StrPtr& name, Error* e) {
  if (HandleEntry* slot = FindEntry(name, nullptr)) {
    slot->anyError = 1;
    return;
  }
  // A stand-in object makes the slot; its destruction below empties the
  // slot's object again and leaves the name with its error.
  LastChance standIn;
  Register(name, &standIn, e);
  if (!standIn.entry) return;
  if (HandleEntry* slot = FindEntry(name, e)) slot->anyError = 1;
}

void HandleRegistry::DeleteMarked() {
  for (int i = 0; i < count; ++i) {
    LastChance* object = entry[i].object;
    if (object && object->deleteWithRegistry) delete object;
  }
}

}  // namespace q9
