// Directory operations every FileSys offers: listing, creating missing
// parents, removing a tree and removing emptied parents.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "files/directorywalk.h"
#include "files/fileio.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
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

// Removes the directory `name` in parentFd when it is still the directory
// held by dirFd (place) and is empty, or holds only the Finder's droppings,
// which go first.
bool RemoveIfEmpty(int parentFd, const StrBuf& name, int dirFd,
                   const PlaceId& place) {
  PlaceId now;
  bool isDir = false;
  if (!PlaceId::At(parentFd, name.Text(), false, &now, &isDir) || !isDir ||
      !(now == place))
    return false;
  if (unlinkat(parentFd, name.Text(), AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  std::vector<StrBuf> names;
  if (!DirectoryWalk::Names(dirFd, &names) || names.size() != 1 ||
      !(names.front() == DsStoreName))
    return false;
  unlinkat(dirFd, DsStoreName.Text(), 0);
  return PlaceId::At(parentFd, name.Text(), false, &now) && now == place &&
         unlinkat(parentFd, name.Text(), AT_REMOVEDIR) == 0;
}

// Climbs from the directory at startFd by descriptor, taking each name
// from the path text (which names that directory) and removing it in its
// parent while it is empty, still the directory reached, and none of the
// stops.
void RemoveEmptyChain(int startFd, PathSys* dirText,
                      const std::vector<PlaceId>& stops) {
  int current = openat(startFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<PathSys> up(PathSys::Make());
  while (current >= 0) {
    PlaceId place;
    StrBuf name;
    up->Set(*dirText);
    if (!PlaceId::At(current, ".", false, &place) || Contains(stops, place) ||
        !up->UpOneLevel(&name) || !IsPlainName(name))
      break;
    int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool removed = parent >= 0 && RemoveIfEmpty(parent, name, current, place);
    close(current);
    current = parent;
    if (!removed || up->IsEmpty()) break;
    dirText->Set(*up);
  }
  if (current >= 0) close(current);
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
  if (e && e->Failed()) return;
  // The walk starts at the directory held for this file when the target
  // is its own path; one that holds none acts on nothing by path.
  bool own = target == path;
  std::shared_ptr<HeldDirectory> opened;
  int start = own ? AtDirectory() : AT_FDCWD;
  if (start == -1) return;
  bool dropped;
  std::unique_ptr<PathSys> dirText = ParentOf(target, nameCharSet, &dropped);
  if (!dropped || dirText->IsEmpty()) return;
  if (start == AT_FDCWD) {
    opened = HeldDirectory::Open(*dirText);
    if (!opened) return;
    start = opened->Descriptor();
  }
  std::vector<PlaceId> stops = PlaceId::OfList(permittedRoots);
  PlaceId place;
  if (keepCwd) {
    if (!PlaceId::Of(".", &place)) {
      if (e) e->SetSystemError("getcwd", strerror(errno));
      return;
    }
    stops.push_back(place);
  }
  if (!stopDir.IsEmpty() && PlaceId::Of(stopDir.Text(), &place))
    stops.push_back(place);
  RemoveEmptyChain(start, dirText.get(), stops);
}

}  // namespace q9
