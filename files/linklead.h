// Where a link made in a held directory would lead, found on disk as the
// system finds it when the link is followed: a name at a time from that
// directory, each ".." from the directory reached and each link met on
// the way followed where it stands, never by joining the target's text
// onto the text of a path.
//
//   if (LinkLead::Climb::Of(target).afterName) ...refuse...
//   LinkLead lead = LinkLead::Follow(dirFd, target);
//   if (lead.Refused() != LinkLead::Refusal::None) ...refuse...
//   else if (lead.Failed()) ...errno = lead.Error()...
//   else if (lead.Below().empty()) ...it leads to lead.Directory()...
#ifndef FILES_LINKLEAD_H
#define FILES_LINKLEAD_H

#include <functional>
#include <memory>
#include <vector>

#include "files/carriedlinks.h"
#include "files/helddirectory.h"
#include "support/strbuf.h"

namespace q9 {

class FileSys;

// A directory about to be moved, as the system will find it once moved:
// its new name in the directory it is moved into stands for it, ".." from
// it climbs to that directory, and nothing stands at its old name.
//
// Moved into its own subdirectory, it is renamed aside instead, and in
// the directory it leaves a directory is made anew at its old name, and
// below that one at each name down to the one it is renamed into, as the
// file layer's rename makes them (FileIO::MovesBelowItself): those
// levels, empty but for the next, stand above it.
struct DirectoryMove {
  std::shared_ptr<HeldDirectory> moved;
  PlaceId movedPlace;
  std::shared_ptr<HeldDirectory> into;
  PlaceId intoPlace;
  StrBuf toName;
  std::shared_ptr<HeldDirectory> from;  // the directory it leaves
  PlaceId fromPlace;
  StrBuf fromName;
  // The names of the levels made anew, the top one (fromName, in from)
  // first; empty unless it is moved into its own subdirectory.
  std::vector<StrBuf> madeLevels;
  // Where climbing out of it leads once it is moved, remembered for the
  // move as links climb (LinkLead::FollowOut): above[i] is reached by
  // i + 1 "..", a directory held or a made level below from.
  struct Above {
    std::shared_ptr<HeldDirectory> dir;
    size_t madeDepth = 0;
  };
  std::vector<Above> above;
  // The directories links have climbed to within it, by the level below
  // it they stand at (LinkLead::FollowCarried), each with its place.
  struct Within {
    PlaceId place;
    std::shared_ptr<HeldDirectory> dir;
  };
  std::vector<Within> within;

  // The move of the directory at from's name to to's (never through a
  // link at from's name), made afresh into out: nothing out remembered of
  // a move before is kept. False, errno set, when a directory can't be
  // held.
  static bool Of(const FileSys& from, const FileSys& to, DirectoryMove* out);
};

class LinkLead {
 public:
  // How a target climbs: the ".." names it starts with ("." and empty
  // names aside), and whether a ".." follows another name. Such a ".."
  // climbs out of whatever stands at that name when the link is followed,
  // and a later link or move can change what that is: only a leading run
  // means the same thing for as long as the link stays where it stands.
  struct Climb {
    int leading = 0;
    bool afterName = false;
    int restAt = 0;  // where the names after the leading run begin
    static Climb Of(const StrPtr& target);
  };

  // Follows target from the directory dirFd (from the root when it is
  // absolute); as the system will once the move is made, when given.
  static LinkLead Follow(int dirFd, const StrPtr& target,
                         const DirectoryMove* move = nullptr);
  // Follows target as above, handing visit each directory the walk stands
  // in as it comes to it (the one it starts from, then each it enters)
  // with the names it has yet to take from there, "/"-separated: the
  // rest of the target and of the links met, as a path from that
  // directory that the system follows as the walk goes on.
  using Visit = std::function<void(int dirFd, const StrPtr& rest)>;
  static LinkLead Follow(int dirFd, const StrPtr& target, const Visit& visit);
  // Follows rest from where climbs ".." lead out of the directory the
  // move moves, once moved: as Follow does a target that climbs there
  // from below it and then names rest, each climb out taken once a move.
  static LinkLead FollowOut(DirectoryMove* move, int climbs,
                            const StrPtr& rest);
  // Follows the target of a link the move carries, standing in standsIn
  // as the walk of CarriedLinks found it, as Follow does with the move:
  // a leading climb out of the moved directory as FollowOut does, and one
  // that stays within it from the walk's own directory at that level,
  // held once for the move.
  static LinkLead FollowCarried(DirectoryMove* move, const CarriedLink& link,
                                int standsIn);

  // Why a lead is refused whatever it reaches; the walk ends there.
  enum class Refusal {
    None,
    // A link met on the way has a ".." after a name (Climb::afterName):
    // where it leads depends on what later stands at that name.
    LinkClimbsAfterName,
    // The way enters the process file system, found by the file system of
    // a directory entered, whatever the spelling: its per-process places
    // (/proc/self, /proc/<pid>, /dev/fd, /dev/stdin, ...) lead each
    // program that follows them somewhere of its own. Where none is
    // mounted there (a mount namespace that hides it from this process
    // alone), the file system cannot tell: the way is refused as well
    // where it takes "proc" in the root directory, or "fd" or a name
    // beginning "std" in the directory /dev leads to, by place, standing
    // there or not.
    EntersProcess,
  };
  Refusal Refused() const { return refusal; }
  // The link met whose text refused the lead (LinkClimbsAfterName): its
  // path as the system gives it (its name alone where it gives none), and
  // its text.
  const StrBuf& RefusingLink() const { return refusingLink; }
  const StrBuf& RefusingLinkText() const { return refusingText; }

  // Whether the walk ended short: refused, or the system's error (Error())
  // when a directory on the way that stands could not be held or a link
  // read, or when a ".." follows a name where nothing or no directory
  // stands (ENOENT, ENOTDIR). A failed lead holds nothing.
  bool Failed() const { return error != 0; }
  int Error() const { return error; }
  // The call the walk failed in, to name in a message: "open" (a
  // directory on the way), "stat" (a name looked at, and the one a ".."
  // followed where nothing or no directory stands), "readlink" (a link
  // met); "" when it did not fail or was refused.
  const char* FailedCall() const { return failedCall; }

  // The deepest directory that stands on the way, held; null when the
  // lead failed.
  const HeldDirectory* Directory() const { return dir.get(); }
  // The names the target leads to below it: none when it leads to that
  // directory; one for a file, a name where nothing stands, or the link
  // where the system would give up following more links than it does;
  // more when the first is missing (or no directory) and the target names
  // places that would lie below it once it stood.
  const std::vector<StrBuf>& Below() const { return below; }
  // With one name below: whether something stands there, and its place.
  bool Exists() const { return exists; }
  const PlaceId& Place() const { return place; }

  // A link followed on the way: its name in the directory at dirPlace.
  struct LinkMet {
    PlaceId dirPlace;
    StrBuf name;
  };
  const std::vector<LinkMet>& LinksMet() const { return linksMet; }

  // Where it leads, for a message: the path the system gives the held
  // directory and the names below it.
  StrBuf Where() const;

  // Whether other ends where this lead does by the same way, so that a
  // judgement of one holds for the other. A lead that neither failed nor
  // was refused is judged by what it gives: its held directory (the
  // places above it and the path the system gives it), the names below
  // it, whether something stands at the one name below and its place,
  // and the links met on the way, each by its name where it stands. Two
  // leads ending alike give the same of each: the same held directory
  // object (another of the same place may be reached through another
  // mount, where its path, and so what a path protects, differs), the
  // same names below and the same place there, and no link met by either
  // (a link met is judged by its own name, which the other lead never
  // passed).
  bool EndsAlike(const LinkLead& other) const;

 private:
  LinkLead() = default;
  void Walk(int dirFd, const StrPtr& target);
  void Fail(int why, const char* call);
  void Refuse(Refusal why);
  // Whether name, taken where the walk stands, enters a per-process place
  // by its name alone: "proc" in the root, "fd" or "std*" in /dev.
  bool NamesProcessPlace(const StrBuf& name) const;
  // Takes each name of names from where the walk stands, and notes what
  // stands where it ends.
  void TakeAll(const StrPtr& names);
  // Hands visit, when given, the directory the walk stands in and the
  // names it has yet to take.
  void VisitHere() const;
  // Climbs out of the moved directory, from the move's remembered climbs
  // as far as they go; false when the walk ends on the way.
  bool ClimbOut(DirectoryMove* move, int climbs);
  // The directory climbs ".." above standsIn, where link stands, within
  // the moved directory: held once for the move and proved to be the
  // walk's own by its place; null where it cannot be so proved, or where
  // the levels climbed lie on more than one file system (each would then
  // be asked whether it is the process file system).
  static std::shared_ptr<HeldDirectory> ClimbWithin(DirectoryMove* move,
                                                    const CarriedLink& link,
                                                    int standsIn, int climbs);
  // One name of the target (or of a link met) taken from where the walk
  // stands; false when the walk ends there (failed, refused or given up).
  bool Take(const StrBuf& name, std::vector<StrBuf>* pending, int* links);
  // The link at name where the walk stands, met on the way: its own text
  // is taken next, from here (from the root when it is absolute).
  bool TakeLink(const StrBuf& name, std::vector<StrBuf>* pending, int* links);
  // Enters next, the directory the walk reaches.
  bool Enter(std::shared_ptr<HeldDirectory> next);
  // Whether the move changes what name stands for where the walk stands
  // (its ".." too); if so, name is taken as the move will leave it, and
  // *taken is what Take gives.
  bool TakenAsMoved(const StrBuf& name, bool* taken);
  // Enters the made level at depth (1: the top one) of the move, where
  // dir is the directory it leaves.
  bool EnterMadeLevel(size_t depth);
  // Takes name in the made level the walk stands in; a name other than
  // the next level's stands for nothing there.
  bool TakeInMadeLevel(const StrBuf& name);
  // Where the walk ends in a made level: the names of the levels down to
  // it, below the directory the move leaves, where nothing stands yet.
  void EndInMadeLevel();

  int error = 0;
  const char* failedCall = "";
  Refusal refusal = Refusal::None;
  StrBuf refusingLink;
  StrBuf refusingText;
  std::shared_ptr<HeldDirectory> dir;
  std::vector<StrBuf> below;
  int belowWhy = 0;  // why the names below lead nowhere yet: the errno
  bool exists = false;
  PlaceId place;
  std::vector<LinkMet> linksMet;
  // The move Follow was given (not owned; may be null): looked at only
  // while it follows.
  const DirectoryMove* move = nullptr;
  // What each directory stood in is handed to (not owned; may be null):
  // called only while it follows, with the names still to take (not
  // owned; null outside TakeAll), the next one last.
  const Visit* visit = nullptr;
  const std::vector<StrBuf>* toTake = nullptr;
  // How many of the move's made levels down the walk stands (none: in
  // dir itself); while it stands in one, dir holds the directory the
  // move leaves.
  size_t madeDepth = 0;
};

}  // namespace q9

#endif  // FILES_LINKLEAD_H
