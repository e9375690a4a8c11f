// A directory held open by descriptor.
//
// A file checked by its path is then acted on by its name in the directory
// that was held when it was checked: a parent moved away or a link put in
// its place between the check and the act leaves the act where it was.
//
//   std::shared_ptr<DirectoryAnchor> dir = DirectoryAnchor::Open(parent);
//   if (dir) unlinkat(dir->Descriptor(), "name", 0);
#ifndef FILES_DIRECTORYANCHOR_H
#define FILES_DIRECTORYANCHOR_H

#include <memory>

#include "support/strbuf.h"

namespace q9 {

class DirectoryAnchor {
 public:
  // The directory the path names now (links followed), or null when it
  // names none that can be held.
  static std::shared_ptr<DirectoryAnchor> Open(const StrPtr& dir);

  explicit DirectoryAnchor(int descriptor) : fd(descriptor) {}
  ~DirectoryAnchor();
  DirectoryAnchor(const DirectoryAnchor&) = delete;
  DirectoryAnchor& operator=(const DirectoryAnchor&) = delete;

  // For the *at system calls; held for the anchor's lifetime.
  int Descriptor() const { return fd; }

 private:
  int fd;
};

}  // namespace q9

#endif  // FILES_DIRECTORYANCHOR_H
