// The compression layer between the text buffer and the descriptor.
//
// In plain mode (the only mode made so far) it behaves as FileIOBinary;
// FileSys::Make does not make the gzip kinds yet, so gzipMode stays 0.
#ifndef FILES_FILEIOCOMPRESS_H
#define FILES_FILEIOCOMPRESS_H

#include "files/fileio.h"

class FileIOBuffer;

class FileIOCompress : public FileIOBinary {
 public:
  // Size of the stream the caller sees; in plain mode the file's length.
  virtual int64_t GetStreamSize() { return GetLength(); }
  // Writes to the descriptor layer, bypassing the codec.
  virtual void WriteThrough(const char* bytes, int length, Error* e) {
    FileIOBinary::Write(bytes, length, e);
  }

 protected:
  int gzipMode = 0;                // 0 plain, 1 gzip file, 2 gzip stream
  FileIOBuffer* textSide = nullptr;  // not owned
};

#endif  // FILES_FILEIOCOMPRESS_H
