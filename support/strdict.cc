// StrDict convenience operations and the StrPtrDict, StrBufDict and
// BufferDict implementations.
#include "support/strdict.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

namespace q9 {

// --- iterators -------------------------------------------------------------

StrDictIterator::~StrDictIterator() = default;

// The walk ends at the first index PairAt() rejects. For PairListDict and BufferDict that index is
// Count(), so Current() returns false once index_ reaches the pair count.
bool StrDictBasicIterator::Current(StrPtr& name, StrPtr& value) {
  return dict_->PairAt(index_, name, value);
}

// --- StrDict slots -----------------------------------------------------------

StrDict::StrDict() = default;
StrDict::~StrDict() = default;

// A later call rewinds the same object it handed out before. A caller still walking with an
// earlier pointer therefore has its position reset to the first pair.
StrDictIterator* StrDict::MakeIterator() {
  if (!iterator_) {
    iterator_ = std::make_unique<StrDictBasicIterator>(this);
  } else {
    iterator_->Rewind();
  }
  return iterator_.get();
}

// Assigning the unique_ptr destroys the previous iterator, so pointers returned by earlier
// MakeIterator() calls must not be used after this.
void StrDict::AdoptIterator(std::unique_ptr<StrDictIterator> iterator) {
  iterator_ = std::move(iterator);
}

// The default slots ignore writes, and PairAt reports no pairs. A subclass overriding only Lookup
// and Count therefore iterates as empty, and Store, Erase, Clear and Release do nothing on it.
void StrDict::Store(const StrPtr&, const StrPtr&) {}
void StrDict::Erase(const StrPtr&) {}
bool StrDict::PairAt(int, StrPtr&, StrPtr&) { return false; }
void StrDict::Clear() {}
void StrDict::Release() {}

// With a null Error nothing is reported; otherwise the name is streamed in as the message's
// argument.
void StrDict::ReportMissing(const StrPtr& name, Error* e) {
  if (e) e->Set(MsgSupp::NoParm) << name;
}

// --- StrDict convenience operations -----------------------------------------

void StrDict::CopyAll(const StrDict& other) {
  // The guard matters because Clear() below would empty the source before any of its pairs were
  // read.
  if (&other == this) return;
  // Walking a dictionary moves its cached iterator, which is bookkeeping
  // rather than content; the pairs of `other` are not changed.
  StrDict& source = const_cast<StrDict&>(other);
  Clear();
  StrDictIterator* it = source.MakeIterator();
  StrPtr name, value;
  // Pairs go through Store() in the source's order, duplicates included, since Store() does not
  // check for an existing name.
  for (; it->Current(name, value); it->Advance()) Store(name, value);
}

void StrDict::SetArgs(int argc, const char* const* argv) {
  // Every argument shares the empty name, so Lookup of the empty name finds only the oldest one;
  // the others are reached through PairAt() in argument order.
  for (int i = 0; i < argc; ++i) Store(EmptyStrPtr, StrPtr(argv[i]));
}

void StrDict::SetAssignment(const char* text) {
  // The split is at the first '=', so "a=b=c" stores name "a" with value "b=c". The value is a
  // view of the caller's text after the '='.
  const char* equals = std::strchr(text, '=');
  if (!equals) {
    Store(StrPtr(text), EmptyStrPtr);
    return;
  }
  StrBuf name;
  name.Set(text, static_cast<int>(equals - text));
  Store(name, StrPtr(equals + 1));
}

void StrDict::ReplaceValue(const StrPtr& name, const StrPtr& value) {
  // Lookup() first, so an absent name costs no Erase(). The new pair is then stored as the newest.
  if (Lookup(name)) Erase(name);
  Store(name, value);
}

void StrDict::ReplaceValue(const char* name, const char* value) {
  // A null value leaves the dictionary unchanged, including any existing pair under the name.
  if (value) ReplaceValue(StrPtr(name), StrPtr(value));
}

void StrDict::RemoveValue(const char* name) { Erase(StrPtr(name)); }

StrPtr* StrDict::GetRequired(const StrPtr& name, Error* e) {
  StrPtr* value = Lookup(name);
  if (!value) ReportMissing(name, e);
  return value;
}

namespace {

bool FoldedEqual(const StrPtr& a, const StrPtr& b) {
  // The lengths are compared first, so the byte loop reads each name only within its own length.
  if (a.Length() != b.Length()) return false;
  for (int i = 0; i < a.Length(); ++i) {
    if (StrPtr::FoldByte(a[i]) != StrPtr::FoldByte(b[i])) return false;
  }
  return true;
}

}  // namespace

// This is a linear scan over PairAt() from index 0 rather than Lookup(), because Lookup() compares
// bytes exactly. out is cleared first, so it is empty when false is returned.
bool StrDict::GetValueFolded(const StrPtr& name, StrBuf& out) {
  out.Clear();
  StrPtr n, v;
  for (int i = 0; PairAt(i, n, v); ++i) {
    if (FoldedEqual(n, name)) {
      out.Set(v);
      return true;
    }
  }
  return false;
}

bool StrDict::GetValueFolded(const char* name, StrBuf& out) {
  return GetValueFolded(StrPtr(name), out);
}

void StrDict::SetIndexed(const StrPtr& name, int i, const StrPtr& value) {
  // IndexedName("depotFile", 12) gives the name "depotFile12".
  Store(IndexedName(name, i), value);
}

void StrDict::SetIndexed(const char* name, int i, const StrPtr& value) {
  SetIndexed(StrPtr(name), i, value);
}

void StrDict::SetIndexed(const char* name, int i, int j, const StrPtr& value) {
  // For example, name "x" with i 3 and j 4 stores under "x3,4".
  Store(IndexedName(StrPtr(name), i, j), value);
}

StrPtr* StrDict::GetIndexed(const StrPtr& name, int i) {
  return Lookup(IndexedName(name, i));
}

StrPtr* StrDict::GetIndexed(const StrPtr& name, int i, int j) {
  return Lookup(IndexedName(name, i, j));
}

bool StrDict::SaveTo(FILE* out) {
  StrPtr name, value;
  for (int i = 0; PairAt(i, name, value); ++i) {
    // Each text is printed with %s, so a name or value stops at its first NUL in the output. The
    // result is true whatever fprintf does.
    std::fprintf(out, "%s=%s\n", name.Text(), value.Text());
  }
  return true;
}

bool StrDict::LoadFrom(FILE* in) {
  // The scan format skips the white space after each line, so blank lines
  // and leading blanks vanish; a line longer than the buffer reads as two.
  char line[4097];
  // The width of 4096 leaves room in line for the terminator. The loop ends when a conversion
  // fails, including at end of stream, where fscanf returns EOF rather than 1.
  while (std::fscanf(in, "%4096[^\n]\n", line) == 1) {
    if (line[0] == '#') continue;
    char* equals = std::strchr(line, '=');
    // A line without '=' is skipped entirely. Otherwise the first '=' is replaced by NUL, so the
    // name ends there and the value keeps any later '=' characters.
    if (!equals) continue;
    *equals = 0;
    Store(StrPtr(line), StrPtr(equals + 1));
  }
  return true;
}

// --- PairListDict, StrPtrDict, StrBufDict ------------------------------------

template <typename Pair>
void PairListDict<Pair>::Rechain() {
  // Zeroing the bitmask empties every chain, because Chain and FindIndex read first_ and last_
  // only for signatures whose bit is set.
  signatures_ = 0;
  for (int i = 0; i < used_; ++i) Chain(i, SignatureOf(pairs_[i]->name));
}

template <typename Pair>
void PairListDict<Pair>::Erase(const StrPtr& name) {
  int i = FindIndex(name);
  if (i < 0) return;
  // The erased record moves past used_ and stays allocated for reuse. For example, a,b,c with a
  // erased becomes c,b. Every record is rechained because the moved record's index changed.
  std::swap(pairs_[i], pairs_[--used_]);
  Rechain();
}

template <typename Pair>
bool PairListDict<Pair>::PairAt(int index, StrPtr& name, StrPtr& value) {
  // An out-of-range index leaves name and value untouched.
  if (index < 0 || index >= used_) return false;
  name = pairs_[index]->name;
  value = pairs_[index]->value;
  return true;
}

// These explicit instantiations provide the out-of-line members for both record types.
template class PairListDict<StrPtrPair>;
template class PairListDict<StrBufPair>;

// The base is constructed empty and CopyAll copies each text into the records, since
// StrBufPair::Fill sets its buffers from the views.
StrBufDict::StrBufDict(const StrBufDict& other) : PairListDict() {
  CopyAll(other);
}

StrBufDict::StrBufDict(const StrDict& other) { CopyAll(other); }

StrBufDict& StrBufDict::operator=(const StrBufDict& other) {
  CopyAll(other);
  return *this;
}

StrBufDict& StrBufDict::operator=(const StrDict& other) {
  CopyAll(other);
  return *this;
}

StrPtr* StrBufDict::LookupPrefix(const StrPtr& key) {
  // The scan runs in storage order, which is oldest first until an Erase() swaps the last pair
  // into a gap.
  for (int i = 0; i < Count(); ++i) {
    if (RecordAt(i)->name.HasPrefix(key.Text(), key.Length())) {
      return &RecordAt(i)->value;
    }
  }
  return nullptr;
}

StrBufPair* StrBufDict::FindOrAdd(const StrPtr& name) {
  int i = FindIndex(name);
  if (i >= 0) return RecordAt(i);
  // NextRecord chains the record under name's signature, so name is set before any lookup can
  // reach it. The value is cleared because a record reused after Clear() still holds old text.
  StrBufPair* pair = NextRecord(name);
  pair->name.Set(name);
  pair->value.Clear();
  return pair;
}

// --- BufferDict --------------------------------------------------------------

BufferDict::~BufferDict() = default;

StrPtr BufferDict::NameOf(const Entry& e) const {
  // Entries keep offsets rather than pointers, so they stay valid when text_ reallocates; a view
  // is built on each call.
  return StrPtr(text_.Text() + e.nameOffset, e.nameLength);
}

StrPtr BufferDict::ValueOf(const Entry& e) const {
  return StrPtr(text_.Text() + e.valueOffset, e.valueLength);
}

StrPtr* BufferDict::Lookup(const StrPtr& name) {
  for (int i = 0; i < count_; ++i) {
    if (NameOf(entries_[i]) == name) {
      // The value is copied into lastValue_, so every successful Lookup returns the same address,
      // and its view changes on the next Lookup.
      lastValue_ = ValueOf(entries_[i]);
      return &lastValue_;
    }
  }
  return nullptr;
}

void BufferDict::Store(const StrPtr& name, const StrPtr& value) {
  // A name or value viewed inside our own text (a value from Lookup, say)
  // would dangle once the text grows: copy such a pair out first.
  const char* begin = text_.Text();
  const char* end = begin + text_.Size();
  auto inside = [&](const StrPtr& s) {
    // An empty view holds no bytes that could dangle, so it is treated as outside.
    return s.Length() > 0 && s.Text() >= begin && s.Text() < end;
  };
  if (inside(name) || inside(value)) {
    // Copies of both texts leave the buffer, so the recursive call takes the normal path below.
    StrBuf n(name), v(value);
    Store(n, v);
    return;
  }
  // Once 20 entries are used, the last one is reused: its offsets move to the new texts, and the
  // old texts stay in the buffer unreferenced.
  Entry& e = entries_[count_ < MaxPairs ? count_++ : MaxPairs - 1];
  e.nameOffset = text_.Length();
  e.nameLength = name.Length();
  text_.Append(name);
  // A NUL follows each text, so the texts can be read as C strings. valueOffset is taken after it,
  // so the name's 0 lies between the two texts.
  text_.Extend(0);
  e.valueOffset = text_.Length();
  e.valueLength = value.Length();
  text_.Append(value);
  text_.Extend(0);
}

void BufferDict::Erase(const StrPtr& name) {
  // Only the newest entry is checked. Its texts are not removed from the buffer; they stay until
  // Clear().
  if (count_ > 0 && NameOf(entries_[count_ - 1]) == name) --count_;
}

bool BufferDict::PairAt(int index, StrPtr& name, StrPtr& value) {
  if (index < 0 || index >= count_) return false;
  name = NameOf(entries_[index]);
  value = ValueOf(entries_[index]);
  return true;
}

void BufferDict::Clear() {
  count_ = 0;
  text_.Clear();
}

void BufferDict::CopyFrom(const BufferDict& other) {
  if (&other == this) return;
  text_ = other.text_;
  count_ = other.count_;
  // The whole array is copied, unused entries included. The offsets stay valid because text_ was
  // copied with them.
  std::memcpy(entries_, other.entries_, sizeof entries_);
}

// --- IndexedName -------------------------------------------------------------

IndexedName::IndexedName(const StrPtr& name, int i) {
  // Widening to int64_t lets one Build serve both the one-index and two-index forms.
  int64_t indexes[1] = {i};
  Build(name, indexes, 1);
}

IndexedName::IndexedName(const StrPtr& name, int i, int j) {
  int64_t indexes[2] = {i, j};
  Build(name, indexes, 2);
}

void IndexedName::Build(const StrPtr& name, const int64_t* indexes, int n) {
  // The name ends at its first NUL, as a C text would.
  int nameLength = static_cast<int>(strnlen(name.Text(), name.Length()));
  // Each index is formatted into its own 24-byte buffer, which is enough for any 64-bit decimal
  // with its sign. FormatInt64 is given the buffer's end.
  char digits[2][24];
  const char* texts[2];
  // needed counts the name, each index's digits, one comma per index after the first, and the NUL.
  int needed = nameLength + 1;  // terminator
  for (int k = 0; k < n; ++k) {
    texts[k] = StrPtr::FormatInt64(indexes[k], digits[k] + sizeof digits[k]);
    needed += static_cast<int>(std::strlen(texts[k])) + (k > 0 ? 1 : 0);
  }
  // "depotFile" with 12 needs 9 + 2 + 1 = 12 bytes, so it fits in the 64-byte inline buffer.
  if (needed <= InlineSize) {
    char* p = inline_;
    std::memcpy(p, name.Text(), nameLength);
    p += nameLength;
    for (int k = 0; k < n; ++k) {
      if (k > 0) *p++ = ',';
      size_t len = std::strlen(texts[k]);
      std::memcpy(p, texts[k], len);
      p += len;
    }
    *p = 0;
    // The StrPtr base points into this object's own inline_ buffer, which is why copying is
    // deleted.
    Set(inline_, static_cast<int>(p - inline_));
    return;
  }
  overflow_.Set(name.Text(), nameLength);
  for (int k = 0; k < n; ++k) {
    if (k > 0) overflow_.Extend(',');
    overflow_.Append(texts[k]);
  }
  Set(overflow_.Text(), overflow_.Length());
}

}  // namespace q9
