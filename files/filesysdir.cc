// Directory operations every FileSys offers: listing, creating missing
// parents, removing a tree and removing emptied parents.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "files/fileio.h"
#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/strarray.h"

namespace q9 {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::unique_ptr<PathSys> ParentOf(const StrPtr& p, int charSet, bool* dropped) {
  std::unique_ptr<PathSys> parent(PathSys::Make());
  parent->SetNameCharSet(charSet);
  parent->Set(p);
  *dropped = parent->UpOneLevel(nullptr);
  return parent;
}

}  // namespace

StrArray* FileSys::ListDirectory(Error* e) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.Text()));
  if (!dir) {
    if (e) e->SetSystemError("opendir", path.Text());
    return nullptr;
  }
  StrArray* names = new StrArray;
  while (struct dirent* entry = readdir(dir.get())) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
      continue;
    names->Add()->Set(entry->d_name);
  }
  return names;
}

void FileSys::MakeParentDirs(const StrPtr& target, Error* e) {
  bool dropped;
  std::unique_ptr<PathSys> parent = ParentOf(target, nameCharSet, &dropped);
  if (e->Failed() || !dropped || parent->IsEmpty()) return;
  struct stat st;
  if (stat(parent->Text(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  MakeParentDirs(*parent, e);
  if (e->Failed()) return;
  if (mkdir(parent->Text(), 0777) < 0 && errno != EEXIST)
    e->SetSystemError("mkdir", parent->Text());
}

void FileSys::RemoveTree(const char* dir, Error* e) {
  FileIOBinary top;
  top.SetPath(StrPtr(dir));
  int status = top.GetStatus();
  if (!(status & (StatExists | StatIsLink))) return;
  if (status & StatIsLink) {
    top.Remove(e);
    return;
  }
  std::unique_ptr<StrArray> names(top.ListDirectory(e));
  if (!names) return;
  std::unique_ptr<PathSys> child(PathSys::Make());
  for (int i = 0; i < names->Count() && !e->Failed(); ++i) {
    child->SetFromLocal(StrPtr(dir), *names->Get(i));
    struct stat st;
    if (lstat(child->Text(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveTree(child->Text(), e);
    } else {
      FileIOBinary entry;
      entry.SetPath(*child);
      entry.Remove(e);
    }
  }
  if (e->Failed()) return;
  top.SetPerms(PermReadWrite, nullptr);
  if (rmdir(dir) < 0) e->SetSystemError("rmdir", dir);
}

void FileSys::RemoveEmptyParents(const StrPtr& target, Error* e) {
  StrBuf current(target);
  for (;;) {
    bool dropped;
    std::unique_ptr<PathSys> candidate =
        ParentOf(current, nameCharSet, &dropped);
    if ((e && e->Failed()) || !dropped || candidate->IsEmpty()) return;
    if (keepCwd) {
      char cwd[2048];
      if (!getcwd(cwd, sizeof cwd)) {
        if (e) e->SetSystemError("getcwd", strerror(errno));
        return;
      }
      if (StrPtr::CaseModeCompare(candidate->Text(), cwd) == 0) return;
    }
    if (!stopDir.IsEmpty() &&
        StrPtr::CaseModeCompare(candidate->Text(), stopDir.Text()) == 0)
      return;
    if (rmdir(candidate->Text()) < 0) {
      FileIOBinary dir;
      dir.SetPath(*candidate);
      std::unique_ptr<StrArray> names(dir.ListDirectory(e));
      if (!names || names->Count() != 1 || !(*names->Get(0) == DsStoreName))
        return;
      StrBuf droppings(*candidate);
      droppings.Append("/", 1);
      droppings.Append(DsStoreName);
      unlink(droppings.Text());
      if (rmdir(candidate->Text()) < 0) return;
    }
    current.Set(*candidate);
  }
}

}  // namespace q9
