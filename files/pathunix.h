// Paths in "/" syntax: the platform class.
#ifndef FILES_PATHUNIX_H
#define FILES_PATHUNIX_H

#include "files/pathsys.h"

namespace q9 {

class PathUNIX : public PathSys {
 public:
  void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
  bool ToCanonical(const StrPtr& root, StrBuf* out) override;
  bool UpOneLevel(StrBuf* last) override;
  bool IsWithin(const StrPtr& root) override;

  // Tests whether path begins with prefix as whole components (bytes
  // compared under the process case mode). Returns the offset of the
  // remainder in path, past a separating "/", or -1.
  static int PrefixEnd(const StrPtr& path, const StrPtr& prefix);
};

}  // namespace q9

#endif  // FILES_PATHUNIX_H
