// Whole-file operations of the FileSys base: copying, the byte-wise line
// reader and content digests. They work through the virtual operations,
// so the object's translation applies to what they see.
#include <memory>
#include <vector>

#include "files/filesys.h"
#include "support/digester.h"
#include "support/error.h"

namespace {

const int kDigestChunk = 4096;

// Feeds every chunk read from f (already open) to update until a read
// returns 0 or fails. False on failure.
template <typename Update>
bool ReadChunks(FileSys* f, int chunk, Update update, Error* e) {
  std::vector<char> buf(chunk);
  for (;;) {
    int n = f->Read(buf.data(), chunk, e);
    if (n < 0 || e->Failed()) return false;
    if (n == 0) return true;
    update(buf.data(), n);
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
  Md5Hasher md5;
  ReadChunks(
      this, IoChunkSize(),
      [&](const char* bytes, int n) { md5.Update(bytes, n); }, e);
  Close(e);
  md5.FinalHex(*out);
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
  } else if (!readAll([&](const char* b, int n) { sha.Update(StrPtr(b, n)); })) {
    return;
  }
  sha.FinalHex(*out);
}
