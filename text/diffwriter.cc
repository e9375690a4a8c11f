/*
 * Writes the differences between two files from the run list of a DiffMatcher. SetInputs builds
 * both Sequences and the matcher. OpenOutput or AttachStream supplies the stream. Write then walks
 * the runs from Head(): each gap between a run and its next is one difference, rendered in the
 * chosen format. Unit text is copied back out of the Sequences, which the writer holds until the
 * next SetInputs. FinishOutput flushes and closes an owned stream and reports any failure.
 */
#include "text/diffwriter.h"

#include <algorithm>
#include <cerrno>

#include "files/environment.h"
#include "files/filesys.h"
#include "support/error.h"
#include "text/diffmatcher.h"
#include "text/diffoptions.h"
#include "text/diffsequence.h"

namespace q9 {

namespace {

// The leading newline ends the unfinished last line before the marker.
const char kNoNewline[] = "\n\\ No newline at end of file\n";

// r must have a next run. E.g. r ending at A 4 and the next run starting at A 6 gives a gap
// holding A units 4 and 5.
bool HasA(const MatchRun* r) { return r->endA < r->next->startA; }
bool HasB(const MatchRun* r) { return r->endB < r->next->startB; }

// The start printed for a unified range: the line before the range when
// it is empty, as a zero-length range names the line it follows.
int UnifiedStart(int from, int length) { return length ? from + 1 : from; }

// The bytes with the characters that HTML reads as markup replaced by
// their entities.
void WriteHtmlEscaped(FILE* out, const char* data, size_t length) {
  // plain marks the first byte not yet written, so runs without markup go out in one fwrite.
  const char* plain = data;
  const char* end = data + length;
  for (const char* p = data; p < end; ++p) {
    const char* entity = *p == '&'   ? "&amp;"
                         : *p == '<' ? "&lt;"
                         : *p == '>' ? "&gt;"
                         : *p == '"' ? "&quot;"
                                     : nullptr;
    if (!entity) continue;
    fwrite(plain, 1, static_cast<size_t>(p - plain), out);
    fputs(entity, out);
    plain = p + 1;
  }
  fwrite(plain, 1, static_cast<size_t>(end - plain), out);
}

}  // namespace

// A hunk runs from the run first to the run last, taking in the gaps
// between them, with the context lines around them.
struct DiffWriter::Hunk {
  MatchRun* first;
  MatchRun* last;
  int startA, endA;
  int startB, endB;
};

DiffWriter::DiffWriter() : terminator("\n") {}

// The matcher goes before the Sequences it points into.
DiffWriter::~DiffWriter() {
  matcher.reset();
  a.reset();
  b.reset();
  if (ownsOut && out) fclose(out);
}

void DiffWriter::SetInputs(FileSys* fileA, FileSys* fileB,
                           const DiffOptions* opts, Error* e) {
  options = opts;
  // Earlier inputs go first: their files close before they are reopened.
  matcher.reset();
  a.reset();
  b.reset();
  a = std::make_unique<Sequence>(fileA, opts, e);
  // b is loaded only when a loaded, and the matcher is built only when both did.
  if (!e->Failed()) b = std::make_unique<Sequence>(fileB, opts, e);
  if (!e->Failed()) {
    matcher = std::make_unique<DiffMatcher>(a.get(), b.get(), fastMode);
    return;
  }
  // No result: let go of the inputs so that their files are closed.
  a.reset();
  b.reset();
}

void DiffWriter::OpenOutput(const char* path, Error* e) {
  FILE* stream = fopen(path, "wb");
  if (!stream) {
    e->SetSystemError("write", path);
    return;
  }
  AttachStream(stream);
  ownsOut = 1;
}

void DiffWriter::AttachStream(FILE* stream) {
  if (ownsOut && out) fclose(out);
  out = stream;
  // The caller keeps this stream; OpenOutput sets ownsOut to 1 only after this call.
  ownsOut = 0;
  lineEndMode = 0;
  terminator.Set("\n");
}

void DiffWriter::FinishOutput(Error* e) {
  if (!ownsOut) return;
  // The stream is closed even when flushing failed. e is set only if it holds no failure yet.
  bool failed = fflush(out) != 0 || ferror(out);
  failed = fclose(out) != 0 || failed;
  if (failed && !e->Failed()) e->SetSystemError("write", "diff");
  out = nullptr;
  ownsOut = 0;
}

int DiffWriter::Identical() const {
  // A single run means there are no gaps, so the files do not differ.
  return matcher && matcher->Head() && !matcher->Head()->next;
}

void DiffWriter::Write(const DiffOptions* opts) {
  if (!matcher || !out) return;
  int format = opts->format;
  // Only these formats append the missing-newline marker in WriteLines.
  markMissingNewline =
      format == DiffNormal || format == DiffContext || format == DiffUnified;
  switch (format) {
    case DiffNormal:
      WriteNormal();
      break;
    case DiffContext:
      WriteContext(opts->ContextLines());
      break;
    case DiffUnified:
      WriteUnified(opts->ContextLines());
      break;
    case DiffRcs:
      WriteRcs();
      break;
    case DiffHtml:
      WriteHtml();
      break;
    case DiffSummary:
      WriteSummary();
      break;
    default:
      break;
  }
}

void DiffWriter::WriteHeader(const char* text) {
  fputs(text, out);
  fputs(terminator.Text(), out);
}

void DiffWriter::WriteLines(const char* prefix, Sequence* seq, int from,
                            int to) {
  int endedWithNewline = 1;
  for (int i = from; i < to; ++i) {
    fputs(prefix, out);
    // Units are copied one at a time so the prefix starts every line. Only the last unit decides
    // the marker.
    endedWithNewline = seq->WriteLines(out, i, i + 1, lineEndMode);
  }
  if (!endedWithNewline && markMissingNewline) fputs(kNoNewline, out);
}

// "from" alone, or "from,to" for more than one unit (1-based).
void DiffWriter::WriteRange(int from, int to) {
  fprintf(out, "%d", from);
  if (to > from) fprintf(out, ",%d", to);
}

void DiffWriter::WriteNormal() {
  for (MatchRun* r = matcher->Head(); r->next; r = r->next) {
    MatchRun* s = r->next;
    bool hasA = HasA(r), hasB = HasB(r);
    if (!hasA && !hasB) continue;
    if (hasA) {
      // E.g. A units 4 and 5 replaced by B unit 4 print "5,6c5". An insertion prints "Na", where N
      // is the A line it follows.
      WriteRange(r->endA + 1, s->startA);
      fputc(hasB ? 'c' : 'd', out);
    } else {
      fprintf(out, "%da", r->endA);
    }
    if (hasB)
      WriteRange(r->endB + 1, s->startB);
    else
      fprintf(out, "%d", r->endB);
    fputs(terminator.Text(), out);
    WriteLines("< ", a.get(), r->endA, s->startA);
    if (hasA && hasB) WriteHeader("---");
    WriteLines("> ", b.get(), r->endB, s->startB);
  }
}

DiffWriter::Hunk DiffWriter::HunkFrom(MatchRun* first, int context) const {
  MatchRun* last = first->next;
  // A run of at most 2 * context units joins the hunk, because the context on both its sides would
  // touch. The hunk ends at the first longer run or at the final run. With context 3, runs of up
  // to 6 units join.
  while (last->next && last->Length() <= 2 * static_cast<int64_t>(context))
    last = last->next;
  // Context is clipped to the file. E.g. with context 3, an end at 2 gives a start of 0. The
  // 64-bit sums keep a huge context from overflowing.
  auto low = [&](int at) {
    return static_cast<int>(
        std::max<int64_t>(static_cast<int64_t>(at) - context, 0));
  };
  auto high = [&](int at, int count) {
    return static_cast<int>(
        std::min<int64_t>(static_cast<int64_t>(at) + context, count));
  };
  return {first,
          last,
          low(first->endA),
          high(last->startA, a->Lines()),
          low(first->endB),
          high(last->startB, b->Lines())};
}

void DiffWriter::WriteUnified(int context) {
  MatchRun* r = matcher->Head();
  while (r->next) {
    Hunk hunk = HunkFrom(r, context);
    int lengthA = hunk.endA - hunk.startA, lengthB = hunk.endB - hunk.startB;
    // An empty side prints the line before it, e.g. "+0,0" when nothing is left of B at the start.
    fprintf(out, "@@ -%d,%d +%d,%d @@", UnifiedStart(hunk.startA, lengthA),
            lengthA, UnifiedStart(hunk.startB, lengthB), lengthB);
    fputs(terminator.Text(), out);
    int from = hunk.startA;
    // Each run adds its common units as context, then its gap as "-" lines of A and "+" lines of
    // B.
    for (MatchRun* p = r; p != hunk.last; p = p->next) {
      MatchRun* s = p->next;
      WriteLines(" ", a.get(), from, p->endA);
      WriteLines("-", a.get(), p->endA, s->startA);
      WriteLines("+", b.get(), p->endB, s->startB);
      from = s->startA;
    }
    WriteLines(" ", a.get(), from, hunk.endA);
    // The hunk's last run supplies the next hunk's leading context. The loop stops at the final
    // run.
    r = hunk.last;
  }
}

void DiffWriter::WriteContext(int context) {
  MatchRun* r = matcher->Head();
  while (r->next) {
    Hunk hunk = HunkFrom(r, context);
    WriteHeader("***************");
    fprintf(out, "*** %d,%d ****", hunk.startA + 1, hunk.endA);
    fputs(terminator.Text(), out);
    WriteContextSide(hunk, true);
    fprintf(out, "--- %d,%d ----", hunk.startB + 1, hunk.endB);
    fputs(terminator.Text(), out);
    WriteContextSide(hunk, false);
    r = hunk.last;
  }
}

// One side of a context hunk: written only when some gap has units on
// that side; changed units are marked "! ", deleted "- ", added "+ ".
void DiffWriter::WriteContextSide(const Hunk& hunk, bool sideA) {
  auto has = [&](const MatchRun* p) { return sideA ? HasA(p) : HasB(p); };
  bool any = false;
  for (MatchRun* p = hunk.first; p != hunk.last; p = p->next)
    any = any || has(p);
  // A side whose gaps are all empty shows only its header line.
  if (!any) return;
  Sequence* seq = sideA ? a.get() : b.get();
  const char* alone = sideA ? "- " : "+ ";
  int from = sideA ? hunk.startA : hunk.startB;
  for (MatchRun* p = hunk.first; p != hunk.last; p = p->next) {
    if (!has(p)) continue;
    int gapStart = sideA ? p->endA : p->endB;
    int gapEnd = sideA ? p->next->startA : p->next->startB;
    // A gap with units on both sides is a change and is marked "! " on both sides.
    bool changed = HasA(p) && HasB(p);
    WriteLines("  ", seq, from, gapStart);
    WriteLines(changed ? "! " : alone, seq, gapStart, gapEnd);
    from = gapEnd;
  }
  WriteLines("  ", seq, from, sideA ? hunk.endA : hunk.endB);
}

void DiffWriter::WriteRcs() {
  for (MatchRun* r = matcher->Head(); r->next; r = r->next) {
    MatchRun* s = r->next;
    if (HasA(r)) {
      // Commands are numbered by A. E.g. A units 4 and 5 changed to B unit 4 give "d5 2", then "a6
      // 1" followed by that one line.
      fprintf(out, "d%d %d", r->endA + 1, s->startA - r->endA);
      fputs(terminator.Text(), out);
      ++rcsChunks;
    }
    if (HasB(r)) {
      fprintf(out, "a%d %d", s->startA, s->startB - r->endB);
      fputs(terminator.Text(), out);
      ++rcsChunks;
      WriteLines("", b.get(), r->endB, s->startB);
    }
  }
}

void DiffWriter::WriteHtmlText(Sequence* seq, int from, int to) {
  seq->WriteLines(out, from, to, lineEndMode, WriteHtmlEscaped);
}

void DiffWriter::WriteHtml() {
  // Goes through the final run too, so its common units are written.
  for (MatchRun* r = matcher->Head(); r; r = r->next) {
    WriteHtmlText(a.get(), r->startA, r->endA);
    MatchRun* s = r->next;
    if (!s) break;
    fputs("<font color=red>", out);
    WriteHtmlText(a.get(), r->endA, s->startA);
    fputs("</font><font color=blue>", out);
    WriteHtmlText(b.get(), r->endB, s->startB);
    fputs("</font>", out);
  }
}

void DiffWriter::WriteSummary() {
  int addChunks = 0, addLines = 0, delChunks = 0, delLines = 0;
  int changeChunks = 0, changeA = 0, changeB = 0;
  for (MatchRun* r = matcher->Head(); r->next; r = r->next) {
    int unitsA = r->next->startA - r->endA, unitsB = r->next->startB - r->endB;
    // Each gap counts once: as a change when both sides have units, otherwise as a deletion or an
    // addition.
    if (unitsA && unitsB) {
      ++changeChunks;
      changeA += unitsA;
      changeB += unitsB;
    } else if (unitsA) {
      ++delChunks;
      delLines += unitsA;
    } else if (unitsB) {
      ++addChunks;
      addLines += unitsB;
    }
  }
  fprintf(out,
          "add %d chunks %d lines\ndeleted %d chunks %d lines\n"
          "changed %d chunks %d / %d lines\n",
          addChunks, addLines, delChunks, delLines, changeChunks, changeA,
          changeB);
}

void DiffWriter::WriteAllDeleted(FileSys* file, Error* e) {
  if (!out) return;
  // The file is read twice: once to count the lines for the header, then again from the start to
  // write each line with "-".
  file->Open(AccessRead, e);
  int lines = 0;
  StrBuf line;
  while (!e->Failed() && ReadWholeLine(file, &line, e) > 0) ++lines;
  if (!e->Failed()) file->Seek(0, e);
  // If counting or rewinding fails, nothing is written, the file is closed and e is cleared.
  if (e->Failed()) {
    file->Close(e);
    e->Clear();
    return;
  }
  fprintf(out, "@@ -1,%d +1,0 @@\n", lines);
  while (ReadWholeLine(file, &line, e) > 0) {
    fputc('-', out);
    fwrite(line.Text(), 1, line.Length(), out);
    fputc('\n', out);
  }
  file->Close(e);
  // Errors from the second pass and from closing are cleared as well.
  e->Clear();
}

}  // namespace q9
