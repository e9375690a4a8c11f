// Path arithmetic in one operating system's syntax.
//
// A PathSys is a StrBuf holding a local path, so it can be passed wherever
// a path text is expected. Subclasses implement the syntax of one system:
// PathUNIX ("/"), PathNT (backslash, drives and network shares),
// PathMAC (":") and PathVMS (DEV:[DIR.SUB]NAME.EXT). The library uses the
// platform class PathUNIX, made by PathSys::Make; the others translate
// paths for other systems and are chosen by index or by name.
//
//   std::unique_ptr<PathSys> p = PathSys::Make();
//   p->SetFromLocal(root, StrPtr("../x"));
//   StrBuf last;
//   p->UpOneLevel(&last);
#ifndef FILES_PATHSYS_H
#define FILES_PATHSYS_H

#include <memory>
#include <vector>

#include "support/strbuf.h"

namespace q9 {

class Error;

class PathSys : public StrBuf {
 public:
  PathSys() = default;
  PathSys(const PathSys&) = delete;
  PathSys& operator=(const PathSys&) = delete;
  virtual ~PathSys() = default;

  using StrBuf::Set;

  // Path = root joined with a "/"-separated relative path.
  virtual void SetFromCanonical(const StrPtr& root,
                                const StrPtr& canonical) = 0;
  // Path = root joined with a path in local syntax; an absolute local path
  // replaces the root, leading parent and current-directory components are
  // applied to the root.
  virtual void SetFromLocal(const StrPtr& root, const StrPtr& local) = 0;
  // When the path lies under root, appends its relative part in "/" syntax
  // to out and returns true.
  virtual bool ToCanonical(const StrPtr& root, StrBuf* out) = 0;
  // Removes the last component, handing it back in last (may be null).
  // False when nothing was removed.
  virtual bool UpOneLevel(StrBuf* last) = 0;
  // The path equals root or lies under it.
  virtual bool IsWithin(const StrPtr& root) = 0;
  // Character set used to step through names; only PathNT uses it.
  virtual void SetNameCharSet(int /*charSet*/) {}

  // Decodes the escapes of "@", "#", "%" and "*" in place when the path
  // holds a "%".
  void UnescapeWildChars();

  // The platform syntax (PathUNIX).
  static std::unique_ptr<PathSys> Make();
  // Make, for callers that hold the object themselves.
  static void MakeInto(PathSys** out) { *out = Make().release(); }
  // 0 PathUNIX, 1 PathVMS, 2 PathNT, 3 PathMAC; null for any other index.
  static PathSys* MakeForOs(int index);
  // By the exact names "UNIX", "vms", "NT" and "Mac"; an unknown name is
  // reported and gives null.
  static PathSys* MakeForOsName(const StrPtr& name, Error* e);
  static void MakeForOsName(const StrPtr& name, PathSys** out, Error* e) {
    *out = MakeForOsName(name, e);
  }
  // The name of this platform's syntax, sent to servers as the client's os.
  static const char* LocalOsName() { return "UNIX"; }
};

// A name a directory entry may have: neither empty nor "." or "..".
bool IsPlainName(const StrPtr& name);

// The directories of a ";"-separated list of permitted roots, as written,
// but that one beginning with "." is taken from the current directory;
// empty entries are left out.
std::vector<StrBuf> PermittedRootPaths(const StrPtr& list);

}  // namespace q9

#endif  // FILES_PATHSYS_H
