// Paths in VMS syntax: DEV:[DIR.SUB]NAME.EXT, with "[000000]" as the root
// directory. The bracketed directory part is located afresh before each
// operation.
#ifndef FILES_PATHVMS_H
#define FILES_PATHVMS_H

#include "files/pathsys.h"

namespace q9 {

class PathVMS : public PathSys {
 public:
  void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
  bool ToCanonical(const StrPtr& root, StrBuf* out) override;
  bool UpOneLevel(StrBuf* last) override;
  bool IsWithin(const StrPtr& /*root*/) override { return false; }

 private:
  void FindDirectory();
  void AddDirectory(const StrPtr& name);
  bool Climb();
  void AppendFileName(const StrPtr& name);

  int bracketOpen = -1;
  int bracketClose = -1;
  int atRoot = 1;
};

}  // namespace q9

#endif  // FILES_PATHVMS_H
