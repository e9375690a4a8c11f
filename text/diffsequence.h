// Sequence: one file cut into units (lines or words) for the diff engine.
//
// A Sequence reads its file once, through a MappedFileReader, with the
// unit reader (Sequencer) that the options choose, and keeps for every
// unit only a 32-bit hash and the offset where it starts. Units are
// compared by hash first; Equal confirms by re-reading the bytes under
// the reader's rule. WriteLines copies units back out of the file.
//
//   Error e;
//   Sequence a(fileA, &options, &e);
//   if (!e.Failed()) ... a.Lines() ...
#ifndef TEXT_DIFFSEQUENCE_H
#define TEXT_DIFFSEQUENCE_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "files/mappedfilereader.h"
#include "support/error.h"

namespace q9 {

class FileSys;
class Sequencer;
struct DiffOptions;

class Sequence;

class VSequence {
 public:
  virtual ~VSequence() = default;
  virtual int Lines() = 0;
  virtual int Equal(int i, Sequence* other, int j) = 0;
  virtual int HashEqual(int i, Sequence* other, int j) = 0;
};

class Sequence : public VSequence {
 public:
  // Loads the file (which the caller keeps owning; it is opened here and
  // closed when the Sequence goes). Failures are left in e; the sequence
  // then holds the units read so far. An unknown reader kind is refused.
  Sequence(FileSys* file, const DiffOptions* options, Error* e);
  ~Sequence() override;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  int Lines() override { return count; }
  int Equal(int i, Sequence* other, int j) override;
  int HashEqual(int i, Sequence* other, int j) override;

  // Called by the readers at the end of each unit: the unit ends at the
  // file reader's current position (AddLine) or at the file offset end
  // (AddUnit, for readers that scan the buffer themselves).
  void AddLine(uint32_t hash, Error* e) { AddUnit(hash, file.Position(), e); }
  void AddUnit(uint32_t hash, int64_t end, Error* e) {
    if (count + 1 >= capacity) {
      Grow(e);
      if (e->Failed()) return;
    }
    table[count].hash = hash;
    table[++count].offset = end;
  }

  // Where copied bytes go: written as they are, or through an escaper.
  using ByteSink = void (*)(FILE* out, const char* data, size_t length);
  static void WriteAsIs(FILE* out, const char* data, size_t length);

  // Copies units [from, to) to out through sink (line ends translated by
  // lineEndMode, 0 copies as is). 1 when nothing was written or the last
  // byte written was a newline.
  int WriteLines(FILE* out, int from, int to, int lineEndMode,
                 ByteSink sink = WriteAsIs);

  // Unit i spans [Offset(i), Offset(i + 1)); i in [0, Lines()].
  int64_t Offset(int i) const { return table[i].offset; }
  int64_t UnitLength(int i) const { return Offset(i + 1) - Offset(i); }
  uint32_t Hash(int i) const { return table[i].hash; }
  // Where the last unit read so far ends.
  int64_t EndOffset() const { return table[count].offset; }
  MappedFileReader* File() { return &file; }

  int Capacity() const { return capacity; }
  int Growths() const { return growths; }

 private:
#pragma pack(push, 4)
  struct Record {
    uint32_t hash;
    int64_t offset;
  };
#pragma pack(pop)

  // The table's memory: large tables ask for huge pages, which spares a
  // page fault per 4 KiB of records.
  struct TableRelease {
    void operator()(Record* records) const;
  };
  using Table = std::unique_ptr<Record[], TableRelease>;
  static Table NewTable(int64_t records);

  void Grow(Error* e);
  int64_t NextCapacity() const;
  int Clamp(int i) const;

  Table table;
  int count = 0;
  int capacity = 0;
  int growths = 0;
  MappedFileReader file;
  std::unique_ptr<Sequencer> reader;
};

}  // namespace q9

#endif  // TEXT_DIFFSEQUENCE_H
