/*
 * Parses an AppleSingle/AppleDouble stream that arrives in pieces, as a state machine driven by
 * Step. The 26-byte header and then the descriptors are collected into one buffer and checked. The
 * entries are then ordered by offset and checked for overlap. The gaps before entries are skipped
 * and each entry's bytes go to the handler chosen by its id. Write runs Step until more input is
 * needed or a failure is set, and End checks that every entry was delivered before resetting.
 */
#include "files/fileioapplesplitter.h"

#include <algorithm>

#include "files/fileioapplefork.h"
#include "files/fileioappleformat.h"
#include "support/error.h"

namespace q9 {

namespace {

// Raised where they happen; no catalogue records.
const MessageId kBadHeader = {MessageCode(E_FAILED, 0, 0, 0, 0),
                              "Bad AppleSingle/Double header."};
const MessageId kMissingHandler = {MessageCode(E_FATAL, 0, 0, 0, 0),
                                   "Missing AppleSingle/Double handler."};
const MessageId kCorrupted = {MessageCode(E_FAILED, 0, 0, 0, 0),
                              "AppleSingle/Double corrupted."};
const MessageId kPrematureEnd = {MessageCode(E_FAILED, 0, 0, 0, 0),
                                 "Premature end of AppleSingle/Double data."};

}  // namespace

AppleStreamSplitter::AppleStreamSplitter() { Reset(); }

void AppleStreamSplitter::Reset() {
  std::fill(handlers, handlers + kMaxHandlers, nullptr);
  handlerCount = 0;
  header.Clear();
  need = kAppleHeaderSize;
  position = 0;
  order.clear();
  entryCount = 0;
  entryIndex = 0;
  current = nullptr;
  state = kHeader;
  failed = false;
}

void AppleStreamSplitter::AddHandler(AppleFork* handler) {
  if (handlerCount < kMaxHandlers) handlers[handlerCount++] = handler;
}

bool AppleStreamSplitter::Collect(const char** bytes, int* n) {
  // need is 64-bit and may exceed int, so the min with *n keeps take in range; for example, need
  // 12000 and n 500 takes 500.
  int take = static_cast<int>(std::min<int64_t>(need, *n));
  header.Append(*bytes, take);
  *bytes += take;
  *n -= take;
  need -= take;
  return need == 0;
}

void AppleStreamSplitter::CheckHeader(Error* e) {
  const char* h = header.Text();
  uint32_t magic = AppleGet32(h);
  // Read as an unsigned 16-bit value, so count is never negative and only the upper cap needs
  // checking.
  int count = AppleGet16(h + kAppleCountOffset);
  if (AppleGet32(h + 4) != kAppleVersion ||
      (magic != kAppleSingleMagic && magic != kAppleDoubleMagic) ||
      count > kAppleMaxEntries) {
    e->Set(kBadHeader);
    return;
  }
  entryCount = count;
  // The descriptors are appended to the same buffer right after the header, which is why
  // Descriptor(i) indexes into header. A count of 0 gives need 0, so the next Collect completes at
  // once.
  need = int64_t{kAppleDescriptorSize} * count;
  state = kDescriptors;
}

const char* AppleStreamSplitter::Descriptor(int index) const {
  return header.Text() + kAppleHeaderSize + kAppleDescriptorSize * index;
}

void AppleStreamSplitter::PlanEntries(Error* e) {
  // Stream bytes consumed so far: 26 + 12 per entry, for example 50 for two entries.
  position = header.Length();
  order.resize(entryCount);
  for (int i = 0; i < entryCount; ++i) order[i] = i;
  auto offset = [this](int i) { return AppleGet32(Descriptor(i) + 4); };
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return offset(a) < offset(b); });
  // An empty entry holds no bytes, wherever its offset points.
  int64_t end = position;
  for (int i : order) {
    int64_t length = AppleGet32(Descriptor(i) + 8);
    if (length == 0) continue;
    // With two entries and descriptors ending at 50, an entry at offset 40 fails, as does one at
    // 55 when the previous entry has offset 50 and length 10.
    if (offset(i) < end) {
      e->Set(kCorrupted);
      return;
    }
    end = offset(i) + length;
  }
  entryIndex = 0;
  SeekNextEntry();
  state = kBetween;
}

void AppleStreamSplitter::SeekNextEntry() {
  need = 0;
  if (entryIndex == entryCount) return;
  const char* descriptor = Descriptor(order[entryIndex]);
  int64_t offset = AppleGet32(descriptor + 4);
  // An empty entry, or one already reached, needs no skip; the overlap check keeps nonempty
  // offsets at or past position.
  if (AppleGet32(descriptor + 8) > 0 && offset > position)
    need = offset - position;
}

bool AppleStreamSplitter::SkipGap(const char** bytes, int* n) {
  int take = static_cast<int>(std::min<int64_t>(need, *n));
  *bytes += take;
  *n -= take;
  need -= take;
  position += take;
  return need == 0;
}

void AppleStreamSplitter::BeginEntry(Error* e) {
  const char* descriptor = Descriptor(order[entryIndex]);
  int id = static_cast<int>(AppleGet32(descriptor));
  need = AppleGet32(descriptor + 8);
  current = nullptr;
  // The first handler in AddHandler order that accepts the id wins.
  for (int i = 0; i < handlerCount && !current; ++i)
    if (handlers[i]->Accepts(id)) current = handlers[i];
  if (!current) {
    e->Set(kMissingHandler);
    return;
  }
  current->BeginEntry(id, e);
  state = kInEntry;
}

bool AppleStreamSplitter::FeedEntry(const char** bytes, int* n, Error* e) {
  int take = static_cast<int>(std::min<int64_t>(need, *n));
  // With take 0 a zero-length entry's handler sees only BeginEntry and EndEntry.
  if (take > 0) current->WriteEntry(*bytes, take, e);
  *bytes += take;
  *n -= take;
  need -= take;
  position += take;
  return need == 0;
}

bool AppleStreamSplitter::Step(const char** bytes, int* n, Error* e) {
  switch (state) {
    case kHeader:
      if (!Collect(bytes, n)) return false;
      CheckHeader(e);
      return true;
    case kDescriptors:
      if (!Collect(bytes, n)) return false;
      PlanEntries(e);
      return true;
    case kBetween:
      if (entryIndex == entryCount) {
        // Bytes after the last entry are corruption; an empty Write at this point is not.
        if (*n > 0) e->Set(kCorrupted);
        return false;
      }
      if (!SkipGap(bytes, n)) return false;
      BeginEntry(e);
      return true;
    default:
      // A zero-length entry ends here too, without any input.
      if (!FeedEntry(bytes, n, e) || e->Failed()) return false;
      current->EndEntry(e);
      ++entryIndex;
      SeekNextEntry();
      state = kBetween;
      return true;
  }
}

void AppleStreamSplitter::Write(const char* bytes, int n, Error* e) {
  if (failed || e->Failed()) return;
  while (Step(&bytes, &n, e) && !e->Failed()) {
  }
  failed = e->Failed();
}

bool AppleStreamSplitter::Started() const {
  return state != kHeader || !header.IsEmpty();
}

void AppleStreamSplitter::End(Error* e) {
  if (failed || e->Failed()) return;
  // kInEntry here means bytes were missing, so the handler is closed before the cut is reported.
  if (state == kInEntry) current->EndEntry(e);
  bool entriesLeft = state == kBetween && entryIndex < entryCount;
  // A stream that never started counts as finished; Reset also drops the handlers.
  if ((state != kBetween && Started()) || entriesLeft) {
    e->Set(kPrematureEnd);
    failed = true;
    return;
  }
  Reset();
}

}  // namespace q9
