// Where a benchmark puts its scratch files: the temporary directory named
// by TMPDIR, or /tmp.
#ifndef BENCH_TEMPPATH_H
#define BENCH_TEMPPATH_H

#include <cstdlib>
#include <string>

// The path of name in the temporary directory.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

#endif  // BENCH_TEMPPATH_H
