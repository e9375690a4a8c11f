// Converters between UTF-8 and the other Unicode encodings.
//
// UTF-16 and UTF-32 in either byte order, with or without a byte-order
// mark, and UTF-8 itself with a mark, validated or unchecked. Marks are
// written and examined only after ArmBomCheck, which the owner calls at the
// start of each stream. Decoding accepts only well-formed input: overlong
// UTF-8, encoded surrogates, unpaired UTF-16 surrogates and values above
// U+10FFFF stop the conversion with kInvalid.
#ifndef CHARSET_CHARSETCVTUNICODE_H
#define CHARSET_CHARSETCVTUNICODE_H

#include <memory>

#include "charset/charsetcvt.h"

namespace q9 {

class CharSetUTF8Valid;

// Common base of the UTF-16 and UTF-32 converters.
class CharSetCvtUTF16 : public CharSetCvtFromUTF8 {
 public:
  // Byte orders; kDefaultOrder (the sets without an explicit order) is
  // stored as little-endian.
  enum : int { kBigEndian = 0, kLittleEndian = 1, kDefaultOrder = -1 };

  CharSetCvtUTF16(int order, bool writeBom)
      : initialOrder_(order == kBigEndian ? kBigEndian : kLittleEndian),
        currentOrder_(initialOrder_),
        writeBom_(writeBom) {}

  void ArmBomCheck() override;

  int InitialOrder() const { return initialOrder_; }
  int CurrentOrder() const { return currentOrder_; }
  bool WritesBom() const { return writeBom_; }

 protected:
  StreamState SaveState() const override;
  void RestoreState(const StreamState& state) override;

  // Writes a pending output mark of `width` bytes; false (kPartial) when
  // there is no room for more than the mark.
  bool WriteOutputMark(char*& target, char* targetEnd, int width);
  // The first unit of an armed stream: true when it is a mark, which is
  // dropped; a mark in the other byte order switches the order.
  bool DropsInputMark(unsigned unit, unsigned swapped);
  // Decodes the UTF-8 character at source; false with the error set.
  bool ReadUtf8(const char* source, const char* sourceEnd, unsigned& value,
                int& length);
  // Writes a value as UTF-8 and counts it; false when it does not fit.
  bool WriteUtf8(unsigned value, char*& target, char* targetEnd);

  const int initialOrder_;
  int currentOrder_;
  const bool writeBom_;
};

// UTF-8 to UTF-16.
class CharSetCvtUTF816 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // '?' as one code unit in the current order.
  bool WriteReplacement(char*& target, char* targetEnd) const override;

 private:
  // Converts a run of ASCII other than line feeds that fits the target.
  void CopyAsciiRun(const char*& source, const char* sourceEnd, char*& target,
                    char* targetEnd);
};

// UTF-16 to UTF-8.
class CharSetCvtUTF168 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // Skips one code unit, keeping the source aligned.
  void SkipCharacter(const char*& source, const char* sourceEnd) const override;
};

// UTF-8 to UTF-32.
class CharSetCvtUTF832 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // '?' as one code unit in the current order.
  bool WriteReplacement(char*& target, char* targetEnd) const override;
};

// UTF-32 to UTF-8.
class CharSetCvtUTF328 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

 protected:
  // Skips one code unit, keeping the source aligned.
  void SkipCharacter(const char*& source, const char* sourceEnd) const override;
};

// UTF-8 to UTF-8: adds or drops a byte-order mark and validates input.
class CharSetCvtUTF8UTF8 : public CharSetCvtFromUTF8 {
 public:
  // Directions: from the internal UTF-8 to the outside form, or back.
  enum : int { kToOutside = 1, kToInternal = -1 };
  // Flags.
  enum : int {
    kWriteMark = 1,  // write EF BB BF on output towards the outside
    kValidate = 2,   // validate input towards the internal form
  };

  CharSetCvtUTF8UTF8(int direction, int flags);
  ~CharSetCvtUTF8UTF8() override;

  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

  int Direction() const { return direction_; }
  int Flags() const { return flags_; }

 private:
  // Handles a pending mark; false when the conversion must stop.
  bool ResolveMark(const char*& source, const char* sourceEnd, char*& target,
                   char* targetEnd);
  // Cuts n to the bytes that form whole valid characters, setting the
  // error state when it cuts.
  long ValidPrefix(const char* source, long n);

  const int direction_;
  const int flags_;
  std::unique_ptr<CharSetUTF8Valid> validator_;  // validating input only
};

}  // namespace q9

#endif  // CHARSET_CHARSETCVTUNICODE_H
