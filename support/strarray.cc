/*
 * StrArray owns heap StrBufs whose pointers sit in a StrVarArray. Sort stores the case flag in
 * that array, and the binary searches compare with the same flag, so a search is only meaningful
 * after a Sort with the flag in force. StrPtrArray grows its block of views through VarArray's
 * capacity steps, capped at kMaxCapacity.
 */
#include "support/strarray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/configurables.h"

namespace q9 {

// ---- StrVarArray ----

int StrVarArray::CompareTexts(const char* a, const char* b) const {
  return caseSensitive ? std::strcmp(a, b) : StrPtr::FoldCompare(a, b);
}

int StrVarArray::CompareItems(const void* a, const void* b) const {
  return CompareTexts(static_cast<const StrBuf*>(a)->Text(),
                      static_cast<const StrBuf*>(b)->Text());
}

// ---- StrArray ----

StrArray::StrArray() : array(new StrVarArray) {}

StrArray::StrArray(int n) : array(new StrVarArray(n)) {}

StrArray::~StrArray() { Clear(); }

StrBuf* StrArray::Add() {
  // The unique_ptr frees the string if Put throws; once Put returns, the array holds the pointer
  // and release hands ownership over to it.
  auto text = std::make_unique<StrBuf>();
  array->Put(text.get());
  return text.release();
}

void StrArray::Remove(int i) {
  StrBuf* text = Get(i);
  if (!text) return;
  // StrVarArray frees nothing, so the string is deleted here, after its pointer has left the
  // array.
  array->Remove(i);
  delete text;
}

void StrArray::Clear() {
  // Remove from the end so nothing moves.
  for (int i = Count() - 1; i >= 0; --i) Remove(i);
}

void StrArray::CopyFrom(const StrArray* other) {
  // Count fixed first: copying an array onto itself doubles it once.
  const int n = other->Count();
  for (int i = 0; i < n; ++i) Add()->Set(*other->Get(i));
}

void StrArray::Sort(int caseSensitive) {
  array->caseSensitive = caseSensitive;
  array->Sort(0, Count());
}

int StrArray::LowerBound(const StrPtr& key) const {
  int lo = 0;
  int hi = Count();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    // Equal keys move hi down, so the first match is found: for a, b, b, c and key b the range
    // narrows 0..4, 0..2, 0..1, 1..1, giving 1.
    if (array->CompareTexts(key.Text(), Get(mid)->Text()) <= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

int StrArray::IndexOf(const StrPtr& key) const {
  int i = LowerBound(key);
  if (i < Count() && array->CompareTexts(key.Text(), Get(i)->Text()) == 0)
    return i;
  return -1;
}

StrBuf* StrArray::FindEntry(const StrPtr& key) const {
  // A miss gives -1, which Get turns into null.
  return Get(IndexOf(key));
}

// ---- StrPtrArray ----

void StrPtrArray::Grow() {
  int64_t capacity = VarArray::NextCapacity(max);
  // Fails before allocating, leaving the old block and count intact.
  if (capacity > kMaxCapacity) throw std::bad_array_new_length();
  std::unique_ptr<StrPtr[]> block(new StrPtr[capacity]);
  std::copy(items.get(), items.get() + max, block.get());
  items = std::move(block);
  max = static_cast<int>(capacity);
  if (DebugSwitches::Level(DebugRecords) >= 5)
    DebugSwitches::Print("StrPtrArray extend %d\n", max);
}

void StrPtrArray::Add(const StrPtr& view) {
  if (count >= max) Grow();
  items[count++] = view;
}

}  // namespace q9
