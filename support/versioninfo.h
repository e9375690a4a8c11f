// The version text printed for "-V".
//
// A VersionInfo names one build: a what-string ident ("@(#)" then
// product, platform, release and change separated by "/") and a date.
#ifndef SUPPORT_VERSIONINFO_H
#define SUPPORT_VERSIONINFO_H

namespace q9 {

class StrBuf;

struct VersionInfo {
  // Banner modes: the line that follows the OpenSSL line.
  enum {
    ThreadingBanner = 0,  // "Parallel sync threading built-in."
    PlainBanner = 1,      // no such line
    MemoryBanner = 2,     // "Using no memory manager."
  };

  const char* ident;
  const char* date;

  // Replaces out with the banner: the product line, the OpenSSL version
  // line, the mode's line, and "Rev. <ident without @(#)> (<date>)."
  void FormatBanner(StrBuf& out, int mode) const;
};

// The library's own record.
extern const VersionInfo LibraryVersion;

}  // namespace q9

#endif  // SUPPORT_VERSIONINFO_H
