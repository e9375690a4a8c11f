// Helpers shared by the dictionary, tree and text-operation tests.
#ifndef TESTS_SUPPORT_DICTTESTING_H
#define TESTS_SUPPORT_DICTTESTING_H

#include <string>
#include <utility>
#include <vector>

#include "support/configurables.h"
#include "support/strdict.h"

using namespace q9;

namespace dicttesting {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::string S(const StrPtr& p) {
  return std::string(p.Text(), p.Length());
}
inline std::string S(const StrPtr* p) { return p ? S(*p) : "<null>"; }

// The pairs by PairAt, from index 0.
inline Pairs Walk(StrDict& dict) {
  Pairs out;
  StrPtr n, v;
  for (int i = 0; dict.PairAt(i, n, v); ++i) out.emplace_back(S(n), S(v));
  return out;
}

// The pairs by the dictionary's iterator.
inline Pairs Iterate(StrDict& dict) {
  Pairs out;
  StrPtr n, v;
  for (StrDictIterator* it = dict.MakeIterator(); it->Current(n, v);
       it->Advance()) {
    out.emplace_back(S(n), S(v));
  }
  return out;
}

// Collects the calling thread's debug lines while in scope.
class DebugCapture {
 public:
  DebugCapture() {
    config_.SetCallback(
        [](void* context, StrBuf* line) {
          static_cast<std::string*>(context)->append(line->Text(),
                                                     line->Length());
        },
        &text);
    Q9DebugConfig::SetCurrent(&config_);
  }
  ~DebugCapture() { Q9DebugConfig::SetCurrent(nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::string text;

 private:
  Q9DebugConfig config_;
};

}  // namespace dicttesting

#endif  // TESTS_SUPPORT_DICTTESTING_H
