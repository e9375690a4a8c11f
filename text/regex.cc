/*
 * Implements the three matchers. PatternMatcher's Compile builds a fresh RegexFixed (plain
 * substring via strstr) or a Regex (handed to RegexProgram) from its flags, then forwards Match
 * and the offsets to it. Folding upper-cases both pattern and subject. Answer applies negation to
 * every result, so a failure under PM_NEGATE answers 1.
 */
#include "text/regex.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strtools.h"
#include "text/regexprogram.h"

namespace q9 {

namespace {

void SetNullParameter(Error* e) {
  e->Set(MsgSupp::RegexError) << "Null parameter";
}

// An upper-cased copy of a NUL-terminated text.
void UpperCopy(const char* text, StrBuf* out) {
  out->Set(text);
  StrTools::ToUpper(out->Value(), out->Length());
}

}  // namespace

RegexBase::~RegexBase() = default;

// --- RegexFixed --------------------------------------------------------------

void RegexFixed::Compile(const char* pattern, Error* e) {
  // A null pattern leaves the matcher uncompiled, so each later Match fails with "Null parameter";
  // offsets reset on every Compile.
  compiled_ = pattern != nullptr;
  begin_ = end_ = 0;
  if (!pattern) {
    e->Set(MsgSupp::RegexError) << "NULL argument";
    return;
  }
  pattern_.Set(pattern);
}

int RegexFixed::Match(const char* subject, Error* e) {
  if (!compiled_ || !subject) {
    SetNullParameter(e);
    return Answer(false);
  }
  const char* found = nullptr;
  if (!Folded()) {
    found = std::strstr(subject, pattern_.Text());
  } else if (!pattern_.IsEmpty()) {
    StrBuf upperSubject;
    StrBuf upperPattern;
    UpperCopy(subject, &upperSubject);
    UpperCopy(pattern_.Text(), &upperPattern);
    const char* at = std::strstr(upperSubject.Text(), upperPattern.Text());
    // Upper-casing keeps lengths, so an offset in the copy maps straight back: a hit at copy
    // offset 4 points at subject + 4.
    if (at) found = subject + (at - upperSubject.Text());
  }
  if (!found) return Answer(false);
  begin_ = static_cast<int>(found - subject);
  // The match covers the pattern's length: "ab" found at 3 gives begin 3, end 5.
  end_ = begin_ + pattern_.Length();
  return Answer(true);
}

// --- Regex -------------------------------------------------------------------

Regex::Regex(int flags)
    : RegexBase(flags), program_(std::make_unique<RegexProgram>()) {}

Regex::~Regex() = default;

void Regex::Compile(const char* pattern, Error* e) {
  searched_ = false;
  if (pattern) {
    pattern_.Set(pattern);
    // The stored pattern is upper-cased once here, so each Match only needs to upper-case its
    // subject.
    if (Folded()) StrTools::ToUpper(pattern_.Value(), pattern_.Length());
  }
  program_->Compile(pattern ? pattern_.Text() : nullptr, e);
}

int Regex::Match(const char* subject, Error* e) {
  searched_ = subject != nullptr;
  if (!subject || !Folded()) return Answer(program_->Execute(subject, e));
  UpperCopy(subject, &upper_);
  return Answer(program_->Execute(upper_.Text(), e));
}

int Regex::MatchBegin() {
  // Offsets are reported only after a match attempt since Compile and when positive; otherwise 0.
  return searched_ && program_->MatchBegin() > 0 ? program_->MatchBegin() : 0;
}

int Regex::MatchEnd() {
  return searched_ && program_->MatchEnd() > 0 ? program_->MatchEnd() : 0;
}

// --- PatternMatcher ----------------------------------------------------------

PatternMatcher::~PatternMatcher() = default;

void PatternMatcher::Compile(const char* pattern, Error* e) {
  // Each Compile discards the previous matcher and its offsets before building the new one.
  matcher_.reset();
  if (flags_ & PM_FIXED) {
    matcher_ = std::make_unique<RegexFixed>(flags_);
  } else {
    matcher_ = std::make_unique<Regex>(flags_);
  }
  matcher_->Compile(pattern, e);
}

int PatternMatcher::Match(const char* subject, Error* e) {
  if (matcher_) return matcher_->Match(subject, e);
  SetNullParameter(e);
  // With no matcher the result still follows negation: 1 under PM_NEGATE, else 0.
  return (flags_ & PM_NEGATE) ? 1 : 0;
}

int PatternMatcher::MatchBegin() {
  // A negated match has no span to report, so both offsets are 0.
  if (!matcher_ || (flags_ & PM_NEGATE)) return 0;
  return matcher_->MatchBegin();
}

int PatternMatcher::MatchEnd() {
  if (!matcher_ || (flags_ & PM_NEGATE)) return 0;
  return matcher_->MatchEnd();
}

}  // namespace q9
