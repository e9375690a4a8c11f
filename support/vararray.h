// Growable arrays of untyped pointers.
//
// VarArray holds element pointers and owns only its block of slots, never
// what the elements point to. VVarArray adds a virtual compare and a
// virtual free operation and with them sorting, de-duplication and the
// merging of two sorted arrays.
//
// Growth: a full array grows to (capacity * 3 + 150) / 2 slots, so an empty
// array gets 75, then 187, 355, ... A capacity beyond 2^29 - 1 slots fails
// with std::bad_array_new_length; a block that cannot be allocated fails
// with std::bad_alloc. The "records" debug level traces growth (level 5)
// and destruction (level 4).
#ifndef SUPPORT_VARARRAY_H
#define SUPPORT_VARARRAY_H

#include <cstdint>
#include <memory>

namespace q9 {

class VarArray {
 public:
  VarArray() = default;
  // Room for `max` elements; count 0.
  explicit VarArray(int max);
  ~VarArray();

  VarArray(const VarArray&) = delete;
  VarArray& operator=(const VarArray&) = delete;

  int Count() const { return count; }
  int Capacity() const { return max; }

  // The address of a new last slot, for the caller to store the element in;
  // grows first when the array is full. With `force` it only grows (one
  // step, full or not) and returns null.
  void** AddSlot(bool force = false);

  // Appends the element; returns it.
  void* Put(void* element);

  // Element i, or null when i is not in 0..Count()-1.
  void* Get(int i) const { return (i >= 0 && i < count) ? elems[i] : nullptr; }

  // Removes element i, moving the later ones down; other i do nothing.
  void Remove(int i);

  // Stores the element at i and returns the one it replaced; for i outside
  // 0..Count()-1 returns null and changes nothing.
  void* Replace(int i, void* element);

  // One forced growth step; false (and the array unchanged) when the
  // allocation fails.
  bool TryGrow();

  // The capacity a growth step would choose to make room for n more
  // elements: 0 when the array has that room already.
  int64_t GrowthFor(int n) const;

  // The capacity that follows `max` in the growth sequence, computed in 64
  // bits (no wrap for any int).
  static int64_t NextCapacity(int64_t max) { return (max * 3 + 150) / 2; }

  // The largest capacity a VarArray may reach.
  static constexpr int64_t kMaxCapacity = (int64_t{1} << 29) - 1;

 protected:
  // Direct slot access for the sorting and merging subclass.
  void*& Slot(int i) { return elems[i]; }
  void SetCount(int n) { count = n; }
  // Takes over the other array's block, capacity and count; the other
  // array is left empty and this array's old block is freed.
  void TakeBlock(VarArray* other);

 private:
  void Grow();

  int max = 0;
  int count = 0;
  std::unique_ptr<void*[]> elems;
};

// A VarArray whose elements can be compared and disposed of.
class VVarArray : public VarArray {
 public:
  VVarArray() = default;
  explicit VVarArray(int capacity) : VarArray(capacity) {}
  virtual ~VVarArray() = default;

  // Negative, 0 or positive as element a orders before, with or after b.
  virtual int CompareItems(const void* a, const void* b) const = 0;
  // Disposes of one element.
  virtual void FreeItem(void* element) = 0;

  // Sorts elements first .. first + n - 1 (a three-way quicksort with an
  // insertion-sort finish for nearly sorted input). A range that does not
  // lie within 0..Count()-1 is left alone.
  void Sort(int first, int n);

  // Keeps each element that differs from the last one kept, in order.
  // Dropped elements are not freed.
  void DropDuplicates();

  // Walks this sorted array and another sorted one of the same kind
  // together. Mode 0: each array keeps only what the other lacks, the
  // common elements are freed. Mode 1: this array keeps the common
  // elements, the other what only it holds. Mode 2: this array becomes the
  // sorted union (the other's element wins on equality) and the other ends
  // empty. Consumed elements that are not kept are freed with FreeItem.
  // Other modes do nothing.
  void MergeSorted(int mode, VVarArray* other);

 private:
  int Compare(int i, int j) { return CompareItems(Slot(i), Slot(j)); }
  void Swap(int i, int j);
  void SwapRuns(int a, int b, int n);
  int MedianOfThree(int a, int b, int c);
  int ChoosePivot(int first, int n);
  bool TryInsertionSort(int first, int n, int move_limit);
};

}  // namespace q9

#endif  // SUPPORT_VARARRAY_H
