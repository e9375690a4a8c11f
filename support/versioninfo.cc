// The version banner.

#include "support/versioninfo.h"

#include <openssl/crypto.h>

#include <cstring>

#include "support/strbuf.h"

namespace q9 {

const VersionInfo LibraryVersion = {"@(#)Q9API/LINUX26X86/2024.1/2596294",
                                    "2024/05/09"};

// Clears out first, so the banner replaces any earlier text. Any mode other than ThreadingBanner
// or MemoryBanner, PlainBanner included, adds no line between the OpenSSL line and the "Rev."
// line.
void VersionInfo::FormatBanner(StrBuf& out, int mode) const {
  static const char kMarker[] = "@(#)";
  const int markerLength = sizeof kMarker - 1;

  out.Clear();
  out << "Tarvonex - The version-control client library and its load tool.\n";
  out << "Version of OpenSSL Libraries: " << OpenSSL_version(OPENSSL_VERSION)
      << "\n";
  if (mode == ThreadingBanner) out << "Parallel sync threading built-in.\n";
  if (mode == MemoryBanner) out << "Using no memory manager.\n";
  const char* shown = ident ? ident : "";
  // The marker is stripped only when the ident starts with it, and a null ident or date prints as
  // empty text.
  if (std::strncmp(shown, kMarker, markerLength) == 0) shown += markerLength;
  out << "Rev. " << shown << " (" << (date ? date : "") << ").\n";
}

}  // namespace q9
