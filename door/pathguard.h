// The door: every path a server names passes here before it is touched.
// This folder is the whole door; it stands on three things of files/: a
// held directory (files/helddirectory.h, a directory kept open by
// descriptor), a place (files/placeid.h, a device and inode) and the
// places a path reaches (files/placefacts.h).
//
// The rule, in one paragraph. The guard holds the file's directory and
// judges what is held, never the path text alone: the held directory's
// chain of parents must reach a permitted root, and neither the
// directory, nor the name in it (looked at without following a link), nor
// where a link there leads may be, hold or lie below a protected file
// (the ticket, trust and enviro files, their locks, the places the
// settings files are read from); the path is judged as places on disk as
// well, so another spelling or a link is refused too. The protected
// places are looked at once a call (Admit). A directory judged whole, or
// made by the guard in a judged one (a new inode in a judged place, held
// without following a link), is remembered for the command (KnownPlaces),
// and a name in it is judged alone by one rule (NameClearIn): not a link
// nor a directory, not a protected file nor its name, and, when missing,
// not a place that may come to hold a protected place. A directory below a
// remembered one is reached by descending to it by name from the deepest one
// its path names (HoldByDescent): each level is opened in the one above without
// following a link and judged by one rule (DirectoryClearIn, which also judges
// a directory the guard made or found standing): a plain name, not a protected
// place, a protected file's directory nor a protected file's name, and, where
// it leads (where the judged directory leads, and the name), holding no
// protected place. It is then remembered as judged. Where no protected place
// is a directory and no level bears a protected path's last name, the levels
// are entered in one call that follows no link and leaves no directory
// (HoldBelow), and only the last, the one the file lands in, is judged and
// remembered. A missing level ends the descent at the nearest one, from
// which the rest are made. A link, or a level the rule does not clear,
// sends the file through the whole judgement. A
// directory judged whole on a path with no link and no ".." remembers the
// directories above it inside the permitted roots too, so a tree whose files
// each have a directory of their own is descended from its upper levels. What
// the guard finds at the name (nothing, a file, a link and where it leads) is
// noted on the file object (FileSys::PlaceHeld); every later open and look of
// the object proves it (files/fileio.h), and the file acts only in its held
// directory, so nothing done to the path later changes what it acts on.
//
//   PathGuard guard;
//   guard.Protect(ticketFile);
//   guard.Permit(clientPathList);
//   if (guard.Admit(file) != PathGuard::Verdict::Admitted) ...refuse...
#ifndef DOOR_PATHGUARD_H
#define DOOR_PATHGUARD_H

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "door/knownplaces.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class FileSys;
class MadeDirectories;
struct NamePlace;
class HeldDirectory;
class PlaceFacts;
struct PlaceId;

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
  // inside the permitted roots (its target's directory, held by
  // descriptor, lies in one). A link to a link is refused. With leadsTo,
  // the link must still lead there.
  bool AdmitsLink(int dirFd, const char* name,
                  const PlaceId* leadsTo = nullptr) const;
  // For a walk: whether what stands pinned at name in the held directory
  // dirFd (at, from NamePlace::At) may be read as an entry now: neither it
  // nor where it leads is a protected place as they stand now, and a link
  // still leads to the pinned place inside the permitted roots. Nothing
  // at the name is admitted: there is nothing to read.
  bool AdmitsEntry(int dirFd, const char* name, const NamePlace& at) const;

 private:
  struct DirectoryNames;
  bool HoldJudgedDirectory(FileSys* f, const StrPtr& dirText) const;
  enum class Descent {
    None,     // no judged directory to start from, or a level needs the
              // whole judgement: nothing is held
    Reached,  // the file's directory is held and judged
    Missing,  // a level is missing: the nearest directory is kept, judged
  };
  // Holds the file's directory (named dirText) by descending to it by
  // name from the deepest judged directory its path names (a path naming no
  // ".."), each level held without following a link, judged by DirectoryClearIn
  // and remembered as judged.
  Descent HoldByDescent(FileSys* f, const DirectoryNames& path,
                        const StrBuf& dirText) const;
  // Holds the file's directory, the names from have on below dir, entered
  // in one call (HeldDirectory::OpenBelow) when no protected place is a
  // directory and none of those names is a protected path's last name:
  // the levels between are neither made, held nor remembered, so the last
  // alone needs judging (PlaceClear) and is remembered. False, holding
  // nothing new, leaves the descent to go a level at a time.
  bool HoldBelow(FileSys* f, const KnownPlaces::Judged& dir,
                 const DirectoryNames& path, const StrBuf& dirText,
                 size_t have) const;
  // Keeps the nearest directory of the file's path that exists, tried from
  // the file's own directory up. False when none is kept: failed names the
  // directory whose open failed last, errno why (a directory that stands
  // but cannot be held ends the climb).
  bool HoldNearestDirectory(FileSys* f, const DirectoryNames& path,
                            StrBuf* failed) const;
  // The same for a file whose own directory was just found missing: tried
  // from the one above it.
  bool HoldNearestAboveParent(FileSys* f, const DirectoryNames& path,
                              StrBuf* failed) const;
  bool HoldNearestOf(FileSys* f, const DirectoryNames& path, size_t deepest,
                     StrBuf* failed) const;
  // A file whose directories are missing below a judged directory, by a
  // path naming no ".." there: the first missing name is judged alone in
  // it, as nothing stands there (looked at unless seenMissing: a descent
  // just found nothing there). False when it needs the whole judgement.
  bool AdmitsMissingByName(FileSys* f, const DirectoryNames& path,
                           bool seenMissing = false) const;
  Verdict JudgeHeld(FileSys* f) const;
  Verdict Judge(FileSys* f, const std::vector<PlaceId>& chain,
                PlaceFacts* own) const;
  bool SettingsNameHeld(FileSys* f) const;
  bool HeldInside(const std::vector<PlaceId>& chain) const;
  bool AnyListHolds(PlaceFacts* own) const;
  // A file in a judged directory (held through the guard's own descriptor
  // of it), judged by its name alone; false when it needs the whole
  // judgement.
  bool AdmitsByName(FileSys* f) const;
  // Whether name in the judged directory dir, with what stands there (at,
  // pinned; Missing for nothing), is judged admitted by its name alone: no link
  // nor directory, and neither it nor what a missing name may become is, holds
  // or lies below a protected place. False when it needs the whole
  // judgement (a link, a directory, a protected place met).
  bool NameClearIn(const KnownPlaces::Judged& dir, const char* name,
                   const NamePlace& at) const;
  // Whether the directory at place, held by name in the judged directory
  // dir without following a link, is judged by its name alone: a plain
  // name, not a protected place nor a protected file's directory, not a
  // protected file's name there, and, where it leads (resolved, set here:
  // dir's own and the name), holding no protected place. False when it
  // needs the whole judgement (a protected path naming ".." too).
  bool DirectoryClearIn(const KnownPlaces::Judged& dir, const char* name,
                        const PlaceId& place, StrBuf* resolved) const;
  // The place half of that rule, for the directory at place leading to
  // resolved: no protected path is it, names a file in it, lies below it
  // or names a "..".
  bool PlaceClear(const PlaceId& place, const StrBuf& resolved) const;
  // Makes name in at (named atText), holding it in next. In a judged
  // directory the name is judged alone, and the directory there, made or
  // standing already, is judged by DirectoryClearIn and remembered so;
  // elsewhere, or when that rule needs more, it is judged whole as a name
  // in at (JudgeLevel).
  Verdict MakeJudged(const std::shared_ptr<HeldDirectory>& at,
                     const StrBuf& atText, const StrBuf& name,
                     const StrBuf& path, MadeDirectories* made,
                     std::shared_ptr<HeldDirectory>* next) const;
  Verdict JudgeLevel(const std::shared_ptr<HeldDirectory>& at,
                     const StrBuf& path) const;
  void RememberDirectory(FileSys* f, const std::vector<PlaceId>& chain,
                         PlaceFacts* own) const;
  // Remembers the directories above the judged one dirFd (with its chain
  // and text, a text with no link on the way and no "..") that lie inside
  // the permitted roots: each is held by ".." from the one below and
  // must be the place the chain found.
  void RememberLeadingDirectories(int dirFd, const std::vector<PlaceId>& chain,
                                  const StrBuf& text) const;
  // How far up the chain (the text's names) directories lie inside the
  // permitted roots.
  size_t OutermostInside(const std::vector<PlaceId>& chain,
                         const std::vector<StrBuf>& names) const;
  // Remembers dir, named by text, as judged when it is judged for every
  // name in it (a judgement of the directory alone, from its chain).
  void RememberHeld(const std::shared_ptr<HeldDirectory>& dir,
                    const StrBuf& text) const;
  // What a judged directory needs of its chain (nearest first) and name:
  // no protected file is it or holds it, and text names no "..".
  bool MayRemember(const std::vector<PlaceId>& chain, const StrBuf& text) const;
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
  // What this guard learnt from the files it judged (a guard serves one
  // command): judging does not change what is judged.
  mutable KnownPlaces known;
};

}  // namespace q9

#endif  // DOOR_PATHGUARD_H
