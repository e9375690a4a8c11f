// The listings of "client-ReconcileAdd": the full listing of the files
// under a directory, and the summary walk that reports directories holding
// new files as the directory joined with "...".
#include <memory>

#include "charset/charsetcvt.h"
#include "charset/transdict.h"
#include "client/client.h"
#include "client/clientservicereconcile.h"
#include "client/clientuser.h"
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

// A binary file object for a path, in the client's content set.
std::unique_ptr<FileSys> NewScanFile(Client* client, const StrPtr& path) {
  std::unique_ptr<FileSys> file(client->CurrentUser()->NewFile(KindBinary));
  if (!file) return file;
  file->contentCharSet = client->FileContentCharset();
  file->SetPath(path);
  return file;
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

// The server's case policy applies to the map test; the process-wide
// mode is put back as it was afterwards.
bool IsMapped(const ReconcileScan& scan, const StrPtr& testText) {
  int saved = StrPtr::CaseMode;
  StrPtr::CaseMode = scan.client->Server().nocase;
  StrBuf unused;
  int mapped = scan.mapper->Translate(&testText, &unused, 0);
  StrPtr::CaseMode = saved;
  return mapped != 0;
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

// Adds a file with its size, time and (when asked for) digest.
void Record(const ReconcileScan& scan, FileSys* file, const StrPtr& reported,
            ReconcileListing* out) {
  out->files.Add()->Set(reported);
  out->sizes.Add()->Set(StrDecimal(file->GetLength()));
  out->times.Add()->Set(StrDecimal(file->GetModTime()));
  if (!scan.sendDigest) return;
  file->SetContentConverter(scan.client->FileContentConverter(1));
  Error failed;
  file->DigestMD5(out->digests.Add(), &failed);
  scan.client->ReportServiceError(&failed);
}

// The entry names of a directory, sorted; null after reporting a failure.
std::unique_ptr<StrArray> SortedNames(Client* client, FileSys* dir) {
  Error failed;
  std::unique_ptr<StrArray> names(dir->ListDirectory(&failed));
  if (!names || failed.Failed()) {
    client->ReportServiceError(&failed);
    return nullptr;
  }
  ReconcileSort(names.get());
  return names;
}

void CollectChild(ReconcileScan& scan, const StrPtr& path, const StrArray* skip,
                  ReconcileListing* out, Error* e) {
  std::unique_ptr<FileSys> file = NewScanFile(scan.client, path);
  if (!file) return;
  int status = file->GetStatus();
  if (IsRealDir(status)) {
    if (scan.traverse) ReconcileCollectLocal(scan, path, skip, out, e);
    return;
  }
  if (!ExistsOrLink(status)) return;
  StrBuf reported = ReportedText(scan.client, path);
  StrBuf testText(reported);
  if (status & StatIsDir) testText.Append("/");  // a link to a directory
  if (!IsMapped(scan, testText)) return;
  if (IsIgnoredPath(scan, path)) return;
  Record(scan, file.get(), reported, out);
}

void CollectDirectory(ReconcileScan& scan, FileSys* dir, const StrArray* skip,
                      ReconcileListing* out, Error* e) {
  if (IsIgnoredDirPath(scan, *dir->GetPath())) return;
  std::unique_ptr<StrArray> names = SortedNames(scan.client, dir);
  if (!names) return;
  std::unique_ptr<PathSys> child(PathSys::Make());
  child->SetNameCharSet(dir->nameCharSet);
  for (int i = 0; i < names->Count(); ++i) {
    child->SetFromLocal(*dir->GetPath(), *names->Get(i));
    // The edit phase accounted for these already.
    if (skip && skip->IndexOf(*child) >= 0) continue;
    CollectChild(scan, *child, skip, out, e);
  }
}

}  // namespace

void ReconcileCollectLocal(ReconcileScan& scan, const StrPtr& dir,
                           const StrArray* skip, ReconcileListing* out,
                           Error* e) {
  std::unique_ptr<FileSys> file = NewScanFile(scan.client, dir);
  if (!file) return;
  int status = file->GetStatus();
  if (IsRealDir(status)) {
    CollectDirectory(scan, file.get(), skip, out, e);
    return;
  }
  if (!ExistsOrLink(status) || IsIgnoredPath(scan, dir)) return;
  Record(scan, file.get(), ReportedText(scan.client, dir), out);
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

// The entries of a directory, each with the suffix of its kind: "/" for a
// directory, "//" for a link to one; entries that neither exist nor are
// links are left out. Sorted so that a directory's files come in the
// order of the full paths.
std::unique_ptr<StrArray> SuffixedNames(Client* client, FileSys* dir) {
  std::unique_ptr<StrArray> names = SortedNames(client, dir);
  if (!names) return nullptr;
  auto suffixed = std::make_unique<StrArray>();
  std::unique_ptr<FileSys> probe = NewScanFile(client, EmptyStrPtr);
  std::unique_ptr<PathSys> child(PathSys::Make());
  for (int i = 0; probe && i < names->Count(); ++i) {
    child->SetFromLocal(*dir->GetPath(), *names->Get(i));
    probe->SetPath(*child);
    int status = probe->GetStatus();
    if (!ExistsOrLink(status)) continue;
    StrBuf* name = suffixed->Add();
    name->Set(*names->Get(i));
    if (status & StatIsDir)
      name->Append(IsRealDir(status) ? kDirSuffix : kDirLinkSuffix);
  }
  ReconcileSort(suffixed.get());
  return suffixed;
}

// Splits a suffixed name; the kind is the suffix it had.
StrPtr SuffixOf(const StrBuf& name, StrPtr* bare) {
  int length = name.Length();
  int suffix = 0;
  while (suffix < 2 && length - suffix > 1 &&
         name.Text()[length - suffix - 1] == '/')
    ++suffix;
  bare->Set(name.Text(), length - suffix);
  return StrPtr(name.Text() + length - suffix, suffix);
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

  int Run(FileSys* dir, Error* e);

 private:
  // Each returns 1 when the walk of this level stops with a find.
  int VisitDir(const StrPtr& path, Error* e);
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

int DepotDirWalk::Run(FileSys* dir, Error* e) {
  std::unique_ptr<StrArray> names = SuffixedNames(scan.client, dir);
  if (!names) return 0;
  if (isTop) ReadDepotDirs(scan.client, &depotDirs);
  std::unique_ptr<PathSys> child(PathSys::Make());
  child->SetNameCharSet(dir->nameCharSet);
  for (int i = 0; i < names->Count(); ++i) {
    StrPtr bare;
    StrPtr suffix = SuffixOf(*names->Get(i), &bare);
    child->SetFromLocal(*dir->GetPath(), bare);
    int stop = suffix == kDirSuffix ? VisitDir(*child, e)
                                    : VisitFile(*child, suffix.Length() != 0);
    if (stop) return 1;
  }
  return found;
}

int DepotDirWalk::VisitDir(const StrPtr& path, Error* e) {
  if (!scan.traverse) return 0;
  bool childNew = insideNew;
  if (isTop) {
    StrBuf reported = ReportedText(scan.client, path);
    summary.topDirs.Add()->Set(reported);
    childNew = IsNewTopDir(root, reported, depotDirs, &dirIndex);
  }
  int below = ReconcileWalkDepotDirs(scan, root, path, false, childNew, summary,
                                     files, e);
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

int ReconcileWalkDepotDirs(ReconcileScan& scan, const StrPtr& root,
                           const StrPtr& dir, bool isTop, bool insideNew,
                           ReconcileSummary& summary, StrArray* files,
                           Error* e) {
  std::unique_ptr<FileSys> file = NewScanFile(scan.client, dir);
  if (!file) return 0;
  int status = file->GetStatus();
  if (!IsRealDir(status)) {
    if (!ExistsOrLink(status) || IsIgnoredPath(scan, dir)) return 0;
    files->Add()->Set(ReportedText(scan.client, dir));
    return 1;
  }
  DepotDirWalk walk(scan, root, isTop, insideNew, summary, files);
  return walk.Run(file.get(), e);
}

}  // namespace q9
