// The listings of "client-ReconcileAdd": the full listing of the files
// under a directory, and the summary walk that reports directories holding
// new files as the directory joined with "...".
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "charset/charsetcvt.h"
#include "charset/transdict.h"
#include "client/client.h"
#include "client/clientservicereconcile.h"
#include "client/clientwalk.h"
#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/error.h"
#include "text/ignorerules.h"
#include "text/pathmapper.h"

namespace q9 {

namespace {

const StrPtr kAllBelow("...");

bool IsRealDir(int status) {
  return (status & StatIsDir) && !(status & StatIsLink);
}

bool ExistsOrLink(int status) {
  return (status & (StatExists | StatIsLink)) != 0;
}

// The path as the server sees it: in UTF-8 when file names are
// translated; unchanged when it does not convert.
StrBuf ReportedText(Client* client, const StrPtr& path) {
  StrBuf text(path);
  auto* view = dynamic_cast<TransDict*>(client->FileNamesView());
  if (!view || !view->ToInner()) return text;
  CharSetCvt* toUtf8 = view->ToInner();
  toUtf8->ClearError();
  int length = 0;
  const char* converted =
      toUtf8->ConvertToOwnBuffer(path.Text(), path.Length(), &length);
  if (converted) text.Set(converted, length);
  return text;
}

// The map holds the server's case rule (ReadMapTable).
bool IsMapped(const ReconcileScan& scan, const StrPtr& testText) {
  StrBuf unused;
  return scan.mapper->Translate(&testText, &unused, 0) != 0;
}

bool IsIgnoredPath(const ReconcileScan& scan, const StrPtr& path) {
  if (scan.skipIgnore) return false;
  const StrPtr& files = scan.client->Setting().IgnoreFileList();
  return scan.ignore->IsIgnored(&path, &files, scan.configName, nullptr) == 1;
}

bool IsIgnoredDirPath(const ReconcileScan& scan, const StrPtr& path) {
  if (scan.skipIgnore) return false;
  const StrPtr& files = scan.client->Setting().IgnoreFileList();
  return scan.ignore->IsIgnoredDir(&path, &files, scan.configName, nullptr) ==
         1;
}

// Adds a file with its size, time and (when asked for) digest; file may
// be null when no digest is asked for.
void Record(const ReconcileScan& scan, FileSys* file, int64_t size, int time,
            const StrPtr& reported, ReconcileListing* out) {
  out->files.Add()->Set(reported);
  out->sizes.Add()->Set(StrDecimal(size));
  out->times.Add()->Set(StrDecimal(time));
  if (!scan.sendDigest) return;
  file->SetContentConverter(scan.client->FileContentConverter(1));
  Error failed;
  file->DigestMD5(out->digests.Add(), &failed);
  scan.client->ReportServiceError(&failed);
}

// The root of a listing through the door; null when it cannot be held or
// after reporting a refusal.
std::unique_ptr<FileSys> ScanRoot(ReconcileScan& scan, const StrPtr& path) {
  Error refused;
  std::unique_ptr<FileSys> root = scan.walk.Root(path, &refused);
  scan.client->ReportServiceError(&refused);
  if (root) scan.nameCharSet = root->nameCharSet;
  return root;
}

// The directory at the root's name, entered through the door, where the
// walk starts; false after reporting a refusal.
bool EnterRoot(ReconcileScan& scan, FileSys* root) {
  Error refused;
  std::shared_ptr<HeldDirectory> dir = scan.walk.Enter(root, &refused);
  scan.client->ReportServiceError(&refused);
  return dir != nullptr;
}

// Climbs back from the directory at path to the one above it; when that
// is not the directory the walk came down from, the failure is reported
// and the walk ends.
void ClimbBack(ReconcileScan& scan, const StrPtr& path) {
  if (scan.walk.Up()) return;
  Error failed;
  StrBuf shown(path);
  shown.Append("/..");
  failed.SetSystemError("open", shown.Text());
  scan.client->ReportServiceError(&failed);
  scan.ended = true;
}

// A root that is no directory may be read; the refusal is reported.
bool AdmitRoot(ReconcileScan& scan, FileSys* root) {
  Error refused;
  if (scan.walk.Admit(root, &refused)) return true;
  scan.client->ReportServiceError(&refused);
  return false;
}

// The entries of a directory in the order of the sort keys key gives;
// empty after reporting a failure.
template <typename KeyOf>
std::vector<WalkEntry> SortedEntries(ReconcileScan& scan,
                                     const HeldDirectory& dir,
                                     const StrPtr& path, KeyOf key) {
  std::vector<WalkEntry> entries;
  Error failed;
  if (!scan.walk.List(dir, path, &entries, &failed)) {
    scan.client->ReportServiceError(&failed);
    return entries;
  }
  StrArray keys;
  std::unordered_map<std::string, size_t> byKey;
  for (size_t i = 0; i < entries.size(); ++i) {
    StrBuf* k = keys.Add();
    k->Set(key(entries[i]));
    byKey[k->Text()] = i;
  }
  ReconcileSort(&keys);
  std::vector<WalkEntry> sorted;
  for (int i = 0; i < keys.Count(); ++i)
    sorted.push_back(std::move(entries[byKey[keys.Get(i)->Text()]]));
  return sorted;
}

void CollectDirectory(ReconcileScan& scan, const StrPtr& path,
                      const StrArray* skip, ReconcileListing* out, Error* e);

// An entry of the directory the walk stands in.
void CollectEntry(ReconcileScan& scan, const StrPtr& path,
                  const WalkEntry& entry, const StrArray* skip,
                  ReconcileListing* out, Error* e) {
  if (IsRealDir(entry.status)) {
    if (!scan.traverse || !scan.walk.Down(entry.name)) return;
    CollectDirectory(scan, path, skip, out, e);
    if (!scan.ended) ClimbBack(scan, path);
    return;
  }
  StrBuf reported = ReportedText(scan.client, path);
  StrBuf testText(reported);
  if (entry.status & StatIsDir) testText.Append("/");  // a link to a directory
  if (!IsMapped(scan, testText)) return;
  if (IsIgnoredPath(scan, path)) return;
  // A file object only for the digest, read by its name in dir.
  std::unique_ptr<FileSys> file;
  if (scan.sendDigest) {
    file = scan.walk.EntryFile(scan.walk.Here(), entry, path, KindBinary);
    if (!file) return;
  }
  Record(scan, file.get(), entry.size, entry.modTime, reported, out);
}

// The files of the directory the walk stands in, at path, and below it.
void CollectDirectory(ReconcileScan& scan, const StrPtr& path,
                      const StrArray* skip, ReconcileListing* out, Error* e) {
  if (IsIgnoredDirPath(scan, path)) return;
  std::vector<WalkEntry> entries =
      SortedEntries(scan, *scan.walk.Here(), path,
                    [](const WalkEntry& entry) { return entry.name; });
  std::unique_ptr<PathSys> child(PathSys::Make());
  child->SetNameCharSet(scan.nameCharSet);
  for (const WalkEntry& entry : entries) {
    if (scan.ended) return;
    child->SetFromLocal(path, entry.name);
    // The edit phase accounted for these already.
    if (skip && skip->IndexOf(*child) >= 0) continue;
    CollectEntry(scan, *child, entry, skip, out, e);
  }
}

}  // namespace

void ReconcileCollectLocal(ReconcileScan& scan, const StrPtr& dir,
                           const StrArray* skip, ReconcileListing* out,
                           Error* e) {
  std::unique_ptr<FileSys> root = ScanRoot(scan, dir);
  if (!root) return;
  int status = root->GetStatus();
  if (IsRealDir(status)) {
    if (EnterRoot(scan, root.get())) CollectDirectory(scan, dir, skip, out, e);
    return;
  }
  if (!ExistsOrLink(status) || IsIgnoredPath(scan, dir)) return;
  if (!AdmitRoot(scan, root.get())) return;
  Record(scan, root.get(), root->GetLength(), root->GetModTime(),
         ReportedText(scan.client, dir), out);
}

// --- the summary walk --------------------------------------------------------

bool ReconcileMatchDir(PathSys& path, const StrPtr& root,
                       const StrArray& topDirs, int* topDirPos,
                       bool skipCurrent) {
  if (skipCurrent) {
    path.SetFromLocal(root, kAllBelow);
    return true;
  }
  path.UpOneLevel(nullptr);
  if (StrPtr::CaseModeCompare(path.Text(), root.Text()) == 0) return false;
  bool matched = false;
  for (; !matched && *topDirPos < topDirs.Count(); ++*topDirPos) {
    const StrBuf& top = *topDirs.Get(*topDirPos);
    if (!path.IsWithin(top)) continue;
    path.SetFromLocal(top, kAllBelow);
    matched = true;
  }
  return matched;
}

namespace {

// Suffixes of the walk's sorted entry names.
const char kDirSuffix[] = "/";
const char kDirLinkSuffix[] = "//";

// A directory entry's name with the suffix of its kind: "/" for a
// directory, "//" for a link to one. Sorted by these, a directory's files
// come in the order of the full paths.
StrBuf SuffixedName(const WalkEntry& entry) {
  StrBuf name(entry.name);
  if (entry.status & StatIsDir)
    name.Append(IsRealDir(entry.status) ? kDirSuffix : kDirLinkSuffix);
  return name;
}

// The directories the server knows below the root, each ending in "/".
void ReadDepotDirs(Client* client, StrArray* out) {
  StrPtr* dir;
  for (int i = 0; (dir = client->GetIndexed(StrPtr("depotDirs"), i)); ++i) {
    StrBuf* entry = out->Add();
    entry->Set(*dir);
    entry->Append("/");
  }
  ReconcileSort(out);
}

// Whether a top-level directory is unknown to the server; the position in
// the sorted depot directories moves past what was compared.
bool IsNewTopDir(const StrPtr& root, const StrPtr& reported,
                 const StrArray& depotDirs, int* dirIndex) {
  StrBuf wanted(reported);
  wanted.Append("/");
  std::unique_ptr<PathSys> joined(PathSys::Make());
  for (; *dirIndex < depotDirs.Count(); ++*dirIndex) {
    joined->SetFromLocal(root, *depotDirs.Get(*dirIndex));
    if (joined->IsEmpty() || joined->Text()[joined->Length() - 1] != '/')
      joined->Append("/");
    int order = StrPtr::CaseModeCompare(joined->Text(), wanted.Text());
    if (order > 0) return true;
    if (order == 0) {
      ++*dirIndex;
      return false;
    }
  }
  return true;
}

// Whether the server knows the file: the sorted depot list is walked once.
bool IsKnownFile(ReconcileSummary& summary, const StrPtr& reported) {
  const StrArray& list = summary.depotList;
  int& pos = summary.depotPos;
  while (pos < list.Count() &&
         StrPtr::CaseModeCompare(list.Get(pos)->Text(), reported.Text()) < 0)
    ++pos;
  if (pos >= list.Count() ||
      StrPtr::CaseModeCompare(list.Get(pos)->Text(), reported.Text()) != 0)
    return false;
  ++pos;
  return true;
}

// The walk of one directory level.
class DepotDirWalk {
 public:
  DepotDirWalk(ReconcileScan& scan, const StrPtr& root, bool isTop,
               bool insideNew, ReconcileSummary& summary, StrArray* files)
      : scan(scan),
        root(root),
        isTop(isTop),
        insideNew(insideNew),
        summary(summary),
        files(files) {}

  // The walk of the directory the scan stands in, at path.
  int Run(const StrPtr& path, Error* e);

 private:
  // Each returns 1 when the walk of this level stops with a find.
  int VisitDir(const StrPtr& name, const StrPtr& path, Error* e);
  int VisitFile(const StrPtr& path, bool dirLink);
  int ReportNew(const StrPtr& reported);

  ReconcileScan& scan;
  const StrPtr& root;
  bool isTop;
  bool insideNew;
  ReconcileSummary& summary;
  StrArray* files;
  StrArray depotDirs;  // top level only
  int dirIndex = 0;
  int found = 0;
};

int DepotDirWalk::Run(const StrPtr& path, Error* e) {
  std::vector<WalkEntry> entries =
      SortedEntries(scan, *scan.walk.Here(), path, SuffixedName);
  if (isTop) ReadDepotDirs(scan.client, &depotDirs);
  std::unique_ptr<PathSys> child(PathSys::Make());
  child->SetNameCharSet(scan.nameCharSet);
  for (const WalkEntry& entry : entries) {
    child->SetFromLocal(path, entry.name);
    int stop = IsRealDir(entry.status)
                   ? VisitDir(entry.name, *child, e)
                   : VisitFile(*child, (entry.status & StatIsDir) != 0);
    if (stop || scan.ended) return 1;
  }
  return found;
}

int DepotDirWalk::VisitDir(const StrPtr& name, const StrPtr& path, Error* e) {
  if (!scan.traverse || !scan.walk.Down(name)) return 0;
  bool childNew = insideNew;
  if (isTop) {
    StrBuf reported = ReportedText(scan.client, path);
    summary.topDirs.Add()->Set(reported);
    childNew = IsNewTopDir(root, reported, depotDirs, &dirIndex);
  }
  DepotDirWalk walk(scan, root, false, childNew, summary, files);
  int below = walk.Run(path, e);
  if (!scan.ended) ClimbBack(scan, path);
  return below && (!isTop || scan.skipCurrent);
}

int DepotDirWalk::VisitFile(const StrPtr& path, bool dirLink) {
  StrBuf reported = ReportedText(scan.client, path);
  StrBuf testText(reported);
  if (dirLink) testText.Append("/");
  if (!IsMapped(scan, testText) || IsIgnoredPath(scan, path)) return 0;
  if (insideNew) {
    std::unique_ptr<PathSys> entry(PathSys::Make());
    entry->Set(reported);
    ReconcileMatchDir(*entry, root, summary.topDirs, &summary.topDirPos,
                      scan.skipCurrent);
    files->Add()->Set(*entry);
    return 1;
  }
  if (IsKnownFile(summary, reported)) return 0;
  return ReportNew(reported);
}

int DepotDirWalk::ReportNew(const StrPtr& reported) {
  std::unique_ptr<PathSys> entry(PathSys::Make());
  if (isTop && scan.skipCurrent) {
    entry->SetFromLocal(root, kAllBelow);
    files->Add()->Set(*entry);
    return 1;
  }
  entry->Set(reported);
  bool matched = ReconcileMatchDir(*entry, root, summary.topDirs,
                                   &summary.topDirPos, scan.skipCurrent);
  files->Add()->Set(matched ? StrPtr(*entry) : reported);
  found = 1;
  return isTop ? 0 : 1;
}

}  // namespace

int ReconcileWalkDepotDirs(ReconcileScan& scan, const StrPtr& dir,
                           ReconcileSummary& summary, StrArray* files,
                           Error* e) {
  std::unique_ptr<FileSys> root = ScanRoot(scan, dir);
  if (!root) return 0;
  int status = root->GetStatus();
  if (!IsRealDir(status)) {
    if (!ExistsOrLink(status) || IsIgnoredPath(scan, dir)) return 0;
    if (!AdmitRoot(scan, root.get())) return 0;
    files->Add()->Set(ReportedText(scan.client, dir));
    return 1;
  }
  if (!EnterRoot(scan, root.get())) return 0;
  DepotDirWalk walk(scan, dir, true, false, summary, files);
  return walk.Run(dir, e);
}

}  // namespace q9
