#include "text/diffsequencer.h"

#include "files/mappedfilereader.h"
#include "support/error.h"
#include "text/diffoptions.h"
#include "text/diffsequence.h"

namespace q9 {

namespace {

constexpr uint32_t kHashFactor = 293;

uint32_t HashStep(uint32_t hash, int byte) {
  return hash * kHashFactor + static_cast<uint32_t>(byte);
}

bool IsBlank(int byte) { return byte == ' ' || byte == '\t'; }
bool IsLineEnd(int byte) { return byte == '\r' || byte == '\n'; }

// Character classes of WClassReader: word bytes, white space other than
// line ends, everything else.
int ClassOf(int byte) {
  bool word = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
              (byte >= '0' && byte <= '9') || byte >= 0x80;
  if (word) return 0;
  if (IsBlank(byte) || byte == '\v' || byte == '\f') return 1;
  return 2;
}

}  // namespace

std::unique_ptr<Sequencer> Sequencer::Make(int kind, Sequence* owner,
                                           MappedFileReader* file) {
  switch (kind) {
    case ReadLines:
      return std::make_unique<LineReader>(owner, file);
    case ReadWords:
      return std::make_unique<WordReader>(owner, file);
    case ReadIgnoreLineEnds:
      return std::make_unique<DifflReader>(owner, file);
    case ReadIgnoreSpaceChanges:
      return std::make_unique<DiffbReader>(owner, file);
    case ReadIgnoreAllSpace:
      return std::make_unique<DiffwReader>(owner, file);
    case ReadCharClasses:
      return std::make_unique<WClassReader>(owner, file);
    default:
      return nullptr;
  }
}

void Sequencer::FinishLastUnit(uint32_t hash, Error* e) {
  if (!e->Failed() && file->Position() > owner->EndOffset())
    owner->AddLine(hash, e);
}

// LineReader and WordReader.

int LineReader::Load(Error* e) {
  uint32_t hash = 0;
  while (!e->Failed()) {
    int byte = file->NextByte();
    if (byte < 0) break;
    hash = HashStep(hash, byte);
    if (EndsUnit(byte)) {
      owner->AddLine(hash, e);
      hash = 0;
    }
  }
  FinishLastUnit(hash, e);
  return !e->Failed();
}

int LineReader::Equal(int i, Sequence* other, int j) {
  int64_t length = owner->UnitLength(i);
  if (length != other->UnitLength(j)) return 0;
  file->SeekTo(owner->Offset(i));
  other->File()->SeekTo(other->Offset(j));
  return file->CompareWith(other->File(), length) == 0;
}

bool WordReader::EndsUnit(int byte) const {
  return IsBlank(byte) || IsLineEnd(byte) || byte == '\v' || byte == '\f';
}

// WClassReader.

int WClassReader::Load(Error* e) {
  while (!e->Failed()) {
    int byte = file->NextByte();
    if (byte < 0) break;
    uint32_t hash = HashStep(0, byte);
    if (byte == '\r')
      hash = TakeLineEnd(hash);
    else if (byte != '\n')
      hash = TakeClassRun(byte, hash);
    owner->AddLine(hash, e);
  }
  return !e->Failed();
}

// After a CR: further CRs and one LF belong to the same unit.
uint32_t WClassReader::TakeLineEnd(uint32_t hash) {
  while (file->PeekByte() == '\r') hash = HashStep(hash, file->NextByte());
  if (file->PeekByte() == '\n') hash = HashStep(hash, file->NextByte());
  return hash;
}

uint32_t WClassReader::TakeClassRun(int first, uint32_t hash) {
  int wanted = ClassOf(first);
  for (;;) {
    int next = file->PeekByte();
    if (next < 0 || IsLineEnd(next) || ClassOf(next) != wanted) return hash;
    hash = HashStep(hash, file->NextByte());
  }
}

// UnitCursor.

int UnitCursor::Next() {
  if (left <= 0) return -1;
  int byte = file->NextByte();
  if (byte >= 0) --left;
  return byte;
}

int UnitCursor::Peek() { return left > 0 ? file->PeekByte() : -1; }

// DifflReader and its white-space variants.

int DifflReader::Boundary(int peeked) {
  if (peeked < 0) return kUnitEnd;
  return IsLineEnd(peeked) ? kLineEnd : 0;
}

int DifflReader::NextContent(UnitCursor* cursor) {
  int boundary = Boundary(cursor->Peek());
  return boundary ? boundary : cursor->Next();
}

int DifflReader::Load(Error* e) {
  UnitCursor cursor{file, INT64_MAX};
  uint32_t hash = 0;
  while (!e->Failed()) {
    int content = NextContent(&cursor);
    if (content >= 0) {
      hash = HashStep(hash, content);
      continue;
    }
    if (content == kUnitEnd) break;
    if (cursor.Next() == '\r' && cursor.Peek() == '\n') cursor.Next();
    owner->AddLine(EndHash(hash), e);
    hash = 0;
  }
  FinishLastUnit(EndHash(hash), e);
  return !e->Failed();
}

// The two units are equal when the bytes that count agree; whether each
// has a line end matters only when trailingEndOk is 0.
int DifflReader::Equal(int i, Sequence* other, int j) {
  UnitCursor mine{file, owner->UnitLength(i)};
  UnitCursor theirs{other->File(), other->UnitLength(j)};
  file->SeekTo(owner->Offset(i));
  other->File()->SeekTo(other->Offset(j));
  for (;;) {
    int a = NextContent(&mine);
    int b = NextContent(&theirs);
    if (a >= 0 && a == b) continue;
    if (a >= 0 || b >= 0) return 0;
    return a == b || trailingEndOk;
  }
}

bool DiffbReader::SkipBlanks(UnitCursor* cursor) {
  bool skipped = false;
  while (IsBlank(cursor->Peek())) {
    cursor->Next();
    skipped = true;
  }
  return skipped;
}

int DiffbReader::NextContent(UnitCursor* cursor) {
  bool blanks = SkipBlanks(cursor);
  int boundary = Boundary(cursor->Peek());
  if (boundary) return boundary;
  return blanks ? ' ' : cursor->Next();
}

int DiffwReader::NextContent(UnitCursor* cursor) {
  SkipBlanks(cursor);
  return DifflReader::NextContent(cursor);
}

}  // namespace q9
