// Character-set converters: the base class and the factory.
//
// A converter turns text of one set into another, one of them always
// UTF-8. The kernel, Convert, works between two cursors and stops at the
// end of the source, when the next character does not fit, or at a
// character that is invalid or cannot be represented; GetError tells which
// (kNoError, kInvalid, kPartial). On an error the source cursor rests at
// the start of the offending character. The buffer operations convert a
// whole text, retrying with larger buffers as needed.
//
// CharSetCvt by itself copies bytes unchanged ("utf8unchecked").
#ifndef CHARSET_CHARSETCVT_H
#define CHARSET_CHARSETCVT_H

#include <memory>

#include "charset/charsetapi.h"

namespace q9 {

class CharStep;

class CharSetCvt : public CharSetApi {
 public:
  // Error states of the latest conversion.
  enum : int {
    kNoError = 0,
    kInvalid = 1,  // an invalid or untranslatable character
    kPartial = 2,  // input ends inside a character, or no room for the next
  };

  CharSetCvt() = default;
  CharSetCvt(const CharSetCvt&) = delete;
  CharSetCvt& operator=(const CharSetCvt&) = delete;
  ~CharSetCvt() override;

  // The converter for the pair, or null when the pair is not served (UTF-8
  // must be on at least one side; set 0 and unknown ids give null).
  static std::unique_ptr<CharSetCvt> MakeConverter(CharSetId from,
                                                   CharSetId to);

  // A new converter of the same class and settings.
  virtual std::unique_ptr<CharSetCvt> Duplicate() const;
  // A new converter for the opposite direction with the same settings.
  virtual std::unique_ptr<CharSetCvt> MakeReverse() const;

  // The conversion kernel; advances both cursors past what it converted.
  // Never clears the error state.
  virtual int Convert(const char*& source, const char* sourceEnd, char*& target,
                      char* targetEnd);

  virtual int GetError() const { return lastError_; }
  virtual void ClearError() { lastError_ = kNoError; }

  // Converts the whole text into a new block followed by two NUL bytes;
  // null on failure. *outLength (when given) receives the converted length.
  virtual std::unique_ptr<char[]> ConvertToNew(const char* text, int length,
                                               int* outLength);
  // The same into the converter's own buffer, valid until its next use.
  virtual const char* ConvertToOwnBuffer(const char* text, int length,
                                         int* outLength);
  // As ConvertToOwnBuffer, writing '?' for each character that cannot be
  // converted.
  virtual const char* ConvertReplacing(const char* text, int length,
                                       int* outLength);

  // Starts a new stream: byte-order marks are written and examined at the
  // start of the next conversion (converters of the Unicode sets).
  virtual void ArmBomCheck() {}

  // Debug lines of the table tools.
  virtual void DumpRoundTrip(int a, int b, int c);
  virtual void DumpMapping(int a, int b);

  // A stepper over the converter's source text (one byte per character
  // here). A limit, when given, bounds every step.
  virtual std::unique_ptr<CharStep> MakeStep(const char* position,
                                             const char* limit = nullptr) const;

  // Line counting of the converters that count: the line number starts at
  // 1 and rises with every line feed converted; CharInLine counts the
  // characters since the last one.
  int LineNumber() const { return lineNumber_; }
  int CharInLine() const { return charInLine_; }
  void ResetLineCount() {
    lineNumber_ = 1;
    charInLine_ = 0;
  }

 protected:
  // Counts one converted character.
  void CountChar(unsigned value) {
    if (value == '\n') {
      ++lineNumber_;
      charInLine_ = 0;
    } else {
      ++charInLine_;
    }
  }

  // Copies the bytes below `limit` (0x80 at most) from the source while
  // they fit the target, counting lines as CountChar does: the bulk path
  // of the converters that keep ASCII unchanged.
  // Inline for the common case of no run at all, between two letters.
  void CopyAsciiRun(const char*& source, const char* sourceEnd, char*& target,
                    char* targetEnd, unsigned limit = 0x80) {
    if (source < sourceEnd && target < targetEnd &&
        static_cast<unsigned char>(*source) < limit) {
      CopyAsciiBytes(source, sourceEnd, target, targetEnd, limit);
    }
  }

  // Stream state that a conversion changes and that a buffer operation
  // puts back before it retries from the start of the text.
  struct StreamState {
    int lineNumber;
    int charInLine;
    int bomPending;
    int currentOrder;
  };
  virtual StreamState SaveState() const;
  virtual void RestoreState(const StreamState& state);

  // Moves the source cursor past one untranslatable character.
  virtual void SkipCharacter(const char*& source, const char* sourceEnd) const;
  // Writes '?' in the target encoding; false when it does not fit.
  virtual bool WriteReplacement(char*& target, char* targetEnd) const;

  int lastError_ = kNoError;
  int lineNumber_ = 1;
  int charInLine_ = 0;

 private:
  // CopyAsciiRun once the first byte is known to belong to the run.
  void CopyAsciiBytes(const char*& source, const char* sourceEnd, char*& target,
                      char* targetEnd, unsigned limit);

  enum class Replace { kNo, kYes };
  const char* ConvertOwn(const char* text, int length, int* outLength,
                         Replace replace);
  bool GrowOwnBuffer(int size);

  std::unique_ptr<char[]> ownBuffer_;
  int ownBufferSize_ = 0;
};

// Base of the converters whose input or output is a Unicode encoding.
class CharSetCvtFromUTF8 : public CharSetCvt {
 public:
  void ArmBomCheck() override { bomPending_ = kBomArmed; }
  std::unique_ptr<CharStep> MakeStep(
      const char* position, const char* limit = nullptr) const override;

 protected:
  // bomPending_: kBomArmed after ArmBomCheck; kBomWritten once an output
  // mark is out but no character has been read yet (the mark is then not
  // written again); 0 after the first character.
  enum : int { kBomIdle = 0, kBomArmed = 1, kBomWritten = 2 };

  StreamState SaveState() const override;
  void RestoreState(const StreamState& state) override;

  // Ends the armed state of a new stream; true when the character is the
  // leading byte-order mark of an armed stream, which is dropped.
  bool DropsLeadingMark(unsigned value);

  int bomPending_ = kBomIdle;
};

}  // namespace q9

#endif  // CHARSET_CHARSETCVT_H
