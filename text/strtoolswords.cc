#include "text/strtoolswords.h"

#include <cstring>

#include "support/error.h"
#include "support/strbuf.h"
#include "text/regex.h"

namespace q9 {

int StrToolsWords::SplitQuotedWords(StrBuf& out, const StrPtr& text,
                                    char** words, int max, Error* e) {
  // The alternatives: a double-quoted run, a single-quoted run, a run of
  // bytes that are neither quote, space nor tab. A quote without its
  // closing partner, a space or a tab starts no word and is passed over.
  static const char wordPattern[] = "\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)";
  Error failure;
  PatternMatcher matcher(0);
  matcher.Compile(wordPattern, &failure);
  StrBuf subject;
  subject.Set(text.Text(),
              static_cast<int>(strnlen(text.Text(), text.Length())));
  out.Clear();
  char* base = out.Alloc(subject.Length() + 1);  // sized once: never moves
  char* w = base;
  const char* p = subject.Text();
  int count = 0;
  while (!failure.Failed() && count < max && *p && matcher.Match(p, &failure)) {
    const char* from = p + matcher.MatchBegin();
    const char* to = p + matcher.MatchEnd();
    p = to;
    if (*from == '"' || *from == '\'') {
      ++from;
      --to;
    }
    words[count++] = w;
    std::memcpy(w, from, static_cast<size_t>(to - from));
    w += to - from;
    *w++ = 0;
  }
  out.SetLength(static_cast<int>(w - base));
  out.Terminate();
  if (!failure.Failed()) return count;
  if (e) e->Merge(failure);
  return 0;
}

}  // namespace q9
