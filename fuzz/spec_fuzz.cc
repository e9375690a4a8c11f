// Form definitions and form text: the definition is decoded, the form is
// parsed against it, and what was parsed is formatted and parsed again.
//
// Input: definition NUL form text.
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/vvartree.h"
#include "text/spec.h"
#include "text/specdata.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = SplitInput(data, size, 2);
  Error e;
  Spec spec(parts[0].c_str(), "", &e);
  StrBuf encoded;
  spec.Encode(&encoded);
  Spec again;
  Error e2;
  again.Decode(&encoded, &e2);

  StrBufTree dict;
  SpecDataTable values(&dict);
  Error parseError;
  spec.Parse(parts[1].c_str(), &values, &parseError, 1);
  StrBuf form;
  spec.Format(&values, &form);
  StrBufTree dict2;
  SpecDataTable values2(&dict2);
  Error reparseError;
  spec.Parse(form.Text(), &values2, &reparseError, 0);
  return 0;
}
