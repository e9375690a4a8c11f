// Walking a text one character at a time.
//
// A trail byte of a multi-byte set may look like a path separator or an
// ASCII letter, so such text cannot be walked byte by byte. A CharStep
// moves over a NUL-terminated text one character of its set at a time; a
// multi-byte step stops early on a NUL trail byte, so no stepper moves past
// the terminator. A stepper given a limit never moves past that either,
// which makes it safe on bytes that are not NUL-terminated.
#ifndef CHARSET_CHARSTEP_H
#define CHARSET_CHARSTEP_H

#include <memory>

#include "charset/charsetapi.h"

namespace q9 {

class CharStep {
 public:
  explicit CharStep(const char* text, const char* limit = nullptr)
      : cursor_(text), limit_(limit) {}
  virtual ~CharStep() = default;

  // A stepper for the set at the text's start: UTF-8, Shift-JIS, EUC-JP,
  // CP949 and the Chinese sets have their own; every other set is one byte
  // per character.
  static std::unique_ptr<CharStep> Make(const char* text, CharSetId set,
                                        const char* limit = nullptr);

  // Moves past one character; returns the new cursor.
  virtual const char* Advance();

  // The number of Advance calls until the cursor reaches or passes end.
  int CountUntil(const char* end);
  // Advances up to n characters, stopping early on a NUL byte.
  const char* AdvanceBy(int n);

  const char* Cursor() const { return cursor_; }

 protected:
  // Moves over a character of `length` bytes, stopping early at a NUL
  // trail byte or at the limit.
  const char* Step(int length);

  const char* cursor_;
  const char* limit_;  // null: bounded by the NUL terminator alone
};

class CharStepUTF8 : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Advance() override;
};

class CharStepShiftJis : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Advance() override;
};

class CharStepEUCJP : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Advance() override;
};

class CharStepCP949 : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Advance() override;
};

// CP936 and CP950.
class CharStepCN : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Advance() override;
};

}  // namespace q9

#endif  // CHARSET_CHARSTEP_H
