// Text files whose content is converted between the caller's UTF-8 and
// the file's encoding.
//
// FileIOUnicode converts through a converter the caller supplies with
// SetContentConverter and keeps alive until close; without one it behaves
// as FileIOBuffer. FileIOUTF16 makes its own UTF-8/UTF-16 converter at
// each open (little-endian, with a byte-order mark when writing);
// FileIOUTF8 its own UTF-8/UTF-8 converter, which writes a mark when
// filesys.utf8bom is 1, drops one when reading, and validates the input.
// Line ends are translated on the UTF-8 side.
#ifndef FILES_FILEIOUNICODE_H
#define FILES_FILEIOUNICODE_H

#include <memory>

#include "files/fileiobuffer.h"
#include "support/strbuf.h"

namespace q9 {

class CharSetCvt;

class FileIOUnicode : public FileIOBuffer {
 public:
  explicit FileIOUnicode(NewlineMode mode);
  ~FileIOUnicode() override;

  // The converter is borrowed; its line count restarts and its byte-order
  // mark check is armed.
  void SetContentConverter(CharSetCvt* converter) override;
  void Close(Error* e) override;

  // Converts the pending text and writes it.
  void DrainBuffer(Error* e) override;
  // Reads file bytes and converts them into the text buffer.
  void LoadBuffer(Error* e) override;

 protected:
  // Starts a stream through the converter.
  void UseConverter(CharSetCvt* converter);

  CharSetCvt* cvt = nullptr;
  StrBlock xlateBuf;  // file-side bytes
  int xlateSize;
  int carry = 0;  // file-side bytes kept from the last refill

 private:
  // One refill and conversion; true when it should be repeated because
  // it consumed input without delivering anything.
  bool LoadConverted(Error* e);
  void ReportTranslationFailure(Error* e);
  // Moves the `count` bytes at `from` to the start of `to`.
  static void MoveToStart(char* to, const char* from, int count);
};

class FileIOUTF16 : public FileIOUnicode {
 public:
  explicit FileIOUTF16(NewlineMode mode);
  ~FileIOUTF16() override;

  void SetContentConverter(CharSetCvt*) override {}
  void Open(FileAccessMode mode, Error* e) override;
  void Close(Error* e) override;

 protected:
  // A new path is a UTF-16 file again.
  void PathChanged() override;
  // The converter for this open.
  virtual std::unique_ptr<CharSetCvt> MakeOwnConverter(FileAccessMode mode);

 private:
  std::unique_ptr<CharSetCvt> ownConverter;
};

class FileIOUTF8 : public FileIOUTF16 {
 public:
  explicit FileIOUTF8(NewlineMode mode);

  // contentCharSet from filesys.utf8bom: utf8-bom when it is 1, else utf8.
  void ResetContentCharSet();

 protected:
  // A new path takes the mark setting of filesys.utf8bom again.
  void PathChanged() override;
  std::unique_ptr<CharSetCvt> MakeOwnConverter(FileAccessMode mode) override;
};

}  // namespace q9

#endif  // FILES_FILEIOUNICODE_H
