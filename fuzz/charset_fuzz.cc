// Every character-set converter in both directions, stepping through
// text of each set, and the UTF-8 validity check.
//
// Input: a byte choosing the set (and the direction), a byte choosing the
// piece sizes, then the text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "charset/charsetcvt.h"
#include "charset/charsetvalid.h"
#include "charset/charstep.h"

using namespace q9;

namespace {

// The kernel in small steps: a target window of `room` bytes, refilled.
void ConvertStepwise(CharSetCvt* cvt, const std::string& text, size_t room) {
  const char* source = text.data();
  const char* end = source + text.size();
  std::string out(room + 8, '\0');
  for (int calls = 0; source < end && calls < 1 << 16; ++calls) {
    char* target = &out[0];
    const char* before = source;
    cvt->Convert(source, end, target, target + room);
    if (cvt->GetError() == CharSetCvt::kInvalid) {
      cvt->ClearError();
      ++source;  // skip the offending byte, as a caller replacing would
    } else if (source == before) {
      cvt->ClearError();
      if (target == &out[0]) break;  // partial at the end of the input
    }
  }
}

void Step(const std::string& text, CharSetId set) {
  std::unique_ptr<CharStep> step =
      CharStep::Make(text.c_str(), set, text.c_str() + text.size());
  const char* end = text.c_str() + text.size();
  // A stepper given a limit never moves past it.
  for (size_t n = 0; step->Cursor() < end && n <= text.size(); ++n)
    if (step->Advance() > end) abort();
  std::unique_ptr<CharStep> counted = CharStep::Make(text.c_str(), set);
  counted->CountUntil(text.c_str() + text.size() / 2);
}

void Validate(const std::string& text, size_t piece) {
  CharSetUTF8Valid valid;
  for (size_t at = 0; at < text.size(); at += piece) {
    const char* stop;
    size_t n = std::min(piece, text.size() - at);
    if (valid.Scan(text.data() + at, static_cast<int>(n), &stop) ==
        CharSetValid::kInvalid)
      valid.Restart();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CharSetId set = data[0] % CharSetApi::SetCount();
  bool toUtf8 = data[0] & 0x80;
  size_t room = 1 + (data[1] & 15) * 3;
  size_t piece = 1 + (data[1] >> 4);
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::unique_ptr<CharSetCvt> cvt =
      toUtf8 ? CharSetCvt::MakeConverter(set, CharSetApi::kUtf8)
             : CharSetCvt::MakeConverter(CharSetApi::kUtf8, set);
  if (cvt) {
    int length;
    cvt->ConvertToNew(text.data(), static_cast<int>(text.size()), &length);
    cvt->ClearError();
    cvt->ConvertReplacing(text.data(), static_cast<int>(text.size()), &length);
    cvt->ClearError();
    cvt->ArmBomCheck();
    ConvertStepwise(cvt.get(), text, room);
    std::unique_ptr<CharSetCvt> back = cvt->MakeReverse();
    if (back) {
      const char* converted = cvt->ConvertToOwnBuffer(
          text.data(), static_cast<int>(text.size()), &length);
      if (converted) back->ConvertToNew(converted, length, &length);
    }
    std::unique_ptr<CharStep> step =
        cvt->MakeStep(text.c_str(), text.c_str() + text.size());
    for (size_t n = 0; n <= text.size(); ++n)
      if (step->Advance() > text.c_str() + text.size()) abort();
  }
  Step(text, set);
  Validate(text, piece);
  return 0;
}
