/*
 * Converts text between the caller's UTF-8 and the file's encoding on both paths of the buffered
 * layer. DrainBuffer converts the pending text buffer into xlateBuf and writes it through.
 * LoadBuffer refills xlateBuf from the file and converts it into the text buffer, keeping
 * unconverted file bytes in carry for the next refill. The converter is borrowed through
 * SetContentConverter, or, for the UTF-16 and UTF-8 classes, made at each Open and released at
 * Close. Without a converter, both paths fall back to FileIOBuffer.
 */
#include "files/fileiounicode.h"

#include <algorithm>
#include <cstring>

#include "charset/charsetcvt.h"
#include "charset/charsetcvtunicode.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace q9 {

namespace {

// A character cut at the end of the input is a failure only when the text
// buffer still had room for any whole character.
const int kLongestUtf8Tail = 3;

// Only a setting of exactly 1 picks the mark-writing set; any other value gives plain UTF-8.
int Utf8SetOfTunable() {
  return Configurables::Get("filesys.utf8bom") == 1 ? CharSetApi::kUtf8Bom
                                                    : CharSetApi::kUtf8;
}

}  // namespace

// FileIOUnicode

FileIOUnicode::FileIOUnicode(NewlineMode mode)
    : FileIOBuffer(mode), xlateSize(std::max(IoChunkSize(), 1)) {
  // The max keeps xlateSize at least 1 even when the chunk setting is zero or negative.
  xlateBuf.Resize(xlateSize);
}

FileIOUnicode::~FileIOUnicode() { CloseAndDiscard(); }

void FileIOUnicode::SetContentConverter(CharSetCvt* converter) {
  UseConverter(converter);
}

void FileIOUnicode::UseConverter(CharSetCvt* converter) {
  cvt = converter;
  if (!cvt) return;
  cvt->ResetLineCount();
  cvt->ArmBomCheck();
}

void FileIOUnicode::Close(Error* e) {
  FileIOBuffer::Close(e);
  // Leftover file bytes and the borrowed converter must not carry over into the next open.
  carry = 0;
  cvt = nullptr;
}

void FileIOUnicode::ReportTranslationFailure(Error* e) {
  e->Set(MsgSupp::ContentTranslation) << cvt->LineNumber() << Path();
}

void FileIOUnicode::MoveToStart(char* to, const char* from, int count) {
  if (count > 0 && from != to) std::memmove(to, from, count);
}

void FileIOUnicode::DrainBuffer(Error* e) {
  if (!cvt) {
    FileIOBuffer::DrainBuffer(e);
    return;
  }
  char* text = buffer.Buffer();
  const char* source = text;
  char* target = xlateBuf.Buffer();
  cvt->ClearError();
  // Convert moves source and target past what it handled, so source ends at the first unconverted
  // byte.
  cvt->Convert(source, text + bytesPending, target, target + xlateSize);
  int produced = static_cast<int>(target - xlateBuf.Buffer());
  if (cvt->GetError() == CharSetCvt::kInvalid) {
    ReportTranslationFailure(e);
    // On invalid input the pending text is reported and dropped, not retried.
    bytesPending = 0;
  } else if (produced > 0) {
    WriteThrough(xlateBuf.Buffer(), produced, e);
    // The unconverted tail stays pending. For example, with 10 bytes pending and 8 consumed, 2
    // bytes move to the start.
    int tail = static_cast<int>(text + bytesPending - source);
    MoveToStart(text, source, tail);
    bytesPending = tail;
  } else if (bytesPending > 0) {
    e->Set(MsgSupp::PartialChar);
    bytesPending = 0;
  }
}

void FileIOUnicode::LoadBuffer(Error* e) {
  if (!cvt) {
    FileIOBuffer::LoadBuffer(e);
    return;
  }
  // A pass that only drops a byte-order mark delivers nothing; load on
  // while the file still gives bytes, so that this is not taken for the end.
  bool more = true;
  while (more) more = LoadConverted(e);
}

bool FileIOUnicode::LoadConverted(Error* e) {
  readPtr = buffer.Buffer();
  bytesLeft = 0;
  char* file = xlateBuf.Buffer();
  // For example, with xlateSize 4096 and carry 2, up to 4094 bytes are read after the kept ones.
  int want = xlateSize - carry;
  int got = ReadThrough(file + carry, want, e);
  if (e->Failed()) return false;
  if (got > 0) carry += got;
  // No kept bytes and none read means the end of the file; the load loop stops.
  if (carry == 0) return false;

  const char* source = file;
  char* target = buffer.Buffer();
  char* targetEnd = target + BufferSize();
  cvt->ClearError();
  cvt->Convert(source, file + carry, target, targetEnd);
  bytesLeft = static_cast<int>(target - buffer.Buffer());
  int error = cvt->GetError();
  bool consumed = source != file;
  if (error == CharSetCvt::kInvalid) {
    ReportTranslationFailure(e);
  } else if (error == CharSetCvt::kPartial) {
    // A short read means the file has ended. The cut character is a failure only if the text
    // buffer still had room for more than the longest tail, so a full buffer did not stop it.
    if (got < want && targetEnd - target > kLongestUtf8Tail)
      ReportTranslationFailure(e);
  } else if (bytesLeft == 0 && !consumed) {
    e->Set(MsgSupp::PartialChar);
  }
  // carry becomes the unconverted bytes, moved to the front for the next refill.
  carry = static_cast<int>(file + carry - source);
  MoveToStart(file, source, carry);
  // Repeat only when input was consumed but nothing delivered (such as a dropped mark) and the
  // file still gave bytes.
  return bytesLeft == 0 && consumed && got > 0 && !e->Failed();
}

// FileIOUTF16

FileIOUTF16::FileIOUTF16(NewlineMode mode) : FileIOUnicode(mode) {
  contentCharSet = CharSetApi::kUtf16;
}

FileIOUTF16::~FileIOUTF16() { CloseAndDiscard(); }

void FileIOUTF16::PathChanged() { contentCharSet = CharSetApi::kUtf16; }

std::unique_ptr<CharSetCvt> FileIOUTF16::MakeOwnConverter(FileAccessMode mode) {
  bool writing = mode != AccessRead;
  if (writing)
    return std::make_unique<CharSetCvtUTF816>(CharSetCvtUTF16::kDefaultOrder,
                                              writing);
  return std::make_unique<CharSetCvtUTF168>(CharSetCvtUTF16::kDefaultOrder,
                                            writing);
}

void FileIOUTF16::Open(FileAccessMode mode, Error* e) {
  // A fresh converter per open replaces the previous one; carry is reset only after the base open.
  ownConverter = MakeOwnConverter(mode);
  FileIOBuffer::Open(mode, e);
  carry = 0;
  UseConverter(ownConverter.get());
}

void FileIOUTF16::Close(Error* e) {
  FileIOUnicode::Close(e);
  // FileIOUnicode::Close clears cvt before the owned converter is freed.
  ownConverter.reset();
}

// FileIOUTF8

FileIOUTF8::FileIOUTF8(NewlineMode mode) : FileIOUTF16(mode) {
  ResetContentCharSet();
}

void FileIOUTF8::PathChanged() { ResetContentCharSet(); }

void FileIOUTF8::ResetContentCharSet() { contentCharSet = Utf8SetOfTunable(); }

std::unique_ptr<CharSetCvt> FileIOUTF8::MakeOwnConverter(FileAccessMode mode) {
  if (mode == AccessRead)
    return std::make_unique<CharSetCvtUTF8UTF8>(CharSetCvtUTF8UTF8::kToInternal,
                                                CharSetCvtUTF8UTF8::kValidate);
  // The mark is written only when contentCharSet is utf8-bom, as last set by ResetContentCharSet.
  int flags = contentCharSet == CharSetApi::kUtf8Bom
                  ? CharSetCvtUTF8UTF8::kWriteMark
                  : 0;
  return std::make_unique<CharSetCvtUTF8UTF8>(CharSetCvtUTF8UTF8::kToOutside,
                                              flags);
}

}  // namespace q9
