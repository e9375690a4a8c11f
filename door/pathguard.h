// The door: every path a server names passes here before it is touched.
// This folder is the whole door; it stands on four things of files/: a
// held directory (files/helddirectory.h, a directory kept open by
// descriptor), a place (files/placeid.h, a device and inode), the places
// a path reaches (files/placefacts.h) and where a link to be made would
// lead (files/linklead.h).
//
// The way every path takes, in one paragraph. Admit starts from the
// deepest directory already judged that the path names (one remembered for
// this command: KnownPlaces) and goes down the rest without following a
// link: in one call where no level between can be a protected place, else
// a level at a time (MakeDirectories takes the same way and makes the
// levels missing). Each level reached, and then the file's name, is judged
// by one rule (Clear): it is not a protected place (the ticket, trust and
// enviro files, their locks, the places the settings files are read from),
// not the name of one, and it does not hold one, nor, where it is missing,
// may it come to; a level cleared is remembered. What the rule cannot tell
// (a link, a path through a link or "..", a protected directory, a
// directory not yet judged) takes the whole judgement (Judge): the
// directory is held by its path, its chain of parents must reach a
// permitted root and hold no protected place, and the path, resolved, is
// compared with every protected one. Either way what stands at the name
// is pinned on the file (FileSys::PlaceHeld): every later open proves it,
// and the file acts only in its held directory. Every judgement of a
// place, the rule's, the whole one's, a walk's and a link's lead's, asks
// one predicate whether the place reaches a protected path (Reaches: it
// is one or leads to it, lies below it, bears its name or holds it), each
// asking what its Reach says.
//
//   PathGuard guard;
//   guard.Protect(ticketFile);
//   guard.Permit(clientPathList);
//   if (guard.Admit(file) != PathGuard::Verdict::Admitted) ...refuse...
#ifndef DOOR_PATHGUARD_H
#define DOOR_PATHGUARD_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "door/knownplaces.h"
#include "files/placeid.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class FileSys;
class MadeDirectories;
struct NamePlace;
class HeldDirectory;
class LinkLead;
class PlaceFacts;

class PathGuard {
 public:
  enum class Verdict {
    Admitted,
    Outside,       // outside the permitted roots, or reaching a protected file
    SettingsName,  // the settings files' name, a directory they are read
                   // through, or a place they are read from
    NotAName,      // the path ends in "." or ".." or "/"
    Failed,        // a directory that stands could not be held (no
                   // descriptor left, no search permission): the
                   // system's failure, naming the directory, is in e
  };

  // A file no admitted path may be, hold or lie below (nor, for a missing
  // file, stand in place of). An empty path is ignored.
  void Protect(const StrPtr& path);
  // A ";"-separated list of permitted directories: a file inside one of
  // them, in any list, is admitted. An empty list bounds nothing.
  void Permit(const StrPtr& list);
  // The name of the settings files a later command looks for in every
  // directory up from where it runs ("dir/name" is looked for as such): a
  // held name that is it, in directories named as its directory parts are,
  // is refused, and so is a held name that is one of those directory
  // parts, since what moves in there is read through it.
  void ProtectSettingsName(const StrPtr& name);
  // The paths a later command reads the settings files from
  // (Environment::ConfigFileCandidates): each is protected as Protect
  // protects a file, by where it leads, and a file reaching one is
  // refused as the settings files' name is.
  void ProtectSettingsPlaces(const std::vector<StrBuf>& paths);

  // Holds the file's directory and judges it (both halves of an Apple
  // pair). An existing file whose directory cannot be held is refused; a
  // missing one is judged by its path and keeps the nearest directory that
  // exists, from which MakeDirectories makes the rest. A directory that
  // stands but cannot be held is Failed, with the failure set in e (when
  // given).
  Verdict Admit(FileSys* f, Error* e = nullptr) const;
  // Makes the directories missing on the file's path by descriptor: from
  // the nearest existing one, held when the file was admitted, each is
  // judged as a name in the one before it, made there and held without
  // following a link. The file then holds the last and is judged there. What
  // was made is noted in made, so a refused call can remove it; on a
  // refusal or failure here it is removed at once. A failure to make a
  // directory returns Outside with e set.
  Verdict MakeDirectories(FileSys* f, MadeDirectories* made, Error* e) const;

  // For a walk: whether the directory held may be listed and walked. It
  // must lie inside a permitted root, and neither be nor lie below a
  // protected file; what it holds is not judged here, as the walk leaves
  // out the protected places and the links AdmitsLink refuses.
  bool AdmitsWalk(const HeldDirectory& dir) const;
  // The places the protected files stand at now (those that exist).
  std::vector<PlaceId> ProtectedPlaces() const;
  // For a walk: whether the link named in the held directory dirFd leads
  // inside the permitted roots: its whole target, followed as a link's
  // lead is (LinkLead), ends at a directory, or a name in a directory,
  // that lies in one. A lead refused or failed, or one ending past a
  // missing directory or at a link the system gives up on, is refused.
  // With leadsTo, the link must still lead there.
  bool AdmitsLink(int dirFd, const char* name,
                  const PlaceId* leadsTo = nullptr) const;
  // For a walk: whether what stands pinned at name in the held directory
  // dirFd (at, from NamePlace::At) may be read as an entry now: neither it
  // nor where it leads is a protected place as they stand now, and a link
  // still leads to the pinned place inside the permitted roots. Nothing
  // at the name is admitted: there is nothing to read.
  bool AdmitsEntry(int dirFd, const char* name, const NamePlace& at) const;

  // For a link to be made: whether where it leads (lead, found on disk
  // from the directory it is made in) is clear of the protected places as
  // they stand now. It may not be, lead to or lie below one (by place, or
  // by name present or not, a link met on the way at a protected name
  // too), nor end at the settings files' name; a directory it leads to
  // may hold no protected file but the places the settings files are
  // read from (an honest tree's ".." holds those), and a directory
  // missing on the way may not come to hold one.
  bool LinkLeadsClear(const LinkLead& lead) const;
  // Whether where it leads lies inside a permitted root, a root itself
  // among them; always when no root bounds the guard.
  bool LinkLeadsInside(const LinkLead& lead) const;

  // How the way of a file the user names by its path meets the permitted
  // roots (WayOfNamedFile).
  enum class NamedWay {
    AvoidsRoots,  // never stands in a directory inside one
    EntersRoots,  // stands in one: the rest is the server's to shape
    Unfollowed,   // not followed to the file, or not told to avoid them
  };
  // For a file the user names by its path, which may lie outside the
  // permitted roots: its way, followed from where the path starts as the
  // system follows it, which must end at the file at place. Where it
  // first stands in a directory inside a root, rest is set to the path
  // it takes from there: that directory's path and the names the way
  // has yet to take, to be judged as a path the server names. A
  // directory before it whose climb to the root stops short may lie in
  // one for all the climb can tell: such a way is Unfollowed.
  // AvoidsRoots when no root bounds the guard.
  NamedWay WayOfNamedFile(const StrPtr& path, const PlaceId& place,
                          StrBuf* rest) const;

 private:
  class Route;
  // Where a descent stands: the directory held there, judged (dir) or
  // not, and how many of the path's directory names lead there.
  struct Stand {
    const KnownPlaces::Judged* dir = nullptr;
    std::shared_ptr<HeldDirectory> held;
    size_t have = 0;
  };
  enum class Descent {
    None,     // no judged directory to start from, or a level the rule
              // cannot clear: nothing is held
    Reached,  // the file's directory is held and judged
    Missing,  // a level is missing: the nearest directory is kept, judged
    Refused,  // making only: a level refused or not made (verdict, e)
  };

  // The one descent: from at down the route's remaining directory names,
  // each opened in the one above without following a link and cleared by
  // the rule, then remembered; with made, a missing level is made, and a
  // level met outside a judged directory is judged whole.
  Descent Descend(const Route& route, Stand* at, MadeDirectories* made,
                  Verdict* verdict, Error* e) const;
  // The rest of the levels in one call, where none between may be a
  // protected place; false, having held nothing, leaves them to Descend.
  bool DescendInOneCall(const Route& route, Stand* at) const;
  // One level down from at; with made, the level is made when missing.
  Descent Step(const Route& route, Stand* at, MadeDirectories* made,
               Verdict* verdict, Error* e) const;
  // What a judgement asks of a place, to tell whether it reaches a
  // protected path (Reaches): each part given is asked, the rest not. Made
  // by the named constructors below, one for each kind of place a
  // judgement asks of; what they are given is borrowed, and must outlive
  // the Reach.
  struct Reach {
    // A walk's entry: what stands there, or where it leads (not a
    // missing name).
    static Reach Place(const NamePlace& at);
    // A name in the directory at dirPlace (a link met on a lead's way).
    static Reach Name(const char* name, const PlaceId& dirPlace);
    // A directory by its chain of parents, itself first: it may be or lie
    // below a protected place (one to remember, or a walk's root).
    static Reach Directory(const std::vector<PlaceId>& chain);
    // The rule's: what stands at name (at) in a judged directory at
    // dirPlace, holding a protected path by where it leads as text.
    static Reach Entry(const NamePlace& at, const char* name,
                       const PlaceId& dirPlace, const StrBuf& where);
    // The whole judgement's: what stands at name (at) in the held
    // directory with this chain (nearest first), holding by that chain.
    static Reach HeldEntry(const NamePlace& at, const char* name,
                           const std::vector<PlaceId>& chain);
    // Where a link to be made leads (there) from the directory with this
    // chain, first the first name below it (null: none), where the text
    // the lead comes to (null: not known). How it holds is the link
    // rule's to set for each protected path.
    static Reach Lead(const NamePlace& there, const std::vector<PlaceId>& chain,
                      const char* first, const StrBuf* where);

    // How a directory standing there (or a name missing there) is asked
    // to hold the protected path.
    enum class Holds {
      NotAsked,
      // By the chain of parents of the protected path's directory, which
      // must stand: asked of a directory only.
      ByChain,
      // By where it leads as text (where), present or not: asked of a
      // directory, and of a missing name for a protected path missing
      // too. An unknown where may hold anything.
      ByText,
    };
    // What stands there (null or Missing: nothing): it, or where it
    // leads, may be the protected place.
    const NamePlace* at = nullptr;
    // Its name in the directory at dirPlace, which may be the protected
    // path's name there (null: not asked).
    const char* name = nullptr;
    PlaceId dirPlace;
    // The chain of parents of the directory it lies in, nearest first: it
    // may lie below the protected place (null: not asked).
    const std::vector<PlaceId>* chain = nullptr;
    Holds holds = Holds::NotAsked;
    const StrBuf* where = nullptr;
  };
  // The one answer to whether a place reaches the i-th protected path:
  // is it or leads to it, lies below it, bears its name in its directory,
  // or holds it (or may come to), as r asks.
  bool Reaches(size_t i, const Reach& r) const;
  // Whether it reaches any protected path.
  bool ReachesAny(const Reach& r) const;
  // The rule: whether name in the judged directory dir, with what stands
  // there (at; Missing for nothing), is clear of every protected place:
  // neither one nor one's name, nor a directory holding one (or one's
  // directory) and, missing, unable to come to hold one. A link there, a
  // protected directory where a file stands, or a protected path naming
  // ".." is not cleared: the whole judgement tells. here, when given, is
  // set to where the name leads.
  bool Clear(const KnownPlaces::Judged& dir, const char* name,
             const NamePlace& at, StrBuf* here = nullptr) const;
  // Judges the file's name in the directory held (judged: dir; else
  // by the whole judgement), which the file holds from now on.
  Verdict JudgeName(FileSys* f, const Route& route,
                    const std::shared_ptr<HeldDirectory>& held,
                    const KnownPlaces::Judged* dir) const;
  // The route for a file no descent reached: its directory held by its
  // path, or the nearest that stands when it is missing.
  Verdict AdmitWhole(FileSys* f, const Route& route, Error* e) const;
  // The whole judgement of the file, what stands at its name (at) in the
  // directory held (null: none), and of a pair's header half; the
  // directory is remembered once a single file is admitted.
  Verdict JudgeWhole(FileSys* f, const Route& route,
                     const std::shared_ptr<HeldDirectory>& held,
                     const NamePlace& at) const;
  // The whole judgement of name, with what stands there (at), in the
  // directory whose chain of parents is given (empty: none held), own
  // the facts of its path.
  Verdict Judge(const std::vector<PlaceId>& chain, PlaceFacts* own,
                const char* name, const NamePlace& at) const;
  // The same for the level name, named by path, in the directory at.
  Verdict JudgeLevel(const std::shared_ptr<HeldDirectory>& at,
                     const StrBuf& path, const char* name) const;
  // Whether the name in the directory dirFd is the settings files' name
  // or (unless fileOnly) a directory they are read through.
  bool SettingsNameHeld(int dirFd, const char* name,
                        bool fileOnly = false) const;
  // Whether the names below the directory dirFd end at the settings
  // files' name.
  bool EndsAtSettingsName(int dirFd, const std::vector<StrBuf>& below) const;
  bool HeldInside(const std::vector<PlaceId>& chain) const;
  bool AnyListHolds(PlaceFacts* own) const;
  // The nearest directory of the route that exists, the deepest'th tried
  // first, have set to the names that lead there. Null when none is held:
  // failed names the directory whose open failed last, errno why.
  std::shared_ptr<HeldDirectory> HoldNearest(const Route& route, size_t deepest,
                                             size_t* have,
                                             StrBuf* failed) const;
  // The directory text names, the judged one when it is; null, errno set,
  // when none can be held there.
  std::shared_ptr<HeldDirectory> HeldAsJudged(const StrBuf& text) const;
  // Remembers the held directory dirFd of an admitted file as judged,
  // with the directories above it inside the roots when its text is where
  // it stands: each held by ".." from the one below, at the place its
  // chain (nearest first) found.
  void RememberDirectory(int dirFd, const Route& route,
                         const std::vector<PlaceId>& chain) const;
  void RememberLeadingDirectories(int dirFd, const Route& route,
                                  const std::vector<PlaceId>& chain) const;
  // How far up the chain directories lie inside the permitted roots.
  size_t OutermostInside(const Route& route,
                         const std::vector<PlaceId>& chain) const;
  // Remembers dir, the directory the route's first have names lead to, as
  // judged when it is judged for every name in it (a judgement of the
  // directory alone, from its chain).
  const KnownPlaces::Judged* RememberHeld(
      const std::shared_ptr<HeldDirectory>& dir, const Route& route,
      size_t have) const;
  // For a plain path whose directory is longer than the system takes by
  // its text: the deepest leading directory it takes, held and remembered
  // as RememberHeld does, for the rest to be descended by the rule; null
  // when none may be.
  const KnownPlaces::Judged* RememberLongest(const Route& route) const;
  // What a judged directory needs of its chain (nearest first): no
  // protected file is it or holds it.
  bool MayRemember(const std::vector<PlaceId>& chain) const;
  // Where a judged directory leads lies in a permitted root.
  bool ResolvedPermitted(const StrBuf& resolved) const;

  std::vector<StrBuf> protectedPaths;
  // Beside each protected path: whether it is a settings file's place.
  std::vector<bool> settingsPlaces;
  std::vector<StrBuf> permittedLists;
  bool bounded = true;
  // The settings files' name as its directory parts and its last name
  // (the last entry); anchored when the name is absolute.
  std::vector<StrBuf> settingsParts;
  bool settingsAnchored = false;
  // The buffers a route takes its path apart into, kept from one path to
  // the next (a guard judges one path at a time), so that a path costs no
  // allocation.
  struct RouteBuffers {
    std::string texts;
    std::vector<StrPtr> levels;
  };
  mutable RouteBuffers routeBuffers;
  // What this guard learnt from the files it judged (a guard serves one
  // command): judging does not change what is judged.
  mutable KnownPlaces known;
};

}  // namespace q9

#endif  // DOOR_PATHGUARD_H
