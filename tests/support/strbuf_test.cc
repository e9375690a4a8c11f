/*
 * Tests StrBuf, a growable terminated byte buffer, and StrPtr, a view with a length. The growth
 * tests fix GrowthSize's results and overflow handling, and show that empty buffers share the
 * SharedEmpty byte until they first write. Later tests cover appends and sets whose source lies
 * inside the same buffer, copy and move, and comparisons under the global CaseMode. The rest cover
 * number parsing and formatting, trimming, the prefix and shared-tail packing that replaces shared
 * bytes with a two-hex-digit count, and StrBlock resizing.
 */
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

using namespace q9;

namespace {

// Copies exactly Length bytes, so views without a terminator and embedded zeros are handled.
std::string Str(const StrPtr& p) { return std::string(p.Text(), p.Length()); }

// A buffer returned by value makes no view, which would outlive it, yet
// binds to a const StrPtr& for the length of a call (README, embedders).
static_assert(!std::is_constructible_v<StrPtr, StrBuf>);
static_assert(!std::is_assignable_v<StrPtr&, StrBuf>);
static_assert(std::is_convertible_v<StrBuf, const StrPtr&>);

TEST(StrBufGrowth, AllocationSizesFollowTheGrowthRule) {
  StrBuf small;
  small.Append("0123456789", 10);
  EXPECT_EQ(small.Size(), 12);  // raised length 11, plus one spare byte
  small.Append("x", 1);
  EXPECT_EQ(small.Size(), 12);  // fits: length 11 + terminator
  small.Append("y", 1);
  // Adding y makes length 12, which needs 13 bytes. Small growth then gives (3 * 13 + 90) / 2 =
  // 64, the same as GrowthSize(13, false).
  EXPECT_EQ(small.Size(), (3 * 13 + 90) / 2);

  StrBuf large;
  std::string text(5000, 'a');
  large.Append(text.data(), 5000);
  // A 5000-byte append allocates exactly the length plus the terminator, with no spare byte.
  EXPECT_EQ(large.Size(), 5001);
  EXPECT_EQ(large.Text()[5000], 0);
}

TEST(StrBufGrowth, GrowthArithmeticIsBoundedAndDoesNotWrap) {
  // With the flag set, 11 gains one spare byte, while 4095 and 4096 both give 4096.
  EXPECT_EQ(StrBuf::GrowthSize(11, true), 12);
  EXPECT_EQ(StrBuf::GrowthSize(4095, true), 4096);
  EXPECT_EQ(StrBuf::GrowthSize(4096, true), 4096);
  EXPECT_EQ(StrBuf::GrowthSize(13, false), 64);
  // Near the limit the 3/2 step is capped so the size stays an int.
  EXPECT_EQ(StrBuf::GrowthSize(1879048191, false), INT_MAX);
  EXPECT_EQ(StrBuf::GrowthSize(1500000000, false), INT_MAX);
  EXPECT_EQ(StrBuf::GrowthSize(1000000000, false), 1500000045);
  EXPECT_EQ(StrBuf::GrowthSize(1879048192, false), -1);
  EXPECT_EQ(StrBuf::GrowthSize(int64_t{1} << 40, true), -1);
  EXPECT_EQ(StrBuf::GrowthSize(-5, false), -1);
}

TEST(StrBufGrowth, EmptyBuffersShareOneByteAndExactGrowthHasNoSlack) {
  StrBuf a, b;
  // Both default buffers point at the same shared byte, so Clear on one must leave it zero for the
  // other.
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_EQ(a.Text(), StrBuf::SharedEmpty);
  a.Clear();  // must not write the shared byte
  EXPECT_EQ(StrBuf::SharedEmpty[0], 0);
  StrBuf exact;
  // Exact appends size the block to length plus terminator: 3 + 1 = 4, then 5 + 1 = 6.
  exact.AppendExact("abc");
  EXPECT_EQ(exact.Size(), 4);
  exact.AppendExact("de", 2);
  EXPECT_EQ(exact.Size(), 6);
  EXPECT_EQ(Str(exact), "abcde");
}

// Alloc fills in place while the bytes and the terminator fit, and grows
// (keeping the text) once the terminator would not.
TEST(StrBufGrowth, AllocFillsInPlaceUntilTheTerminatorNoLongerFits) {
  StrBuf empty;
  // A buffer still on the shared byte must get its own storage before Alloc writes a terminator.
  empty.Alloc(0);  // must not write the shared byte
  EXPECT_NE(empty.Text(), StrBuf::SharedEmpty);
  EXPECT_EQ(StrBuf::SharedEmpty[0], 0);

  StrBuf buf;
  buf.Set("abc");
  const int size = buf.Size();
  const char* storage = buf.Text();
  // "abc" uses 3 bytes, so size - 4 more leaves exactly one byte for the NUL. The storage and size
  // stay unchanged, while Alloc(1) after that needs one byte too many and grows.
  char* at = buf.Alloc(size - 4);  // the last byte left for the NUL
  std::memset(at, 'x', size - 4);
  EXPECT_EQ(storage, buf.Text());
  EXPECT_EQ(size, buf.Size());
  EXPECT_EQ(0, buf.Text()[buf.Length()]);
  at = buf.Alloc(1);
  *at = 'y';
  EXPECT_GT(buf.Size(), size);
  EXPECT_EQ("abc" + std::string(size - 4, 'x') + "y", Str(buf));
  EXPECT_EQ(0, buf.Text()[buf.Length()]);
}

TEST(StrBufAppend, SelfAppendSurvivesGrowth) {
  StrBuf buf;
  buf.Set("hello world");
  // Each append doubles the text, and six of them give 11 * 2^6 = 704 bytes. The source is the
  // buffer itself, so it must be read before growth frees the old storage.
  for (int i = 0; i < 6; ++i) buf.Append(&buf);  // grows many times
  EXPECT_EQ(buf.Length(), 11 * 64);
  std::string expect;
  for (int i = 0; i < 64; ++i) expect += "hello world";
  EXPECT_EQ(Str(buf), expect);

  StrBuf inner;
  inner.Set("abcdef");
  // The source points into the buffer's own bytes ("cde") and survives the growth that the append
  // causes.
  inner.Append(inner.Text() + 2, 3);  // a piece of itself
  EXPECT_EQ(Str(inner), "abcdefcde");
}

TEST(StrBufSet, ViewsIntoTheSameBuffer) {
  StrBuf buf;
  buf.Set("abcdef");
  // Moves 3 bytes from offset 2 to the start, so the ranges overlap, then terminates at 3.
  buf.Set(StrPtr(buf.Text() + 2, 3));  // overlapping move
  EXPECT_EQ(Str(buf), "cde");
  EXPECT_EQ(buf.Text()[3], 0);
  buf.Set(StrPtr(buf.Text(), 2));  // shorter view of the same text
  EXPECT_EQ(Str(buf), "cd");
  EXPECT_EQ(buf.Text()[2], 0);
  buf.Set(buf.Text());  // itself: nothing changes
  EXPECT_EQ(Str(buf), "cd");
  buf.Value()[1] = 0;
  // The zero written at index 1 makes the length of the same text by strlen equal to 1.
  buf.Set(buf.Text());  // same text: length = strlen
  EXPECT_EQ(buf.Length(), 1);
}

TEST(StrBufClear, KeepsStorageButReadsEmpty) {
  StrBuf buf;
  buf.Set("some text");
  const char* block = buf.Text();
  int size = buf.Size();
  buf.Clear();
  EXPECT_EQ(buf.Length(), 0);
  EXPECT_EQ(buf.Text(), block);
  EXPECT_EQ(buf.Size(), size);
  EXPECT_STREQ(buf.Text(), "");
  // Clear writes only the terminator and resets the length, and the other bytes of the block
  // remain.
  EXPECT_EQ(buf.Text()[1], 'o');  // old bytes are still in the block
}

TEST(StrBufCopy, CopyAndMoveKeepTheText) {
  StrBuf a("text");
  StrBuf b(a);
  StrBuf c(std::move(a));
  EXPECT_EQ(Str(b), "text");
  EXPECT_EQ(Str(c), "text");
  // A moved-from buffer falls back to the shared empty byte.
  EXPECT_EQ(a.Text(), StrBuf::SharedEmpty);
  b = b;  // self assignment keeps the text
  EXPECT_EQ(Str(b), "text");
  b = c;
  // operator<< appends int and int64_t values in decimal.
  b << "/" << 42 << "/" << int64_t{-7};
  EXPECT_EQ(Str(b), "text/42/-7");
}

TEST(StrPtrCompare, FoldAndCaseModeComparisons) {
  EXPECT_LT(StrPtr::FoldCompare("a", "B"), 0);
  EXPECT_LT(StrPtr::FoldCompare("[", "a"), 0);  // '[' is not folded
  EXPECT_EQ(StrPtr::FoldCompare("MiXed", "mixed"), 0);
  EXPECT_GT(StrPtr::FoldCompare("ab", "a"), 0);
  EXPECT_LT(StrPtr::FoldCompare("a", "\xe9"), 0);  // bytes are unsigned
  EXPECT_EQ(StrPtr::FoldCompareN("abcX", "ABCY", 3), 0);
  // A zero count compares equal whatever the texts.
  EXPECT_EQ(StrPtr::FoldCompareN("a", "b", 0), 0);

  // CaseMode is global, so it is saved and restored for other tests. Mode 2 compares strings
  // exactly (32 for "abc" against "ABC") but treats characters as equal when comparing them,
  // though not in CharEqual. Mode 1 folds everywhere, and mode 0 folds nowhere.
  int saved = StrPtr::CaseMode;
  StrPtr::CaseMode = 2;
  EXPECT_EQ(StrPtr::CaseModeCompare("abc", "ABC"), 'a' - 'A');
  EXPECT_LT(StrPtr::CaseModeCompare("abc", "ABD"), 0);
  EXPECT_FALSE(StrPtr::CaseModeCharEqual('a', 'A'));
  EXPECT_EQ(StrPtr::CaseModeCharCompare('a', 'A'), 0);
  StrPtr::CaseMode = 1;
  EXPECT_EQ(StrPtr::CaseModeCompare("abc", "ABC"), 0);
  EXPECT_TRUE(StrPtr::CaseModeCharEqual('a', 'A'));
  // Only the view's 3 bytes are compared, and an empty view compares equal to anything.
  EXPECT_EQ(StrPtr("ABc", 3).CaseModeCompareN("abcdef"), 0);
  EXPECT_EQ(StrPtr().CaseModeCompareN("x"), 0);
  StrPtr::CaseMode = 0;
  EXPECT_GT(StrPtr::CaseModeCompare("abc", "ABC"), 0);
  EXPECT_NE(StrPtr::CaseModeCharCompare('a', 'A'), 0);
  StrPtr::CaseMode = saved;
}

// Runs of digits compare by value, so file2 < file10. A run starting with zero does not: file02
// sorts before file1, and file01 before file012. Case and spaces are ignored, and results are -1,
// 0 or 1.
TEST(StrPtrCompare, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"file2", "file10", -1}, {"file10", "file2", 1},
      {"file02", "file1", -1}, {"file01", "file012", -1},
      {"abc", "ABC", 0},       {"a b", "ab", 0},
      {"", "a", -1},           {"a", "", 1},
      {"x9y", "x9z", -1},      {"123", "123", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrPtr::NaturalCompare(c.a, c.b), c.expect) << c.a << " " << c.b;
}

TEST(StrPtrCompare, PrefixSuffixAndEquality) {
  StrPtr p("//depot/main");
  // The prefix length is passed explicitly, and a prefix longer than the text is never found.
  EXPECT_TRUE(p.HasPrefix("//", 2));
  EXPECT_FALSE(p.HasPrefix("//depot/main/x", 14));
  EXPECT_TRUE(p.HasSuffix("main", 4));
  EXPECT_TRUE(p == "//depot/main");
  EXPECT_FALSE(p == "//depot");
  EXPECT_LT(StrPtr("ab").Compare(StrPtr("abc")), 0);
}

// 0x means base 16 and a leading 0 means base 8, and leading spaces are allowed. Trailing text
// fails but keeps the parsed 12, and overflow fails with INT64_MAX. errno is set to 1234 first and
// must still hold it after each call.
TEST(StrPtrNumbers, ParseInt64LeavesErrnoAlone) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0x1F", true, 31},
      {"010", true, 8},
      {"-42", true, -42},
      {"", false, 0},
      {"12abc", false, 12},
      {"  7", true, 7},
      {"99999999999999999999", false, INT64_MAX},
  };
  for (const Case& c : cases) {
    errno = 1234;
    int64_t value = -1;
    EXPECT_EQ(StrPtr::ParseInt64(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(errno, 1234) << c.text;
  }
  int64_t value;
  // The loose form accepts trailing text and empty input but still rejects overflow.
  EXPECT_TRUE(StrPtr::ParseInt64Loose("12abc", &value));
  EXPECT_EQ(value, 12);
  EXPECT_TRUE(StrPtr::ParseInt64Loose("", &value));
  EXPECT_FALSE(StrPtr::ParseInt64Loose("-99999999999999999999", &value));
}

TEST(StrPtrNumbers, ToInt64AndIsInteger) {
  // ToInt64 skips spaces, takes a sign, stops at the first non-digit and gives 0 when no digit
  // starts the text.
  EXPECT_EQ(StrPtr::ToInt64("  -123xyz"), -123);
  EXPECT_EQ(StrPtr::ToInt64("+5"), 5);
  EXPECT_EQ(StrPtr::ToInt64("abc"), 0);
  EXPECT_EQ(StrPtr::ToInt64("\xc3"
                            "12"),
            0);
  // Wraps instead of overflowing (no undefined behaviour under UBSan).
  EXPECT_EQ(StrPtr::ToInt64("18446744073709551617"), 1);
  EXPECT_EQ(StrPtr("  42").Atoi(), 42);

  // A leading space and a sign are allowed, but any trailing byte, a lone sign or a decimal point
  // fails.
  EXPECT_TRUE(StrPtr::IsInteger(" -12"));
  EXPECT_FALSE(StrPtr::IsInteger("12 "));
  EXPECT_FALSE(StrPtr::IsInteger("+"));
  EXPECT_FALSE(StrPtr::IsInteger("1.0"));
  EXPECT_FALSE(StrPtr::IsInteger("12\xff"));
}

TEST(StrPtrNumbers, FormatInt64AndHex) {
  char buf[24];
  char* end = buf + sizeof buf;
  // Each formatter writes backward into buf with end as its end and returns the first character.
  // buf[23] stays the terminator, and INT64_MIN needs 20 characters plus that byte.
  EXPECT_STREQ(StrPtr::FormatInt64(0, end), "0");
  EXPECT_STREQ(StrPtr::FormatInt64(-42, end), "-42");
  EXPECT_STREQ(StrPtr::FormatInt64(INT64_MIN, end), "-9223372036854775808");
  EXPECT_STREQ(StrPtr::FormatInt64(INT64_MAX, end), "9223372036854775807");
  EXPECT_EQ(buf[23], 0);
  EXPECT_STREQ(StrPtr::FormatHex32(0, end), "0x0");
  EXPECT_STREQ(StrPtr::FormatHex32(0xDEADBEEF, end), "0xDEADBEEF");
  EXPECT_STREQ(StrPtr::FormatHex64(0x1000000000ULL, end), "0x1000000000");
  StrDecimal d(-17);
  EXPECT_EQ(Str(d), "-17");
  // The copy holds its own digits, so setting d later does not change it.
  StrDecimal copy = d;
  d.Set(5);
  EXPECT_EQ(Str(copy), "-17");
  EXPECT_EQ(Str(d), "5");
}

// Divides by the unit and shows one decimal, dropping .0. 1536 / 1024 = 1.5K, 2047 / 1024 rounds
// to 2K, and 10^12 / 1024^3 = 931.3G. INT64_MAX is 2^63, and 2^63 / 1024^5 = 2^13 = 8192P.
TEST(StrPtrNumbers, FormatSize) {
  struct Case {
    int64_t count;
    int unit;
    const char* text;
  } cases[] = {
      {0, 1024, "0B"},
      {1023, 1024, "1023B"},
      {1024, 1024, "1K"},
      {1536, 1024, "1.5K"},
      {2047, 1024, "2K"},
      {3 << 19, 1024, "1.5M"},
      {1000000000000LL, 1024, "931.3G"},
      {1500, 1000, "1.5K"},
      {INT64_MAX, 1024, "8192P"},
  };
  char buf[32];
  for (const Case& c : cases)
    EXPECT_STREQ(StrPtr::FormatSize(c.count, buf + sizeof buf, c.unit), c.text)
        << c.count;
}

TEST(StrBufEdit, FillAndTrim) {
  StrBuf buf("  two  words  ");
  buf.TrimTrailingSpaces();
  EXPECT_EQ(Str(buf), "  two  words");
  buf.TrimSpaces();
  EXPECT_EQ(Str(buf), "two  words");
  // FillWith overwrites at most the first n characters and never writes past the length, so 100
  // leaves the length at 10.
  buf.FillWith('*', 3);
  EXPECT_EQ(Str(buf), "***  words");
  buf.FillWith('-', 100);
  EXPECT_EQ(buf.Length(), 10);
  EXPECT_EQ(buf.Text()[10], 0);
}

// The packed text is the count of leading bytes shared with previous, as two hex digits, then the
// rest. "//depot/main/" is 13 shared bytes, so 0D, and "same" gives 04.
TEST(StrBufPack, PrefixPacking) {
  struct Case {
    const char* text;
    const char* previous;
    const char* packed;
  } cases[] = {
      {"//depot/main/b.c", "//depot/main/a.c", "0Db.c"},
      {"abc", "xyz", "00abc"},
      {"", "abc", "00"},
      {"same", "same", "04"},
  };
  for (const Case& c : cases) {
    StrBuf buf(c.text);
    buf.PackPrefix(c.previous);
    EXPECT_EQ(Str(buf), c.packed);
    buf.UnpackPrefix(c.previous);
    EXPECT_EQ(Str(buf), c.text);
  }
  // ff is 255, more than "ab" holds, so UnpackPrefix leaves the text unchanged.
  StrBuf hostile("ffx");  // prefix longer than the previous text
  hostile.UnpackPrefix("ab");
  EXPECT_EQ(Str(hostile), "ffx");
}

TEST(StrBufPack, SharedTailPacking) {
  StrPtr depot("//depot/main/src/file.c");
  StrBuf local("~~/ws/main/src/file.c");
  // The "~~" marker in local stands for depot's first 7 bytes, "//depot". The tail
  // "/main/src/file.c" that both texts share is dropped, and the count is written as two hex
  // digits in place of the marker.
  int n = local.PackSharedTail(depot, "~~");
  EXPECT_EQ(n, 7);  // "//depot" stays; "/main/src/file.c" is shared
  EXPECT_EQ(Str(local), "07/ws");
  EXPECT_EQ(local.UnpackSharedTail(depot, "~~"), 7);
  EXPECT_EQ(Str(local), "~~/ws/main/src/file.c");

  StrBuf other("~~/elsewhere.h");
  EXPECT_EQ(other.PackSharedTail(depot, "~~"), 0);
  StrBuf bad("FF/x");
  // FF is 255, longer than depot, so unpacking fails with -1. A text still carrying the marker
  // unpacks with 0, and an empty depot gives -1.
  EXPECT_EQ(bad.UnpackSharedTail(depot, "~~"), -1);
  StrBuf marked("~~/x");
  EXPECT_EQ(marked.UnpackSharedTail(depot, "~~"), 0);
  EXPECT_EQ(marked.UnpackSharedTail(StrPtr(), "~~"), -1);
}

TEST(StrBlock, ResizeKeepsTheBlockAtTheSameSize) {
  StrBlock block;
  // Resizing to the size already held keeps the same block and its bytes, and a larger size grows
  // it.
  block.Resize(16);
  char* first = block.Buffer();
  std::memcpy(first, "keep", 5);
  block.Resize(16);
  EXPECT_EQ(block.Buffer(), first);
  EXPECT_STREQ(block.Buffer(), "keep");
  block.Resize(32);
  EXPECT_EQ(block.Size(), 32);
}

}  // namespace
