// The trees the walk benchmarks have the client list (client-ReconcileAdd
// with traverse, asked by the project's test server), made by descriptor
// since the deepest paths are longer than the system takes, and the script
// of those walks.
#ifndef BENCH_WALKTREES_H
#define BENCH_WALKTREES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/scriptserver.h"

// Makes the file name holding text in the directory dirFd holds.
inline bool PutFile(int dirFd, const char* name, const std::string& text) {
  int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd >= 0 &&
         write(fd, text.data(), text.size()) ==
             static_cast<ssize_t>(text.size()) &&
         close(fd) == 0;
}

inline bool TouchFile(int dirFd, const char* name) {
  return PutFile(dirFd, name, "x\n");
}

// root/d/d/... depth levels below root, each holding what putLevel puts
// in the directory it is given.
inline bool MakeChainOf(const std::string& root, int depth,
                        const std::function<bool(int dirFd)>& putLevel) {
  if (mkdir(root.c_str(), 0755) != 0) return false;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool made = fd >= 0;
  for (int level = 0; made && level < depth; ++level) {
    made = putLevel(fd) && mkdirat(fd, "d", 0755) == 0;
    int below = made ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = below;
    made = made && fd >= 0;
  }
  if (fd >= 0) close(fd);
  return made;
}

// root/d/d/... depth levels below root, a file f at each and, where
// levelIgnore is not null, an ignore file holding it.
inline bool MakeChain(const std::string& root, int depth,
                      const char* levelIgnore) {
  return MakeChainOf(root, depth, [levelIgnore](int fd) {
    return TouchFile(fd, "f") &&
           (!levelIgnore || PutFile(fd, ".q9ignore", levelIgnore));
  });
}

// root holding files f0, f1, ..., each name filled with "_" to at least
// nameLength bytes.
inline bool MakeFlat(const std::string& root, int files, size_t nameLength) {
  if (mkdir(root.c_str(), 0755) != 0) return false;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool made = fd >= 0;
  for (int i = 0; made && i < files; ++i) {
    std::string name = "f" + std::to_string(i);
    if (name.size() < nameLength) name.resize(nameLength, '_');
    made = TouchFile(fd, name.c_str());
  }
  if (fd >= 0) close(fd);
  return made;
}

// The command listing the files under dir to be added.
inline std::string AddCommand(const std::string& dir) {
  return "[" + CallStep("protocol", {{"server2", "40"}}) + "," +
         CallStep("client-ReconcileAdd", {{"dir", dir},
                                          {"confirm", "dm-Add"},
                                          {"traverse", ""},
                                          {"mapTable0", dir + "/..."}}) +
         "]";
}

// Writes at path the script of the walks, each a command named by its
// first and walking its second.
inline void WriteWalkScript(
    const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& walks) {
  std::ofstream out(path);
  const char* separator = "{";
  for (const auto& walk : walks) {
    out << separator << JsonText(walk.first) << ":" << AddCommand(walk.second);
    separator = ",";
  }
  out << "}";
}

#endif  // BENCH_WALKTREES_H
