// Receivers of the entries of an AppleSingle/AppleDouble stream.
//
// AppleStreamSplitter hands each entry to the first AppleFork that
// accepts its id: BeginEntry, any number of WriteEntry calls, EndEntry.
// DataFork writes the data fork (entry 1) to a file. AppleForkCombine
// accepts every entry and gives them back as one stream from ReadBack:
// AppleSingle when a data fork was among them, else AppleDouble, with the
// entries in the order they arrived.
#ifndef FILES_FILEIOAPPLEFORK_H
#define FILES_FILEIOAPPLEFORK_H

#include <cstdint>
#include <memory>

#include "support/strbuf.h"

namespace q9 {

class Error;
class FileSys;

class AppleFork {
 public:
  AppleFork() = default;
  AppleFork(const AppleFork&) = delete;
  AppleFork& operator=(const AppleFork&) = delete;
  virtual ~AppleFork() = default;

  virtual bool Accepts(int id) = 0;
  virtual void BeginEntry(int id, Error* e) = 0;
  virtual void WriteEntry(const char* bytes, int n, Error* e) = 0;
  virtual void EndEntry(Error* e) = 0;
};

// Entry 1 into a file: opened for write at the start of the entry and
// closed at its end.
class DataFork : public AppleFork {
 public:
  explicit DataFork(FileSys* dataFile) : dataFile(dataFile) {}

  bool Accepts(int id) override;
  void BeginEntry(int id, Error* e) override;
  void WriteEntry(const char* bytes, int n, Error* e) override;
  void EndEntry(Error* e) override;

 private:
  FileSys* dataFile;  // not owned
};

class AppleForkCombine : public AppleFork {
 public:
  // Entry bytes beyond this many move from memory to a temporary file.
  static const int kMemoryLimit = 102400;

  AppleForkCombine();
  ~AppleForkCombine() override;

  bool Accepts(int /*id*/) override { return true; }
  void BeginEntry(int id, Error* e) override;
  void WriteEntry(const char* bytes, int n, Error* e) override;
  void EndEntry(Error* e) override;

  // Copies the next bytes of the combined stream into buffer: the header
  // with its descriptors, then the entries. 0 once everything was given,
  // -1 on failure. The entries cannot change after the first call.
  int ReadBack(char* buffer, int n, Error* e);

  bool SawDataFork() const { return sawDataFork != 0; }
  // The bytes kept in a temporary file rather than in memory.
  bool Spilled() const { return spill != nullptr; }

 private:
  enum ReadState { kNotStarted = 0, kHeader = 1, kData = 2, kFinished = 3 };

  // Moves the memory copy into a new temporary file.
  void StartSpill(Error* e);
  // Fills in offsets, count and magic, and rewinds the spill file.
  void FinishHeader(Error* e);
  int ReadHeader(char* buffer, int n);
  int ReadData(char* buffer, int n, Error* e);

  StrBuf header;  // header and one descriptor per entry
  StrBuf data;    // entry bytes while they fit in memory
  int entryCount = 0;
  int64_t entryLength = 0;
  int sawDataFork = 0;
  std::unique_ptr<FileSys> spill;  // delete-on-close
  int readState = kNotStarted;
  int64_t readCursor = 0;
};

}  // namespace q9

#endif  // FILES_FILEIOAPPLEFORK_H
