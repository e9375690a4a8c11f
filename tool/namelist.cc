// NameList: owned names and random picks from them.

#include "tool/namelist.h"

#include <cstdint>
#include <cstdlib>

using namespace q9;

namespace {

// floor(random() * span / 2^31), computed in 64 bits: always in
// [0, span) for a positive span.
int64_t ScaledRandom(int64_t span) {
  int64_t r = random();
  return (r * span) >> 31;
}

}  // namespace

NameList::~NameList() { ClearNameList(*this); }

void NameList::Append(const StrPtr& name) { names.Put(new StrBuf(name)); }

void ClearNameList(NameList& list) {
  while (list.names.Count() > 0) {
    int last = list.names.Count() - 1;
    delete static_cast<StrBuf*>(list.names.Get(last));
    list.names.Remove(last);
  }
}

const StrBuf* RandomEntry(const NameList& list) {
  if (list.Count() == 0) return nullptr;
  return list.At(static_cast<int>(ScaledRandom(list.Count())));
}

int RandomBetween(int low, int high) {
  int64_t span = static_cast<int64_t>(high) - low;
  return static_cast<int>(low + ScaledRandom(span));
}
