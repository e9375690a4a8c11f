#include "support/randomnumbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/strbuf.h"

using namespace q9;

namespace {

// The C library's additive generator, written out independently: after
// srandom(seed), the 31-word state is filled by a linear congruence,
// 310 outputs are discarded, and each output is the sum of the words 31
// and 3 places back, shifted right once.
class ReferenceRandom {
 public:
  explicit ReferenceRandom(unsigned seed) {
    int32_t r[34];
    r[0] = static_cast<int32_t>(seed == 0 ? 1 : seed);
    for (int i = 1; i < 31; ++i) {
      int64_t next = (16807LL * r[i - 1]) % 2147483647;
      if (next < 0) next += 2147483647;
      r[i] = static_cast<int32_t>(next);
    }
    for (int i = 31; i < 34; ++i) r[i] = r[i - 31];
    words.assign(r, r + 34);
    for (int i = 34; i < 344; ++i) Step();
  }
  long Next() { return static_cast<long>(Step() >> 1); }

 private:
  uint32_t Step() {
    size_t n = words.size();
    uint32_t v = static_cast<uint32_t>(words[n - 31]) +
                 static_cast<uint32_t>(words[n - 3]);
    words.push_back(static_cast<int32_t>(v));
    return v;
  }
  std::vector<int32_t> words;
};

TEST(RandomNumbersTest, FollowsTheLibraryGeneratorAfterSrandom) {
  SeedRandomOnce();  // so that the first call does not reseed
  srandom(20240509);
  ReferenceRandom ref(20240509);
  struct Range {
    int low, high;
  } ranges[] = {{0, 9},          {1, 1},    {-5, 5},
                {0, 2147483646}, {100, 50}, {INT_MIN, INT_MAX}};
  for (int round = 0; round < 50; ++round) {
    for (const Range& r : ranges) {
      long drawn = ref.Next();
      long long span = static_cast<long long>(r.high) - r.low + 1;
      long long want = span > 0 ? r.low + drawn % span : r.low;
      ASSERT_EQ(want, RandomInRange(r.low, r.high))
          << r.low << ".." << r.high << " round " << round;
    }
  }
}

TEST(RandomNumbersTest, RandomTextStaysInRange) {
  StrBuf text("previous");
  RandomText(text, 8, 'a', 'z');
  ASSERT_EQ(8, text.Length());
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(text[i], 'a');
    EXPECT_LE(text[i], 'z');
  }
  EXPECT_EQ(0, text.Text()[8]);
  RandomText(text, 3, 'q', 'q');
  EXPECT_STREQ("qqq", text.Text());
  RandomText(text, 0, 'a', 'z');
  EXPECT_EQ(0, text.Length());
}

}  // namespace
