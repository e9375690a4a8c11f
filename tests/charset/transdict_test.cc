/*
 * Tests TransDict, a dictionary that converts values through a CharSetCvt between a caller and an
 * inner StrBufDict and caches translated lookups and walks. Also tests TransDictQues, which puts
 * "?" for what cannot be converted. In TransDict, a value that fails gives null and a NoTrans
 * warning that shows the value in hex, unless the name marks a secret. The AsciiCvt stub counts
 * its calls, so a test can tell a cached answer from a fresh conversion.
 */
#include "charset/transdict.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"
#include "support/msgsupp.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// A converter between UTF-8 and ASCII: bytes from 0x80 on cannot be
// converted (kInvalid), in either direction. Counts its conversions.
class AsciiCvt : public CharSetCvt {
 public:
  // The counter belongs to the test. Duplicates point to the same counter, so conversions by every
  // copy add up in one place.
  explicit AsciiCvt(int* calls) : calls_(calls) {}
  std::unique_ptr<CharSetCvt> Duplicate() const override {
    return std::make_unique<AsciiCvt>(calls_);
  }
  int Convert(const char*& source, const char* sourceEnd, char*& target,
              char* targetEnd) override {
    ++*calls_;
    // Copies bytes until the input or the room runs out. At the first byte of 0x80 or more it sets
    // kInvalid and stops with source on that byte. Its return value is always 0.
    while (source < sourceEnd && target < targetEnd) {
      if (static_cast<unsigned char>(*source) >= 0x80) {
        lastError_ = kInvalid;
        break;
      }
      *target++ = *source++;
    }
    return 0;
  }

 private:
  int* calls_;
};

std::string Text(const StrPtr* p) {
  return p ? std::string(p->Text(), p->Length()) : "<null>";
}

class TransDictTest : public ::testing::Test {
 protected:
  // Built on first use, so a test can fill inner_ before the TransDict sees it. The converter is
  // handed to the dictionary; the counter stays in the fixture.
  TransDict& Dict() {
    if (!dict_)
      dict_ = std::make_unique<TransDict>(
          &inner_, std::make_unique<AsciiCvt>(&calls_), &error_);
    return *dict_;
  }

  StrBufDict inner_;
  Error error_;
  int calls_ = 0;
  // Declared last so it is destroyed first, while inner_, error_ and calls_, which it points to,
  // still exist.
  std::unique_ptr<TransDict> dict_;
};

TEST_F(TransDictTest, LookupTranslatesAndCaches) {
  inner_.SetValue("user", "bob");
  inner_.SetValue("desc", "caf\xC3\xA9");
  EXPECT_EQ("bob", Text(Dict().Lookup(StrPtr("user"))));
  EXPECT_FALSE(error_.Failed());

  // The second lookup is answered from the cache, even after the inner
  // value changed.
  int before = calls_;
  inner_.ReplaceValue("user", "eve");
  EXPECT_EQ("bob", Text(Dict().Lookup(StrPtr("user"))));
  // No conversion ran, so the answer came from the cache and not from the changed inner value.
  EXPECT_EQ(before, calls_);

  EXPECT_EQ(nullptr, Dict().Lookup(StrPtr("desc")));
  EXPECT_EQ(CharSetCvt::kInvalid, Dict().LastError());
  EXPECT_TRUE(error_.HasId(MsgSupp::NoTrans));
  // A failed translation is only a warning.
  EXPECT_EQ(E_WARN, error_.GetSeverity());
  // The value appears as the hex of its raw inner bytes.
  EXPECT_EQ("No Translation for parameter 'desc' value '636166C3A9'!",
            Formatted(error_));

  // A variable that is simply absent is no translation failure.
  EXPECT_EQ(nullptr, Dict().GetRequired("nosuch", &error_));
  EXPECT_EQ("Required parameter 'nosuch' not set!", Formatted(error_));
}

TEST_F(TransDictTest, SecretsAreNotShown) {
  inner_.SetValue("password",
                  "s\xC3\xA9"
                  "cret");
  inner_.SetValue("Ticket2", "t\xC3\xA9");
  // For these names the value is left out of the message, while the name is still shown.
  for (const char* name : {"password", "Ticket2"}) {
    EXPECT_EQ(nullptr, Dict().Lookup(StrPtr(name)));
    std::string message = Formatted(error_);
    EXPECT_EQ(
        std::string("No Translation for parameter '") + name + "' value ''!",
        message);
  }
}

TEST_F(TransDictTest, PairAtTranslatesEveryPairAndCachesEachWalk) {
  inner_.SetValue("a", "1");
  inner_.SetValue("b\xC3\xA9", "2");
  inner_.SetValue("c", "\xC3\xA9");
  struct {
    const char* name;
    const char* value;
  } const want[] = {{"a", "1"}, {"variable1", "2"}, {"c", "untranslatable"}};
  for (int walk = 1; walk <= 2; ++walk) {
    for (int i = 0; i < 3; ++i) {
      StrPtr name, value;
      ASSERT_TRUE(Dict().PairAt(i, name, value));
      EXPECT_STREQ(want[i].name, name.Text());
      EXPECT_STREQ(want[i].value, value.Text());
    }
    EXPECT_EQ("No Translation for parameter 'c' value 'C3A9'!",
              Formatted(error_));
    StrPtr name, value;
    EXPECT_FALSE(Dict().PairAt(3, name, value));
    // Each walk adds its three translated pairs to the count, so it grows by three per walk.
    EXPECT_EQ(3 * walk, Dict().Count());
  }
}

TEST_F(TransDictTest, StoreTranslatesValuesOnly) {
  Dict().Store(StrPtr("k"), StrPtr("v"));
  EXPECT_EQ("v", Text(inner_.GetValue("k")));
  Dict().Store(StrPtr("k2"), StrPtr("\xE9t\xE9"));
  // A value that fails to translate is not stored at all, so the inner dictionary still has only
  // "k".
  EXPECT_EQ(nullptr, inner_.GetValue("k2"));
  EXPECT_EQ(1, inner_.Count());
  EXPECT_EQ("No Translation for parameter 'k2' value 'E974E9'!",
            Formatted(error_));

  const char* args[] = {"x", "y\xE9", "z"};
  // SetArgs returns true when an argument failed, and stores nothing from that point on. Two good
  // arguments return false and add two entries.
  EXPECT_TRUE(Dict().SetArgs(3, args));
  EXPECT_EQ(2, inner_.Count());  // "x" only; "z" was never stored
  const char* good[] = {"p", "q"};
  EXPECT_FALSE(Dict().SetArgs(2, good));
  EXPECT_EQ(4, inner_.Count());
}

TEST(TransDict, Utf16CallerOverUtf8Inner) {
  StrBufDict inner;
  Error error;
  TransDict dict(&inner, CharSetCvt::MakeConverter(1, 13), &error);
  // Two-byte units, low byte first: "n", then "h" and E9. Inside, the value is stored as the
  // two-byte UTF-8 form.
  const std::string name("n\0", 2), value("h\0\xE9\0", 4);
  dict.Store(StrPtr(name.data(), 2), StrPtr(value.data(), 4));
  // Names go to the inner dictionary as given; values are UTF-8 there.
  StrPtr innerName, innerValue;
  ASSERT_TRUE(inner.PairAt(0, innerName, innerValue));
  EXPECT_EQ(name, std::string(innerName.Text(), innerName.Length()));
  EXPECT_EQ("h\xC3\xA9", std::string(innerValue.Text()));
  // A lone surrogate cannot become UTF-8.
  dict.Store(StrPtr(name.data(), 2), StrPtr("\x00\xDC", 2));
  EXPECT_EQ(1, inner.Count());
  EXPECT_TRUE(error.HasId(MsgSupp::NoTrans));

  inner.SetValue("greeting", "hi");
  // Clear drops the cached translations, so the walk below sees "greeting", which was added
  // straight to the inner dictionary.
  dict.Clear();
  StrPtr outName, outValue;
  ASSERT_TRUE(dict.PairAt(1, outName, outValue));
  EXPECT_EQ(std::string("g\0r\0e\0e\0t\0i\0n\0g\0", 16),
            std::string(outName.Text(), outName.Length()));
  EXPECT_EQ(std::string("h\0i\0", 4),
            std::string(outValue.Text(), outValue.Length()));
}

TEST(TransDictQues, ReplacesWhatCannotBeTranslated) {
  StrBufDict inner;
  int calls = 0;
  AsciiCvt ascii(&calls);
  // Takes the converter by pointer. ascii is declared before dict, so it outlives it.
  TransDictQues dict(&inner, &ascii);
  inner.SetValue("desc", "caf\xC3\xA9!");
  // Each of the two bytes of the accented character becomes one "?"; all other bytes are copied.
  EXPECT_EQ(
      "caf?"
      "?!",
      Text(dict.Lookup(StrPtr("desc"))));
  inner.ReplaceValue("desc", "new");
  // Unlike TransDict, a changed inner value shows up on the next lookup.
  EXPECT_EQ("new", Text(dict.Lookup(StrPtr("desc"))));
  EXPECT_EQ(1, dict.Count());
  EXPECT_EQ(nullptr, dict.Lookup(StrPtr("nosuch")));

  inner.SetValue("bad", "\xC3\xA9");
  StrPtr name, value;
  ASSERT_TRUE(dict.PairAt(0, name, value));
  EXPECT_STREQ("new", value.Text());
  EXPECT_FALSE(dict.PairAt(1, name, value));
}

}  // namespace
