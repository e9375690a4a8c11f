// The workspace the file benchmarks write and read: count files of 1 KiB
// (or of a size given), filesPerDir of them in each directory, each
// directory depth levels below the root. The benchmarks, their server
// scripts and the plain writer and reader all take the names from here, so
// the client and the plain program handle the same files: the client by
// the absolute paths a server names, the plain program by paths relative
// to the root, as a checkout tool in the workspace would.
#ifndef BENCH_RECVLAYOUT_H
#define BENCH_RECVLAYOUT_H

#include <string>

struct RecvLayout {
  std::string root;
  int count = 0;
  int filesPerDir = 100;
  int depth = 4;

  // The directory of file i below the root: a top level spreads them, the
  // rest is fixed.
  std::string RelativeDirectoryOf(int i) const {
    int dir = i / filesPerDir;
    std::string path =
        "top" + std::to_string(dir % 4) + "/dir" + std::to_string(dir);
    for (int level = 2; level < depth; ++level)
      path += "/level" + std::to_string(level);
    return path;
  }
  static std::string NameOf(int i) { return "file" + std::to_string(i) + ".c"; }
  std::string RelativePathOf(int i) const {
    return RelativeDirectoryOf(i) + "/" + NameOf(i);
  }
  std::string PathOf(int i) const { return root + "/" + RelativePathOf(i); }
  // The same content for every file of a size and every writer.
  static std::string Content(size_t size = 1024) {
    std::string text;
    while (text.size() < size)
      text += "int value" + std::to_string(text.size()) + " = 0;\n";
    text.resize(size - 1);
    return text + "\n";
  }
};

#endif  // BENCH_RECVLAYOUT_H
