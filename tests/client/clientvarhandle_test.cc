// The piecewise variable's storage: what it holds against what it is
// allowed, pieces held apart until the gap before them fills, and growth
// that fails without an exception.
#include "client/clientvarhandle.h"

#include <gtest/gtest.h>

#include <random>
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

// Each case starts a fresh handle and adds its pieces with sequence numbers from 1. The test
// expects a refused piece to mark the handle bad, empty its value and drop its held bytes to zero.
TEST(ClientVarHandleTest, HoldsNoMoreThanItsAllowance) {
  struct Case {
    const char* what;
    int64_t allowance;
    std::vector<Piece> pieces;
    int refusedAt;  // index of the refused piece, -1: none
    std::string value;
  };
  const std::string sixty(60, 's');
  // In "in order past the allowance", 60 held bytes plus the second 60-byte piece would make 120,
  // over 100, so index 1 is refused. The later "x" at 0 reports no error, but the value stays
  // empty. In "waits behind a gap", "hel" covers bytes 0 to 2 and "world" starts at 6, so bytes 3
  // to 5 stay unfilled and the value stops at "hel".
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
      // Only the piece at refusedAt may report OutOfBounds; pieces added after the handle went bad
      // must not report it again.
      EXPECT_EQ(refused, e.HasId(MsgClient::OutOfBounds)) << i;
      // The allowance is checked after every piece, so even a refused piece must not leave more
      // than the allowance held.
      EXPECT_LE(var.HeldBytes(), c.allowance) << i;
    }
    EXPECT_EQ(c.refusedAt >= 0, var.IsBad());
    EXPECT_EQ(c.value, std::string(var.Data().Text(), var.Data().Length()));
    if (var.IsBad()) {
      EXPECT_EQ(0, var.HeldBytes()) << "a bad handle gives up";
    }
  }
}

// Where pieces overlap, the bytes of the piece that came later stand,
// whether the earlier one was joined at once or held apart.
TEST(ClientVarHandleTest, LaterPieceWinsWhereTheyOverlap) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::string value;
  };
  // Tail case traced: the X's at 10 to 14 are held apart. The Y's at 8 to 12 are held too and
  // overwrite bytes 10 to 12. The digits at 0 to 9 then join and overwrite the Y's at 8 and 9,
  // giving "0123456789YYYXX".
  const Case cases[] = {
      {"joined, then covered", {{"AAAAAAAAAA", 0}, {"XXXXX", 5}}, "AAAAAXXXXX"},
      {"held apart, then covered by a joining piece",
       {{"XXXXX", 5}, {"AAAAAAAAAA", 0}},
       "AAAAAAAAAA"},
      {"held apart, then its head covered",
       {{"abc", 0}, {"XXXX", 5}, {"defghij", 3}},
       "abcdefghij"},
      {"held apart, then its tail covered by another held piece",
       {{"XXXXX", 10}, {"YYYYY", 8}, {"0123456789", 0}},
       "0123456789YYYXX"},
      {"held apart, then a held piece inside it",
       {{"XXXXXXXX", 4}, {"yy", 6}, {"abcd", 0}},
       "abcdXXyyXXXX"},
      {"held apart, then covered by a held piece",
       {{"XX", 5}, {"yyyy", 4}, {"abcd", 0}},
       "abcdyyyy"},
      {"held pieces overlapping on both sides",
       {{"XXXX", 6}, {"yyyy", 4}, {"zz", 9}, {"abcd", 0}},
       "abcdyyyyXzz"},
      {"the same place twice while held apart",
       {{"XXX", 3}, {"YYY", 3}, {"abc", 0}},
       "abcYYY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error e;
    ClientVarHandle var(10, 100, &e);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      var.AddPiece(StrPtr(c.pieces[i].data.c_str()), c.pieces[i].offset,
                   static_cast<int>(i + 1), 100000, &e);
    }
    ASSERT_FALSE(e.Failed());
    EXPECT_EQ(c.value, std::string(var.Data().Text(), var.Data().Length()));
    // Once every gap is filled, all held bytes sit in the joined data and none are left apart.
    EXPECT_EQ(var.Data().Size(), var.HeldBytes()) << "nothing left apart";
  }
}

// Pieces of random places and lengths, in random order, against a plain
// model: a byte holds what the last piece covering it brought, and the
// value runs from 0 up to the first byte no piece covered.
TEST(ClientVarHandleTest, AgreesWithAModelOfLastWriterWins) {
  // A fixed seed gives every run the same 300 rounds.
  std::mt19937 pick(20260);
  for (int round = 0; round < 300; ++round) {
    const int size = 64;
    std::string model(size, '\0');
    std::vector<bool> covered(size, false);
    Error e;
    ClientVarHandle var(20, size, &e);
    for (int i = 0; i < 12; ++i) {
      int offset = static_cast<int>(pick() % size);
      // The length lies in [0, size - offset], so a piece never runs past byte 63; it may be
      // empty.
      int length = static_cast<int>(pick() % (size - offset + 1));
      // Each piece is one repeated letter, so the model can copy piece[0] into every byte it
      // covers.
      std::string piece(length, static_cast<char>('a' + i));
      var.AddPiece(StrPtr(piece.c_str()), offset, i + 1, 100000, &e);
      for (int at = offset; at < offset + length; ++at) {
        model[at] = piece[0];
        covered[at] = true;
      }
    }
    ASSERT_FALSE(e.Failed());
    size_t reached = 0;
    while (reached < covered.size() && covered[reached]) ++reached;
    ASSERT_EQ(model.substr(0, reached),
              std::string(var.Data().Text(), var.Data().Length()))
        << "round " << round;
  }
}

// The registry also holds a LastChance under "other", so the test expects that entry to add
// nothing to the sum.
TEST(ClientVarHandleTest, HeldInSumsTheRegisteredVariables) {
  Error e;
  HandleRegistry registry;
  auto* a = new ClientVarHandle(2, 100, &e);
  auto* b = new ClientVarHandle(2, 100, &e);
  a->AddPiece(StrPtr("abc"), 0, 1, 1000, &e);
  // Offset 50 leaves a gap before b's piece, so it is held apart, yet it still counts toward b's
  // held bytes.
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
  // Writing 512 pieces of 1 MiB each needs 512 MiB, far past the 64 MiB passed below.
  const std::string mebibyte(1 << 20, 'm');
  // Status 0 means a refusal with OutOfBounds on a bad handle. Status 2 means a failure of any
  // other kind. Status 1 means all 512 pieces fit.
  int status = StatusWithinAddressSpace(64L << 20, [&] {
    Error made;
    // A cap of 2 GiB lies above the 512 MiB the loop writes, so only a failed allocation can
    // refuse a piece.
    ClientVarHandle var(1000, int64_t(1) << 31, &made);
    for (int i = 0; i < 512; ++i) {
      Error e;
      // Offsets of i << 20 place each mebibyte right after the last, so every piece joins and the
      // held data keeps growing.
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
