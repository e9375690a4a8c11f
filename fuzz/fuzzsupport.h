// What the fuzz targets share: a private scratch directory that every
// setting naming a per-user file points into, and cutting one input into
// parts.
#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/filesys.h"
#include "support/configurables.h"
#include "support/error.h"

using namespace q9;

inline int RemoveBelow(const char* path, const struct stat*, int,
                       struct FTW* ftw) {
  if (ftw->level > 0) remove(path);
  return 0;
}

// Empties a directory tree without following links; with `self` the
// directory goes too.
inline void RemoveTree(const std::string& dir, bool self) {
  nftw(dir.c_str(), RemoveBelow, 16, FTW_DEPTH | FTW_PHYS);
  if (self) rmdir(dir.c_str());
}

// Makes the scratch directory on first use (removed at exit); HOME, the
// per-user files and the temporary directory all point there, and the
// settings that could reach a real server or start a program are cleared.
inline const std::string& FuzzScratch() {
  static const std::string dir = [] {
    std::string base =
        getenv("FUZZ_SCRATCH_BASE") ? getenv("FUZZ_SCRATCH_BASE") : "/tmp";
    std::string pattern = base + "/q9fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      perror("mkdtemp");
      abort();
    }
    std::string made(name.data());
    const char* files[][2] = {{"Q9ENVIRO", "/.q9enviro"},
                              {"Q9TICKETS", "/.q9tickets"},
                              {"Q9TRUST", "/.q9trust"}};
    setenv("HOME", made.c_str(), 1);
    setenv("TEMP", made.c_str(), 1);
    setenv("TMP", made.c_str(), 1);
    setenv("TMPDIR", made.c_str(), 1);
    for (auto& f : files) setenv(f[0], (made + f[1]).c_str(), 1);
    for (const char* name :
         {"Q9CONFIG", "Q9PORT", "Q9USER", "Q9CLIENT", "Q9PASSWD", "Q9ALTSYNC",
          "Q9LOGINSSO", "Q9EDITOR", "Q9DIFF", "Q9MERGE", "Q9PAGER", "EDITOR",
          "VISUAL", "PAGER", "Q9CHARSET", "Q9IGNORE"})
      unsetenv(name);
    // The name outlives the static string, which is destroyed first.
    static char atExit[4096];
    snprintf(atExit, sizeof atExit, "%s", made.c_str());
    atexit([] { RemoveTree(atExit, true); });
    return made;
  }();
  return dir;
}

// The smallest file buffer: small inputs then cross buffer refills, and
// each file object costs less.
inline void UseSmallFileBuffers() {
  Configurables::SetList("filesys.bufsize=4096");
}

inline std::string ScratchPath(const std::string& leaf) {
  return FuzzScratch() + "/" + leaf;
}

inline void WriteScratchFile(const std::string& path,
                             const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Cuts the input at NUL bytes into at most `count` parts; the last part
// keeps the rest, NULs included. Missing parts are empty.
inline std::vector<std::string> SplitInput(const uint8_t* data, size_t size,
                                           size_t count) {
  std::vector<std::string> parts;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (parts.size() + 1 < count) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (!nul) break;
    parts.emplace_back(p, nul);
    p = nul + 1;
  }
  parts.emplace_back(p, end);
  parts.resize(count);
  return parts;
}

// Writes the bytes through a file object of the kind, `piece` bytes a call.
inline void WriteThrough(FileKind kind, const std::string& path,
                         const std::string& bytes, size_t piece, Error* e) {
  std::unique_ptr<FileSys> f(FileSys::Make(kind));
  if (!f) return;
  f->SetPath(StrPtr(path.c_str()));
  f->Open(AccessWrite, e);
  for (size_t at = 0; at < bytes.size() && !e->Failed(); at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    f->Write(bytes.data() + at, static_cast<int>(n), e);
  }
  f->Close(e);
}

// Reads the file through a file object of the kind, `piece` bytes a call.
inline std::string ReadThrough(FileKind kind, const std::string& path,
                               size_t piece, Error* e) {
  std::string out;
  std::unique_ptr<FileSys> f(FileSys::Make(kind));
  if (!f) return out;
  f->SetPath(StrPtr(path.c_str()));
  f->Open(AccessRead, e);
  std::string chunk(piece, '\0');
  for (int n; !e->Failed() &&
              (n = f->Read(&chunk[0], static_cast<int>(piece), e)) > 0;)
    out.append(chunk.data(), n);
  f->Close(e);
  return out;
}

#endif  // FUZZ_FUZZSUPPORT_H
