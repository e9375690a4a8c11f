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
#include "client/walkignorefiles.h"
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

// The entries of a directory in the order of the sort keys key gives,
// last first, so that the next to visit is taken from the back; empty
// after reporting a failure.
template <typename KeyOf>
std::vector<WalkEntry> PendingEntries(ReconcileScan& scan,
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
  std::vector<WalkEntry> pending;
  for (int i = keys.Count(); i-- > 0;)
    pending.push_back(std::move(entries[byKey[keys.Get(i)->Text()]]));
  return pending;
}

// The path of the directory a walk stands in, one text for every level:
// an entry's path is the directory's joined with its name, so the path of
// a level is a prefix of those below it, kept as its length. The scan's
// ignore files are read in the directory the walk holds for that path.
class WalkPath {
 public:
  WalkPath(ReconcileScan& scan, const StrPtr& root)
      : scan(scan), here(root), child(PathSys::Make()) {
    child->SetNameCharSet(scan.nameCharSet);
    StandHere();
  }
  ~WalkPath() { scan.ignoreFiles->StandAt(StrPtr(), nullptr); }

  const StrPtr& Here() const { return here; }
  // The path of the entry at name in the directory the walk stands in.
  const PathSys& Child(const StrPtr& name) {
    child->SetFromLocal(here, name);
    return *child;
  }
  // Goes down to the entry last named by Child; returns the length of
  // the path of the level left, for Up.
  int Down() {
    int length = here.Length();
    here.Set(*child);
    StandHere();
    ReadIgnoreFilesHere();
    return length;
  }
  void Up(int length) {
    here.SetLength(length);
    here.Terminate();
    StandHere();
  }

 private:
  // Once the walk has ended, it stands nowhere known.
  void StandHere() {
    scan.ignoreFiles->StandAt(here, scan.ended ? nullptr : scan.walk.Here());
  }
  // The level's ignore files are read as the walk enters it, in the
  // directory it holds: asked about later from a level below, they would
  // be read by their paths, one judgement of a whole path each.
  void ReadIgnoreFilesHere() {
    if (scan.skipIgnore || scan.ended) return;
    const StrPtr& files = scan.client->Setting().IgnoreFileList();
    scan.ignore->Enter(here, &files, scan.configName);
  }

  ReconcileScan& scan;
  StrBuf here;
  std::unique_ptr<PathSys> child;
};

// An entry of the directory the walk stands in that is no directory.
void CollectFile(ReconcileScan& scan, const StrPtr& path,
                 const WalkEntry& entry, ReconcileListing* out) {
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

// A level of the full listing: its entries not yet visited, the length
// of the path of the level above, and the files listed before it.
struct CollectLevel {
  std::vector<WalkEntry> pending;
  int aboveLength = 0;
  int listedBefore = 0;
};

// Leaves only the first count entries of texts.
void KeepFirst(StrArray* texts, int count) {
  while (texts->Count() > count) texts->Remove(texts->Count() - 1);
}

// The listing of a level the walk could not climb back from was read in a
// directory no longer at its path: it is dropped.
void DropFrom(ReconcileListing* out, int count) {
  KeepFirst(&out->files, count);
  KeepFirst(&out->sizes, count);
  KeepFirst(&out->times, count);
  KeepFirst(&out->digests, count);
}

// The files of the directory the walk stands in, at path, and below it,
// depth first in the sorted order of each level. The levels are kept on
// the heap, so any depth is walked in the same stack.
void CollectDirectory(ReconcileScan& scan, const StrPtr& path,
                      const StrArray* skip, ReconcileListing* out) {
  auto sortedNames = [](const WalkEntry& entry) { return entry.name; };
  if (IsIgnoredDirPath(scan, path)) return;
  WalkPath at(scan, path);
  std::vector<CollectLevel> levels(1);
  levels.back().pending =
      PendingEntries(scan, *scan.walk.Here(), path, sortedNames);
  while (!scan.ended) {
    CollectLevel& level = levels.back();
    if (level.pending.empty()) {
      int aboveLength = level.aboveLength;
      int listedBefore = level.listedBefore;
      levels.pop_back();
      if (levels.empty()) return;
      ClimbBack(scan, at.Here());
      if (scan.ended) DropFrom(out, listedBefore);
      at.Up(aboveLength);
      continue;
    }
    WalkEntry entry = std::move(level.pending.back());
    level.pending.pop_back();
    const PathSys& child = at.Child(entry.name);
    // The edit phase accounted for these already.
    if (skip && skip->IndexOf(child) >= 0) continue;
    if (!IsRealDir(entry.status)) {
      CollectFile(scan, child, entry, out);
      continue;
    }
    // Judged while the walk stands in the directory it names the entry in.
    if (!scan.traverse || IsIgnoredDirPath(scan, child) ||
        !scan.walk.Down(entry.name))
      continue;
    CollectLevel below;
    below.pending = PendingEntries(scan, *scan.walk.Here(), child, sortedNames);
    below.listedBefore = out->files.Count();
    below.aboveLength = at.Down();
    levels.push_back(std::move(below));
  }
}

}  // namespace

void ReconcileCollectLocal(ReconcileScan& scan, const StrPtr& dir,
                           const StrArray* skip, ReconcileListing* out,
                           Error* /*e*/) {
  std::unique_ptr<FileSys> root = ScanRoot(scan, dir);
  if (!root) return;
  int status = root->GetStatus();
  if (IsRealDir(status)) {
    if (EnterRoot(scan, root.get())) CollectDirectory(scan, dir, skip, out);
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

// The summary walk of the directory the scan stands in and below it, depth
// first in the sorted order of each level. The levels are kept on the
// heap, so any depth is walked in the same stack.
class DepotDirWalk {
 public:
  DepotDirWalk(ReconcileScan& scan, const StrPtr& root,
               ReconcileSummary& summary, StrArray* files)
      : scan(scan),
        root(root),
        summary(summary),
        files(files),
        at(scan, root) {}

  // 1 when the walk stops with a find, or finds below a top directory
  // (or anywhere when reporting the root's "..." alone) or the walk ends.
  int Run();

 private:
  // A level: its entries not yet visited, what it knows, and the length of
  // the path of the level above.
  struct Level {
    std::vector<WalkEntry> pending;
    bool isTop = false;
    bool insideNew = false;  // below a directory unknown to the server
    int found = 0;
    int aboveLength = 0;
    int listedBefore = 0;  // the files listed before it
  };

  // Goes down to the directory at name, path being its path; false, the
  // walk where it was, when it cannot.
  bool VisitDir(const StrPtr& name, const PathSys& path);
  // The result of a level whose walk is over, for the level above; -1
  // when that level's walk goes on.
  int Leave(int result);
  // Each returns 1 when the walk of the level stops with a find.
  int VisitFile(Level& level, const StrPtr& path, bool dirLink);
  int ReportNew(Level& level, const StrPtr& reported);

  ReconcileScan& scan;
  const StrPtr& root;
  ReconcileSummary& summary;
  StrArray* files;
  WalkPath at;
  std::vector<Level> levels;
  StrArray depotDirs;  // compared with the top level's directories
  int dirIndex = 0;
};

int DepotDirWalk::Run() {
  levels.emplace_back();
  levels.back().isTop = true;
  levels.back().pending =
      PendingEntries(scan, *scan.walk.Here(), root, SuffixedName);
  ReadDepotDirs(scan.client, &depotDirs);
  for (;;) {
    Level& level = levels.back();
    int result = -1;
    if (level.pending.empty()) {
      result = level.found;
    } else {
      WalkEntry entry = std::move(level.pending.back());
      level.pending.pop_back();
      const PathSys& child = at.Child(entry.name);
      int stop = 0;
      if (IsRealDir(entry.status)) {
        if (VisitDir(entry.name, child)) continue;
      } else {
        stop = VisitFile(level, child, (entry.status & StatIsDir) != 0);
      }
      if (stop || scan.ended) result = 1;
    }
    while (result >= 0) {
      if (levels.size() == 1) return result;
      result = Leave(result);
    }
  }
}

bool DepotDirWalk::VisitDir(const StrPtr& name, const PathSys& path) {
  if (!scan.traverse || !scan.walk.Down(name)) return false;
  const Level& above = levels.back();
  Level below;
  below.insideNew = above.insideNew;
  if (above.isTop) {
    StrBuf reported = ReportedText(scan.client, path);
    summary.topDirs.Add()->Set(reported);
    below.insideNew = IsNewTopDir(root, reported, depotDirs, &dirIndex);
  }
  below.pending = PendingEntries(scan, *scan.walk.Here(), path, SuffixedName);
  below.listedBefore = files->Count();
  below.aboveLength = at.Down();
  levels.push_back(std::move(below));
  return true;
}

int DepotDirWalk::Leave(int result) {
  int aboveLength = levels.back().aboveLength;
  int listedBefore = levels.back().listedBefore;
  levels.pop_back();
  if (!scan.ended) {
    ClimbBack(scan, at.Here());
    // What it found was found in a directory no longer at its path.
    if (scan.ended) KeepFirst(files, listedBefore);
  }
  at.Up(aboveLength);
  int stop = result && (!levels.back().isTop || scan.skipCurrent);
  return stop || scan.ended ? 1 : -1;
}

int DepotDirWalk::VisitFile(Level& level, const StrPtr& path, bool dirLink) {
  StrBuf reported = ReportedText(scan.client, path);
  StrBuf testText(reported);
  if (dirLink) testText.Append("/");
  if (!IsMapped(scan, testText) || IsIgnoredPath(scan, path)) return 0;
  if (level.insideNew) {
    std::unique_ptr<PathSys> entry(PathSys::Make());
    entry->Set(reported);
    ReconcileMatchDir(*entry, root, summary.topDirs, &summary.topDirPos,
                      scan.skipCurrent);
    files->Add()->Set(*entry);
    return 1;
  }
  if (IsKnownFile(summary, reported)) return 0;
  return ReportNew(level, reported);
}

int DepotDirWalk::ReportNew(Level& level, const StrPtr& reported) {
  std::unique_ptr<PathSys> entry(PathSys::Make());
  if (level.isTop && scan.skipCurrent) {
    entry->SetFromLocal(root, kAllBelow);
    files->Add()->Set(*entry);
    return 1;
  }
  entry->Set(reported);
  bool matched = ReconcileMatchDir(*entry, root, summary.topDirs,
                                   &summary.topDirPos, scan.skipCurrent);
  files->Add()->Set(matched ? StrPtr(*entry) : reported);
  level.found = 1;
  return level.isTop ? 0 : 1;
}

}  // namespace

int ReconcileWalkDepotDirs(ReconcileScan& scan, const StrPtr& dir,
                           ReconcileSummary& summary, StrArray* files,
                           Error* /*e*/) {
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
  DepotDirWalk walk(scan, dir, summary, files);
  return walk.Run();
}

}  // namespace q9
