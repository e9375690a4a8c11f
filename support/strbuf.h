// Text views and growable text buffers.
//
// StrPtr is a non-owning view {text, length}; StrBuf owns a growable,
// always NUL-terminated buffer. Both are plain value types without virtual
// operations. An empty StrBuf points at one shared zero byte
// (StrBuf::SharedEmpty) and costs no allocation.
//
// The static comparison and number helpers read their operands as
// NUL-terminated texts: a view handed to them needs a NUL at index Length()
// (every StrBuf has one).
#ifndef SUPPORT_STRBUF_H
#define SUPPORT_STRBUF_H

#include <cstdint>
#include <cstring>

namespace q9 {

class StrBuf;

class StrPtr {
 public:
  constexpr StrPtr() : buffer_(""), length_(0) {}
  constexpr StrPtr(const char* text, int length)
      : buffer_(text), length_(length) {}
  // A view of a NUL-terminated text.
  explicit StrPtr(const char* text)
      : buffer_(text), length_(static_cast<int>(std::strlen(text))) {}
  // No view of a buffer about to die (a StrBuf returned by value): hold
  // such a result in a StrBuf, or bind it to a const reference.
  StrPtr(const StrBuf&&) = delete;
  StrPtr& operator=(const StrBuf&&) = delete;

  const char* Text() const { return buffer_; }
  int Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  const char* End() const { return buffer_ + length_; }
  char operator[](int i) const { return buffer_[i]; }

  // Points the view at other bytes.
  void Set(const char* text, int length) {
    buffer_ = text;
    length_ = length;
  }
  void Set(const StrPtr& other) { Set(other.buffer_, other.length_); }

  // Byte-wise comparison of the two views (unsigned bytes; a view that
  // is a prefix of the other is the smaller).
  int Compare(const StrPtr& other) const;
  bool operator==(const StrPtr& other) const {
    return length_ == other.length_ &&
           std::memcmp(buffer_, other.buffer_, length_) == 0;
  }
  bool operator!=(const StrPtr& other) const { return !(*this == other); }
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

  bool HasPrefix(const char* bytes, int count) const;
  bool HasSuffix(const char* bytes, int count) const;

  // The decimal value of the text, as StrPtr::ToInt64 reads it.
  int Atoi() const { return static_cast<int>(ToInt64(buffer_)); }
  int64_t Atoi64() const { return ToInt64(buffer_); }

  // Process-wide case mode of name comparisons: 0 case-sensitive,
  // 1 ASCII case-insensitive, 2 case-insensitive with exact case as the
  // tie-break. Read without a lock by every mode-dependent comparison, so
  // the program sets it before it starts threads and the library never
  // changes it: a comparison that follows another rule (a server's) is
  // given that rule (MapList::SetCaseMode).
  static int CaseMode;

  // Comparisons of NUL-terminated texts; bytes compare as unsigned values
  // and folding maps only A-Z to a-z.
  static int FoldCompare(const char* a, const char* b);
  static int FoldCompareN(const char* a, const char* b, int n);
  static int CaseModeCompare(const char* a, const char* b);
  int CaseModeCompareN(const char* other) const;
  static int CaseModeCharCompare(char a, char b);
  static bool CaseModeCharEqual(char a, char b);
  static int NaturalCompare(const char* a, const char* b);

  static char FoldByte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }

  // Numbers. The Format functions write backwards so that the text's NUL
  // lies at end - 1 and return a pointer to the first character.
  static bool ParseInt64(const char* text, int64_t* value);
  static bool ParseInt64Loose(const char* text, int64_t* value);
  static int64_t ToInt64(const char* text);
  static bool IsInteger(const char* text);
  static char* FormatInt64(int64_t value, char* end);
  static char* FormatHex32(uint32_t value, char* end);
  static char* FormatHex64(uint64_t value, char* end);
  static char* FormatSize(int64_t count, char* end, int unit);

 protected:
  const char* buffer_;
  int length_;
};

// The process-wide empty view {"", 0}; constant-initialised, so usable by
// other static initialisers.
extern const StrPtr EmptyStrPtr;

class StrBuf : public StrPtr {
 public:
  // The longest text a buffer can hold; growing past it fails.
  static constexpr int kMaxLength = 1879048190;

  StrBuf() : StrPtr(SharedEmpty, 0), size_(0) {}
  StrBuf(const StrBuf& other);
  StrBuf(StrBuf&& other) noexcept;
  explicit StrBuf(const StrPtr& text);
  explicit StrBuf(const char* text);
  ~StrBuf();

  StrBuf& operator=(const StrBuf& other);
  StrBuf& operator=(StrBuf&& other) noexcept;
  StrBuf& operator=(const StrPtr& other) {
    Set(other);
    return *this;
  }
  StrBuf& operator=(const char* text) {
    Set(text);
    return *this;
  }

  char* Value() { return const_cast<char*>(buffer_); }
  int Size() const { return size_; }

  // Sets the length without touching the bytes; Terminate() writes the NUL.
  void SetLength(int length) { length_ = length; }
  void Terminate() {
    if (buffer_ != SharedEmpty) Value()[length_] = 0;
  }
  // Raises the length by n (growing as an append does) and returns the
  // first of the n new bytes for the caller to fill. Terminated.
  char* Alloc(int n) {
    // Inline while the bytes and the terminator fit the storage.
    if (n < 0 || buffer_ == SharedEmpty ||
        static_cast<int64_t>(length_) + n >= size_)
      return AllocGrowing(n);
    char* first = Value() + length_;
    length_ += n;
    Value()[length_] = 0;
    return first;
  }

  // Overlap-safe appends: the source may lie inside this buffer.
  void Append(const char* bytes, int count);
  void Append(const char* text);
  void Append(const StrPtr* text) { Append(text->Text(), text->Length()); }
  void Append(const StrPtr& text) { Append(text.Text(), text.Length()); }
  void Extend(char c) { Append(&c, 1); }

  // Plain-copy appends: the source must not overlap this buffer.
  void AppendDisjoint(const char* bytes, int count);
  void AppendDisjoint(const char* text);
  void AppendDisjoint(const StrPtr* text) {
    AppendDisjoint(text->Text(), text->Length());
  }

  // As above, but growing to exactly the needed size.
  void AppendExact(const char* bytes, int count);
  void AppendExact(const char* text);
  void AppendExact(const StrPtr* text) {
    AppendExact(text->Text(), text->Length());
  }
  void AppendExactDisjoint(const char* bytes, int count);
  void AppendExactDisjoint(const char* text);
  void AppendExactDisjoint(const StrPtr* text) {
    AppendExactDisjoint(text->Text(), text->Length());
  }

  StrBuf& operator<<(const char* text) {
    Append(text);
    return *this;
  }
  StrBuf& operator<<(const StrPtr& text) {
    Append(text.Text(), text.Length());
    return *this;
  }
  StrBuf& operator<<(int64_t value);
  StrBuf& operator<<(int value) { return *this << static_cast<int64_t>(value); }

  void Set(const StrPtr& text);
  void Set(const StrPtr* text) { Set(*text); }
  void Set(const char* text);
  void Set(const char* bytes, int count) { Set(StrPtr(bytes, count)); }

  // Length 0; the storage stays allocated and the text reads as empty.
  void Clear();

  // Growth steps, called once the length has been raised to the needed
  // value L (text plus terminator); `kept` old bytes are copied over.
  void Enlarge(int kept);
  void EnlargeExact(int kept);

  // The size a growth step chooses for a raised length, or -1 when that
  // length is too large to allocate. Computed in 64 bits.
  static int64_t GrowthSize(int64_t raised, bool first_allocation);

  void FillWith(char byte, int n);
  void TrimTrailingSpaces();
  void TrimSpaces();

  void PackPrefix(const char* previous);
  void UnpackPrefix(const char* previous);
  int PackSharedTail(const StrPtr& other, const char* marker);
  int UnpackSharedTail(const StrPtr& other, const char* marker);

  // The shared zero byte of every empty buffer; never written or freed.
  static char SharedEmpty[1];

 private:
  // Makes room for `added` more bytes plus the terminator and returns the
  // raised length (old length + added + 1) after growing when needed.
  int64_t Reserve(int64_t added, bool exact);
  // Alloc when the storage may have to grow.
  char* AllocGrowing(int n);
  void AppendBytes(const char* bytes, int count, bool exact, bool disjoint);
  void Release();

  int size_;
};

// The decimal text of an int or a 64-bit int in an inline buffer.
class StrDecimal : public StrPtr {
 public:
  explicit StrDecimal(int64_t value) { Set(value); }
  StrDecimal(const StrDecimal& other) : StrPtr() { Set(other.value_); }
  StrDecimal& operator=(const StrDecimal& other) {
    Set(other.value_);
    return *this;
  }
  void Set(int64_t value);

 private:
  int64_t value_ = 0;
  char digits_[24];
};

// A plain heap block with no length and no terminator.
class StrBlock {
 public:
  StrBlock() = default;
  StrBlock(const StrBlock&) = delete;
  StrBlock& operator=(const StrBlock&) = delete;
  ~StrBlock() { delete[] buffer_; }

  // Reallocates when the size differs; the contents are not kept.
  void Resize(int size);
  char* Buffer() { return buffer_; }
  int Size() const { return size_; }

 private:
  char* buffer_ = nullptr;
  int size_ = 0;
};

}  // namespace q9

#endif  // SUPPORT_STRBUF_H
