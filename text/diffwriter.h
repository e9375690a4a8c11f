// DiffWriter: loads two files, finds their differences and writes them.
//
// Formats: normal, context, unified, RCS (d/a commands), HTML (changes
// marked with font colours; the file text is escaped, so that it shows as
// text and never becomes markup) and a summary of counts.
//
//   DiffOptions options("u");
//   DiffWriter writer;
//   writer.SetInputs(oldFile, newFile, &options, &e);
//   writer.AttachStream(stdout);
//   if (!e.Failed()) writer.Write(&options);
//   writer.FinishOutput(&e);
#ifndef TEXT_DIFFWRITER_H
#define TEXT_DIFFWRITER_H

#include <cstdio>
#include <memory>

#include "support/strbuf.h"

namespace q9 {

class DiffMatcher;
class Error;
class FileSys;
class Sequence;
struct DiffOptions;
struct MatchRun;

class DiffWriter {
 public:
  DiffWriter();
  ~DiffWriter();
  DiffWriter(const DiffWriter&) = delete;
  DiffWriter& operator=(const DiffWriter&) = delete;

  // Loads a, then b, then finds the differences; stops at the first
  // failure, which is left in e (no result then).
  void SetInputs(FileSys* a, FileSys* b, const DiffOptions* options, Error* e);

  // Output to a file the writer opens and closes, or to a stream the
  // caller owns (for instance stdout).
  void OpenOutput(const char* path, Error* e);
  void AttachStream(FILE* stream);
  // Flushes and closes an output the writer opened; write failures are
  // reported here.
  void FinishOutput(Error* e);

  // Writes the differences in the options' format.
  void Write(const DiffOptions* options);
  // Unified output of file against nothing (used when the second input
  // cannot be loaded). A read failure writes nothing.
  void WriteAllDeleted(FileSys* file, Error* e);

  // 1 when the inputs have no differences.
  int Identical() const;

 private:
  void WriteNormal();
  void WriteContext(int context);
  void WriteUnified(int context);
  void WriteRcs();
  void WriteHtml();
  void WriteSummary();

  // Hunks of the context and unified formats.
  struct Hunk;
  Hunk HunkFrom(MatchRun* first, int context) const;
  void WriteContextSide(const Hunk& hunk, bool sideA);

  void WriteLines(const char* prefix, Sequence* seq, int from, int to);
  // The units as HTML text: "&", "<", ">" and '"' become entities.
  void WriteHtmlText(Sequence* seq, int from, int to);
  void WriteRange(int from, int to);
  void WriteHeader(const char* text);

  std::unique_ptr<Sequence> a;
  std::unique_ptr<Sequence> b;
  FILE* out = nullptr;
  std::unique_ptr<DiffMatcher> matcher;
  const DiffOptions* options = nullptr;  // not owned
  int ownsOut = 0;
  int lineEndMode = 0;
  StrBuf terminator;
  int fastMode = 0;
  int rcsChunks = 0;
  int markMissingNewline = 0;  // set for the line-by-line formats
};

}  // namespace q9

#endif  // TEXT_DIFFWRITER_H
