/*
 * Creates path objects by index or by name, and holds helpers that every syntax can use:
 * wildcard-escape decoding, the plain-name test and the expansion of a permitted-root list.
 */
#include "files/pathsys.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "files/pathmac.h"
#include "files/pathnt.h"
#include "files/pathunix.h"
#include "files/pathvms.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// Operating-system names in index order of PathSys::MakeForOs.
const char* const kOsNames[] = {"UNIX", "vms", "NT", "Mac", nullptr};

}  // namespace

std::unique_ptr<PathSys> PathSys::Make() {
  return std::make_unique<PathUNIX>();
}

PathSys* PathSys::MakeForOs(int index) {
  switch (index) {
    case 0:
      return new PathUNIX;
    case 1:
      return new PathVMS;
    case 2:
      return new PathNT;
    case 3:
      return new PathMAC;
    default:
      return nullptr;
  }
}

PathSys* PathSys::MakeForOsName(const StrPtr& name, Error* e) {
  // The table index goes straight to MakeForOs, so kOsNames must list the names in the same order
  // as its switch cases.
  for (int i = 0; kOsNames[i]; ++i)
    if (name == kOsNames[i]) return MakeForOs(i);
  e->Set(MsgSupp::UnknownPathOs) << name;
  return nullptr;
}

void PathSys::UnescapeWildChars() {
  // Without a "%" there is nothing to decode, so the buffer is left as it is.
  if (!std::memchr(Text(), '%', Length())) return;
  StrBuf decoded;
  StrTools::UnescapeWildChars(*this, decoded);
  Set(decoded);
}

bool IsPlainName(const StrPtr& name) {
  return !name.IsEmpty() && !(name == ".") && !(name == "..");
}

std::vector<StrBuf> PermittedRootPaths(const StrPtr& list) {
  std::vector<StrBuf> roots = StrTools::Pieces(list, ';');
  for (StrBuf& dir : roots) {
    // Only the first character is replaced by the current directory: with cwd "/w", "./src"
    // becomes "/w/src". If getcwd fails, "." is kept as written.
    if (dir[0] != '.') continue;
    char cwd[PATH_MAX];
    StrBuf rest(StrPtr(dir.Text() + 1, dir.Length() - 1));
    dir.Set(getcwd(cwd, sizeof cwd) ? cwd : ".");
    dir.Append(rest);
  }
  return roots;
}

}  // namespace q9
