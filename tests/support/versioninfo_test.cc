/*
 * Checks that FormatBanner writes a product line, the OpenSSL version line, a line chosen by the
 * mode and a revision line, in that order. The library's own version record is checked only for
 * its revision line.
 */
#include "support/versioninfo.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>

#include "support/strbuf.h"

using namespace q9;

namespace {

TEST(VersionInfoTest, BannerLinesByMode) {
  const VersionInfo tool = {"@(#)TRAWLBOT/LINUX26X86/2024.1/2596294",
                            "2024/05/09"};
  std::string product =
      "Tarvonex - The version-control client library and its load tool.\n";
  std::string openssl = std::string("Version of OpenSSL Libraries: ") +
                        OpenSSL_version(OPENSSL_VERSION) + "\n";
  // The revision line repeats the first field without its leading four-character marker, followed
  // by the second field in parentheses.
  std::string rev = "Rev. TRAWLBOT/LINUX26X86/2024.1/2596294 (2024/05/09).\n";
  struct Case {
    int mode;
    std::string middle;
  } cases[] = {
      {VersionInfo::ThreadingBanner, "Parallel sync threading built-in.\n"},
      {VersionInfo::PlainBanner, ""},
      {VersionInfo::MemoryBanner, "Using no memory manager.\n"},
      {7, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts non-empty, so an exact match shows FormatBanner replaces its contents
    // rather than appending.
    StrBuf out("stale");
    tool.FormatBanner(out, c.mode);
    EXPECT_EQ(product + openssl + c.middle + rev, out.Text()) << c.mode;
  }

  StrBuf lib;
  LibraryVersion.FormatBanner(lib, VersionInfo::PlainBanner);
  EXPECT_NE(std::string::npos,
            std::string(lib.Text())
                .find("Rev. Q9API/LINUX26X86/2024.1/2596294 (2024/05/09).\n"));
}

}  // namespace
