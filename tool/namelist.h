// NameList: an owned list of names gathered from one kind of server
// output (depot names, directories, files), and the random choices the
// browse walk makes from it.
//
// The random functions draw from the C library's shared random() stream,
// so a run seeded with srandom() repeats the same choices.
#ifndef TOOL_NAMELIST_H
#define TOOL_NAMELIST_H

#include "support/strbuf.h"
#include "support/vararray.h"

using namespace q9;

class NameList {
 public:
  NameList() = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList();

  int Count() const { return names.Count(); }
  const StrBuf* At(int i) const { return static_cast<StrBuf*>(names.Get(i)); }
  // Appends a copy of name.
  void Append(const StrPtr& name);

 private:
  friend void ClearNameList(NameList& list);
  VarArray names;  // of owned StrBuf*
};

// Frees every name and empties the list.
void ClearNameList(NameList& list);

// Entry floor(r * count / 2^31) for r = random(); null for an empty list.
const StrBuf* RandomEntry(const NameList& list);

// low + floor(r * (high - low) / 2^31) for r = random().
int RandomBetween(int low, int high);

#endif  // TOOL_NAMELIST_H
