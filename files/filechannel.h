// A read/write channel over a named file, such as a named pipe: messages
// are written whole, and read back in chunks or as newline-terminated
// lines. Operations on a channel that is not open do nothing and
// return 0 (-1 for a line, as at the end of the data).
#ifndef FILES_FILECHANNEL_H
#define FILES_FILECHANNEL_H

#include <memory>

namespace q9 {

class Error;
class FileSys;
class StrBuf;
class StrPtr;

class FileChannel {
 public:
  explicit FileChannel(const StrPtr& path);
  FileChannel(const FileChannel&) = delete;
  FileChannel& operator=(const FileChannel&) = delete;
  ~FileChannel();

  // Opens for reading and writing, creating the file when missing; an
  // existing file is not truncated.
  void Open(Error* e);
  void Write(const StrPtr& bytes, Error* e);
  // Up to FileSys::IoChunkSize bytes into out, replacing its content; the
  // count read (0 at the end or on failure).
  int Read(StrBuf* out, Error* e);
  // A channel never ends by itself.
  bool Ended() const { return false; }
  void Close(Error* e);

  // The next line (without its LF) into line; bytes read beyond it wait
  // in pending for the next call. Data that ends without a LF gives its
  // rest as the last line. The line's length, 0 for an empty line; -1,
  // with line empty, once the data has ended with nothing pending, when
  // a read fails or when the channel is not open.
  int ReadLineFrom(StrBuf* line, StrBuf* pending, Error* e);

 private:
  std::unique_ptr<FileSys> file_;
  bool isOpen_ = false;
};

}  // namespace q9

#endif  // FILES_FILECHANNEL_H
