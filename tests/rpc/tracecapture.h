// Collects the calling thread's debug trace lines for a test.
#ifndef TESTS_RPC_TRACECAPTURE_H
#define TESTS_RPC_TRACECAPTURE_H

#include <string>

#include "support/configurables.h"
#include "support/strbuf.h"

using namespace q9;

// Sets the thread's debug levels ("rpc=9,net=5") and collects its trace
// lines until destroyed.
class TraceCapture {
 public:
  explicit TraceCapture(const char* levels) {
    config_.SetCallback(&TraceCapture::Line, this);
    Q9DebugConfig::SetCurrent(&config_);
    DebugSwitches::SetThreadLevels(levels);
  }
  ~TraceCapture() {
    DebugSwitches::SetThreadLevels("rpc=0,net=0");
    Q9DebugConfig::SetCurrent(nullptr);
  }
  const std::string& Text() const { return text_; }

 private:
  static void Line(void* self, StrBuf* line) {
    static_cast<TraceCapture*>(self)->text_.append(line->Text(),
                                                   line->Length());
  }
  Q9DebugConfig config_;
  std::string text_;
};

#endif  // TESTS_RPC_TRACECAPTURE_H
