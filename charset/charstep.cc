/*
 * Picks a stepper by character-set number and moves a cursor over whole characters. Each
 * subclass's Advance reads only the lead byte to choose a byte length, and the shared Step moves
 * that many bytes, stopping at the limit or at a NUL trail byte. CountUntil and AdvanceBy repeat
 * Advance and treat a return equal to the old cursor as the end.
 */
#include "charset/charstep.h"

namespace q9 {

namespace {

// Reads the byte as unsigned char so lead bytes 0x80-0xFF compare as 128-255 rather than as
// negative values.
inline unsigned Byte(const char* p) { return static_cast<unsigned char>(*p); }

}  // namespace

std::unique_ptr<CharStep> CharStep::Make(const char* text, CharSetId set,
                                         const char* limit) {
  switch (set) {
    case 1:
      return std::make_unique<CharStepUTF8>(text, limit);
    case 4:
      return std::make_unique<CharStepShiftJis>(text, limit);
    case 5:
      return std::make_unique<CharStepEUCJP>(text, limit);
    case 27:
      return std::make_unique<CharStepCP949>(text, limit);
    case 28:
    case 29:
      return std::make_unique<CharStepCN>(text, limit);
    default:
      return std::make_unique<CharStep>(text, limit);
  }
}

const char* CharStep::Step(int length) {
  // At the limit the cursor stays put, which is the unchanged return that CountUntil and AdvanceBy
  // test for.
  if (limit_ != nullptr && cursor_ >= limit_) return cursor_;
  ++cursor_;
  for (int i = 1; i < length; ++i) {
    // Only trail bytes are checked for NUL, so a lead byte followed by NUL ends the step with the
    // cursor on that NUL.
    if ((limit_ != nullptr && cursor_ >= limit_) || *cursor_ == 0) break;
    ++cursor_;
  }
  return cursor_;
}

const char* CharStep::Advance() { return Step(1); }

int CharStep::CountUntil(const char* end) {
  int count = 0;
  while (cursor_ < end) {
    const char* before = cursor_;
    if (Advance() == before) break;  // at the limit
    ++count;
  }
  return count;
}

const char* CharStep::AdvanceBy(int n) {
  for (int i = 0; i < n && *cursor_ != 0; ++i) {
    const char* before = cursor_;
    if (Advance() == before) break;  // at the limit
  }
  return cursor_;
}

const char* CharStepUTF8::Advance() {
  unsigned lead = Byte(cursor_);
  int length = 1;
  // E.g. lead 0xE3 gives 3 bytes; bytes 0x80-0xBF, 0xFE and 0xFF keep length 1, so a stray byte is
  // stepped over alone.
  if (lead >= 0xC0 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF7)
    length = 4;
  else if (lead >= 0xF8 && lead <= 0xFB)
    length = 5;
  else if (lead >= 0xFC && lead <= 0xFD)
    length = 6;
  return Step(length);
}

const char* CharStepShiftJis::Advance() {
  unsigned lead = Byte(cursor_);
  bool pair = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  return Step(pair ? 2 : 1);
}

const char* CharStepEUCJP::Advance() {
  unsigned lead = Byte(cursor_);
  if (lead == 0x8F) return Step(3);
  return Step(lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE) ? 2 : 1);
}

const char* CharStepCP949::Advance() {
  unsigned lead = Byte(cursor_);
  return Step(lead >= 0x81 && lead <= 0xFD && lead != 0xC9 ? 2 : 1);
}

const char* CharStepCN::Advance() {
  unsigned lead = Byte(cursor_);
  return Step(lead >= 0x81 && lead <= 0xFE ? 2 : 1);
}

}  // namespace q9
