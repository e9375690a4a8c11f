// Paths of the four syntaxes: joined to a root from local and canonical
// forms, turned back into canonical form, walked up and compared.
//
// Input: a byte choosing the syntax, then root NUL path.
#include <cstdint>
#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "files/pathsys.h"
#include "fuzz/fuzzsupport.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int os = data[0] & 3;
  std::vector<std::string> parts = SplitInput(data + 1, size - 1, 2);
  StrBuf root, path;
  root.Set(parts[0].data(), static_cast<int>(parts[0].size()));
  path.Set(parts[1].data(), static_cast<int>(parts[1].size()));

  std::unique_ptr<PathSys> p(PathSys::MakeForOs(os));
  p->SetNameCharSet((data[0] >> 2) % CharSetApi::SetCount());
  StrBuf canonical, last;
  p->SetFromLocal(root, path);
  p->ToCanonical(root, &canonical);
  p->IsWithin(root);
  p->UnescapeWildChars();
  p->SetFromCanonical(root, path);
  p->ToCanonical(root, &canonical);
  for (int n = 0; n < 64 && p->UpOneLevel(&last); ++n) p->IsWithin(root);
  return 0;
}
