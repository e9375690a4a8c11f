/*
 * Tests which set pairs CharSetCvt::MakeConverter serves and what kind of converter each pair
 * gets. Also tests ConverterCache, which holds one converter per (from, to) pair: Get creates or
 * reuses it and clears its error, Find only looks, and Release empties the cache.
 */
#include "charset/convertercache.h"

#include <gtest/gtest.h>

#include "charset/charsetcvtunicode.h"

using namespace q9;

namespace {

TEST(MakeConverter, PairsServed) {
  // Each of these pairs gives an empty pointer instead of a converter.
  EXPECT_FALSE(CharSetCvt::MakeConverter(2, 4));
  EXPECT_FALSE(CharSetCvt::MakeConverter(0, 1));
  EXPECT_FALSE(CharSetCvt::MakeConverter(1, 0));
  EXPECT_FALSE(CharSetCvt::MakeConverter(1, 38));
  EXPECT_FALSE(CharSetCvt::MakeConverter(-1, 1));
  EXPECT_FALSE(CharSetCvt::MakeConverter(13, 20));

  auto same = CharSetCvt::MakeConverter(1, 1);
  // The same set on both sides still gives a converter: a validating UTF-8 pass in the outward
  // direction.
  auto* utf8 = dynamic_cast<CharSetCvtUTF8UTF8*>(same.get());
  ASSERT_NE(nullptr, utf8);
  EXPECT_EQ(CharSetCvtUTF8UTF8::kToOutside, utf8->Direction());
  EXPECT_EQ(CharSetCvtUTF8UTF8::kValidate, utf8->Flags());

  // For each pair given a UTF-16 converter: the byte order it starts in and whether it writes a
  // byte-order mark.
  struct {
    CharSetId from, to;
    int order;
    bool mark;
  } const unicode[] = {
      {1, 3, CharSetCvtUTF16::kLittleEndian, false},
      {14, 1, CharSetCvtUTF16::kBigEndian, false},
      {1, 16, CharSetCvtUTF16::kBigEndian, true},
      {17, 1, CharSetCvtUTF16::kLittleEndian, true},
      {1, 21, CharSetCvtUTF16::kBigEndian, false},
      {22, 1, CharSetCvtUTF16::kLittleEndian, true},
  };
  for (const auto& c : unicode) {
    auto cvt = CharSetCvt::MakeConverter(c.from, c.to);
    auto* form = dynamic_cast<CharSetCvtUTF16*>(cvt.get());
    ASSERT_NE(nullptr, form) << c.from << " -> " << c.to;
    EXPECT_EQ(c.order, form->InitialOrder()) << c.from << " -> " << c.to;
    EXPECT_EQ(c.mark, form->WritesBom()) << c.from << " -> " << c.to;
  }
  auto unchecked = CharSetCvt::MakeConverter(25, 1);
  ASSERT_TRUE(unchecked);
  // Set 25 to set 1 is served, but not by the CharSetCvtFromUTF8 kind.
  EXPECT_EQ(nullptr, dynamic_cast<CharSetCvtFromUTF8*>(unchecked.get()));
  auto reading = CharSetCvt::MakeConverter(26, 1);
  auto* bom = dynamic_cast<CharSetCvtUTF8UTF8*>(reading.get());
  ASSERT_NE(nullptr, bom);
  EXPECT_EQ(CharSetCvtUTF8UTF8::kToInternal, bom->Direction());
  EXPECT_EQ(CharSetCvtUTF8UTF8::kWriteMark, bom->Flags());
}

TEST(ConverterCache, KeepsOneConverterPerSetAndDirection) {
  ConverterCache cache;
  // Find never creates, so an untouched cache has nothing.
  EXPECT_EQ(nullptr, cache.Find(1, 17));
  CharSetCvt* first = cache.Get(1, 17);
  ASSERT_NE(nullptr, first);
  // Leave an error behind: the next Get hands it back cleared.
  const char* source = "\xFF";
  char out[8];
  char* target = out;
  first->Convert(source, source + 1, target, out + 8);
  ASSERT_EQ(CharSetCvt::kInvalid, first->GetError());
  // The same object comes back, and Get has cleared the error that the failed conversion left.
  EXPECT_EQ(first, cache.Get(1, 17));
  EXPECT_EQ(CharSetCvt::kNoError, first->GetError());

  // The reverse direction is a separate entry with its own converter.
  CharSetCvt* back = cache.Get(17, 1);
  ASSERT_NE(nullptr, back);
  EXPECT_NE(first, back);
  // Pairs that MakeConverter refuses give null from Get as well.
  EXPECT_EQ(nullptr, cache.Get(2, 4));
  EXPECT_EQ(nullptr, cache.Get(1, 38));
  EXPECT_EQ(nullptr, cache.Get(0, 1));

  cache.Release();
  // After Release, even a pair fetched earlier is gone.
  EXPECT_EQ(nullptr, cache.Find(1, 17));
}

}  // namespace
