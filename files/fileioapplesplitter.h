// Parser of AppleSingle/AppleDouble streams.
//
// The stream may arrive in pieces of any size; each entry goes to the
// first handler that accepts its id, in the order the entries' data
// comes in the stream, and the bytes between entries are skipped. A
// failure stops the parser: later bytes are ignored until Reset.
//
//   AppleStreamSplitter s;
//   s.AddHandler(&dataFork);
//   s.AddHandler(&combine);
//   s.Write(bytes, n, &e);  // as often as needed
//   s.End(&e);              // reports a stream cut short
#ifndef FILES_FILEIOAPPLESPLITTER_H
#define FILES_FILEIOAPPLESPLITTER_H

#include <cstdint>
#include <vector>

#include "support/strbuf.h"

namespace q9 {

class AppleFork;
class Error;

class AppleStreamSplitter {
 public:
  static const int kMaxHandlers = 5;

  AppleStreamSplitter();
  AppleStreamSplitter(const AppleStreamSplitter&) = delete;
  AppleStreamSplitter& operator=(const AppleStreamSplitter&) = delete;

  // Handlers are borrowed; a sixth one is ignored.
  void AddHandler(AppleFork* handler);
  // Does nothing once a failure is held (in e or from earlier bytes).
  void Write(const char* bytes, int n, Error* e);
  // A stream cut short is reported; a finished or empty one starts the
  // splitter over with no handlers.
  void End(Error* e);
  // Starts over: no handlers, no stream, no failure.
  void Reset();

  bool Failed() const { return failed; }

 private:
  enum State { kHeader = 0, kDescriptors = 1, kBetween = 2, kInEntry = 3 };

  // Moves up to `need` bytes into header; true when it is complete.
  bool Collect(const char** bytes, int* n);
  void CheckHeader(Error* e);
  // Orders the entries by offset and checks that none overlaps another
  // or the descriptors.
  void PlanEntries(Error* e);
  const char* Descriptor(int index) const;
  // Sets `need` to the bytes before the next entry's data.
  void SeekNextEntry();
  // Drops up to `need` bytes; true when the gap is passed.
  bool SkipGap(const char** bytes, int* n);
  void BeginEntry(Error* e);
  // Passes entry bytes on; true when the entry is complete.
  bool FeedEntry(const char** bytes, int* n, Error* e);
  // One step of the parser; false when it needs more bytes or failed.
  bool Step(const char** bytes, int* n, Error* e);
  bool Started() const;

  AppleFork* handlers[kMaxHandlers];
  int handlerCount;
  StrBuf header;           // header and descriptors as received
  int64_t need;            // bytes still to collect, to skip or to pass on
  int64_t position;        // stream bytes consumed, once past the descriptors
  std::vector<int> order;  // descriptor indexes by offset
  int entryCount;
  int entryIndex;  // into order
  AppleFork* current;
  int state;
  bool failed;
};

}  // namespace q9

#endif  // FILES_FILEIOAPPLESPLITTER_H
