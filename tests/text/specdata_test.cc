// Form values in a dictionary and the word-level SpecData interface.
#include "text/specdata.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strdict.h"
#include "support/vvartree.h"
#include "tests/text/formtext.h"
#include "text/spec.h"

using namespace q9;

namespace {

// Fixture whose Spec declares two fields in order, the line field Root and the two-word wlist
// View, with parse errors collected in e; e is declared before spec so it is already constructed
// when the Spec constructor receives its address.
class SpecDataTableTest : public ::testing::Test {
 protected:
  SpecDataTableTest()
      : spec("Root;type:line;;View;type:wlist;words:2;;", "", &e) {}

  // Field numbers follow the order of the definition string, so 0 is Root and 1 is View.
  SpecField* Root() { return spec.Field(0); }
  SpecField* View() { return spec.Field(1); }

  Error e;
  Spec spec;
};

// A plain field is keyed by its tag alone, and a list field by tag plus index: View at index 2
// becomes "View2". A comment given with last argument 0 belongs to the previous index, so the one
// sent with index 3 lands in "ViewComment2". With 1 it keeps its own index, giving "ViewComment4".
// The expected map also shows empty "View3" and "View4" entries left by those comment calls, while
// Root's comment key carries no index.
TEST_F(SpecDataTableTest, KeysPlainAndListFields) {
  StrBufDict dict;
  SpecDataTable data(&dict);
  StrPtr root("/ws"), view("//a/... //b/..."), note("## on b"), own("## own");
  data.SetFieldValue(Root(), 0, &root, &e);
  data.SetFieldComment(Root(), 0, &note, 0);
  data.SetFieldValue(View(), 2, &view, &e);
  // A comment on the line of value 2 arrives with the next index, 3.
  data.SetFieldComment(View(), 3, &note, 0);
  data.SetFieldComment(View(), 4, &own, 1);
  EXPECT_FALSE(e.Failed());

  // PairAt returns false past the last pair, which ends the walk over every stored entry.
  std::map<std::string, std::string> stored;
  StrPtr name, value;
  for (int i = 0; dict.PairAt(i, name, value); ++i)
    stored[Text(name)] = Text(value);
  std::map<std::string, std::string> expected = {
      {"Root", "/ws"},
      {"RootComment", "## on b"},
      {"View2", "//a/... //b/..."},
      {"ViewComment2", "## on b"},
      {"View3", ""},
      {"ViewComment4", "## own"},
      {"View4", ""},
  };
  EXPECT_EQ(stored, expected);

  // The "unset" sentinel shows that GetFieldValue overwrites the comment pointer. The returned
  // comment drops the two leading '#' of "## on b", leaving " on b". A missing index returns null
  // and also resets the comment to null.
  const char* comment = "unset";
  StrPtr* got = data.GetFieldValue(View(), 2, &comment);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Text(*got), "//a/... //b/...");
  EXPECT_STREQ(comment, " on b");
  got = data.GetFieldValue(View(), 4, &comment);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Text(*got), "");
  EXPECT_STREQ(comment, " own");
  EXPECT_EQ(data.GetFieldValue(View(), 0, &comment), nullptr);
  EXPECT_EQ(comment, nullptr);
}

// Storing to the same key replaces the value instead of adding a second pair, so Count stays 1.
TEST_F(SpecDataTableTest, SettingAgainReplaces) {
  StrBufDict dict;
  SpecDataTable data(&dict);
  StrPtr first("/a"), second("/b");
  data.SetFieldValue(Root(), 0, &first, &e);
  data.SetFieldValue(Root(), 0, &second, &e);
  const char* comment;
  EXPECT_EQ(Text(*data.GetFieldValue(Root(), 0, &comment)), "/b");
  EXPECT_EQ(dict.Count(), 1);
  // A value taken from the table itself can be stored back.
  StrPtr* same = data.GetFieldValue(Root(), 0, &comment);
  // The pointer handed back refers to the value the table holds, and storing it back onto its own
  // key must leave "/b" intact.
  data.SetFieldValue(Root(), 0, same, &e);
  EXPECT_EQ(Text(*dict.GetValue("Root")), "/b");
}

// The comment lookup follows the value lookup on a dictionary whose lookups share one view, yet
// the value is expected to still read "/ws" afterwards.
TEST_F(SpecDataTableTest, ValueSurvivesCommentLookupInBufferDict) {
  // A BufferDict hands out one view for every lookup.
  BufferDict dict;
  dict.SetValue("Root", "/ws");
  dict.SetValue("RootComment", "## c");
  SpecDataTable data(&dict);
  const char* comment;
  StrPtr* value = data.GetFieldValue(Root(), 0, &comment);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Text(*value), "/ws");
  EXPECT_STREQ(comment, " c");
}

// A dictionary passed in by the caller outlives the table, while the default constructor creates a
// StrBufTree of its own.
TEST_F(SpecDataTableTest, OwnsOnlyItsOwnDictionary) {
  StrBufDict callers;
  {
    SpecDataTable data(&callers);
    StrPtr root("/ws");
    data.SetFieldValue(Root(), 0, &root, &e);
  }
  EXPECT_EQ(Text(*callers.GetValue("Root")), "/ws");  // still alive

  // Without a dictionary the table makes (and frees) a StrBufTree.
  SpecDataTable own;
  EXPECT_NE(dynamic_cast<StrBufTree*>(own.Dict()), nullptr);
}

// Splitting and joining words.

TEST(SpecDataWords, Splits) {
  // Each case gives the text, the count SplitWords should return, and the words expected in the
  // array. The last case's count reports all twelve words, but only the first ten reach the array.
  // An unclosed quote runs to the end, "" yields an empty word, and high bytes stay inside a word.
  struct Case {
    const char* text;
    int count;
    std::vector<std::string> words;
  } cases[] = {
      {"  a  b\tc\n", 3, {"a", "b", "c"}},
      {"\"a b\" c", 2, {"a b", "c"}},
      {"\"\" x", 2, {"", "x"}},
      {"a \"open ended", 2, {"a", "open ended"}},
      {"\xc3\xa9\xa0x y", 2, {"\xc3\xa9\xa0x", "y"}},
      {"", 0, {}},
      {"1 2 3 4 5 6 7 8 9 10 11 12",
       12,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const Case& c : cases) {
    StrBuf text(c.text);
    // One slot beyond MaxWords holds the terminating null that the collecting loop stops on.
    char* words[SpecData::MaxWords + 1];
    EXPECT_EQ(SpecData::SplitWords(text.Value(), words), c.count) << c.text;
    std::vector<std::string> got;
    for (int i = 0; words[i]; ++i) got.push_back(words[i]);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

// Words holding a space, starting with '#', or empty are wrapped in double quotes so that
// splitting the output gives back the same words.
TEST(SpecDataWords, JoinsWithQuotes) {
  char a[] = "a", spaced[] = "b c", hash[] = "#x", empty[] = "";
  char* words[] = {a, spaced, hash, empty};
  StrBuf out;
  SpecData::JoinWords(&out, words, 4);
  EXPECT_EQ(Text(out), "a \"b c\" \"#x\" \"\"");
}

// A SpecData on the word-level interface, keeping words per field and
// index as a form reader over records would.
class WordData : public SpecData {
 public:
  using Key = std::pair<std::string, int>;

  // Returns 0 for an unknown field and index. Otherwise the word pointers aim into the stored
  // strings, so they stay valid only while that map entry is left untouched. The list is ended
  // with a null.
  int Get(SpecField* field, int index, char** words,
          const char** comment) override {
    auto found = stored.find(Key(Text(field->tag), index));
    if (found == stored.end()) return 0;
    *comment = nullptr;
    int n = 0;
    for (std::string& w : found->second) words[n++] = &w[0];
    words[n] = nullptr;
    return n;
  }
  // Replaces any words stored earlier under the same tag and index.
  void Set(SpecField* field, int index, char** words, Error*) override {
    std::vector<std::string>& to = stored[Key(Text(field->tag), index)];
    to.clear();
    for (int i = 0; words[i]; ++i) to.push_back(words[i]);
  }
  // Records the index followed by the first word, e.g. "2## note".
  void PutComment(SpecField*, int index, char** words) override {
    comments.push_back(std::to_string(index) + words[0]);
  }

  std::map<Key, std::vector<std::string>> stored;
  std::vector<std::string> comments;
};

// words:2 alone demands exactly two words, adding maxwords:3 accepts two or three, and a line
// field is not counted. A quoted phrase counts as one word and comes back quoted.
TEST(SpecDataWords, CountsWordsOfWordFields) {
  Error e;
  Spec spec("Two;words:2;;Range;words:2;maxwords:3;;Line;type:line;;", "", &e);
  struct Case {
    int field;
    const char* value;
    bool ok;
    const char* readBack;
  } cases[] = {
      {0, "a b", true, "a b"},
      {0, "a \"b c\"", true, "a \"b c\""},
      {0, "a b c", false, nullptr},
      {0, "a", false, nullptr},
      {1, "a b c", true, "a b c"},
      {1, "a b", true, "a b"},
      {1, "a b c d", false, nullptr},
      {2, "any \"thing\" at all", true, "any \"thing\" at all"},
  };
  for (const Case& c : cases) {
    // A fresh WordData per case keeps words stored by earlier cases from leaking in.
    WordData data;
    Error set;
    StrPtr value(c.value);
    SpecField* field = spec.Field(c.field);
    data.SetFieldValue(field, 0, &value, &set);
    EXPECT_EQ(set.Failed(), !c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(Messages(set),
                "Wrong number of words for field '" + Text(field->tag) + "'.");
      continue;
    }
    const char* comment;
    StrPtr* back = data.GetFieldValue(field, 0, &comment);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Text(*back), c.readBack);
  }
}

// The comment on the second View line, whose value has index 1, arrives with index 2. Format
// writes no comment back because Get sets it to null, and a blank line separates View from Desc.
TEST(SpecDataWords, FormRoundTripThroughWords) {
  Error e;
  Spec spec("View;type:wlist;words:2;;Desc;type:text;;", "", &e);
  WordData data;
  spec.Parse("View:\n\ta b\n\t\"c d\" e ## note\nDesc:\n\tx\n", &data, &e, 0);
  ASSERT_FALSE(e.Failed()) << Messages(e);
  EXPECT_EQ(data.comments, std::vector<std::string>{"2## note"});
  StrBuf form;
  spec.Format(&data, &form);
  EXPECT_EQ(Text(form), "View:\n\ta b\n\t\"c d\" e\n\nDesc:\n\tx\n");
}

// The base class's Set reports a fatal error, while its Get ends the process with exit code 255
// and prints the message checked here.
TEST(SpecDataWords, BaseSetAndGetAreNotImplementations) {
  Error e;
  Spec spec("Root;type:line;;", "", &e);
  SpecData bare;
  StrPtr value("/ws");
  bare.SetFieldValue(spec.Field(0), 0, &value, &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_EQ(Messages(e), "SpecData::Set called!");
  const char* comment;
  EXPECT_EXIT(bare.GetFieldValue(spec.Field(0), 0, &comment),
              ::testing::ExitedWithCode(255), "SpecData::Get called!");
}

}  // namespace
