/*
 * Tests the three dictionaries StrPtrDict, StrBufDict and BufferDict. RunModel runs random stores,
 * erases, lookups and clears on a dictionary and on a vector of pairs in step. It compares each
 * lookup and the count after every step, then the final order through both Walk and Iterate. The
 * other tests cover duplicate names, owned copies, prefix lookup, assignment parsing, convenience
 * setters, loading from and saving to streams, BufferDict's limit of 20 pairs, and IndexedName.
 */
#include "support/strdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "tests/support/dicttesting.h"

using namespace q9;

namespace {

using namespace dicttesting;

// Replays random stores, erases, lookups and clears against a vector of
// pairs with the dictionaries' rules: Store appends, Lookup finds the first
// match, Erase swaps the last pair into the first match's place.
template <typename Dict>
void RunModel(unsigned seed) {
  // A fixed seed per run makes every sequence replayable from the seed in the test.
  std::mt19937 rng(seed);
  Dict dict;
  Pairs model;
  // Names include the empty one, a prefix pair ("a", "ab") and pairs of
  // one length and the same end bytes that differ in their first, second
  // or third word of eight bytes, in the four bytes after a word
  // ("serverDigest") or in a single byte after them ("clientRoXst").
  const std::vector<std::string> names = {"",
                                          "a",
                                          "ab",
                                          "b",
                                          "client",
                                          "func",
                                          "time",
                                          "type",
                                          "path",
                                          "digest",
                                          "depotTime",
                                          "depotTame",
                                          "serverDigest",
                                          "serverDigast",
                                          "clientRoXst",
                                          "clientRoYst",
                                          "revertmovecheckXing",
                                          "revertmovecheckYing",
                                          "revertmovedirnotempty",
                                          "revertmovedirnotemptx"};
  // Every key is a view of the name followed by one more byte, another
  // for the lookups than for the stores, so that nothing may read past a
  // name's length.
  std::vector<std::string> texts, lookupTexts;
  for (const std::string& n : names) {
    texts.push_back(n + "~");
    lookupTexts.push_back(n + "!");
  }
  // StrPtrDict keeps views: the texts must outlive it.
  std::vector<std::string> values;
  // StrPtrDict stores views of these 64 values, so they must live until RunModel returns.
  for (int i = 0; i < 64; ++i) values.push_back("v" + std::to_string(i));

  for (int step = 0; step < 3000; ++step) {
    // pick indexes names, texts and lookupTexts alike.
    const size_t pick = rng() % names.size();
    const std::string& name = names[pick];
    // The view's length is the name's, so the trailing "~" lies just past it.
    StrPtr key(texts[pick].c_str(), static_cast<int>(name.size()));
    // Of ten outcomes, four store, two erase, one clears in one case out of eight, and three look
    // up.
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::string& v = values[rng() % values.size()];
        dict.Store(key, StrPtr(v.c_str(), static_cast<int>(v.size())));
        model.emplace_back(name, v);
        break;
      }
      case 4:
      case 5: {
        // Erasing an absent name changes neither side.
        dict.Erase(key);
        for (size_t i = 0; i < model.size(); ++i) {
          if (model[i].first == name) {
            // Moving the last pair into the hole follows the dictionaries' erase rule, so the
            // final orders can be compared.
            model[i] = model.back();
            model.pop_back();
            break;
          }
        }
        break;
      }
      case 6:
        if (rng() % 8 == 0) {
          dict.Clear();
          model.clear();
        }
        break;
      default: {
        std::string expected = "<null>";
        for (auto& p : model) {
          if (p.first == name) {
            expected = p.second;
            break;
          }
        }
        // Same length as the stored key but other bytes behind it, with "!" after the name, so a
        // match must compare by length and bytes alone.
        StrPtr lookupKey(lookupTexts[pick].c_str(), key.Length());
        ASSERT_EQ(expected, S(dict.Lookup(lookupKey))) << "step " << step;
      }
    }
    // Duplicates count too, since Store appends even when the name is already present.
    ASSERT_EQ(static_cast<int>(model.size()), dict.Count());
  }
  EXPECT_EQ(model, Walk(dict));
  EXPECT_EQ(model, Iterate(dict));
}

TEST(StrDictModel, StrPtrDictFollowsVectorOfPairs) {
  for (unsigned seed = 1; seed <= 5; ++seed) RunModel<StrPtrDict>(seed);
}

TEST(StrDictModel, StrBufDictFollowsVectorOfPairs) {
  for (unsigned seed = 1; seed <= 5; ++seed) RunModel<StrBufDict>(seed);
}

// After the stores, the pairs are a=1, b=x, a=2, and GetValue finds the first a. RemoveValue drops
// that first pair and moves the last one, a=2, into its place, leaving a=2, b=x.
TEST(StrBufDict, DuplicateNamesAndSwapErase) {
  StrBufDict d;
  d.SetValue("a", "1");
  d.SetValue("b", "x");
  d.SetValue("a", "2");
  EXPECT_EQ(3, d.Count());
  EXPECT_EQ("1", S(d.GetValue("a")));
  d.RemoveValue("a");
  EXPECT_EQ((Pairs{{"a", "2"}, {"b", "x"}}), Walk(d));
  EXPECT_EQ("2", S(d.GetValue("a")));
}

// The dictionary copies the bytes, so overwriting the strings after Store does not reach it.
TEST(StrBufDict, CopiesOwnTextsAndReusesRecords) {
  StrBufDict d;
  {
    std::string name = "user", value = "bob";
    d.Store(StrPtr(name.c_str()), StrPtr(value.c_str()));
    name = "XXXX";
    value = "YYY";
  }
  EXPECT_EQ("bob", S(d.GetValue("user")));
  d.Clear();
  EXPECT_EQ(nullptr, d.GetValue("user"));
  d.SetValue("other", "v");
  EXPECT_EQ((Pairs{{"other", "v"}}), Walk(d));
}

TEST(StrBufDict, LookupPrefixAndFindOrAdd) {
  StrBufDict d;
  d.SetValue("depotFile", "//a");
  d.SetValue("dir", "//d");
  // Returns the first pair whose name starts with the given text. A key longer than every name
  // finds nothing.
  EXPECT_EQ("//a", S(d.LookupPrefix(StrPtr("de"))));
  EXPECT_EQ("//d", S(d.LookupPrefix(StrPtr("di"))));
  EXPECT_EQ(nullptr, d.LookupPrefix(StrPtr("depotFileX")));

  // FindOrAdd returns the existing pair or appends one with an empty value, which can then be
  // filled through the pointer.
  StrBufPair* found = d.FindOrAdd(StrPtr("dir"));
  EXPECT_EQ("//d", S(found->value));
  StrBufPair* added = d.FindOrAdd(StrPtr("new"));
  EXPECT_TRUE(added->value.IsEmpty());
  added->value.Set("filled");
  EXPECT_EQ("filled", S(d.GetValue("new")));
  EXPECT_EQ(3, d.Count());
}

TEST(StrBufDict, CopyAllOntoItselfKeepsEverything) {
  StrBufDict d;
  d.SetValue("a", "1");
  d.SetValue("b", "2");
  // Copying onto itself leaves exactly the two pairs, with no duplicates.
  d.CopyAll(d);
  EXPECT_EQ((Pairs{{"a", "1"}, {"b", "2"}}), Walk(d));

  // The copy is independent, and the later assignment brings in the third pair.
  StrBufDict copy(d);
  d.SetValue("c", "3");
  EXPECT_EQ((Pairs{{"a", "1"}, {"b", "2"}}), Walk(copy));
  copy = d;
  EXPECT_EQ(3, copy.Count());
}

// SetAssignment splits at the first '=', so the value keeps later ones. Text without '=' becomes a
// name with an empty value.
TEST(StrDict, SetAssignmentCases) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"x=y=z", "x", "y=z"},
      {"flag", "flag", ""},
      {"=v", "", "v"},
      {"k=", "k", ""},
  };
  for (const Case& c : cases) {
    StrBufDict d;
    d.SetAssignment(c.text);
    EXPECT_EQ((Pairs{{c.name, c.value}}), Walk(d)) << c.text;
  }
}

TEST(StrDict, ConvenienceSetters) {
  StrBufDict d;
  const char* argv[] = {"one", "two"};
  // Each argument is stored under the empty name, and Lookup of the empty name finds the first.
  // Both null-value overloads add nothing. Indexed names append the index, or two indexes joined
  // by a comma.
  d.SetArgs(2, argv);
  d.SetValue("n", 42);
  d.SetValue("big", -9223372036854775807LL - 1);
  d.SetValue("skip", static_cast<const char*>(nullptr));
  d.SetValue("skip", static_cast<const StrPtr*>(nullptr));
  d.SetEmpty("flag");
  d.SetIndexed("depotFile", 3, StrPtr("//x"));
  d.SetIndexed("attr", 1, 2, StrPtr("y"));
  EXPECT_EQ((Pairs{{"", "one"},
                   {"", "two"},
                   {"n", "42"},
                   {"big", "-9223372036854775808"},
                   {"flag", ""},
                   {"depotFile3", "//x"},
                   {"attr1,2", "y"}}),
            Walk(d));
  EXPECT_EQ("one", S(d.Lookup(EmptyStrPtr)));
  EXPECT_EQ("//x", S(d.GetIndexed(StrPtr("depotFile"), 3)));
  EXPECT_EQ("y", S(d.GetIndexed(StrPtr("attr"), 1, 2)));
}

// The pairs start as a=1, b=2. Replacing a removes it, moving b to the front, then appends a=3,
// and c=4 is appended after it. A null value for b does nothing at all.
TEST(StrDict, ReplaceValue) {
  StrBufDict d;
  d.SetValue("a", "1");
  d.SetValue("b", "2");
  d.ReplaceValue("a", "3");
  d.ReplaceValue("c", "4");
  d.ReplaceValue("b", nullptr);  // nothing at all
  EXPECT_EQ((Pairs{{"b", "2"}, {"a", "3"}, {"c", "4"}}), Walk(d));
}

// A missing name yields null and a fatal error whose message quotes the name.
TEST(StrDict, GetRequiredReportsMissing) {
  StrBufDict d;
  Error e;
  EXPECT_EQ(nullptr, d.GetRequired("clientFile", &e));
  ASSERT_TRUE(e.Failed());
  EXPECT_TRUE(e.IsFatal());
  StrBuf text;
  e.Format(&text);
  EXPECT_EQ("Required parameter 'clientFile' not set!", S(text));

  Error ok;
  d.SetValue("clientFile", "f");
  EXPECT_EQ("f", S(d.GetRequired("clientFile", &ok)));
  EXPECT_FALSE(ok.Failed());
}

// Names match ignoring ASCII case, and a failed lookup empties out.
TEST(StrDict, GetValueFoldedIgnoresAsciiCase) {
  StrBufDict d;
  d.SetValue("Q9PORT", "ssl:1666");
  StrBuf out("stale");
  EXPECT_TRUE(d.GetValueFolded("q9port", out));
  EXPECT_EQ("ssl:1666", S(out));
  EXPECT_FALSE(d.GetValueFolded("q9por", out));
  EXPECT_TRUE(out.IsEmpty());
}

// Every stream, including ones the tests open themselves, is kept in files_ and closed by the
// fixture's destructor.
class StreamTest : public ::testing::Test {
 protected:
  // A stream holding `text`, rewound for reading.
  FILE* Stream(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    files_.push_back(f);
    return f;
  }
  ~StreamTest() override {
    for (FILE* f : files_) std::fclose(f);
  }
  std::vector<FILE*> files_;
};

// Lines starting with '#' or lacking '=' are skipped, and leading spaces are dropped from the
// name. An empty line in the middle is passed over, unlike the one at the start in the next test.
TEST_F(StreamTest, LoadFromSkipsCommentsAndLinesWithoutEquals) {
  StrBufDict d;
  EXPECT_TRUE(d.LoadFrom(Stream("a=1\n#b=2\nnoequals\n\n   c=x=y\n")));
  EXPECT_EQ((Pairs{{"a", "1"}, {"c", "x=y"}}), Walk(d));
}

TEST_F(StreamTest, LoadFromStopsAtLeadingEmptyLine) {
  StrBufDict d;
  d.LoadFrom(Stream("\na=1\n"));
  EXPECT_EQ(0, d.Count());
}

TEST_F(StreamTest, LoadFromSplitsOverlongLine) {
  // The first 4096 bytes, "k=" and 4094 v's, end one pair, and the rest of the line, "tail=end",
  // is parsed as a pair of its own.
  std::string longLine = "k=" + std::string(4094, 'v') + "tail=end\n";
  StrBufDict d;
  d.LoadFrom(Stream(longLine));
  ASSERT_EQ(2, d.Count());
  EXPECT_EQ(4094u, S(d.GetValue("k")).size());
  EXPECT_EQ("end", S(d.GetValue("tail")));
}

// SaveTo writes one name=value line per pair in stored order, keeping spaces in values.
TEST_F(StreamTest, SaveToWritesLinesThatLoadBack) {
  StrBufDict d;
  d.SetValue("a", "1");
  d.SetValue("b", "two words");
  FILE* f = std::tmpfile();
  files_.push_back(f);
  d.SaveTo(f);
  std::rewind(f);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ("a=1\nb=two words\n", std::string(buf, n));
}

// Only 20 pairs fit, so the 21st overwrites the last slot. n19 is gone, n20 sits at index 19, and
// PairAt(20) fails.
TEST(BufferDict, KeepsTwentyPairsOverwritingTheLast) {
  BufferDict d;
  for (int i = 0; i < 21; ++i) {
    std::string n = "n" + std::to_string(i);
    d.SetValue(n.c_str(), i);
  }
  EXPECT_EQ(20, d.Count());
  EXPECT_EQ("18", S(d.GetValue("n18")));
  EXPECT_EQ(nullptr, d.GetValue("n19"));
  EXPECT_EQ("20", S(d.GetValue("n20")));
  StrPtr n, v;
  ASSERT_TRUE(d.PairAt(19, n, v));
  EXPECT_EQ("n20", S(n));
  EXPECT_FALSE(d.PairAt(20, n, v));
}

// RemoveValue acts only when the matching pair is the newest one.
TEST(BufferDict, EraseRemovesOnlyTheNewestPair) {
  BufferDict d;
  d.SetValue("a", "1");
  d.SetValue("b", "2");
  d.RemoveValue("a");  // not the newest: ignored
  EXPECT_EQ(2, d.Count());
  d.RemoveValue("b");
  EXPECT_EQ((Pairs{{"a", "1"}}), Walk(d));
}

// Names match by length and bytes, so an embedded zero keeps "a\0b" apart from "ab", and "a"
// matches neither.
TEST(BufferDict, MatchesByLengthAndBytes) {
  BufferDict d;
  d.Store(StrPtr("ab", 2), StrPtr("1"));
  d.Store(StrPtr("a\0b", 3), StrPtr("2"));
  EXPECT_EQ("1", S(d.Lookup(StrPtr("ab", 2))));
  EXPECT_EQ("2", S(d.Lookup(StrPtr("a\0b", 3))));
  EXPECT_EQ(nullptr, d.Lookup(StrPtr("a", 1)));
}

TEST(BufferDict, StoringItsOwnValueSurvivesGrowth) {
  BufferDict d;
  d.SetValue("first", std::string(40, 'x').c_str());
  StrPtr* v = d.GetValue("first");
  // The name and value appended next make the text grow; the value viewed
  // inside it must still be copied intact.
  d.Store(StrPtr(std::string(300, 'n').c_str()), *v);
  StrPtr n, value;
  ASSERT_TRUE(d.PairAt(1, n, value));
  EXPECT_EQ(std::string(40, 'x'), S(value));
}

TEST(BufferDict, CopyFromAndClear) {
  BufferDict a, b;
  a.SetValue("x", "1");
  a.SetValue("y", "2");
  b.CopyFrom(a);
  a.Clear();
  EXPECT_EQ(0, a.Count());
  EXPECT_EQ((Pairs{{"x", "1"}, {"y", "2"}}), Walk(b));
  // Copying onto itself keeps the count at 2.
  b.CopyAll(b);
  EXPECT_EQ(2, b.Count());
}

// IndexedName appends the decimal index, with a second index after a comma.
TEST(IndexedName, ShortAndLongNames) {
  EXPECT_EQ("depotFile0", S(IndexedName(StrPtr("depotFile"), 0)));
  EXPECT_EQ("x-5,12", S(IndexedName(StrPtr("x"), -5, 12)));
  // Too long for the inline buffer: the whole text is still produced.
  std::string name(100, 'n');
  EXPECT_EQ(name + "2147483647,7",
            S(IndexedName(StrPtr(name.c_str()), 2147483647, 7)));
  std::string edge(62, 'e');  // 62 + "9" + NUL = 64 bytes: still inline
  EXPECT_EQ(edge + "9", S(IndexedName(StrPtr(edge.c_str()), 9)));
  // "10" makes 62 + 2 + 1 = 65 bytes, one past the inline buffer, yet the whole name is still
  // produced.
  EXPECT_EQ(edge + "10", S(IndexedName(StrPtr(edge.c_str()), 10)));
}

}  // namespace
