/*
 * Builds the two handlers a split Apple stream feeds: DataFork writes the data-fork entry straight
 * into its data file, and AppleForkCombine collects every entry it is given and reads them back as
 * one stream. AppleForkCombine keeps a header of descriptors, plus all entry bytes in memory or,
 * past kMemoryLimit, in a temp file. Entries go through BeginEntry, WriteEntry and EndEntry in
 * that order. The first ReadBack fixes offsets and the count, then serves the header and then the
 * data.
 */
#include "files/fileioapplefork.h"

#include <algorithm>
#include <cstring>

#include "files/fileioappleformat.h"
#include "files/filesys.h"
#include "support/error.h"

namespace q9 {

namespace {

// Pads the fixed header and reserves each descriptor's offset and length fields.
const char kZeros[kAppleHeaderSize] = {};

// Raised where it happens; no catalogue record.
const MessageId kEntryTooLarge = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                  "AppleSingle/Double entry too large."};

}  // namespace

// DataFork

bool DataFork::Accepts(int id) { return id == kAppleDataForkId; }

// Opening for write here means EndEntry's close applies the data file's stored time and
// permission.
void DataFork::BeginEntry(int /*id*/, Error* e) {
  dataFile->Open(AccessWrite, e);
}

void DataFork::WriteEntry(const char* bytes, int n, Error* e) {
  dataFile->Write(bytes, n, e);
}

void DataFork::EndEntry(Error* e) { dataFile->Close(e); }

// AppleForkCombine

AppleForkCombine::AppleForkCombine() {
  // Starts as AppleDouble; FinishHeader fills the entry count and turns the magic into AppleSingle
  // when a data fork was seen.
  AppleAppend32(&header, kAppleDoubleMagic);
  AppleAppend32(&header, kAppleVersion);
  header.Append(kZeros, kAppleHeaderSize - 8);
}

AppleForkCombine::~AppleForkCombine() = default;

void AppleForkCombine::BeginEntry(int id, Error* /*e*/) {
  if (id == kAppleDataForkId) sawDataFork = 1;
  // A descriptor is id, offset, length; offset and length stay zero until EndEntry and
  // FinishHeader fill them.
  AppleAppend32(&header, static_cast<uint32_t>(id));
  header.Append(kZeros, 8);
  entryLength = 0;
}

// On failure the temp file is dropped and the bytes stay in memory.
void AppleForkCombine::StartSpill(Error* e) {
  spill.reset(FileSys::MakeTempFile(KindBinary));
  spill->Open(AccessWrite, e);
  if (!e->Failed()) spill->Write(data.Text(), data.Length(), e);
  if (e->Failed()) {
    spill.reset();
    return;
  }
  data.Clear();
}

void AppleForkCombine::WriteEntry(const char* bytes, int n, Error* e) {
  // The limit is checked before appending, so memory can exceed it by one write.
  if (data.Length() > kMemoryLimit && !spill) {
    StartSpill(e);
    if (e->Failed()) return;
  }
  if (spill)
    spill->Write(bytes, n, e);
  else
    data.Append(bytes, n);
  entryLength += n;
}

void AppleForkCombine::EndEntry(Error* e) {
  int at = kAppleHeaderSize + kAppleDescriptorSize * entryCount;
  // Without a BeginEntry for this count, nothing changes.
  if (header.Length() < at + kAppleDescriptorSize) return;  // no entry begun
  if (entryLength > kAppleMaxField) e->Set(kEntryTooLarge);
  ApplePut32(header.Value() + at + 8, static_cast<uint32_t>(entryLength));
  ++entryCount;
}

void AppleForkCombine::FinishHeader(Error* e) {
  char* h = header.Value();
  // Data follows the descriptors, entries back to back: with lengths 10 and 5 after a header of
  // length H, offsets are H and H+10.
  int64_t offset = header.Length();
  for (int i = 0; i < entryCount; ++i) {
    char* descriptor = h + kAppleHeaderSize + kAppleDescriptorSize * i;
    if (offset > kAppleMaxField) {
      e->Set(kEntryTooLarge);
      return;
    }
    ApplePut32(descriptor + 4, static_cast<uint32_t>(offset));
    offset += AppleGet32(descriptor + 8);
  }
  ApplePut16(h + kAppleCountOffset, entryCount);
  if (sawDataFork) ApplePut32(h, kAppleSingleMagic);
  if (!spill) return;
  spill->Close(e);
  if (!e->Failed()) spill->Open(AccessRead, e);
}

int AppleForkCombine::ReadHeader(char* buffer, int n) {
  // Only the finished entries are announced.
  int end = kAppleHeaderSize + kAppleDescriptorSize * entryCount;
  int count = static_cast<int>(std::min<int64_t>(n, end - readCursor));
  std::memcpy(buffer, header.Text() + readCursor, count);
  readCursor += count;
  return count;
}

int AppleForkCombine::ReadData(char* buffer, int n, Error* e) {
  if (spill) return spill->Read(buffer, n, e);
  int count =
      static_cast<int>(std::min<int64_t>(n, data.Length() - readCursor));
  std::memcpy(buffer, data.Text() + readCursor, count);
  readCursor += count;
  return count;
}

int AppleForkCombine::ReadBack(char* buffer, int n, Error* e) {
  if (readState == kNotStarted) {
    FinishHeader(e);
    if (e->Failed()) return -1;
    readState = kHeader;
    readCursor = 0;
  }
  int done = 0;
  while (done < n && readState != kFinished) {
    int got = readState == kHeader ? ReadHeader(buffer + done, n - done)
                                   : ReadData(buffer + done, n - done, e);
    if (got < 0 || e->Failed()) return -1;
    done += got;
    // A zero read ends a part; the cursor resets because header and data share it.
    if (got > 0) continue;
    readCursor = 0;
    readState = readState == kHeader ? kData : kFinished;
  }
  return done;
}

}  // namespace q9
