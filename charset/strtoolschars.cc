/*
 * Counts and cuts texts by characters of the default file set, which is loaded once per call. Set
 * 0 works on bytes; any other set walks a CharStep bounded by the text's end.
 */
#include "charset/strtoolschars.h"

#include <memory>

#include "charset/charsetapi.h"
#include "charset/charsetvalid.h"
#include "charset/charstep.h"
#include "support/strbuf.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// The default file set, read once for one operation.
CharSetId FileSet() {
  return DefaultFileCharSet.load(std::memory_order_relaxed);
}

// Byte offset of the character after the first n characters of the text.
int CharOffset(const StrPtr& text, int n) {
  if (n <= 0) return 0;
  CharSetId set = FileSet();
  // E.g. n 10 on a 4-byte text gives 4.
  if (set == 0) return n < text.Length() ? n : text.Length();
  std::unique_ptr<CharStep> step = CharStep::Make(text.Text(), set, text.End());
  const char* p = step->AdvanceBy(n);
  return static_cast<int>(p - text.Text());
}

}  // namespace

int StrToolsChars::CharCount(const StrPtr& text) {
  CharSetId set = FileSet();
  if (set == 0) return text.Length();
  std::unique_ptr<CharStep> step = CharStep::Make(text.Text(), set, text.End());
  return step->CountUntil(text.End());
}

void StrToolsChars::TruncateChars(const StrPtr& text, StrBuf& out, int n) {
  out.Set(text.Text(), CharOffset(text, n));
}

int StrToolsChars::ValidUtf8Length(const StrPtr& text) {
  if (FileSet() != CharSetApi::kUtf8) return text.Length();
  CharSetUTF8Valid valid;
  const char* end = text.End();
  // The return value is unused: end becomes the text end on kValid and the start of the bad or
  // split character otherwise; e.g. "ab" then E3 81 ends partial, giving 2.
  valid.Scan(text.Text(), text.Length(), &end);
  return static_cast<int>(end - text.Text());
}

void StrToolsChars::JoinAbbreviated(StrBuf& out, int n, const StrPtr* items,
                                    int width, const char* separator,
                                    const char* escapeSet) {
  if (n <= 0) return;
  // The width is split over at most four items; e.g. width 40 with 5 items gives a share of 10
  // characters.
  int share = width / (n < 4 ? n : 4);
  if (share < 0) share = 0;
  StrBuf escaped, encoded;
  auto prepared = [&](const StrPtr& item) -> StrPtr {
    if (!escapeSet) return item;
    StrTools::EscapeChars(item, escaped, escapeSet);
    StrTools::PercentEncode(escaped, encoded, false, false);
    return encoded;
  };
  auto min = [](int a, int b) { return a < b ? a : b; };
  // Reserves room for the last item, which is always appended, and counts from what out already
  // holds.
  int budget = width + CharCount(out) - min(CharCount(items[n - 1]), share);
  for (int i = 0; i < n - 1; ++i) {
    StrPtr item = prepared(items[i]);
    int w = CharCount(item);
    if (CharCount(out) + min(w, share) > budget) {
      // The count covers the skipped items but not the last one, which still follows.
      out << "(" << (n - 1 - i) << ")" << separator;
      break;
    }
    if (w > share) {
      // With share 10, h is 3: three head characters, "...", then three tail characters.
      int h = share > 3 ? (share - 3) / 2 : 0;
      out.Append(item.Text(), CharOffset(item, h));
      out.Append("...");
      int tail = CharOffset(item, w - h);
      out.Append(item.Text() + tail, item.Length() - tail);
    } else {
      out.Append(item);
    }
    out.Append(separator);
  }
  out.Append(prepared(items[n - 1]));
}

}  // namespace q9
