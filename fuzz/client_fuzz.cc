// The whole client against a scripted hostile server (fuzz/clientplay.h),
// without an alt-sync agent: the fast target, for every service.
#include <cstdint>

#include "fuzz/clientplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlayClient(data, size, false);
  return 0;
}
