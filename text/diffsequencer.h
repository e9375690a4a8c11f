// Sequencer: the unit readers of a Sequence.
//
// A reader walks the file once, calling Sequence::AddLine at the end of
// every unit with the unit's hash (h = h * 293 + byte over the bytes the
// reader counts), and later confirms that two units with equal hashes
// are equal under its rule.
//
//   LineReader    lines ending with "\n"; every byte counts
//   WordReader    runs ending with one white-space byte
//   WClassReader  runs of one character class; CR runs and LF are units
//   DifflReader   lines ending at CR LF, CR or LF; any line end hashes as
//                 one LF, and a last line without one as if it had one
//   DiffbReader   as DifflReader; a run of blanks and tabs counts as one
//                 blank, and nothing before a line end
//   DiffwReader   as DifflReader; blanks and tabs count nothing
#ifndef TEXT_DIFFSEQUENCER_H
#define TEXT_DIFFSEQUENCER_H

#include <cstdint>
#include <memory>

namespace q9 {

class MappedFileReader;
class Error;
class Sequence;

class Sequencer {
 public:
  Sequencer(Sequence* owner, MappedFileReader* file)
      : owner(owner), file(file) {}
  virtual ~Sequencer() = default;

  // Unit i of the owner against unit j of other, whose hashes are equal.
  virtual int Equal(int i, Sequence* other, int j) = 0;
  // Reads the whole file; 1 when it was read to the end.
  virtual int Load(Error* e) = 0;

  // The reader of a DiffReaderKind, or null for any other kind.
  static std::unique_ptr<Sequencer> Make(int kind, Sequence* owner,
                                         MappedFileReader* file);

 protected:
  // Adds the unit still open at the end of the file, if any.
  void FinishLastUnit(uint32_t hash, Error* e);
  // Passes the file's bytes to scan, one buffered window at a time.
  template <typename Scan>
  void ScanWindows(Scan scan, Error* e);

  Sequence* owner;         // not owned
  MappedFileReader* file;  // not owned
};

class LineReader : public Sequencer {
 public:
  using Sequencer::Sequencer;
  int Equal(int i, Sequence* other, int j) override;
  int Load(Error* e) override;

 protected:
  template <typename EndFinder>
  int LoadUnits(EndFinder findEnd, Error* e);
};

class WordReader : public LineReader {
 public:
  using LineReader::LineReader;
  int Load(Error* e) override;
};

class WClassReader : public LineReader {
 public:
  using LineReader::LineReader;
  int Load(Error* e) override;

 private:
  uint32_t TakeLineEnd(uint32_t hash);
  uint32_t TakeClassRun(int first, uint32_t hash);
};

// A bounded view of the reader's bytes: one unit, or the rest of the file.
struct UnitCursor {
  int Next();
  int Peek();

  MappedFileReader* file;
  int64_t left;
};

class DifflReader : public Sequencer {
 public:
  using Sequencer::Sequencer;
  int Equal(int i, Sequence* other, int j) override;
  int Load(Error* e) override;

  // Results of NextContent besides a byte.
  enum { kUnitEnd = -1, kLineEnd = -2 };

  // 1: a unit with a line end equals the same unit without one (the last
  // line of a file).
  int trailingEndOk = 1;

 protected:
  // The next byte that counts, kLineEnd before a line end (which stays
  // unread) or kUnitEnd at the end of the cursor.
  virtual int NextContent(UnitCursor* cursor);
  // Reads the lines, hashing their text by the rule of content.
  template <typename Content>
  int LoadLines(Content content, Error* e);
  // Equal byte by byte through NextContent, for readers that pass over
  // some of a line's bytes.
  int EqualByContent(int i, Sequence* other, int j);

  static int Boundary(int peeked);
};

class DiffbReader : public DifflReader {
 public:
  using DifflReader::DifflReader;
  int Load(Error* e) override;
  int Equal(int i, Sequence* other, int j) override {
    return EqualByContent(i, other, j);
  }

 protected:
  int NextContent(UnitCursor* cursor) override;

  // Consumes a run of blanks and tabs; true when there was one.
  static bool SkipBlanks(UnitCursor* cursor);
};

class DiffwReader : public DiffbReader {
 public:
  using DiffbReader::DiffbReader;
  int Load(Error* e) override;

 protected:
  int NextContent(UnitCursor* cursor) override;
};

}  // namespace q9

#endif  // TEXT_DIFFSEQUENCER_H
