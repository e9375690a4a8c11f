// The one door every path a server names passes before it is touched.
//
// The guard holds the file's directory (FileSys::HoldDirectory) and judges
// what is held, not the path before it: the held directory's chain of
// parents (walked by descriptor) must reach a permitted root, and neither
// the name in it nor the directory may be, hold or lie below a protected
// file. The path is judged as well, as places on disk, so another spelling
// or a link is refused too. Once admitted, the file acts only in the held
// directory, so nothing done to the path later changes what it acts on.
//
//   PathGuard guard;
//   guard.Protect(ticketFile);
//   guard.Permit(clientPathList);
//   if (!guard.Admits(file)) ...refuse...
#ifndef FILES_PATHGUARD_H
#define FILES_PATHGUARD_H

#include <vector>

#include "files/knownplaces.h"
#include "support/strbuf.h"

namespace q9 {

class FileSys;
struct PlaceId;

class PathGuard {
 public:
  // A file no admitted path may be, hold or lie below (nor, for a missing
  // file, stand in place of). An empty path is ignored.
  void Protect(const StrPtr& path);
  // A ";"-separated list of permitted directories: a file inside one of
  // them, in any list, is admitted. An empty list bounds nothing.
  void Permit(const StrPtr& list);

  // Holds the file's directory and judges it (both halves of an Apple
  // pair). An existing file whose directory cannot be held is refused; a
  // missing one is judged by its path until its directories are made and
  // it is admitted again.
  bool Admits(FileSys* f) const;

 private:
  struct Places;
  bool Judge(FileSys* f, const std::vector<PlaceId>& chain,
             Places* places) const;
  void TakePlaces(Places* places) const;
  bool HeldInside(const std::vector<PlaceId>& chain) const;
  bool AdmitsByName(FileSys* f) const;
  void RememberDirectory(FileSys* f, const std::vector<PlaceId>& chain) const;

  std::vector<StrBuf> protectedPaths;
  std::vector<StrBuf> permittedLists;
  bool bounded = true;
  // What this guard learnt from the files it judged (a guard serves one
  // command): judging does not change what is judged.
  mutable KnownPlaces known;
};

}  // namespace q9

#endif  // FILES_PATHGUARD_H
