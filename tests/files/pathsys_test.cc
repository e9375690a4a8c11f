// Path arithmetic of the four syntaxes, as tables of cases.
#include "files/pathsys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "support/error.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

// Selects which PathSys call RunCase makes. kLocal and kCanonical rewrite the path; the other ops
// report through out or result.
enum Op { kLocal, kCanonical, kToCanonical, kUp, kWithin };

// For kUp, extra is the removed last component; for kToCanonical it is the canonical text. A null
// extra leaves out unchecked.
struct PathCase {
  int os;  // PathSys::MakeForOs index
  Op op;
  const char* start;  // the path before the operation (or the root)
  const char* arg;    // local/canonical text, or the root
  const char* path;   // expected path afterwards (or null: unchanged)
  const char* extra;  // expected last component / canonical text
  bool result;        // expected result of the boolean operations
};

// Labels each failure with the OS index, the op number and both inputs, so a failing table row can
// be found.
std::string Show(const PathCase& c) {
  return std::to_string(c.os) + "/" + std::to_string(c.op) + " [" + c.start +
         "] [" + c.arg + "]";
}

void RunCase(const PathCase& c) {
  // MakeForOs returns null for an unknown index (FactoryByName expects this for 4); the ASSERT
  // then ends only this RunCase call.
  std::unique_ptr<PathSys> p(PathSys::MakeForOs(c.os));
  ASSERT_TRUE(p);
  StrBuf out;
  // result starts as true, so rows for kLocal and kCanonical, which return nothing, must expect
  // true.
  bool result = true;
  switch (c.op) {
    case kLocal:
      p->SetFromLocal(StrPtr(c.start), StrPtr(c.arg));
      break;
    case kCanonical:
      p->SetFromCanonical(StrPtr(c.start), StrPtr(c.arg));
      break;
    case kToCanonical:
      // The query ops first Set the path from start; SetFromLocal and SetFromCanonical instead
      // take start as their root argument.
      p->Set(c.start);
      result = p->ToCanonical(StrPtr(c.arg), &out);
      break;
    case kUp:
      p->Set(c.start);
      result = p->UpOneLevel(&out);
      break;
    case kWithin:
      p->Set(c.start);
      result = p->IsWithin(StrPtr(c.arg));
      break;
  }
  // A null expected path means the op must leave the path as it was set, as ToCanonical,
  // UpOneLevel failures and IsWithin do.
  EXPECT_STREQ(p->Text(), c.path ? c.path : c.start) << Show(c);
  if (c.extra) {
    EXPECT_STREQ(out.Text(), c.extra) << Show(c);
  }
  EXPECT_EQ(result, c.result) << Show(c);
}

// Indexes passed to MakeForOs by the table; index 4 yields no PathSys.
const int UNIX = 0, VMS = 1, NT = 2, MAC = 3;

// On UNIX "../../../c" from /a/b stops at the root, giving "/c"; kUp on "/" fails and leaves "/".
// On NT a root text "null" leaves canonical text relative. On VMS, canonical b/c under DEV:[A]
// becomes directory A.b plus file "c." with an empty extension; "[-]" climbs a directory. Unlike
// UNIX, a VMS path is not within itself. On MAC "::b" climbs one level.
const PathCase kCases[] = {
    // UNIX
    {UNIX, kLocal, "/a/b", "../c", "/a/c", nullptr, true},
    {UNIX, kLocal, "/a/b", "./c", "/a/b/c", nullptr, true},
    {UNIX, kLocal, "/a", "/x", "/x", nullptr, true},
    {UNIX, kLocal, "/a/b", "../../../c", "/c", nullptr, true},
    {UNIX, kLocal, "/a/b", "..", "/a", nullptr, true},
    {UNIX, kLocal, "/a/b", "...", "/a/b/...", nullptr, true},
    {UNIX, kLocal, "/a/b", "./../.x", "/a/.x", nullptr, true},
    {UNIX, kLocal, "", "c", "c", nullptr, true},
    {UNIX, kLocal, "/a/", "c", "/a/c", nullptr, true},
    {UNIX, kCanonical, "/r", "d/f", "/r/d/f", nullptr, true},
    {UNIX, kCanonical, "", "d", "/d", nullptr, true},
    {UNIX, kCanonical, "/r/", "d", "/r/d", nullptr, true},
    {UNIX, kToCanonical, "/r/d/f", "/r", nullptr, "/d/f", true},
    {UNIX, kToCanonical, "/r", "/r", nullptr, "", true},
    {UNIX, kToCanonical, "/rd/f", "/r", nullptr, "", false},
    {UNIX, kWithin, "/ab", "/a", nullptr, nullptr, false},
    {UNIX, kWithin, "/a/b", "/a/", nullptr, nullptr, true},
    {UNIX, kWithin, "/a", "/a", nullptr, nullptr, true},
    {UNIX, kWithin, "/a", "/a/b", nullptr, nullptr, false},
    {UNIX, kUp, "/a", "", "/", "a", true},
    {UNIX, kUp, "a/b/", "", "a", "b/", true},
    {UNIX, kUp, "a", "", "", "a", true},
    {UNIX, kUp, "/", "", "/", "", false},
    {UNIX, kUp, "", "", "", "", false},
    {UNIX, kUp, "/x/y/z", "", "/x/y", "z", true},
    // NT
    {NT, kCanonical, "D:\\w", "d/f", "D:\\w\\d\\f", nullptr, true},
    {NT, kCanonical, "D:\\w\\", "d", "D:\\w\\d", nullptr, true},
    {NT, kCanonical, "null", "d/f", "d/f", nullptr, true},
    {NT, kToCanonical, "D:\\w\\d\\f", "d:/w", nullptr, "/d/f", true},
    {NT, kToCanonical, "D:\\wx\\f", "d:/w", nullptr, "", false},
    {NT, kToCanonical, "a\\b", "null", nullptr, "/a/b", true},
    {NT, kUp, "D:\\a", "", "D:\\", "a", true},
    {NT, kUp, "D:\\", "", "D:\\", "", false},
    {NT, kUp, "D:\\a\\b", "", "D:\\a", "b", true},
    {NT, kUp, "\\\\srv\\share\\dir", "", "\\\\srv\\share", "dir", true},
    {NT, kUp, "\\\\srv\\share", "", "\\\\srv\\share", "", false},
    {NT, kUp, "a/b", "", "a", "b", true},
    {NT, kLocal, "D:\\w", "\\x", "D:\\x", nullptr, true},
    {NT, kLocal, "D:\\w", "\\\\srv\\s", "\\\\srv\\s", nullptr, true},
    {NT, kLocal, "D:\\w", "E:\\x", "E:\\x", nullptr, true},
    {NT, kLocal, "D:\\w\\v", "..\\x", "D:\\w\\x", nullptr, true},
    {NT, kLocal, "D:\\w", ".\\x", "D:\\w\\x", nullptr, true},
    {NT, kLocal, "D:\\w", "x/y", "D:\\w\\x/y", nullptr, true},
    {NT, kWithin, "D:\\W\\x", "d:/w", nullptr, nullptr, true},
    {NT, kWithin, "D:\\wx", "d:/w", nullptr, nullptr, false},
    // MAC
    {MAC, kLocal, "Disk:a", "::b", "Disk:b", nullptr, true},
    {MAC, kLocal, "Disk:a", ":b", "Disk:a:b", nullptr, true},
    {MAC, kLocal, "Disk:a", "Other:b", "Other:b", nullptr, true},
    {MAC, kLocal, "", "b", ":b", nullptr, true},
    {MAC, kCanonical, "Disk:a", "d/f", "Disk:a:d:f", nullptr, true},
    {MAC, kCanonical, "Disk:", "f", "Disk:f", nullptr, true},
    {MAC, kToCanonical, "Disk:a:d:f", "disk:a", nullptr, "/d/f", true},
    {MAC, kToCanonical, "Disk:ab", "disk:a", nullptr, "", false},
    {MAC, kUp, "Disk:a:b", "", "Disk:a", "b", true},
    {MAC, kUp, "Disk", "", "Disk", "Disk", false},
    {MAC, kWithin, "Disk:a:b", "DISK:A", nullptr, nullptr, true},
    // VMS
    {VMS, kCanonical, "DEV:[A]", "b/c", "DEV:[A.b]c.", nullptr, true},
    {VMS, kCanonical, "DEV:[000000]", "f.txt", "DEV:[000000]f.txt", nullptr,
     true},
    {VMS, kCanonical, "DEV:", "b/f.x", "DEV:[b]f.x", nullptr, true},
    {VMS, kCanonical, "DEV:[000000]", "b/c/f.x", "DEV:[b.c]f.x", nullptr, true},
    {VMS, kToCanonical, "DEV:[A.b]c.", "dev:[a]", nullptr, "/b/c", true},
    {VMS, kToCanonical, "DEV:[A]f.txt", "DEV:[A]", nullptr, "/f.txt", true},
    {VMS, kToCanonical, "DEV:[B]f", "DEV:[A]", nullptr, "", false},
    {VMS, kUp, "DEV:[A.B]f.x", "", "DEV:[A.B]", "f.x", true},
    {VMS, kUp, "DEV:[A.B]", "", "DEV:[A]", "", true},
    {VMS, kUp, "DEV:[A]", "", "DEV:[000000]", "", true},
    {VMS, kUp, "DEV:[000000]", "", "DEV:[000000]", "", false},
    {VMS, kLocal, "DEV:[A.B]", "[-]f.x", "DEV:[A]f.x", nullptr, true},
    {VMS, kLocal, "DEV:[A]", "[.S]f", "DEV:[A.S]f.", nullptr, true},
    {VMS, kLocal, "DEV:[A]", "[X.Y]f.c", "DEV:[X.Y]f.c", nullptr, true},
    {VMS, kLocal, "DEV:[A]", "OTHER:[Z]f.c", "OTHER:[Z]f.c", nullptr, true},
    {VMS, kWithin, "DEV:[A]", "DEV:[A]", nullptr, nullptr, false},
};

// Each row is checked in turn; an ASSERT failure inside RunCase returns only from that row, so
// later rows still run.
TEST(PathSysTest, CaseTable) {
  for (const PathCase& c : kCases) RunCase(c);
}

class CaseModeTest : public ::testing::TestWithParam<std::pair<int, bool>> {
 protected:
  // CaseMode is static shared state, reset here so tests after this suite see mode 0.
  void TearDown() override { StrPtr::CaseMode = 0; }
};

TEST_P(CaseModeTest, UnixPrefixFollowsCaseMode) {
  StrPtr::CaseMode = GetParam().first;
  std::unique_ptr<PathSys> p(PathSys::Make());
  p->Set("/A/b");
  // Only mode 1 makes "/A/b" count as within "/a"; modes 0 and 2 are expected to compare case
  // exactly.
  EXPECT_EQ(p->IsWithin(StrPtr("/a")), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Modes, CaseModeTest,
                         ::testing::Values(std::make_pair(0, false),
                                           std::make_pair(1, true),
                                           std::make_pair(2, false)));

// Shift-JIS names whose trail byte is 0x5C (a backslash) must never be
// split as separators, whatever the lead: 95 5C, and FA 5C (U+7E8A) from
// the upper lead range.
TEST(PathSysTest, NtShiftJisTrailByteIsNotASeparator) {
  const int kShiftJis = 4;
  for (std::string lead : {"\x95", "\xFA"}) {
    // The two bytes form one character whose second byte equals '\\', so a bytewise scan for
    // separators would cut it.
    const std::string ch = lead + "\x5c";  // one character
    std::unique_ptr<PathSys> p(PathSys::MakeForOs(2));
    p->SetNameCharSet(kShiftJis);
    p->SetFromCanonical(StrPtr(("C:\\" + ch).c_str()), StrPtr("f"));
    // The separator before f follows the whole two-byte character rather than being treated as
    // already present.
    EXPECT_EQ(std::string(p->Text()), "C:\\" + ch + "\\f");

    StrBuf last;
    p->Set(("C:\\a\\" + ch).c_str());
    EXPECT_TRUE(p->UpOneLevel(&last));
    EXPECT_STREQ(p->Text(), "C:\\a");
    EXPECT_EQ(std::string(last.Text()), ch);

    StrBuf canon;
    p->Set(("C:\\" + ch + "\\x").c_str());
    // The root "c:\\" plus ch matches the path's "C:\\" plus ch despite the drive letter's case,
    // and the rest "\\x" becomes "/x".
    EXPECT_TRUE(p->ToCanonical(StrPtr(("c:\\" + ch).c_str()), &canon));
    EXPECT_STREQ(canon.Text(), "/x");
    canon.Clear();
    p->Set(("C:\\" + ch + "x").c_str());
    EXPECT_TRUE(p->ToCanonical(StrPtr("c:\\"), &canon));
    // Under the bare drive root, ch and the following x stay one canonical component.
    EXPECT_EQ(std::string(canon.Text()), "/" + ch + "x");
    // The lead alone as root is not a whole component of the name.
    EXPECT_FALSE(p->IsWithin(StrPtr(("C:\\" + lead).c_str())));
  }
}

TEST(PathSysTest, FactoryByName) {
  Error e;
  // The OS name is accepted in lowercase, and e stays clear.
  std::unique_ptr<PathSys> p(PathSys::MakeForOsName(StrPtr("vms"), &e));
  EXPECT_TRUE(p);
  EXPECT_FALSE(e.Failed());
  p->SetFromCanonical(StrPtr("D:[A]"), StrPtr("f.x"));
  EXPECT_STREQ(p->Text(), "D:[A]f.x");

  // "unix" is not a name MakeForOsName knows: it returns null and sets the error formatted below,
  // even though LocalOsName reports "UNIX".
  std::unique_ptr<PathSys> none(PathSys::MakeForOsName(StrPtr("unix"), &e));
  EXPECT_FALSE(none);
  StrBuf text;
  e.Format(&text);
  EXPECT_STREQ(text.Text(), "Don't know how to translate paths for OS 'unix'!");
  EXPECT_EQ(PathSys::MakeForOs(4), nullptr);
  EXPECT_STREQ(PathSys::LocalOsName(), "UNIX");
}

TEST(PathSysTest, UnescapeWildChars) {
  std::unique_ptr<PathSys> p(PathSys::Make());
  // %40, %23, %25 and %2A are the percent escapes of @, #, % and *, which UnescapeWildChars turns
  // back into the characters.
  p->Set("/d/a%40b%23c%25d%2Ae");
  p->UnescapeWildChars();
  EXPECT_STREQ(p->Text(), "/d/a@b#c%d*e");
}

}  // namespace
