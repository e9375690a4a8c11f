// q9plainread: the baseline of the file-sending benchmark, reading the
// files the client sends or checks the way a plain tool would: from the
// workspace root, by paths relative to it, each opened, read in chunks of
// 64 KiB (the client's default chunk) into an MD5 digest by OpenSSL's EVP
// interface, and closed.
//
//   q9plainread ROOT COUNT FILES_PER_DIR DEPTH [guarded PROTECTED_DIR]
//
// With "guarded", each file is reached by the system calls the client's
// path guard makes for a file in a directory it judged already, and
// nothing else of the client's when it checks a file: a look at the
// protected files' directory, the readlink that proves the held directory
// still stands where it was judged, the O_PATH pin and its status (kind
// and identity), the pinned file itself opened through /proc/self/fd,
// then the read and both closes. Beside the plain reading it shows what
// those calls alone cost.
//
// Exit status 0 when every file was read and digested.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/guardeddirectory.h"
#include "bench/recvlayout.h"

namespace {

char buffer[64 * 1024];

bool Digest(int fd, EVP_MD_CTX* context, unsigned char* digest) {
  bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  ssize_t n = 0;
  while (ok && (n = read(fd, buffer, sizeof buffer)) > 0)
    ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
  ok = ok && n == 0 && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
  return close(fd) == 0 && ok;
}

// Reads length bytes of fd into the digest, with no read at the end.
bool DigestLength(int fd, off_t length, EVP_MD_CTX* context,
                  unsigned char* digest) {
  bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  off_t done = 0;
  while (ok && done < length) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    ok =
        n > 0 && EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
    done += n;
  }
  return ok && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
}

bool DigestOne(const char* path, EVP_MD_CTX* context, unsigned char* digest) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd >= 0 && Digest(fd, context, digest);
}

// The guard's calls for one file, below a directory held as the client
// holds a judged one; the read stops at the length the pin's status saw,
// as the client's does.
bool DigestGuarded(GuardedDirectory* dir, const std::string& dirText,
                   const std::string& name, EVP_MD_CTX* context,
                   unsigned char* digest) {
  if (!dir->Enter(dirText) || !dir->LookBeforeFile()) return false;
  int pin = openat(dir->Held(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat pinned;
  bool ok = pin >= 0 && fstat(pin, &pinned) == 0 && S_ISREG(pinned.st_mode);
  int fd = ok ? open(("/proc/self/fd/" + std::to_string(pin)).c_str(),
                     O_RDONLY | O_CLOEXEC)
              : -1;
  ok = fd >= 0 && DigestLength(fd, pinned.st_size, context, digest);
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (pin >= 0) ok = close(pin) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool guarded = argc == 7 && std::strcmp(argv[5], "guarded") == 0;
  if (argc != 5 && !guarded) return 2;
  RecvLayout layout;
  layout.root = argv[1];
  layout.count = std::atoi(argv[2]);
  layout.filesPerDir = std::atoi(argv[3]);
  layout.depth = std::atoi(argv[4]);
  if (chdir(layout.root.c_str()) != 0) return 1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  GuardedDirectory dir(guarded ? argv[6] : "");
  auto readOne = [&](int i) {
    if (!guarded)
      return DigestOne(layout.RelativePathOf(i).c_str(), context, digest);
    return DigestGuarded(&dir, layout.RelativeDirectoryOf(i),
                         RecvLayout::NameOf(i), context, digest);
  };
  int i = 0;
  while (i < layout.count && readOne(i)) ++i;
  EVP_MD_CTX_free(context);
  return i == layout.count ? 0 : 1;
}
