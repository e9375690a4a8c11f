// The compression layer between the text buffer and the descriptor.
//
// The mode is decided at each open from the kind's compression bits:
//   plain (KindStoreUncompressed or none): behaves as FileIOBinary;
//   gzip file (KindGzipFile): the file on disk is gzip; writing
//     compresses and reading uncompresses;
//   gzip stream (KindGzipStream): the file on disk is plain and the
//     caller's side is gzip; writing uncompresses and reading yields a
//     gzip stream of the file, both through the text side of a
//     FileIOBuffer when there is one, so that the stream carries the
//     caller's text (line ends translated, content converted).
// Both directions stream through one codec buffer of IoChunkSize bytes.
// Tell counts only the bytes that gzip-mode reads delivered.
#ifndef FILES_FILEIOCOMPRESS_H
#define FILES_FILEIOCOMPRESS_H

#include <memory>

#include "files/fileio.h"
#include "support/strbuf.h"

namespace q9 {

class FileIOBuffer;
class GzipStream;

class FileIOCompress : public FileIOBinary {
 public:
  FileIOCompress();
  ~FileIOCompress() override;

  void Open(FileAccessMode mode, Error* e) override;
  void Write(const char* bytes, int length, Error* e) override;
  int Read(char* buffer, int size, Error* e) override;
  void Close(Error* e) override;
  // Gzip modes move forward only, by reading and discarding.
  void Seek(int64_t offset, Error* e) override;
  int64_t Tell() override { return streamPos; }

  // Size of the stream the caller sees (the file's length in plain mode,
  // else found by reading the whole file through a fresh object of the
  // same kind); cached until the next open. -1 when the file cannot be
  // read.
  virtual int64_t GetStreamSize();
  // Writes to the file. Only a gzip file compresses what it gets, so
  // that text written through the buffered layer lands in gzip form too.
  virtual void WriteThrough(const char* bytes, int length, Error* e);
  // Reads from the file, the counterpart of WriteThrough: only a gzip
  // file uncompresses what it reads.
  int ReadThrough(char* buffer, int size, Error* e);

 protected:
  enum GzipMode { kPlain = 0, kGzipFile = 1, kGzipStream = 2 };

  int gzipMode = kPlain;
  FileIOBuffer* textSide = nullptr;  // not owned

 private:
  void Compress(const char* bytes, int length, Error* e);
  void Uncompress(const char* bytes, int length, Error* e);
  // Hands the codec's output to the text side, or to the descriptor.
  void PassDecoded(const char* bytes, int length, bool flush, Error* e);
  // The bytes a gzip stream compresses: the text side's, or the file's.
  int ReadPlain(char* buffer, int size, Error* e);
  // Starts the codec's output window over at the codec buffer.
  void ResetOutput();
  void DropCodec();

  std::unique_ptr<GzipStream> codec;
  StrBlock codecBuffer;
  int64_t streamPos = 0;
  int64_t cachedStreamSize = -1;
  // The codec's input ended early: a file read failed or found a cut
  // stream, or written bytes were refused.
  bool inputEnded = false;
};

}  // namespace q9

#endif  // FILES_FILEIOCOMPRESS_H
