// The whole client against a scripted hostile server (fuzz/clientplay.h),
// with an alt-sync agent the input scripts: each input that reaches the
// agent starts a process, so these inputs have a target of their own and
// leave the client target its speed.
#include <cstdint>

#include "fuzz/clientplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlayClient(data, size, true);
  return 0;
}
