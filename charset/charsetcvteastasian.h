// Converters between UTF-8 and the East Asian multi-byte sets: Shift-JIS,
// EUC-JP, cp949, cp936 and cp950.
//
// Characters go through the code tables of eastasiantables.h, indexed at
// first use (codeindex.h), and runs of ASCII are copied in bulk. Shift-JIS
// and EUC-JP also convert runs of other characters through tables of
// packed results, built at first use from their own reader and writer; the
// user-defined areas of Shift-JIS (lead bytes F0-F9) and EUC-JP (rows
// F5-FE, with or without 8F) map arithmetically onto U+E000-U+E757. The
// readers of UTF-8 accept only well-formed UTF-8 of the Basic Multilingual
// Plane and, after ArmBomCheck, drop a leading U+FEFF.
#ifndef CHARSET_CHARSETCVTEASTASIAN_H
#define CHARSET_CHARSETCVTEASTASIAN_H

#include <cstdint>
#include <memory>
#include <vector>

#include "charset/charsetcvt.h"
#include "charset/charsetcvtutf8reader.h"

namespace q9 {

class CodeIndex;

// Base of the converters from a multi-byte set to UTF-8: the kernel copies
// the bytes below `asciiBelow`, which the set keeps as they are, and reads
// every other code and writes its code point.
class CharSetCvtMultiByteToUTF8 : public CharSetCvt {
 public:
  explicit CharSetCvtMultiByteToUTF8(unsigned asciiBelow = 0x80)
      : asciiBelow_(asciiBelow) {}
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // One character read: its code point and length, or the error state
  // that stops the conversion.
  struct Code {
    unsigned value;
    int length;
    int status;
  };
  static Code Found(unsigned value, int length) {
    return {value, length, kNoError};
  }
  static Code Invalid() { return {0, 0, kInvalid}; }
  static Code Partial() { return {0, 0, kPartial}; }

  // The character at p (p < end).
  virtual Code Read(const char* p, const char* end) const = 0;

  // Converts characters from the source while each one is a plain code
  // (no ASCII, no error, room to spare), stopping where the general path
  // of Convert must take over. The kernel calls it once per run of such
  // characters; a set that has one implements it through ReadRunThrough.
  virtual void ReadRun(const char*& /*source*/, const char* /*sourceEnd*/,
                       char*& /*target*/, char* /*targetEnd*/) {}
  // ReadRun through a table that ReadCodes made.
  void ReadRunThrough(const std::vector<uint32_t>& codes, const char*& source,
                      const char* sourceEnd, char*& target, char* targetEnd);
  // What `read` makes of every two-byte start of a code, packed for a run
  // (see the source); for a set whose codes take one or two bytes.
  template <class Reader>
  std::vector<uint32_t> ReadCodes(const Reader& read) const;

 private:
  const unsigned asciiBelow_;
};

// Base of the converters from UTF-8 to a multi-byte set: the kernel copies
// the bytes below `copyBelow` (which the set keeps as they are) and writes
// every other character's code.
class CharSetCvtUTF8ToMultiByte : public CharSetCvtUTF8Reader {
 public:
  explicit CharSetCvtUTF8ToMultiByte(unsigned copyBelow)
      : copyBelow_(copyBelow) {}
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // The bytes of a code, most significant first; length 0 when the
  // character has no code.
  struct Bytes {
    unsigned char bytes[3];
    int length;
  };
  static Bytes OneOrTwoBytes(unsigned code);
  static Bytes NoBytes() { return {{0, 0, 0}, 0}; }

  virtual Bytes Write(unsigned value) const = 0;

  // Converts characters from the source while each one is a well-formed
  // non-ASCII character with a code and there is room to spare, stopping
  // where the general path of Convert must take over; called only once no
  // byte order mark is pending. A set that has one implements it through
  // WriteRunThrough.
  virtual void WriteRun(const char*& /*source*/, const char* /*sourceEnd*/,
                        char*& /*target*/, char* /*targetEnd*/) {}
  // WriteRun through a table that WriteCodes made.
  void WriteRunThrough(const std::vector<uint32_t>& codes, const char*& source,
                       const char* sourceEnd, char*& target, char* targetEnd);
  // What `write` makes of every code point of the Basic Multilingual
  // Plane, packed for a run (see the source).
  template <class Writer>
  static std::vector<uint32_t> WriteCodes(const Writer& write);

 private:
  const unsigned copyBelow_;
};

// Shift-JIS to UTF-8.
class CharSetCvtShiftJistoUTF8 : public CharSetCvtMultiByteToUTF8 {
 public:
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;

 protected:
  Code Read(const char* p, const char* end) const override;
  void ReadRun(const char*& source, const char* sourceEnd, char*& target,
               char* targetEnd) override;

 private:
  static Code ReadWith(const CodeIndex& index, const char* p, const char* end);
};

// UTF-8 to Shift-JIS.
class CharSetCvtUTF8toShiftJis : public CharSetCvtUTF8ToMultiByte {
 public:
  CharSetCvtUTF8toShiftJis() : CharSetCvtUTF8ToMultiByte(0x80) {}
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;

 protected:
  Bytes Write(unsigned value) const override;
  void WriteRun(const char*& source, const char* sourceEnd, char*& target,
                char* targetEnd) override;

 private:
  static Bytes WriteWith(const CodeIndex& index, unsigned value);
};

// EUC-JP to UTF-8.
class CharSetCvtEUCJPtoUTF8 : public CharSetCvtMultiByteToUTF8 {
 public:
  // 7F is no code of the set: the reader refuses it.
  CharSetCvtEUCJPtoUTF8() : CharSetCvtMultiByteToUTF8(0x7F) {}
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;

 protected:
  Code Read(const char* p, const char* end) const override;
  void ReadRun(const char*& source, const char* sourceEnd, char*& target,
               char* targetEnd) override;

 private:
  static Code ReadWith(const CodeIndex& index, const char* p, const char* end);
};

// UTF-8 to EUC-JP.
class CharSetCvtUTF8toEUCJP : public CharSetCvtUTF8ToMultiByte {
 public:
  // U+007F has no code.
  CharSetCvtUTF8toEUCJP() : CharSetCvtUTF8ToMultiByte(0x7F) {}
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;

 protected:
  Bytes Write(unsigned value) const override;
  void WriteRun(const char*& source, const char* sourceEnd, char*& target,
                char* targetEnd) override;

 private:
  static Bytes WriteWith(const CodeIndex& index, unsigned value);
};

// UTF-8 to a Korean or Chinese code page; the subclasses differ only in
// their table.
class CharSetCvtUTF8toCp : public CharSetCvtUTF8ToMultiByte {
 public:
  explicit CharSetCvtUTF8toCp(const CodeIndex& index)
      : CharSetCvtUTF8ToMultiByte(0x80), index_(&index) {}
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;

 protected:
  Bytes Write(unsigned value) const override;

 private:
  const CodeIndex* index_;
};

// A Korean or Chinese code page to UTF-8.
class CharSetCvtCptoUTF8 : public CharSetCvtMultiByteToUTF8 {
 public:
  explicit CharSetCvtCptoUTF8(const CodeIndex& index) : index_(&index) {}
  void DumpRoundTrip(int a, int b, int c) override;
  void DumpMapping(int a, int b) override;
  // Whether the byte starts a two-byte code.
  virtual bool IsLeadByte(unsigned byte) const = 0;

 protected:
  Code Read(const char* p, const char* end) const override;

 private:
  const CodeIndex* index_;
};

class CharSetCvtUTF8toCp949 : public CharSetCvtUTF8toCp {
 public:
  CharSetCvtUTF8toCp949();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
};

class CharSetCvtCp949toUTF8 : public CharSetCvtCptoUTF8 {
 public:
  CharSetCvtCp949toUTF8();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  bool IsLeadByte(unsigned byte) const override;
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;
};

class CharSetCvtUTF8toCp936 : public CharSetCvtUTF8toCp {
 public:
  CharSetCvtUTF8toCp936();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
};

class CharSetCvtCp936toUTF8 : public CharSetCvtCptoUTF8 {
 public:
  CharSetCvtCp936toUTF8();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  bool IsLeadByte(unsigned byte) const override;
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;
};

class CharSetCvtUTF8toCp950 : public CharSetCvtUTF8toCp {
 public:
  CharSetCvtUTF8toCp950();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
};

class CharSetCvtCp950toUTF8 : public CharSetCvtCptoUTF8 {
 public:
  CharSetCvtCp950toUTF8();
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  bool IsLeadByte(unsigned byte) const override;
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;
};

}  // namespace q9

#endif  // CHARSET_CHARSETCVTEASTASIAN_H
