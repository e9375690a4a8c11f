// DiffOptions: the parsed form of a diff flag text.
//
// Letters choose the output format and the reader that cuts the files
// into units, digits give the number of context lines; every other
// character is ignored. "u5" asks for unified output with five lines of
// context, "bw" ignores all white space (the last reader letter wins).
#ifndef TEXT_DIFFOPTIONS_H
#define TEXT_DIFFOPTIONS_H

namespace q9 {

class StrPtr;

enum DiffFormat {
  DiffNormal = 0,
  DiffContext = 1,
  DiffUnified = 2,
  DiffRcs = 3,
  DiffHtml = 4,
  DiffSummary = 5,
};

enum DiffReaderKind {
  ReadLines = 0,
  ReadWords = 1,
  ReadIgnoreLineEnds = 2,
  ReadIgnoreSpaceChanges = 3,
  ReadIgnoreAllSpace = 4,
  ReadCharClasses = 5,
};

struct DiffOptions {
  // All fields 0 (so context 0): the form of a null flag text.
  DiffOptions() = default;
  // Parses flags; null leaves all fields 0, a text without digits gives
  // context -1 (the default).
  explicit DiffOptions(const char* flags);
  explicit DiffOptions(const StrPtr* flags);

  // The context lines to write: 3 when context is negative.
  int ContextLines() const { return context < 0 ? 3 : context; }

  int format = DiffNormal;
  int readerKind = ReadLines;
  int mode = 0;  // 1 to 4, set by g, t and x; not used by the writer
  int context = 0;

 private:
  void Parse(const char* text, int length);
  void TakeLetter(char c);
};

}  // namespace q9

#endif  // TEXT_DIFFOPTIONS_H
