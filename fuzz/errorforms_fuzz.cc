// The three outside forms of an Error: the binary form, the binary form
// with expanded texts, and RPC variables. Whatever unpacks is formatted,
// merged and packed again.
//
// Input: a selector byte, then the form. For the variable form the rest is
// "name=value" lines.
#include <cstdint>
#include <string>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strtools.h"

using namespace q9;

namespace {

void FillDict(const StrPtr& text, StrBufDict* dict) {
  const char* p = text.Text();
  const char* end = p + text.Length();
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', end - p));
    if (!eol) eol = end;
    const char* eq = static_cast<const char*>(memchr(p, '=', eol - p));
    if (eq)
      dict->Store(StrPtr(p, static_cast<int>(eq - p)),
                  StrPtr(eq + 1, static_cast<int>(eol - eq - 1)));
    p = eol + 1;
  }
}

void Exercise(Error& e) {
  StrBuf out;
  e.Format(&out);
  e.Format(&out, 1);
  for (int i = 0; i < e.IdCount(); ++i) e.FormatId(i, &out, 0);
  Error copy;
  copy.Merge(e, 1);
  copy.KeepTexts();
  StrBuf binary, formatted;
  copy.PackBinary(&binary);
  copy.PackFormatted(&formatted);
  StrBufDict dict;
  copy.PackToDict(&dict);
  Error again;
  again.UnpackBinary(binary);
  again.UnpackFormatted(formatted);
  again.Format(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StrPtr form(reinterpret_cast<const char*>(data) + 1,
              static_cast<int>(size - 1));
  Error e;
  StrBufDict dict;
  switch (data[0] % 3) {
    case 0:
      e.UnpackBinary(form);
      break;
    case 1:
      e.UnpackFormatted(form);
      break;
    default:
      FillDict(form, &dict);
      e.UnpackFromDict(&dict);
      break;
  }
  Exercise(e);
  return 0;
}
