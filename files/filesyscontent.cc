// Whole-file operations on FileSys objects: content detection, reading
// and writing whole files, copying, comparing, the byte-wise line reader
// and content digests. They work through the virtual operations, so the
// object's translation applies to what they see.

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "charset/charsetapi.h"
#include "charset/charsetcvt.h"
#include "charset/charsetvalid.h"
#include "charset/charstep.h"
#include "files/filesys.h"
#include "support/configurables.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/threadlent.h"

namespace q9 {

namespace {

const int kDigestChunk = 4096;

// Content detection reads at most this many bytes, whatever sample size
// it is asked for: 256 times the default, and a bounded cost for any file.
const int kLargestSample = 16 << 20;

// A chunk buffer of the given size, the thread's own when it is free:
// reading many files allocates and clears none for each. The block only
// grows, so that chunks of several sizes share it.
class ChunkBuffer {
 public:
  explicit ChunkBuffer(int size) : size(std::max(size, 1)) {
    if (block->Size() < this->size) block->Resize(this->size);
  }
  char* Data() { return block->Buffer(); }
  int Size() const { return size; }

 private:
  ThreadLent<StrBlock> block;
  int size;
};

// Feeds every chunk read from f (already open) to update until a read
// returns 0 or fails. False on failure.
template <typename Update>
bool ReadChunks(FileSys* f, int chunk, Update update, Error* e) {
  ChunkBuffer buf(chunk);
  for (;;) {
    int n = f->Read(buf.Data(), buf.Size(), e);
    if (n < 0 || e->Failed()) return false;
    if (n == 0) return true;
    update(buf.Data(), n);
  }
}

}  // namespace

void FileSys::CopyTo(FileSys* target, PermChoice perms, Error* e) {
  Open(AccessRead, e);
  if (e->Failed()) return;
  target->permsOnClose = perms;
  target->Open(AccessWrite, e);
  if (e->Failed()) {
    Close(e);
    return;
  }
  ReadChunks(
      this, IoChunkSize(),
      [&](const char* bytes, int n) { target->Write(bytes, n, e); }, e);
  Close(e);
  target->Close(e);
  target->SetPerms(perms, e);
}

bool FileSys::RefusesContentRead(Error* e) const {
  // A link object's content is the text of the link at the name, read
  // without opening anything: where the link leads is never read.
  if (IsLinkObject()) return false;
  bool judged = place.kind == NamePlace::Kind::File ||
                (place.kind == NamePlace::Kind::Link && place.leads);
  if (!judged || !(place.status & StatNotRegular)) return false;
  e->Set(MsgSupp::NotRegularFile) << path;
  return true;
}

int FileSys::ReadOneLine(StrBuf* out, Error* e) {
  out->Clear();
  int limit = IoChunkSize();
  int result = -1;
  for (;;) {
    char c;
    int n = Read(&c, 1, e);
    if (n <= 0) {
      if (out->IsEmpty()) result = 0;
      break;
    }
    if (c == '\n') {
      result = 1;
      break;
    }
    out->Extend(c);
    if (out->Length() >= limit) break;
  }
  out->Terminate();
  return result;
}

void FileSys::DigestMD5(StrBuf* out, Error* e) {
  Open(AccessRead, e);
  if (e->Failed()) return;
  // The thread's hasher keeps its OpenSSL context from file to file.
  ThreadLent<Md5Hasher> md5;
  md5->Reset();
  ReadChunks(
      this, IoChunkSize(),
      [&](const char* bytes, int n) { md5->Update(bytes, n); }, e);
  Close(e);
  md5->FinalHex(*out);
}

void FileSys::DigestOfKind(int digestKind, StrBuf* out, Error* e) {
  if (digestKind == 1) {
    DigestMD5(out, e);
    return;
  }
  if (digestKind < 2 || digestKind > 4) return;

  auto readAll = [&](auto update) {
    Open(AccessRead, e);
    if (e->Failed()) return false;
    bool ok = ReadChunks(this, kDigestChunk, update, e);
    Close(e);
    return ok && !e->Failed();
  };

  if (digestKind == 4) {
    Sha256Hasher sha;
    if (readAll([&](const char* b, int n) { sha.Update(StrPtr(b, n)); }))
      sha.FinalHex(*out);
    return;
  }

  int64_t size = 0;
  StrBuf linkText;
  if (digestKind == 3) {
    size = GetLength();
  } else {
    bool isLink = kind == KindSymlink;
    if (!readAll([&](const char* b, int n) {
          size += n;
          if (isLink) linkText.Append(b, n);
        }))
      return;
    if (isLink && size > 0 && linkText[linkText.Length() - 1] == '\n') --size;
  }

  Sha1Hasher sha;
  StrBuf header("blob ");
  header << size;
  sha.Update(header);
  sha.Update(StrPtr("\0", 1));
  if (digestKind == 2 && kind == KindSymlink) {
    sha.Update(StrPtr(linkText.Text(), static_cast<int>(size)));
  } else if (!readAll(
                 [&](const char* b, int n) { sha.Update(StrPtr(b, n)); })) {
    return;
  }
  sha.FinalHex(*out);
}

// ---------------------------------------------------------------------------
// Reading, writing, comparing and replacing whole files.

void FileSys::ReadRest(StrBuf* out, Error* e) { ReadRest(out, INT_MAX, e); }

void FileSys::ReadRest(StrBuf* out, int atMost, Error* e) {
  out->Clear();
  int chunk = FileSys::IoChunkSize();
  while (out->Length() < atMost) {
    int want = std::min(chunk, atMost - out->Length());
    int before = out->Length();
    int n = Read(out->Alloc(want), want, e);
    out->SetLength(before + (n > 0 ? n : 0));
    if (n <= 0 || e->Failed()) break;
  }
  out->Terminate();
}

void FileSys::ReadAll(StrBuf* out, Error* e) {
  Open(AccessRead, e);
  if (e->Failed()) return;
  ReadRest(out, e);
  if (!e->Failed()) Close(e);
}

void FileSys::WriteAll(const StrPtr& text, Error* e) {
  Open(AccessWrite, e);
  if (e->Failed()) return;
  Write(text.Text(), text.Length(), e);
  if (!e->Failed()) Close(e);
}

namespace {

// Reads until the buffer is full or the file ends, so that a reader that
// delivers short counts compares like one that does not. The count read,
// or -1 on failure.
int ReadFull(FileSys* file, char* buffer, int size, Error* e) {
  int filled = 0;
  while (filled < size) {
    int n = file->Read(buffer + filled, size - filled, e);
    if (n < 0 || e->Failed()) return -1;
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// Both files open for read.
bool OpenContentsDiffer(FileSys* a, FileSys* b, Error* e) {
  int chunk = FileSys::IoChunkSize();
  ChunkBuffer bufA(chunk), bufB(chunk);
  for (;;) {
    int nA = ReadFull(a, bufA.Data(), bufA.Size(), e);
    if (nA < 0) return false;
    int nB = ReadFull(b, bufB.Data(), bufB.Size(), e);
    if (nB < 0) return false;
    if (nA != nB) return true;
    if (std::memcmp(bufA.Data(), bufB.Data(), nA) != 0) return true;
    if (nA == 0) return false;
  }
}

}  // namespace

bool FileSys::ContentsDiffer(FileSys* other, Error* e) {
  Open(AccessRead, e);
  if (e->Failed()) return false;
  other->Open(AccessRead, e);
  if (e->Failed()) {
    Close(e);
    return false;
  }
  bool differ = OpenContentsDiffer(this, other, e);
  Close(e);
  other->Close(e);
  return differ;
}

void FileSys::ChmodOrReplace(PermChoice perms, Error* e) {
  SetPerms(perms, e);
  // A link is neither followed nor replaced by a copy of what it names.
  if (!e->Failed() || (GetStatus() & StatIsLink)) return;

  std::unique_ptr<FileSys> copy(FileSys::Make(kind));
  if (!copy) return;
  copy->MarkDeleteOnClose();
  copy->MakeTempBeside(this);
  Error replacing;
  CopyTo(copy.get(), perms, &replacing);
  if (!replacing.Failed()) copy->RenameTo(this, &replacing);
  if (replacing.Failed()) return;
  // The copy now stands at this file's path; nothing is left to remove.
  copy->UnmarkDeleteOnClose();
  e->Clear();
}

// ---------------------------------------------------------------------------
// Content detection.

namespace {

// Starts of content that is already compressed, so that storing it
// compressed again gains nothing. Ended by an empty row.
const struct CompressedMagic {
  const char* bytes;
  int length;
} kCompressedMagic[] = {
    {"GIF", 3},               // GIF image
    {"\xFF\xD8\xFF\xEE", 4},  // JPEG
    {"\xFF\xD8\xFF\xE0", 4},  // JPEG (JFIF)
    {"\xFF\xD8\xFF\xE1", 4},  // JPEG (Exif)
    {"\x1F\x8B", 2},          // gzip
    {"PK\x03\x04", 4},        // zip
    {"\xFF\x1F", 2},          // pack
    {"\x1F\x9D", 2},          // compress
    {nullptr, 0},
};

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAsciiControl(unsigned char c) {
  return (c < 0x20 || c == 0x7f) && !IsAsciiSpace(c);
}

// Classifies one sample of a file's first bytes. Every decision returns
// the final kind, with KindExec added where the file is executable.
class KindDetector {
 public:
  // cut: the sample filled the whole window asked for, so the file may
  // go on beyond it.
  KindDetector(FileSys* file, const std::vector<char>& sample, int n, bool cut,
               bool exec);
  FileKind Classify();

 private:
  bool StartsWith(const char* bytes, int count) const {
    return n_ >= count && std::memcmp(sample_, bytes, count) == 0;
  }
  bool StartsWithByteOrderMark() const {
    return StartsWith("\xFF\xFE", 2) || StartsWith("\xFE\xFF", 2);
  }
  // The two bytes after a two-byte mark are both present and zero.
  bool ZerosAfterMark() const {
    return n_ >= 4 && sample_[2] == 0 && sample_[3] == 0;
  }
  bool ValidUtf8() const;

  FileKind ByContentCharSet(FileKind result);
  FileKind ByUnicodeSet(CharSetId set, int width, FileKind result);
  FileKind ByOtherSet(CharSetId set, FileKind result);
  FileKind ConversionTest(FileKind candidate, CharSetCvt* cvt);

  FileKind Finish(FileKind result) const;
  FileKind UnicodeDecision() const;
  FileKind Utf8Decision() const;
  FileKind Fallback() const;
  FileKind Final(FileKind kind) const { return exec_ ? kind | KindExec : kind; }
  FileKind Binary() const;

  FileSys* file_;
  const char* sample_;
  int n_;
  bool sampleCut_;  // the sample filled the whole window
  bool exec_;
  bool control_ = false;
  bool high_ = false;
  bool nul_ = false;
  bool bom_ = false;
  int detectUtf8_;
  int detectUnicode_;
};

KindDetector::KindDetector(FileSys* file, const std::vector<char>& sample,
                           int n, bool cut, bool exec)
    : file_(file),
      sample_(sample.data()),
      n_(n),
      sampleCut_(cut),
      exec_(exec),
      detectUtf8_(Configurables::Get("filesys.detectutf8")),
      detectUnicode_(Configurables::Get("filesys.detectunicode")) {
  for (int i = 0; i < n_; ++i) {
    unsigned char c = static_cast<unsigned char>(sample_[i]);
    if (c & 0x80)
      high_ = true;
    else if (IsAsciiControl(c))
      control_ = true;
    if (c == 0) nul_ = true;
  }
}

// A sample cut inside a character at the end of the window still counts
// as valid: the rest of the character lies beyond the window.
bool KindDetector::ValidUtf8() const {
  CharSetUTF8Valid validator;
  const char* end = nullptr;
  int state = validator.Scan(sample_, n_, &end);
  return state == CharSetValid::kValid ||
         (state == CharSetValid::kPartial && sampleCut_);
}

FileKind KindDetector::Classify() {
  if (StartsWith("%PDF-", 5)) return Binary();
  FileKind result = KindText;
  if (StartsWith("\xEF\xBB\xBF", 3)) {
    if (control_) return Binary();
    bom_ = true;
    if (detectUtf8_ > 0 && ValidUtf8()) result = KindUtf8;
  }
  if (StartsWithByteOrderMark() && !ZerosAfterMark()) {
    file_->contentCharSet = CharSetApi::kUtf16NoBom;
    std::unique_ptr<CharSetCvt> cvt =
        CharSetCvt::MakeConverter(CharSetApi::kUtf16NoBom, CharSetApi::kUtf8);
    if (!cvt) return Finish(KindUtf16);
    return ConversionTest(KindUtf16, cvt.get());
  }
  return ByContentCharSet(result);
}

FileKind KindDetector::ByContentCharSet(FileKind result) {
  CharSetId set = file_->contentCharSet;
  if (set == CharSetApi::kNone) return control_ ? Binary() : Finish(result);
  if (set == CharSetApi::kUtf8 || set == CharSetApi::kUtf8Bom) {
    if (control_) return Binary();
    if (high_ && result == KindText)
      return ValidUtf8() ? Utf8Decision() : Finish(KindText);
    return Finish(result);
  }
  if (set == CharSetApi::kUtf16NoBom ||
      (set >= CharSetApi::kUtf16Le && set <= CharSetApi::kUtf16))
    return ByUnicodeSet(set, 2, result);
  if (set >= CharSetApi::kUtf32NoBom && set <= CharSetApi::kUtf32)
    return ByUnicodeSet(set, 4, result);
  return ByOtherSet(set, result);
}

FileKind KindDetector::ByUnicodeSet(CharSetId set, int width, FileKind result) {
  if ((!control_ && !nul_ && !high_) || bom_) return Finish(result);
  if (width == 4 &&
      (StartsWith("\xFF\xFE\0\0", 4) || StartsWith("\0\0\xFE\xFF", 4)))
    return UnicodeDecision();
  if (StartsWithByteOrderMark()) {
    if (width == 4 || ZerosAfterMark()) return Binary();
    return UnicodeDecision();
  }
  if (width == 2 && StartsWith("\0\0", 2)) return Binary();
  std::unique_ptr<CharSetCvt> cvt =
      CharSetCvt::MakeConverter(set, CharSetApi::kUtf8);
  if (!cvt) return UnicodeDecision();
  return ConversionTest(KindUnicode, cvt.get());
}

FileKind KindDetector::ByOtherSet(CharSetId set, FileKind result) {
  if (control_) return Binary();
  if (bom_ || !high_) return Finish(result);
  std::unique_ptr<CharSetCvt> cvt =
      CharSetCvt::MakeConverter(set, CharSetApi::kUtf8);
  if (!cvt) return Finish(result);
  std::vector<char> out(3 * static_cast<size_t>(n_));
  const char* source = sample_;
  char* target = out.data();
  cvt->Convert(source, sample_ + n_, target, out.data() + out.size());
  if (cvt->GetError() == CharSetCvt::kInvalid) return Finish(result);
  return UnicodeDecision();
}

// Text in a Unicode encoding converts cleanly and has white space between
// its words: at least one white-space character per 40 characters.
FileKind KindDetector::ConversionTest(FileKind candidate, CharSetCvt* cvt) {
  std::vector<char> out(2 * static_cast<size_t>(n_));
  const char* source = sample_;
  char* target = out.data();
  cvt->ClearError();
  cvt->ArmBomCheck();
  cvt->Convert(source, sample_ + n_, target, out.data() + out.size());
  if (cvt->GetError() == CharSetCvt::kInvalid) return Binary();

  int64_t characters = CharStepUTF8(out.data(), target).CountUntil(target);
  int64_t spaces = 0;
  for (const char* p = out.data(); p < target; ++p)
    if (IsAsciiSpace(static_cast<unsigned char>(*p))) ++spaces;
  return characters <= 40 * spaces ? Finish(candidate) : Binary();
}

FileKind KindDetector::Finish(FileKind result) const {
  return result == KindUnicode ? UnicodeDecision() : Final(result);
}

FileKind KindDetector::UnicodeDecision() const {
  return high_ ? Utf8Decision() : Fallback();
}

FileKind KindDetector::Utf8Decision() const {
  return detectUtf8_ == 1 && ValidUtf8() ? Final(KindUtf8) : Fallback();
}

FileKind KindDetector::Fallback() const {
  return Final(detectUnicode_ ? KindUnicode : KindText);
}

FileKind KindDetector::Binary() const {
  if (exec_) return KindBinary | KindExec;
  if (n_ <= 4) return KindBinary;
  for (const CompressedMagic* m = kCompressedMagic; m->bytes; ++m)
    if (StartsWith(m->bytes, m->length))
      return KindBinary | KindStoreUncompressed;
  return KindBinary;
}

// The kind the file's status alone decides, or 0 for a regular file with
// content.
FileKind KindByStatus(int status) {
  if (status & StatIsLink) return KindSymlink;
  if (!(status & StatExists)) return KindMissing;
  if (status & StatIsDir) return KindDirectory;
  if (status & StatNotRegular) return KindSpecial;
  if (status & StatEmpty) return KindEmpty;
  return 0;
}

}  // namespace

FileKind FileSys::DetectKind(int maxBytes) {
  if (maxBytes < 0 || Configurables::WasSet("filesys.binaryscan"))
    maxBytes = Configurables::Get("filesys.binaryscan");
  int status = GetStatus();
  if (FileKind kind = KindByStatus(status)) return kind;

  Error e;
  Open(AccessRead, &e);
  if (e.Failed()) return KindUnreadable;
  // The window asked for, within the fixed ceiling; the buffer holds no
  // more than the file's length on disk.
  int window = std::min(maxBytes, kLargestSample);
  int64_t length = GetLength();
  int size = length >= 0 && length < window ? static_cast<int>(length) : window;
  std::vector<char> sample(size);
  int n = Read(sample.data(), size, &e);
  Close(&e);
  if (e.Failed() || n <= 0) return KindEmpty;

  return KindDetector(this, sample, n, n == window, status & StatExec)
      .Classify();
}

}  // namespace q9
