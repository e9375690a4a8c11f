// Converters between UTF-8 and the single-byte character sets.
//
// ISO 8859-1 is converted arithmetically; the other single-byte sets go
// through the constant code pages of codepages.h. Bytes below 0x80 are
// ASCII in every set. The readers of UTF-8 accept only well-formed UTF-8
// and, after ArmBomCheck, drop a leading U+FEFF.
#ifndef CHARSET_CHARSETCVTSINGLEBYTE_H
#define CHARSET_CHARSETCVTSINGLEBYTE_H

#include <memory>

#include "charset/charsetcvt.h"
#include "charset/charsetcvtutf8reader.h"

namespace q9 {

class CodeIndex;
struct CodePage;

// ISO 8859-1 to UTF-8.
class CharSetCvt8859_1toUTF8 : public CharSetCvt {
 public:
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;
};

// UTF-8 to ISO 8859-1.
class CharSetCvtUTF8to8859_1 : public CharSetCvtUTF8Reader {
 public:
  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;
};

// A code page to UTF-8.
class CharSetCvtSimpletoUTF8 : public CharSetCvt {
 public:
  // `codePage` numbers a page of kCodePages; an unknown number is taken
  // as page 0.
  explicit CharSetCvtSimpletoUTF8(int codePage);

  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

  int CodePageNumber() const { return number_; }

 private:
  int number_;
  const CodePage* page_;
};

// UTF-8 to a code page.
class CharSetCvtUTF8toSimple : public CharSetCvtUTF8Reader {
 public:
  explicit CharSetCvtUTF8toSimple(int codePage);

  std::unique_ptr<CharSetCvt> Duplicate() const override;
  std::unique_ptr<CharSetCvt> MakeReverse() const override;
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override;

  int CodePageNumber() const { return number_; }

 private:
  int number_;
  const CodePage* page_;
  const CodeIndex* reverse_;  // the page's reverse table, indexed
};

}  // namespace q9

#endif  // CHARSET_CHARSETCVTSINGLEBYTE_H
