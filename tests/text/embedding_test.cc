// A program that embeds the library keeps its own global names: here it
// defines classes called Error, Sequence and Regex, with out-of-line
// members and virtual tables of the same signatures as the library's, and
// uses both its own and the library's in one executable. Were the library's
// names global, the link would see each symbol twice.
//
// This file deliberately has no using-directive for the library.
#include <cstdio>
#include <memory>
#include <string>

#include "files/filesys.h"
#include "gtest/gtest.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "text/diffoptions.h"
#include "text/diffsequence.h"
#include "text/regex.h"

// The embedding program's own types.
class Error {
 public:
  virtual ~Error();
  void SetSystemError(const char* operation, const char* arg);
  std::string text;
};

Error::~Error() = default;

void Error::SetSystemError(const char* operation, const char* arg) {
  text = std::string(operation) + " " + arg;
}

class Sequence {
 public:
  explicit Sequence(int n) : count(n) {}
  virtual ~Sequence();
  int Equal(int i, Sequence* other, int j);
  int count;
};

Sequence::~Sequence() = default;

int Sequence::Equal(int i, Sequence* other, int j) {
  return i + count == j + other->count;
}

class Regex {
 public:
  explicit Regex(int flags) : flags(flags) {}
  virtual ~Regex();
  void Compile(const char* pattern, Error* e);
  int Match(const char* subject, Error* e);
  int flags;
  std::string pattern;
};

Regex::~Regex() = default;

void Regex::Compile(const char* text, Error*) { pattern = text; }

int Regex::Match(const char* subject, Error*) {
  return std::string(subject).find(pattern) != std::string::npos;
}

namespace {

TEST(EmbeddingTest, ProgramTypesNamedLikeTheLibrarysCoexistWithIt) {
  Error own;
  own.SetSystemError("open", "x");
  EXPECT_EQ("open x", own.text);
  Regex ownRegex(0);
  ownRegex.Compile("a+", &own);
  EXPECT_EQ(1, ownRegex.Match("xa+y", &own));  // a plain substring here
  Sequence left(2), right(3);
  EXPECT_EQ(1, left.Equal(1, &right, 0));

  q9::Error e;
  q9::Regex regex(0);
  regex.Compile("ab+c", &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(1, regex.Match("xabbbcx", &e));
  EXPECT_EQ(0, regex.Match("xa+c", &e));

  FILE* f = std::fopen("lines", "w");
  ASSERT_NE(nullptr, f);
  std::fputs("one\ntwo\nthree\n", f);
  std::fclose(f);
  std::unique_ptr<q9::FileSys> file(q9::FileSys::Make(q9::KindBinary));
  file->SetPath(q9::StrPtr("lines"));
  q9::DiffOptions options;
  q9::Sequence sequence(file.get(), &options, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(3, sequence.Lines());

  e.SetSystemError("open", "missing");
  EXPECT_TRUE(e.Failed());
}

}  // namespace
