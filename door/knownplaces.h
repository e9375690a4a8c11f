// What the path guard learnt during one command, so that the files of one
// directory are not judged from scratch each: the protected files' places
// as last seen, looked at again for every file and compared by device and
// inode, and the directories judged lately (judged whole with the
// directories above them, or made or reached by name by the guard from
// one judged already), still held, so that the device and inode of each
// stay its own.
//
//   KnownPlaces known;
//   known.Watch(protectedPaths);
//   known.Refresh();  // forgets the directories on a change
//   if (known.JudgedAt(dirFd, text)) ...judge the name alone...
#ifndef DOOR_KNOWNPLACES_H
#define DOOR_KNOWNPLACES_H

#include <time.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/helddirectory.h"
#include "support/strbuf.h"

namespace q9 {

class KnownPlaces {
 public:
  // What a look at a protected path saw.
  struct Sight {
    bool exists = false, isDir = false, dirExists = false;
    bool isLink = false;  // its last name is a link, to linkTarget
    StrBuf linkTarget;    // empty when it could not be read whole
    PlaceId place, dirPlace;
    struct timespec dirChanged = {0, 0};  // its directory's change time
    bool operator==(const Sight& other) const;
  };
  // A protected path as last seen.
  struct Protected : Sight {
    StrBuf path;
    StrBuf dir, name;  // the directory it names its last name in
    bool hasDotDot = false;
    // The first path naming the same directory: the paths of one
    // directory are looked at together, and its directory once.
    size_t first = 0;
    bool settled = false;  // on the first path of a directory
  };

  // The protected paths to look at from now on: other paths than before
  // forget the directories judged and where the paths lead.
  void Watch(const std::vector<StrBuf>& paths);
  // Looks at the protected paths again. Anything changed since the last
  // look (a file made, removed or replaced, a link pointed elsewhere, a
  // directory swapped) forgets the directory judged and where the paths
  // lead. A directory whose entries were all looked at is looked at
  // alone while it stays settled: the same directory, with the change
  // time it had, which every entry made, removed or renamed in it moves
  // (a change time too near the look to tell a later change from it, a
  // link among the entries or a missing directory settles nothing). Each
  // directory settles on its own, so a busy one costs a look at its own
  // entries only; in a missing directory nothing is looked at but it.
  void Refresh();
  const std::vector<Protected>& Paths() const { return paths; }
  // Where the i-th protected path leads, resolved once while it stands.
  const StrBuf& Resolved(size_t i);

  // A directory judged: every name in it may be judged alone while the
  // protected places stay as they were.
  struct Judged {
    std::shared_ptr<HeldDirectory> dir;  // keeps its inode from reuse
    PlaceId place;
    StrBuf text;      // the path naming it, with no ".."
    StrBuf resolved;  // where text leads
  };

  // Remembers dir, held here for as long as it is remembered, as judged:
  // named by text, which names no "..", at place, leading to resolved.
  // The least lately used of the directories remembered is forgotten
  // once there are too many. Returns the entry.
  //
  // Every entry returned here and below stays at its address for the
  // guard's life (the entries are a fixed array, never reallocated), and
  // it is the entry used last, so it stays the same directory's until it
  // is taken over: by a directory of the same text, by a new one once
  // kJudgedKept - 1 others were used after it (it is then the least
  // lately used), or when the protected places change (Refresh forgets
  // them all). A caller keeps one only within one judgement.
  const Judged* RememberJudgedDirectory(std::shared_ptr<HeldDirectory> dir,
                                        const PlaceId& place,
                                        const StrPtr& text, StrBuf resolved);
  // Remembers the directory dirFd holds (held here by a descriptor of its
  // own) as RememberJudgedDirectory does.
  void RememberJudgedDirectory(int dirFd, const StrPtr& text, StrBuf resolved);
  // The judged directory held here by dirFd (a descriptor's number is its
  // own while it is open) and named by text; else null.
  const Judged* JudgedAt(int dirFd, const StrPtr& text);
  // The judged directory text names, when it stands as judged
  // (StandsAsJudged); else null.
  const Judged* JudgedNamed(const StrPtr& text);
  // Of the judged directories whose text is text or leads to it (a
  // leading directory of it, ending at a slash), the deepest that stands as
  // judged; else null. Every one of them counts as used, so that the busy
  // upper levels are kept.
  const Judged* DeepestJudged(const StrPtr& text);

 private:
  // Whether the held directory stands where it was judged to lead, the
  // directories above it reached through no link: the path the system
  // gives the held descriptor now is the resolved one (one readlink of
  // /proc/self/fd; a directory moved, or a level of its path swapped for a
  // link to it, has another), and a text other than that path still leads
  // to it (links followed).
  bool StandsAsJudged(const Judged& entry);
  // The entry at i, counted as the one used last.
  const Judged* Used(size_t i);
  void ForgetJudged();
  // Finds the entries whose text is text or leads to it, for DeepestJudged
  // to keep: in the order they stand, and the deepest first.
  void FindLeading(const StrPtr& text);

  // Looks at the directory of the paths from first on and, unless it is
  // settled and unchanged, at each of them; true when one changed.
  bool LookAtDirectoryOf(size_t first, const struct timespec& settledBefore);

  std::vector<Protected> paths;
  std::vector<StrBuf> resolved;  // empty: not yet resolved
  // Directories remembered as judged at most: a fresh checkout comes back
  // to the few it made its latest files in.
  static constexpr size_t kJudgedKept = 32;
  // The first judgedCount, each at most once by its text, in place for the
  // guard's life: an entry is never moved, only taken over (see
  // RememberJudgedDirectory). Beside each, when it was used last (the
  // count of uses then).
  std::array<Judged, kJudgedKept> judged;
  size_t judgedCount = 0;
  std::array<uint64_t, kJudgedKept> lastUsed = {};
  // The entries leading to the text DeepestJudged looked up last: the
  // files of one directory come one after another, and the entries'
  // texts change only as an entry is remembered or they are forgotten,
  // which clears this.
  StrBuf leadingText;
  std::array<size_t, kJudgedKept> leading = {};
  std::array<size_t, kJudgedKept> deepestFirst = {};
  size_t leadingCount = 0;
  bool leadingKnown = false;
  uint64_t uses = 0;
};

// The directory the path names its last name in ("." when none) and that
// name (empty when the path has none).
void SplitPath(const StrPtr& p, StrBuf* dir, StrBuf* name);

}  // namespace q9

#endif  // DOOR_KNOWNPLACES_H
