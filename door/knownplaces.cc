#include "door/knownplaces.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/filesys.h"
#include "files/linktarget.h"
#include "files/pathsys.h"

namespace q9 {

namespace {

// The protected path with the directory it names its last name in.
KnownPlaces::Protected Named(const StrBuf& path) {
  KnownPlaces::Protected p;
  p.path = path;
  SplitPath(path, &p.dir, &p.name);
  p.hasDotDot = HasDotDotComponent(path);
  return p;
}

// A change time this near the moment of looking may be shared by a change
// made just after (file times come from a clock that ticks coarsely).
constexpr long kSettleNanoseconds = 100 * 1000 * 1000;

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What the protected path's directory is now; false when it is missing.
bool LookAtDirectory(const StrBuf& dir, PlaceId* place,
                     struct timespec* changed) {
  struct stat st;
  if (stat(dir.Text(), &st) < 0) return false;
  place->device = st.st_dev;
  place->inode = st.st_ino;
  *changed = st.st_ctim;
  return true;
}

// What stands at the protected path now: its place, links followed, and
// the target of a link at its last name.
void LookAtPath(KnownPlaces::Sight* seen, const StrBuf& path) {
  struct stat st;
  if (lstat(path.Text(), &st) < 0) return;
  if (!S_ISLNK(st.st_mode)) {
    seen->exists = true;
    seen->isDir = S_ISDIR(st.st_mode);
    seen->place.device = st.st_dev;
    seen->place.inode = st.st_ino;
    return;
  }
  seen->isLink = true;
  ReadLinkTarget(AT_FDCWD, path.Text(), &seen->linkTarget);
  seen->exists =
      PlaceId::At(AT_FDCWD, path.Text(), true, &seen->place, &seen->isDir);
}

}  // namespace

bool KnownPlaces::Sight::operator==(const Sight& b) const {
  // A link whose target could not be read whole is never the same.
  if (isLink && (linkTarget.IsEmpty() || b.linkTarget.IsEmpty())) return false;
  return exists == b.exists && isDir == b.isDir && place == b.place &&
         isLink == b.isLink && linkTarget == b.linkTarget &&
         dirExists == b.dirExists && dirPlace == b.dirPlace;
}

void KnownPlaces::Watch(const std::vector<StrBuf>& now) {
  bool renamed = now.size() != paths.size();
  for (size_t i = 0; !renamed && i < now.size(); ++i)
    renamed = !(paths[i].path == now[i]);
  if (!renamed) return;
  paths.clear();
  for (const StrBuf& path : now) {
    paths.push_back(Named(path));
    Protected& p = paths.back();
    p.first = paths.size() - 1;
    for (size_t j = 0; j + 1 < paths.size(); ++j)
      if (paths[j].dir == p.dir) {
        p.first = j;
        break;
      }
  }
  resolved.assign(paths.size(), StrBuf());
  ForgetJudged();
}

void KnownPlaces::Refresh() {
  struct timespec settledBefore;
  clock_gettime(CLOCK_REALTIME, &settledBefore);
  settledBefore.tv_nsec -= kSettleNanoseconds;
  if (settledBefore.tv_nsec < 0) {
    settledBefore.tv_nsec += 1000 * 1000 * 1000;
    --settledBefore.tv_sec;
  }
  bool changed = false;
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i].first == i)
      changed = LookAtDirectoryOf(i, settledBefore) || changed;
  if (!changed) return;
  resolved.assign(paths.size(), StrBuf());
  ForgetJudged();
}

bool KnownPlaces::LookAtDirectoryOf(size_t first,
                                    const struct timespec& settledBefore) {
  Protected& head = paths[first];
  PlaceId dirPlace;
  struct timespec dirChanged = {0, 0};
  bool dirExists = LookAtDirectory(head.dir, &dirPlace, &dirChanged);
  if (head.settled && dirExists && dirPlace == head.dirPlace &&
      SameTime(dirChanged, head.dirChanged))
    return false;
  bool changed = false;
  bool settled = dirExists && Before(dirChanged, settledBefore);
  for (size_t i = first; i < paths.size(); ++i) {
    Protected& p = paths[i];
    if (p.first != first) continue;
    Sight seen;
    seen.dirExists = dirExists;
    seen.dirPlace = dirPlace;
    seen.dirChanged = dirChanged;
    // Nothing stands in a directory that is missing.
    if (dirExists) LookAtPath(&seen, p.path);
    changed = changed || !(seen == p);
    settled = settled && !seen.isLink;
    static_cast<Sight&>(p) = std::move(seen);
  }
  head.settled = settled;
  return changed;
}

const StrBuf& KnownPlaces::Resolved(size_t i) {
  if (resolved[i].IsEmpty()) resolved[i] = ResolvedLocation(paths[i].path);
  return resolved[i];
}

const KnownPlaces::Judged* KnownPlaces::RememberJudgedDirectory(
    std::shared_ptr<HeldDirectory> dir, const PlaceId& place,
    const StrPtr& text, StrBuf resolvedDir) {
  // The entry of the same text, else a new one while there is room, else
  // the one used longest ago, is taken over in place.
  size_t slot = judgedCount;
  for (size_t i = 0; i < judgedCount && slot == judgedCount; ++i)
    if (judged[i].text == text) slot = i;
  if (slot == kJudgedKept)
    slot = static_cast<size_t>(
        std::min_element(lastUsed.begin(), lastUsed.end()) - lastUsed.begin());
  if (slot == judgedCount) ++judgedCount;
  // Set field by field, so that the text's buffer is reused.
  Judged& entry = judged[slot];
  entry.dir = std::move(dir);
  entry.place = place;
  entry.text.Set(text);
  entry.resolved = std::move(resolvedDir);
  leadingKnown = false;
  return Used(slot);
}

void KnownPlaces::RememberJudgedDirectory(int dirFd, const StrPtr& text,
                                          StrBuf resolvedDir) {
  int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  auto dir = std::make_shared<HeldDirectory>(fd);
  PlaceId place;
  if (PlaceId::At(fd, ".", false, &place))
    RememberJudgedDirectory(std::move(dir), place, text,
                            std::move(resolvedDir));
}

void KnownPlaces::ForgetJudged() {
  // The entries stay where they are, their text buffers kept for reuse.
  for (size_t i = 0; i < judgedCount; ++i) judged[i].dir.reset();
  judgedCount = 0;
  leadingKnown = false;
}

const KnownPlaces::Judged* KnownPlaces::Used(size_t i) {
  lastUsed[i] = ++uses;
  return &judged[i];
}

const KnownPlaces::Judged* KnownPlaces::JudgedAt(int dirFd,
                                                 const StrPtr& text) {
  for (size_t i = 0; i < judgedCount; ++i)
    if (judged[i].dir->Descriptor() == dirFd && judged[i].text == text)
      return Used(i);
  return nullptr;
}

const KnownPlaces::Judged* KnownPlaces::JudgedNamed(const StrPtr& text) {
  for (size_t i = 0; i < judgedCount; ++i) {
    if (!(judged[i].text == text)) continue;
    return StandsAsJudged(judged[i]) ? Used(i) : nullptr;
  }
  return nullptr;
}

bool KnownPlaces::StandsAsJudged(const Judged& entry) {
  // The system names the held directory by the directories it stands in
  // now, which no link takes part in.
  if (!HeldDirectory::SystemPathIs(entry.dir->Descriptor(), entry.resolved))
    return false;
  if (entry.text == entry.resolved) return true;
  // A text through a link (or a relative one) must lead there too.
  PlaceId place;
  return PlaceId::Of(entry.text.Text(), &place) && place == entry.place;
}

namespace {

// Whether the directory text dir names leads to the path text: "/" and "."
// lead to every absolute and relative path, any other text to those that
// go on after it with a slash.
bool LeadsTo(const StrBuf& dir, const StrPtr& text) {
  int n = dir.Length();
  if (n == 1 && dir[0] == '/') return text[0] == '/' && text.Length() > 1;
  if (n == 1 && dir[0] == '.')
    return text[0] != '/' && !(text.Length() == 1 && text[0] == '.');
  return text.Length() > n && text[n] == '/' &&
         std::memcmp(text.Text(), dir.Text(), n) == 0;
}

}  // namespace

void KnownPlaces::FindLeading(const StrPtr& text) {
  leadingCount = 0;
  for (size_t i = 0; i < judgedCount; ++i)
    if (judged[i].text == text || LeadsTo(judged[i].text, text))
      leading[leadingCount++] = i;
  // No two lead there by texts of one length.
  deepestFirst = leading;
  std::sort(deepestFirst.begin(), deepestFirst.begin() + leadingCount,
            [this](size_t a, size_t b) {
              return judged[a].text.Length() > judged[b].text.Length();
            });
  leadingText.Set(text);
  leadingKnown = true;
}

const KnownPlaces::Judged* KnownPlaces::DeepestJudged(const StrPtr& text) {
  if (!leadingKnown || !(leadingText == text)) FindLeading(text);
  // Every one counts as used; the deepest that stands is taken.
  for (size_t n = 0; n < leadingCount; ++n) Used(leading[n]);
  for (size_t n = 0; n < leadingCount; ++n)
    if (StandsAsJudged(judged[deepestFirst[n]])) return Used(deepestFirst[n]);
  return nullptr;
}

void SplitPath(const StrPtr& p, StrBuf* dir, StrBuf* name) {
  std::unique_ptr<PathSys> walk(PathSys::Make());
  walk->Set(p);
  if (!walk->UpOneLevel(name)) name->Clear();
  dir->Set(walk->IsEmpty() ? StrPtr(".") : StrPtr(*walk));
}

}  // namespace q9
