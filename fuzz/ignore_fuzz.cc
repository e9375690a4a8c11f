// Ignore files: the input is written as an ignore file in a workspace
// directory and paths below it are tested against its rules.
//
// Input: ignore file NUL paths (one a line, relative to the workspace).
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "text/ignorerules.h"

using namespace q9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseSmallFileBuffers();
  static const std::string root = [] {
    std::string dir = ScratchPath("ignore-ws");
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    return dir;
  }();
  std::vector<std::string> parts = SplitInput(data, size, 2);
  WriteScratchFile(root + "/.q9ignore", parts[0]);
  WriteScratchFile(root + "/sub/.q9ignore", parts[1].substr(0, 64));

  IgnoreRules rules;
  StrPtr setting(".q9ignore;sub/.q9ignore");
  std::string paths = parts[1] + "\nsub/x\nsub/y/z\n.q9ignore";
  size_t start = 0;
  for (int n = 0; start < paths.size() && n < 32; ++n) {
    size_t eol = paths.find('\n', start);
    if (eol == std::string::npos) eol = paths.size();
    std::string path = root + "/" + paths.substr(start, eol - start);
    start = eol + 1;
    StrPtr p(path.c_str(), static_cast<int>(path.size()));
    StrBuf where;
    rules.IsIgnored(&p, &setting, "q9config", &where);
    rules.IsIgnoredDir(&p, &setting, "q9config", nullptr);
  }
  StrArray listed;
  std::string probe = root + "/sub/probe";
  StrPtr p(probe.c_str());
  rules.ListPatterns(&p, &setting, "q9config", &listed);
  return 0;
}
