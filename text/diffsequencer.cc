#include "text/diffsequencer.h"

#include <algorithm>
#include <cstring>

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

// HashStep over n bytes, four at a time: h * 293^4 + b0 * 293^3 + ... + b3
// is four steps in one, and only its first product waits for the last.
uint32_t HashBytes(uint32_t hash, const char* bytes, size_t n) {
  constexpr uint32_t f1 = kHashFactor, f2 = f1 * f1, f3 = f2 * f1, f4 = f3 * f1;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  for (; n >= 4; b += 4, n -= 4)
    hash = hash * f4 + (b[0] * f3 + b[1] * f2 + b[2] * f1 + b[3]);
  for (; n > 0; ++b, --n) hash = HashStep(hash, *b);
  return hash;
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

// The first byte in [from, to) that is c, or to.
const char* FindOrEnd(const char* from, const char* to, char c) {
  const void* hit = std::memchr(from, c, static_cast<size_t>(to - from));
  return hit ? static_cast<const char*>(hit) : to;
}

// The bytes of a unit of DifflReader before its line end; *ended tells
// whether it has one.
size_t LineContent(const char* unit, int64_t length, bool* ended) {
  size_t n = static_cast<size_t>(length);
  *ended = n > 0 && IsLineEnd(static_cast<unsigned char>(unit[n - 1]));
  if (*ended) --n;
  if (*ended && n > 0 && unit[n] == '\n' && unit[n - 1] == '\r') --n;
  return n;
}

// How the line readers hash the text of a line, the bytes before its end:
// Hash over a piece of it (pieces stop where the buffer does), EndLine
// when the line ends.
struct EveryByte {
  uint32_t Hash(uint32_t hash, const char* from, const char* to) {
    return HashBytes(hash, from, static_cast<size_t>(to - from));
  }
  uint32_t EndLine(uint32_t hash) { return HashStep(hash, '\n'); }
};

// A run of blanks and tabs counts as one blank when more text follows it
// on the line.
struct OneBlankPerRun {
  uint32_t Hash(uint32_t hash, const char* from, const char* to) {
    for (; from < to; ++from) {
      int byte = static_cast<unsigned char>(*from);
      if (IsBlank(byte)) {
        inRun = true;
        continue;
      }
      if (inRun) hash = HashStep(hash, ' ');
      inRun = false;
      hash = HashStep(hash, byte);
    }
    return hash;
  }
  uint32_t EndLine(uint32_t hash) {
    inRun = false;
    return hash;
  }
  bool inRun = false;
};

struct NoBlanks {
  uint32_t Hash(uint32_t hash, const char* from, const char* to) {
    for (; from < to; ++from) {
      int byte = static_cast<unsigned char>(*from);
      if (!IsBlank(byte)) hash = HashStep(hash, byte);
    }
    return hash;
  }
  uint32_t EndLine(uint32_t hash) { return hash; }
};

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

// Hands the buffered bytes, window after window, to scan(from, to,
// offset of from in the file), which returns where it stopped; until the
// end of the data or a failure.
template <typename Scan>
void Sequencer::ScanWindows(Scan scan, Error* e) {
  while (!e->Failed()) {
    int64_t length;
    const char* from = file->Window(&length);
    if (length == 0) return;
    file->Skip(scan(from, from + length, file->Position()) - from);
  }
}

// LineReader and WordReader.

// Cuts the file into units that each end with a byte that findEnd finds,
// hashing every byte in the same pass over the buffered bytes.
// findEnd(from, to) returns the first unit end in [from, to), or null.
template <typename EndFinder>
int LineReader::LoadUnits(EndFinder findEnd, Error* e) {
  uint32_t hash = 0;
  ScanWindows(
      [&](const char* from, const char* to, int64_t offset) {
        const char* p = from;
        while (p < to && !e->Failed()) {
          const char* unitEnd = findEnd(p, to);
          const char* next = unitEnd ? unitEnd + 1 : to;
          hash = HashBytes(hash, p, static_cast<size_t>(next - p));
          p = next;
          if (unitEnd) {
            owner->AddUnit(hash, offset + (p - from), e);
            hash = 0;
          }
        }
        return p;
      },
      e);
  FinishLastUnit(hash, e);
  return !e->Failed();
}

int LineReader::Load(Error* e) {
  return LoadUnits(
      [](const char* from, const char* to) {
        return static_cast<const char*>(
            std::memchr(from, '\n', static_cast<size_t>(to - from)));
      },
      e);
}

int LineReader::Equal(int i, Sequence* other, int j) {
  int64_t length = owner->UnitLength(i);
  if (length != other->UnitLength(j)) return 0;
  const char* mine = file->BytesAt(owner->Offset(i), length);
  const char* theirs = other->File()->BytesAt(other->Offset(j), length);
  if (mine && theirs)
    return std::memcmp(mine, theirs, static_cast<size_t>(length)) == 0;
  file->SeekTo(owner->Offset(i));
  other->File()->SeekTo(other->Offset(j));
  return file->CompareWith(other->File(), length) == 0;
}

int WordReader::Load(Error* e) {
  return LoadUnits(
      [](const char* from, const char* to) -> const char* {
        for (; from < to; ++from) {
          int byte = static_cast<unsigned char>(*from);
          if (IsBlank(byte) || IsLineEnd(byte) || byte == '\v' || byte == '\f')
            return from;
        }
        return nullptr;
      },
      e);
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

// Lines end at CR LF, CR or LF, found with memchr; content hashes the
// text between the line ends in the same pass.
template <typename Content>
int DifflReader::LoadLines(Content content, Error* e) {
  uint32_t hash = 0;
  // A CR that ended the last window: its line ends after the LF that may
  // open the next one.
  bool crPending = false;
  ScanWindows(
      [&](const char* from, const char* to, int64_t offset) {
        const char* p = from;
        if (crPending) {
          if (*p == '\n') ++p;
          owner->AddUnit(content.EndLine(hash), offset + (p - from), e);
          hash = 0;
          crPending = false;
        }
        // The next LF and the next CR at or after p (to: none), each looked
        // for again only once p has passed it.
        const char* lf = FindOrEnd(p, to, '\n');
        const char* cr = FindOrEnd(p, to, '\r');
        while (p < to && !e->Failed()) {
          if (lf < p) lf = FindOrEnd(p, to, '\n');
          if (cr < p) cr = FindOrEnd(p, to, '\r');
          const char* lineEnd = std::min(lf, cr);
          hash = content.Hash(hash, p, lineEnd);
          if (lineEnd == to) return to;
          p = lineEnd + 1;
          if (*lineEnd == '\r') {
            if (p == to) {
              crPending = true;
              return to;
            }
            if (*p == '\n') ++p;
          }
          owner->AddUnit(content.EndLine(hash), offset + (p - from), e);
          hash = 0;
        }
        return p;
      },
      e);
  FinishLastUnit(content.EndLine(hash), e);
  return !e->Failed();
}

int DifflReader::Load(Error* e) { return LoadLines(EveryByte(), e); }

int DiffbReader::Load(Error* e) { return LoadLines(OneBlankPerRun(), e); }

int DiffwReader::Load(Error* e) { return LoadLines(NoBlanks(), e); }

// The two units are equal when the bytes that count agree; whether each
// has a line end matters only when trailingEndOk is 0. Units in memory
// compare their text before the line end at once.
int DifflReader::Equal(int i, Sequence* other, int j) {
  const char* mine = file->BytesAt(owner->Offset(i), owner->UnitLength(i));
  const char* theirs =
      other->File()->BytesAt(other->Offset(j), other->UnitLength(j));
  if (!mine || !theirs) return EqualByContent(i, other, j);
  bool endedA, endedB;
  size_t a = LineContent(mine, owner->UnitLength(i), &endedA);
  size_t b = LineContent(theirs, other->UnitLength(j), &endedB);
  return a == b && std::memcmp(mine, theirs, a) == 0 &&
         (endedA == endedB || trailingEndOk);
}

int DifflReader::EqualByContent(int i, Sequence* other, int j) {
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
