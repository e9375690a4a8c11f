#include "text/diffsequence.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/error.h"
#include "support/msgclient.h"
#include "text/diffoptions.h"
#include "text/diffsequencer.h"

namespace q9 {

namespace {

// The most records whose table stays below 2 GiB.
constexpr int64_t kMaxRecords = 178956970;
constexpr int kCopyPiece = 1024;
constexpr size_t kHugePage = 2 << 20;

}  // namespace

Sequence::Sequence(FileSys* f, const DiffOptions* options, Error* e) {
  reader = Sequencer::Make(options->readerKind, this, &file);
  if (!reader) {
    e->Set(MsgClient::ProgrammingError) << "diff reader kind out of range";
    return;
  }
  file.Attach(f, e);
  if (e->Failed()) return;
  Grow(e);
  if (e->Failed()) return;
  table[0].offset = table[1].offset = 0;
  reader->Load(e);
  // A read failure ends the data early; the caller must not take the
  // partial sequence for the whole file.
  if (file.ReadError().Failed() && !e->Failed()) e->Merge(file.ReadError());
}

Sequence::~Sequence() = default;

int Sequence::HashEqual(int i, Sequence* other, int j) {
  if (i < 0 || i >= count || j < 0 || j >= other->count) return 0;
  return table[i].hash == other->table[j].hash;
}

int Sequence::Equal(int i, Sequence* other, int j) {
  return HashEqual(i, other, j) && reader->Equal(i, other, j);
}

int64_t Sequence::NextCapacity() const {
  int64_t size = file.Size();
  int64_t next = 2 * static_cast<int64_t>(capacity);
  if (growths == 0) {
    next = size / 32 + 200;
  } else if (growths == 1 && count > 0) {
    int64_t average = std::max<int64_t>(EndOffset() / count, 1);
    next = 13 * (size / 10) / average;
  }
  // A file that grew while it was read must not shrink the table.
  if (next <= count + 1) next = 2 * static_cast<int64_t>(capacity);
  return std::max<int64_t>(next, count + 2);
}

void Sequence::TableRelease::operator()(Record* records) const {
  std::free(records);
}

// Tables from a quarter of a huge page up are rounded up to whole huge
// pages: at most 2 MiB more, where 4 KiB pages would cost up to 512 page
// faults per huge page.
Sequence::Table Sequence::NewTable(int64_t records) {
  if (records > kMaxRecords) return nullptr;
  size_t bytes = static_cast<size_t>(records) * sizeof(Record);
  if (bytes < kHugePage / 4)
    return Table(static_cast<Record*>(std::malloc(bytes)));
  bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, bytes) != 0) return nullptr;
  madvise(memory, bytes, MADV_HUGEPAGE);  // only advice: failure is harmless
  return Table(static_cast<Record*>(memory));
}

void Sequence::Grow(Error* e) {
  int64_t next = NextCapacity();
  Table grown = NewTable(next);
  if (!grown) {
    errno = ENOMEM;
    e->SetSystemError("new", "out of memory");
    return;
  }
  if (table) std::copy(table.get(), table.get() + count + 1, grown.get());
  table = std::move(grown);
  capacity = static_cast<int>(next);
  ++growths;
}

int Sequence::Clamp(int i) const { return std::min(std::max(i, 0), count); }

void Sequence::WriteAsIs(FILE* out, const char* data, size_t length) {
  fwrite(data, 1, length, out);
}

int Sequence::WriteLines(FILE* out, int from, int to, int lineEndMode,
                         ByteSink sink) {
  from = Clamp(from);
  to = Clamp(to);
  if (from >= to) return 1;
  file.SeekTo(Offset(from));
  int64_t left = Offset(to) - Offset(from);
  char piece[kCopyPiece];
  char last = '\n';
  while (left > 0) {
    int64_t before = file.Position();
    int64_t n = file.CopyTextOut(piece, kCopyPiece, left, lineEndMode);
    int64_t taken = file.Position() - before;
    if (n <= 0 || taken <= 0) break;
    sink(out, piece, static_cast<size_t>(n));
    last = piece[n - 1];
    left -= taken;
  }
  return last == '\n';
}

}  // namespace q9
