#include "files/fileiocompress.h"

#include <algorithm>

#include "files/fileiobuffer.h"
#include "files/gzipstream.h"
#include "support/error.h"

namespace q9 {

namespace {

// Reads file bytes through readFile(buffer, size, e) and runs them through
// the codec (packing or unpacking) into [out, out + size). Returns the
// bytes delivered. *ended is set when a failure ends the stream; a file
// that runs out ends the codec's input (the unpacker reports a file cut
// inside a member).
template <typename ReadFile>
int RunCodec(GzipStream* codec, bool pack, StrBlock* fileBuffer,
             ReadFile readFile, char* out, int size, bool* ended, Error* e) {
  codec->out = out;
  codec->outEnd = out + size;
  while (!*ended && !codec->Finished()) {
    if (codec->in && codec->in == codec->inEnd) {
      char* bytes = fileBuffer->Buffer();
      int got = readFile(bytes, fileBuffer->Size(), e);
      if (got < 0 || e->Failed()) {
        *ended = true;
        break;
      }
      codec->in = got ? bytes : nullptr;
      codec->inEnd = got ? bytes + got : nullptr;
    }
    int more = pack ? codec->Pack(e) : codec->Unpack(e);
    if (e->Failed()) *ended = true;
    if (!more || codec->out == codec->outEnd) break;
  }
  return static_cast<int>(codec->out - out);
}

}  // namespace

FileIOCompress::FileIOCompress() = default;

FileIOCompress::~FileIOCompress() {
  // Close here, while this class's Close still runs, so that a gzip file
  // gets its final deflate data and trailer.
  CloseAndDiscard();
}

void FileIOCompress::Open(FileAccessMode mode, Error* e) {
  int bits = kind & KindCompressMask;
  gzipMode = bits == KindGzipStream ? kGzipStream
             : bits == KindGzipFile ? kGzipFile
                                    : kPlain;
  DropCodec();
  if (gzipMode != kPlain) {
    codec.reset(new GzipStream);
    codecBuffer.Resize(std::max(IoChunkSize(), 1));
    codec->in = codec->inEnd = codecBuffer.Buffer();
    ResetOutput();
  }
  streamPos = 0;
  cachedStreamSize = -1;
  inputEnded = false;
  FileIOBinary::Open(mode, e);
  if (e->Failed()) DropCodec();
}

void FileIOCompress::DropCodec() {
  codec.reset();
  codecBuffer.Resize(0);
}

void FileIOCompress::ResetOutput() {
  codec->out = codecBuffer.Buffer();
  codec->outEnd = codecBuffer.Buffer() + codecBuffer.Size();
}

int FileIOCompress::Read(char* buffer, int size, Error* e) {
  if (!codec) return FileIOBinary::Read(buffer, size, e);
  if (size <= 0) return 0;
  auto readFile = [this](char* bytes, int n, Error* err) {
    return gzipMode == kGzipStream ? ReadPlain(bytes, n, err)
                                   : FileIOBinary::Read(bytes, n, err);
  };
  int n = RunCodec(codec.get(), gzipMode == kGzipStream, &codecBuffer, readFile,
                   buffer, size, &inputEnded, e);
  streamPos += n;
  return n;
}

int FileIOCompress::ReadPlain(char* buffer, int size, Error* e) {
  if (textSide) return textSide->ReadTranslated(buffer, size, e);
  return FileIOBinary::Read(buffer, size, e);
}

int FileIOCompress::ReadThrough(char* buffer, int size, Error* e) {
  if (gzipMode == kGzipStream) return FileIOBinary::Read(buffer, size, e);
  return FileIOCompress::Read(buffer, size, e);
}

void FileIOCompress::Write(const char* bytes, int length, Error* e) {
  if (!codec) {
    FileIOBinary::Write(bytes, length, e);
  } else if (gzipMode == kGzipFile) {
    Compress(bytes, length, e);
  } else {
    Uncompress(bytes, length, e);
  }
}

void FileIOCompress::WriteThrough(const char* bytes, int length, Error* e) {
  if (codec && gzipMode == kGzipFile)
    Compress(bytes, length, e);
  else
    FileIOBinary::Write(bytes, length, e);
}

// Null bytes end the input: the final deflate data and the trailer follow
// (the header too when nothing was written).
void FileIOCompress::Compress(const char* bytes, int length, Error* e) {
  if (bytes && length <= 0) return;
  codec->in = bytes;
  codec->inEnd = bytes ? bytes + length : nullptr;
  char* start = codecBuffer.Buffer();
  for (;;) {
    if (codec->out == codec->outEnd) {
      FileIOBinary::Write(start, codecBuffer.Size(), e);
      ResetOutput();
    }
    if (e->Failed() || !codec->Pack(e)) break;
    if (bytes && codec->in == codec->inEnd) break;
  }
}

// Null bytes end the input: the unpacker runs to its end, which fails
// unless the stream stopped after a whole member (or in zero padding).
void FileIOCompress::Uncompress(const char* bytes, int length, Error* e) {
  codec->in = bytes;
  codec->inEnd = bytes ? bytes + std::max(length, 0) : nullptr;
  char* start = codecBuffer.Buffer();
  for (;;) {
    if (codec->out == codec->outEnd) {
      // Drained at once: the text side's close drops bytes it still holds
      // before this layer's close runs.
      PassDecoded(start, codecBuffer.Size(), true, e);
      ResetOutput();
    }
    if (e->Failed() || !codec->Unpack(e)) break;
    // A full window means the decoder may hold more output.
    if (bytes && codec->in == codec->inEnd && codec->out != codec->outEnd)
      break;
  }
  if (e->Failed()) inputEnded = true;
}

void FileIOCompress::PassDecoded(const char* bytes, int length, bool flush,
                                 Error* e) {
  if (textSide)
    textSide->WriteTranslated(bytes, length, flush, e);
  else if (length > 0)
    FileIOBinary::Write(bytes, length, e);
}

void FileIOCompress::Close(Error* e) {
  if (codec && accessMode == AccessWrite) {
    char* start = codecBuffer.Buffer();
    if (gzipMode == kGzipFile) {
      Compress(nullptr, 0, e);
      int left = static_cast<int>(codec->out - start);
      if (left > 0 && !e->Failed()) FileIOBinary::Write(start, left, e);
    } else {
      if (!inputEnded) Uncompress(nullptr, 0, e);
      int left = static_cast<int>(codec->out - start);
      if (left > 0 && !e->Failed()) PassDecoded(start, left, true, e);
    }
  }
  DropCodec();
  FileIOBinary::Close(e);
}

void FileIOCompress::Seek(int64_t offset, Error* e) {
  if (!codec) {
    FileIOBinary::Seek(offset, e);
    return;
  }
  int chunk = std::max(IoChunkSize(), 1);
  std::unique_ptr<char[]> scratch(new char[chunk]);
  while (streamPos < offset) {
    int want = static_cast<int>(std::min<int64_t>(chunk, offset - streamPos));
    if (FileIOCompress::Read(scratch.get(), want, e) <= 0) break;
  }
}

int64_t FileIOCompress::GetStreamSize() {
  if (cachedStreamSize >= 0) return cachedStreamSize;
  int bits = kind & KindCompressMask;
  if (bits != KindGzipFile && bits != KindGzipStream)
    return cachedStreamSize = GetLength();
  if (GetLength() < 0) return -1;

  std::unique_ptr<FileSys> twin(FileSys::Make(kind));
  if (!twin) return -1;
  twin->SetPath(Path());
  Error e;
  twin->Open(AccessRead, &e);
  if (e.Failed()) return -1;
  StrBlock scratch;
  scratch.Resize(std::max(IoChunkSize(), 1));
  int64_t total = 0;
  for (int n; (n = twin->Read(scratch.Buffer(), scratch.Size(), &e)) > 0;)
    total += n;
  twin->Close(&e);
  return cachedStreamSize = total;
}

}  // namespace q9
