// PatternMatcher tests texts against one pattern: a plain substring
// (RegexFixed) or a regular expression (Regex, see RegexProgram for the
// syntax), with optional case folding and negation.
//
//   PatternMatcher m(0);
//   m.Compile("^[a-z]+$", &e);
//   if (m.Match(subject, &e)) use(m.MatchBegin(), m.MatchEnd());
//
// Failures set "Regular expression error: %text%" on the caller's Error.
#ifndef TEXT_REGEX_H
#define TEXT_REGEX_H

#include <memory>

#include "support/strbuf.h"

namespace q9 {

class Error;
class RegexProgram;

// Flags of PatternMatcher and the RegexBase matchers; other bits do nothing.
enum PatternFlags {
  PM_FIXED = 0x01,   // the pattern is a plain substring
  PM_NEGATE = 0x10,  // Match answers the opposite
  PM_NOCASE = 0x20,  // ASCII letters match either case
};

// A compiled pattern that answers whether a subject matches and where.
class RegexBase {
 public:
  explicit RegexBase(int flags) : flags_(flags) {}
  virtual ~RegexBase();

  RegexBase(const RegexBase&) = delete;
  RegexBase& operator=(const RegexBase&) = delete;

  virtual void Compile(const char* pattern, Error* e) = 0;
  // 1 on a match (0 with PM_NEGATE), else 0 (1 with PM_NEGATE); a failure
  // sets e and counts as no match.
  virtual int Match(const char* subject, Error* e) = 0;
  // Byte offsets of the last match in its subject.
  virtual int MatchBegin() = 0;
  virtual int MatchEnd() = 0;

 protected:
  bool Negated() const { return (flags_ & PM_NEGATE) != 0; }
  bool Folded() const { return (flags_ & PM_NOCASE) != 0; }
  int Answer(bool matched) const { return matched != Negated() ? 1 : 0; }

  StrBuf pattern_;
  int flags_;
};

// The first occurrence of a plain text.
class RegexFixed : public RegexBase {
 public:
  explicit RegexFixed(int flags) : RegexBase(flags) {}

  void Compile(const char* pattern, Error* e) override;
  int Match(const char* subject, Error* e) override;
  int MatchBegin() override { return begin_; }
  int MatchEnd() override { return end_; }

 private:
  bool compiled_ = false;
  int begin_ = 0;
  int end_ = 0;
};

// A regular expression; with PM_NOCASE the pattern and each subject are
// matched upper-cased.
class Regex : public RegexBase {
 public:
  explicit Regex(int flags);
  ~Regex() override;

  void Compile(const char* pattern, Error* e) override;
  int Match(const char* subject, Error* e) override;
  int MatchBegin() override;
  int MatchEnd() override;

 private:
  std::unique_ptr<RegexProgram> program_;
  bool searched_ = false;  // a subject has been matched since Compile
  StrBuf upper_;           // the upper-cased subject, kept between matches
};

class PatternMatcher {
 public:
  explicit PatternMatcher(int flags) : flags_(flags) {}
  ~PatternMatcher();

  PatternMatcher(const PatternMatcher&) = delete;
  PatternMatcher& operator=(const PatternMatcher&) = delete;

  // Replaces the matcher: a RegexFixed with PM_FIXED, else a Regex.
  void Compile(const char* pattern, Error* e);
  // Before any Compile this fails with "Null parameter".
  int Match(const char* subject, Error* e);
  // 0 when negating or before any Compile.
  int MatchBegin();
  int MatchEnd();

 private:
  std::unique_ptr<RegexBase> matcher_;
  int flags_;
};

}  // namespace q9

#endif  // TEXT_REGEX_H
