/*
 * Lists a directory held by descriptor through a second descriptor opened as "." inside it, so the
 * listing follows the held directory and not whatever a path names later. List reads the entries
 * in readdir order, skips "." and "..", and judges each one with fstatat on the held descriptor:
 * first the entry itself, then, for a symbolic link, what it leads to. Entries whose own place or
 * link target is in hidden are dropped, and a link that leads nowhere is kept, flagged only as a
 * link. Names gathers the names without judging them, and CountEntries counts through Names.
 */
#include "files/directorywalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/fileio.h"
#include "support/error.h"

namespace q9 {

namespace {

// The deleter for the stream; closedir also closes the descriptor that fdopendir took over.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A stream over the directory held by dirFd; null with the failure in e.
std::unique_ptr<DIR, DirCloser> ReadingStream(int dirFd, const StrPtr& shownAs,
                                              Error* e) {
  // fdopendir takes ownership of the descriptor it is given and closedir closes it, so the held
  // dirFd is never handed over itself; a fresh one is opened on "." relative to it instead.
  int listed = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, DirCloser> dir(listed < 0 ? nullptr : fdopendir(listed));
  if (!dir) {
    if (e) e->SetSystemError("opendir", shownAs.Text());
    // When fdopendir fails, the descriptor is still owned here and must be closed; when openat
    // failed there is none.
    if (listed >= 0) close(listed);
  }
  return dir;
}

bool IsDotOrDotDot(const char* name) {
  return !std::strcmp(name, ".") || !std::strcmp(name, "..");
}

// The entry's flags, size and time; false when it is gone or is, or leads
// to, a hidden place.
bool Judge(int dirFd, const std::vector<PlaceId>& hidden, WalkEntry* entry) {
  struct stat own, followed;
  const char* name = entry->name.Text();
  // AT_SYMLINK_NOFOLLOW looks at the entry itself, link or not. An entry removed since readdir
  // fails here and is dropped.
  if (fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) < 0) return false;
  PlaceId place = PlaceId::OfStatus(own);
  // The entry's own place is checked before any link is followed, so a hidden link itself is left
  // out too.
  if (Contains(hidden, place)) return false;
  entry->place.at = place;
  if (!S_ISLNK(own.st_mode)) {
    entry->status = StatFlags(own);
    entry->place.kind = NamePlace::Kind::File;
  } else {
    entry->place.kind = NamePlace::Kind::Link;
    // The followed look fails for a link to nothing (or a loop). Such an entry is kept with status
    // StatIsLink alone, and its size and modTime stay 0.
    if (fstatat(dirFd, name, &followed, 0) < 0) {
      entry->status = entry->place.status = StatIsLink;
      return true;
    }
    place = PlaceId::OfStatus(followed);
    if (Contains(hidden, place)) return false;
    entry->status = StatIsLink | StatFlags(followed);
    entry->place.leads = true;
    entry->place.target = place;
    // From here on the target's values stand for the entry, so size and modTime describe what the
    // link leads to.
    own = followed;
  }
  // Whatever status was settled on above is also kept in the place.
  entry->place.status = entry->status;
  entry->size = own.st_size;
  entry->modTime = static_cast<int>(own.st_mtime);
  return true;
}

}  // namespace

std::shared_ptr<HeldDirectory> DirectoryWalk::Enter(int dirFd,
                                                    const char* name) {
  return HeldDirectory::OpenIn(dirFd, name);
}

bool DirectoryWalk::List(const HeldDirectory& dir, const StrPtr& shownAs,
                         const std::vector<PlaceId>& hidden,
                         std::vector<WalkEntry>* out, Error* e) {
  std::unique_ptr<DIR, DirCloser> stream =
      ReadingStream(dir.Descriptor(), shownAs, e);
  if (!stream) return false;
  while (struct dirent* d = readdir(stream.get())) {
    if (IsDotOrDotDot(d->d_name)) continue;
    WalkEntry entry;
    entry.name.Set(d->d_name);
    // An entry that Judge rejects is skipped, so entries vanishing during the walk never fail the
    // listing.
    if (Judge(dir.Descriptor(), hidden, &entry))
      out->push_back(std::move(entry));
  }
  return true;
}

bool DirectoryWalk::Names(int dirFd, std::vector<StrBuf>* names) {
  std::unique_ptr<DIR, DirCloser> stream =
      ReadingStream(dirFd, StrPtr(""), nullptr);
  if (!stream) return false;
  while (struct dirent* d = readdir(stream.get()))
    if (!IsDotOrDotDot(d->d_name)) names->emplace_back(StrPtr(d->d_name));
  return true;
}

int DirectoryWalk::CountEntries(const HeldDirectory& dir, const StrPtr& shownAs,
                                Error* e) {
  std::vector<StrBuf> names;
  // Names reports nothing, so the failure is set here; unlike List, e is used without a null
  // check.
  if (!Names(dir.Descriptor(), &names)) {
    e->SetSystemError("opendir", shownAs.Text());
    return 0;
  }
  return static_cast<int>(names.size());
}

}  // namespace q9
