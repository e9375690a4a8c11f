// Name-to-value dictionaries.
//
// StrDict is the one name-to-value interface of the library: an RPC message,
// the variables of a command, the arguments of an error message and the
// fields of a form are all StrDicts, so the same convenience operations
// (set a number, set an indexed name, require a value, copy every pair)
// work on each. Implementations here:
//
//   StrPtrDict  pairs of views; owns nothing it points at
//   StrBufDict  pairs of copies; records are kept for reuse after Clear()
//   BufferDict  at most 20 pairs packed into one buffer (error arguments)
//
// Names may repeat: Store() never checks for an existing name, and
// Lookup() finds the oldest pair with the name.
//
//   StrBufDict vars;
//   vars.SetValue("user", StrPtr("bob"));
//   vars.SetValue("count", 3);
//   if (StrPtr* user = vars.GetValue("user")) ...
//
// Thread safety: no dictionary locks; one shared between threads needs the
// caller's lock.
#ifndef SUPPORT_STRDICT_H
#define SUPPORT_STRDICT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/strbuf.h"

namespace q9 {

class Error;
class StrDict;

// Walks a dictionary's pairs. A dictionary keeps one iterator and hands the
// same one out on every StrDict::MakeIterator(), rewound.
class StrDictIterator {
 public:
  virtual ~StrDictIterator();
  // The pair at the current position; false at the end.
  virtual bool Current(StrPtr& name, StrPtr& value) = 0;
  virtual void Advance() = 0;
  virtual void Rewind() = 0;
};

// Iterator over StrDict::PairAt(0), PairAt(1), ...
class StrDictBasicIterator : public StrDictIterator {
 public:
  explicit StrDictBasicIterator(StrDict* dict) : dict_(dict) {}
  bool Current(StrPtr& name, StrPtr& value) override;
  void Advance() override { ++index_; }
  void Rewind() override { index_ = 0; }

 private:
  int index_ = 0;
  StrDict* dict_;
};

class StrDict {
 public:
  StrDict();
  StrDict(const StrDict&) = delete;
  StrDict& operator=(const StrDict&) = delete;
  virtual ~StrDict();

  // The slots, in this order (Rpc appends its own after Count).

  // The dictionary's iterator, made on the first call (a basic iterator
  // over PairAt by default) and rewound on later calls; owned by the
  // dictionary, so two walks of one dictionary cannot run at once.
  virtual StrDictIterator* MakeIterator();
  // The value stored under the name, or null.
  virtual StrPtr* Lookup(const StrPtr& name) = 0;
  virtual void Store(const StrPtr& name, const StrPtr& value);
  virtual void Erase(const StrPtr& name);
  // The index-th pair; false (outputs untouched) when out of range.
  virtual bool PairAt(int index, StrPtr& name, StrPtr& value);
  // Sets "Required parameter '%arg%' not set!" (fatal) for the name.
  virtual void ReportMissing(const StrPtr& name, Error* e);
  // Empties the pairs, keeping storage for reuse.
  virtual void Clear();
  // Gives up storage held for reuse.
  virtual void Release();
  virtual int Count() = 0;

  // Convenience operations built on the slots.

  // Clear(), then Store() of every pair of `other` in its iteration order.
  // Copying a dictionary onto itself changes nothing.
  void CopyAll(const StrDict& other);

  // The forms taking a name as C text are inline, so that the length of a
  // literal name is known where it is written.
  void SetValue(const char* name, const StrPtr& value) {
    Store(StrPtr(name), value);
  }
  void SetValue(const char* name, const StrPtr* value) {  // null: no-op
    if (value) Store(StrPtr(name), *value);
  }
  void SetValue(const char* name, const char* value) {  // null: no-op
    if (value) Store(StrPtr(name), StrPtr(value));
  }
  void SetValue(const char* name, int value) {
    Store(StrPtr(name), StrDecimal(value));
  }
  void SetValue(const char* name, long value) {
    Store(StrPtr(name), StrDecimal(value));
  }
  void SetValue(const char* name, long long value) {
    Store(StrPtr(name), StrDecimal(value));
  }
  void SetEmpty(const char* name) { Store(StrPtr(name), EmptyStrPtr); }
  // Stores each argument under the empty name (positional values).
  void SetArgs(int argc, const char* const* argv);
  // "name=value"; without '=' the whole text is the name, the value empty.
  void SetAssignment(const char* text);
  // Erase() of an existing pair, then Store().
  void ReplaceValue(const StrPtr& name, const StrPtr& value);
  void ReplaceValue(const char* name, const char* value);  // null: no-op
  void RemoveValue(const char* name);
  StrPtr* GetValue(const char* name) { return Lookup(StrPtr(name)); }
  // Lookup(); when absent, ReportMissing() and null.
  StrPtr* GetRequired(const StrPtr& name, Error* e);
  StrPtr* GetRequired(const char* name, Error* e) {
    return GetRequired(StrPtr(name), e);
  }
  // The value of the first pair (by PairAt) whose name equals the given one
  // with ASCII letters folded, copied into out; false when there is none.
  bool GetValueFolded(const StrPtr& name, StrBuf& out);
  bool GetValueFolded(const char* name, StrBuf& out);

  // Indexed names: name followed by i ("depotFile0"), or by i "," j.
  void SetIndexed(const StrPtr& name, int i, const StrPtr& value);
  void SetIndexed(const char* name, int i, const StrPtr& value);
  void SetIndexed(const char* name, int i, int j, const StrPtr& value);
  StrPtr* GetIndexed(const StrPtr& name, int i);
  StrPtr* GetIndexed(const StrPtr& name, int i, int j);

  // One "name=value\n" line per pair; true.
  bool SaveTo(FILE* out);
  // Stores "name=value" lines until the stream ends; lines beginning with
  // '#' and lines without '=' are skipped; true.
  bool LoadFrom(FILE* in);

 protected:
  // The cached iterator, or null before the first MakeIterator().
  StrDictIterator* CachedIterator() const { return iterator_.get(); }
  // Makes `iterator` the dictionary's cached iterator.
  void AdoptIterator(std::unique_ptr<StrDictIterator> iterator);

 private:
  std::unique_ptr<StrDictIterator> iterator_;
};

// Record of a StrPtrDict: views of texts the caller keeps alive.
struct StrPtrPair {
  void Fill(const StrPtr& n, const StrPtr& v) {
    name = n;
    value = v;
  }
  StrPtr name;
  StrPtr value;
};

// Record of a StrBufDict: copies owned by the record.
struct StrBufPair {
  void Fill(const StrPtr& n, const StrPtr& v) {
    name.Set(n);
    value.Set(v);
  }
  StrBuf name;
  StrBuf value;
};

// The shared body of StrPtrDict and StrBufDict, which differ only in what a
// record holds; the lookup and the store are inline (below), for the RPC
// layer, which looks up every variable of every call by name. Lookups are
// byte-exact and find the oldest pair; Erase() swaps the last pair into the
// erased one's place. Clear() keeps the records for reuse, so a dictionary
// refilled for every message allocates nothing once warm. A lookup compares
// only the names that share its name's signature (length and end bytes),
// chained oldest first; one of a signature nothing was stored under ends at
// once.
template <typename Pair>
class PairListDict : public StrDict {
 public:
  PairListDict() = default;
  ~PairListDict() override = default;

  StrPtr* Lookup(const StrPtr& name) override {
    int i = FindIndex(name);
    return i < 0 ? nullptr : &pairs_[i]->value;
  }
  void Store(const StrPtr& name, const StrPtr& value) override {
    NextRecord(name)->Fill(name, value);
  }
  void Erase(const StrPtr& name) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void Clear() override {
    used_ = 0;
    signatures_ = 0;
  }
  int Count() override { return used_; }
  // The index-th pair, 0 <= index < Count(), read without a virtual call.
  const Pair& PairRecord(int index) const { return *pairs_[index]; }

 protected:
  int FindIndex(const StrPtr& name) const;
  // The next unused record, allocated when every record is in use and
  // chained under name's signature; the caller names it `name`.
  Pair* NextRecord(const StrPtr& name);
  Pair* RecordAt(int i) const { return pairs_[i].get(); }

 private:
  static const int kSignatures = 64;

  static int SignatureOf(const StrPtr& name);
  // Whether length bytes at a and b are equal; compared in place, as names
  // are short and a call would cost more than the comparison.
  static bool SameBytes(const char* a, const char* b, int length);
  // Appends record i to the chain of its signature.
  void Chain(int i, int signature);
  // Chains every record in use again, as after an Erase().
  void Rechain();

  // Every record ever allocated; the first used_ are in use.
  std::vector<std::unique_ptr<Pair>> pairs_;
  // For each record, the next record in use of its signature, or -1.
  std::vector<int> nextSame_;
  int used_ = 0;
  // Bit s set: a record in use has signature s, the first of them is
  // first_[s] and the last last_[s]. Clear() needs to zero only this.
  uint64_t signatures_ = 0;
  int first_[kSignatures];
  int last_[kSignatures];
};

// --- PairListDict's inline parts -----------------------------------------

template <typename Pair>
inline int PairListDict<Pair>::SignatureOf(const StrPtr& name) {
  const int length = name.Length();
  // Factors chosen so that the names of one server call rarely share a
  // signature with each other or with the names its service asks for
  // and does not get.
  unsigned signature = static_cast<unsigned>(length) * 4u;
  if (length > 0) {
    const unsigned char* text =
        reinterpret_cast<const unsigned char*>(name.Text());
    signature += text[0] * 9u + text[length - 1] * 15u;
  }
  return static_cast<int>(signature % kSignatures);
}

template <typename Pair>
inline void PairListDict<Pair>::Chain(int i, int signature) {
  const uint64_t bit = uint64_t{1} << signature;
  nextSame_[i] = -1;
  if (signatures_ & bit)
    nextSame_[last_[signature]] = i;
  else
    first_[signature] = i;
  last_[signature] = i;
  signatures_ |= bit;
}

template <typename Pair>
inline int PairListDict<Pair>::FindIndex(const StrPtr& name) const {
  const int signature = SignatureOf(name);
  if (!(signatures_ & (uint64_t{1} << signature))) return -1;
  const int length = name.Length();
  const char* text = name.Text();
  for (int i = first_[signature]; i >= 0; i = nextSame_[i]) {
    const StrPtr& held = pairs_[i]->name;
    if (held.Length() == length && SameBytes(held.Text(), text, length))
      return i;
  }
  return -1;
}

template <typename Pair>
inline bool PairListDict<Pair>::SameBytes(const char* a, const char* b,
                                          int length) {
  int k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t wordA, wordB;
    std::memcpy(&wordA, a + k, 8);
    std::memcpy(&wordB, b + k, 8);
    if (wordA != wordB) return false;
  }
  if (k + 4 <= length) {
    uint32_t wordA, wordB;
    std::memcpy(&wordA, a + k, 4);
    std::memcpy(&wordB, b + k, 4);
    if (wordA != wordB) return false;
    k += 4;
  }
  for (; k < length; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

template <typename Pair>
inline Pair* PairListDict<Pair>::NextRecord(const StrPtr& name) {
  if (used_ == static_cast<int>(pairs_.size())) {
    pairs_.push_back(std::make_unique<Pair>());
    nextSame_.push_back(-1);
  }
  Chain(used_, SignatureOf(name));
  return pairs_[used_++].get();
}

extern template class PairListDict<StrPtrPair>;
extern template class PairListDict<StrBufPair>;

// Pairs of views; owns nothing it points at. Final, so that a call through
// a StrPtrDict is a direct one.
class StrPtrDict final : public PairListDict<StrPtrPair> {};

// Pairs of copies owned by the dictionary.
class StrBufDict : public PairListDict<StrBufPair> {
 public:
  StrBufDict() = default;
  StrBufDict(const StrBufDict& other);
  explicit StrBufDict(const StrDict& other);
  StrBufDict& operator=(const StrBufDict& other);
  StrBufDict& operator=(const StrDict& other);

  // The value of the first pair whose name begins with key's bytes.
  StrPtr* LookupPrefix(const StrPtr& key);
  // The first pair named `name`, or a new one with that name and an empty
  // value; the caller fills the value.
  StrBufPair* FindOrAdd(const StrPtr& name);
};

// At most 20 pairs with every text packed into one buffer, so an Error's
// arguments cost one allocation. A 21st Store() overwrites the 20th pair;
// only the newest pair can be erased. Views returned by Lookup() and
// PairAt() point into the buffer and die when a later Store() grows it.
class BufferDict : public StrDict {
 public:
  static const int MaxPairs = 20;

  BufferDict() = default;
  ~BufferDict() override;

  StrPtr* Lookup(const StrPtr& name) override;
  void Store(const StrPtr& name, const StrPtr& value) override;
  // Removes the newest pair when it carries the name; otherwise nothing.
  void Erase(const StrPtr& name) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void Clear() override;
  int Count() override { return count_; }

  void CopyFrom(const BufferDict& other);

 private:
  struct Entry {
    int nameOffset;
    int nameLength;
    int valueOffset;
    int valueLength;
  };

  StrPtr NameOf(const Entry& e) const;
  StrPtr ValueOf(const Entry& e) const;

  StrPtr lastValue_;
  int count_ = 0;
  Entry entries_[MaxPairs] = {};
  StrBuf text_;
};

// A name followed by the decimal text of an index (name + i) or of two
// (name + i + "," + j), e.g. "depotFile12". Short names live in an inline
// buffer; a longer one moves to the heap, so the text is never cut.
class IndexedName : public StrPtr {
 public:
  IndexedName(const StrPtr& name, int i);
  IndexedName(const StrPtr& name, int i, int j);
  IndexedName(const IndexedName&) = delete;
  IndexedName& operator=(const IndexedName&) = delete;

 private:
  static const int InlineSize = 64;

  void Build(const StrPtr& name, const int64_t* indexes, int n);

  char inline_[InlineSize];
  StrBuf overflow_;
};

}  // namespace q9

#endif  // SUPPORT_STRDICT_H
