// The piecewise variable's storage: what it holds against what it is
// allowed, pieces held apart until the gap before them fills, and growth
// that fails without an exception.
#include "client/clientvarhandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/msgclient.h"
#include "tests/client/clienttesting.h"

using namespace q9;

namespace {

struct Piece {
  std::string data;
  int64_t offset;
};

TEST(ClientVarHandleTest, HoldsNoMoreThanItsAllowance) {
  struct Case {
    const char* what;
    int64_t allowance;
    std::vector<Piece> pieces;
    int refusedAt;  // index of the refused piece, -1: none
    std::string value;
  };
  const std::string sixty(60, 's');
  const Case cases[] = {
      {"in order within the allowance", 100, {{sixty, 0}}, -1, sixty},
      {"in order past the allowance",
       100,
       {{sixty, 0}, {sixty, 60}, {"x", 0}},
       1,
       ""},
      {"early piece past the allowance", 100, {{"abcd", 10}}, 0, ""},
      {"early piece joins once the gap fills",
       1000,
       {{"world", 6}, {"hello ", 0}},
       -1,
       "hello world"},
      {"early piece waits behind a gap",
       1000,
       {{"world", 6}, {"hel", 0}},
       -1,
       "hel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error made;
    ClientVarHandle var(10, 100, &made);
    ASSERT_FALSE(made.Failed());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      Error e;
      var.AddPiece(StrPtr(c.pieces[i].data.c_str()), c.pieces[i].offset,
                   static_cast<int>(i + 1), c.allowance, &e);
      bool refused = static_cast<int>(i) == c.refusedAt;
      EXPECT_EQ(refused, e.HasId(MsgClient::OutOfBounds)) << i;
      EXPECT_LE(var.HeldBytes(), c.allowance) << i;
    }
    EXPECT_EQ(c.refusedAt >= 0, var.IsBad());
    EXPECT_EQ(c.value, std::string(var.Data().Text(), var.Data().Length()));
    if (var.IsBad()) {
      EXPECT_EQ(0, var.HeldBytes()) << "a bad handle gives up";
    }
  }
}

TEST(ClientVarHandleTest, HeldInSumsTheRegisteredVariables) {
  Error e;
  HandleRegistry registry;
  auto* a = new ClientVarHandle(2, 100, &e);
  auto* b = new ClientVarHandle(2, 100, &e);
  a->AddPiece(StrPtr("abc"), 0, 1, 1000, &e);
  b->AddPiece(StrPtr("defgh"), 50, 1, 1000, &e);
  registry.Register(StrPtr("a"), a, &e);
  registry.Register(StrPtr("b"), b, &e);
  registry.Register(StrPtr("other"), new LastChance, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_GT(a->HeldBytes(), 0);
  EXPECT_GT(b->HeldBytes(), 0);
  EXPECT_EQ(a->HeldBytes() + b->HeldBytes(), ClientVarHandle::HeldIn(registry));
}

// Growth that the allocator refuses below the cap is a refusal too.
TEST(ClientVarHandleTest, FailedGrowthRefusesWithoutAnException) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed "
                  "allocation instead of throwing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed "
                  "allocation instead of throwing";
#endif
#endif
  const std::string mebibyte(1 << 20, 'm');
  int status = StatusWithinAddressSpace(64L << 20, [&] {
    Error made;
    ClientVarHandle var(1000, int64_t(1) << 31, &made);
    for (int i = 0; i < 512; ++i) {
      Error e;
      var.AddPiece(StrPtr(mebibyte.c_str()), int64_t(i) << 20, i + 1,
                   ClientVarHandle::HeldLimit, &e);
      if (e.Failed())
        return e.HasId(MsgClient::OutOfBounds) && var.IsBad() ? 0 : 2;
    }
    return 1;  // the address space never ran out
  });
  EXPECT_EQ(0, status);
}

}  // namespace
