// Arrays of strings.
//
// StrArray owns its strings (each a heap StrBuf) and keeps them sortable
// and searchable through a StrVarArray. StrPtrArray holds views of texts
// owned elsewhere and owns only its block of views.
#ifndef SUPPORT_STRARRAY_H
#define SUPPORT_STRARRAY_H

#include <cstdint>
#include <memory>

#include "support/strbuf.h"
#include "support/vararray.h"

namespace q9 {

// The sortable array behind StrArray: elements are StrBuf pointers compared
// by text, byte-wise when caseSensitive is nonzero, else ASCII case-folded.
// It frees nothing: the owning StrArray deletes the strings.
class StrVarArray : public VVarArray {
 public:
  StrVarArray() = default;
  explicit StrVarArray(int capacity) : VVarArray(capacity) {}

  int CompareItems(const void* a, const void* b) const override;
  void FreeItem(void*) override {}

  // Compares two NUL-terminated texts under the current case flag.
  int CompareTexts(const char* a, const char* b) const;

  int caseSensitive = 0;
};

class StrArray {
 public:
  StrArray();
  // Room for n strings.
  explicit StrArray(int n);
  ~StrArray();

  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;

  // Appends a new empty string and returns it for the caller to fill.
  StrBuf* Add();

  // String i, or null when i is not in 0..Count()-1.
  StrBuf* Get(int i) const { return static_cast<StrBuf*>(array->Get(i)); }
  int Count() const { return array->Count(); }

  // Deletes string i and moves the later ones down; other i do nothing.
  void Remove(int i);

  // Deletes every string; the capacity stays.
  void Clear();

  // Appends a copy of every string of the other array, in order.
  void CopyFrom(const StrArray* other);

  // Sorts with the given case flag (nonzero: byte-wise, 0: case-folded).
  void Sort(int caseSensitive);

  // Searches of an array sorted with its current case flag. The key is
  // read as a NUL-terminated text.
  // The first index whose string is not less than the key (0..Count()).
  int LowerBound(const StrPtr& key) const;
  // The index of a string equal to the key, or -1.
  int IndexOf(const StrPtr& key) const;
  // The string equal to the key, or null.
  StrBuf* FindEntry(const StrPtr& key) const;

 private:
  std::unique_ptr<StrVarArray> array;
};

// A growable array of views. Growth is that of VarArray, up to 2^28 - 1
// views; the "records" debug level traces it.
class StrPtrArray {
 public:
  StrPtrArray() = default;
  ~StrPtrArray() = default;

  StrPtrArray(const StrPtrArray&) = delete;
  StrPtrArray& operator=(const StrPtrArray&) = delete;

  // Appends a copy of the view (not of its text).
  void Add(const StrPtr& view);
  // Forgets the views; the block stays for reuse.
  void Clear() { count = 0; }

  int Count() const { return count; }
  int Capacity() const { return max; }
  // View i, or null when i is not in 0..Count()-1.
  const StrPtr* Get(int i) const {
    return (i >= 0 && i < count) ? &items[i] : nullptr;
  }
  // The views 0..Count()-1.
  const StrPtr* Items() const { return items.get(); }

  static constexpr int64_t kMaxCapacity = (int64_t{1} << 28) - 1;

 private:
  void Grow();

  std::unique_ptr<StrPtr[]> items;
  int max = 0;
  int count = 0;
};

}  // namespace q9

#endif  // SUPPORT_STRARRAY_H
