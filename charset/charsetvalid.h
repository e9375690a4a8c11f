// Resumable character-set validity checks.
//
// CharSetUTF8Valid decides whether bytes are well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF), carrying a character that
// is split across buffers over to the next Scan.
#ifndef CHARSET_CHARSETVALID_H
#define CHARSET_CHARSETVALID_H

namespace q9 {

class CharSetValid {
 public:
  // Results of Scan.
  enum : int { kInvalid = 0, kValid = 1, kPartial = 3 };

  virtual ~CharSetValid() = default;
  virtual void Restart() = 0;
  // kValid when all bytes so far form whole valid characters (*end = the
  // end of the bytes); kInvalid at the first invalid byte (*end = the start
  // of the character containing it); kPartial when the bytes end inside a
  // character (*end = the start of that character). After kInvalid the
  // caller restarts the validator.
  virtual int Scan(const char* bytes, int length, const char** end) = 0;
};

class CharSetUTF8Valid : public CharSetValid {
 public:
  CharSetUTF8Valid() = default;
  void Restart() override;
  int Scan(const char* bytes, int length, const char** end) override;

 private:
  int pending_ = 0;    // continuation bytes still expected
  int firstRule_ = 0;  // constraint on the next continuation byte (0 none)
};

}  // namespace q9

#endif  // CHARSET_CHARSETVALID_H
