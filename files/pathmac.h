// Paths in classic Macintosh syntax: "Disk:dir:file", where a leading ":"
// marks a relative path and each further leading ":" climbs one level.
#ifndef FILES_PATHMAC_H
#define FILES_PATHMAC_H

#include "files/pathsys.h"

namespace q9 {

class PathMAC : public PathSys {
 public:
  void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
  bool ToCanonical(const StrPtr& root, StrBuf* out) override;
  bool UpOneLevel(StrBuf* last) override;
  bool IsWithin(const StrPtr& root) override;

 private:
  static int PrefixEnd(const StrPtr& path, const StrPtr& prefix);
};

}  // namespace q9

#endif  // FILES_PATHMAC_H
