// q9plainread: the baseline of the file-sending benchmark, reading the
// files the client sends or checks the way a plain tool would: from the
// workspace root, by paths relative to it, each opened, read in chunks of
// 64 KiB (the client's default chunk) into an MD5 digest by OpenSSL's EVP
// interface, and closed.
//
//   q9plainread ROOT COUNT FILES_PER_DIR DEPTH
//
// Exit status 0 when every file was read and digested.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/recvlayout.h"

namespace {

char buffer[64 * 1024];

bool DigestOne(const char* path, EVP_MD_CTX* context, unsigned char* digest) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  ssize_t n = 0;
  while (ok && (n = read(fd, buffer, sizeof buffer)) > 0)
    ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
  ok = ok && n == 0 && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  RecvLayout layout;
  layout.root = argv[1];
  layout.count = std::atoi(argv[2]);
  layout.filesPerDir = std::atoi(argv[3]);
  layout.depth = std::atoi(argv[4]);
  if (chdir(layout.root.c_str()) != 0) return 1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  int i = 0;
  while (i < layout.count &&
         DigestOne(layout.RelativePathOf(i).c_str(), context, digest))
    ++i;
  EVP_MD_CTX_free(context);
  return i == layout.count ? 0 : 1;
}
