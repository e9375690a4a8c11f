// Paths in Windows syntax: backslash or "/" separators, drive letters and
// network shares. Names are walked one character of the path's character
// set at a time, so a multi-byte character whose trail byte equals a
// backslash is never split.
#ifndef FILES_PATHNT_H
#define FILES_PATHNT_H

#include "files/pathsys.h"

namespace q9 {

class PathNT : public PathSys {
 public:
  PathNT();

  void SetFromCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void SetFromLocal(const StrPtr& root, const StrPtr& local) override;
  bool ToCanonical(const StrPtr& root, StrBuf* out) override;
  bool UpOneLevel(StrBuf* last) override;
  bool IsWithin(const StrPtr& root) override;
  void SetNameCharSet(int set) override { charSet = set; }

 private:
  int CharLength(const char* p) const;
  int RootLength(const StrPtr& text) const;
  bool EndsInSeparator(const StrPtr& text) const;
  int PrefixEnd(const StrPtr& path, const StrPtr& prefix) const;
  void AppendConverted(const StrPtr& text, char from, char to,
                       StrBuf* out) const;

  int charSet;
};

}  // namespace q9

#endif  // FILES_PATHNT_H
