#include "files/linklead.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "files/fileio.h"
#include "files/filesys.h"
#include "files/linktarget.h"

namespace q9 {

namespace {

// The most links the system follows for one path.
constexpr int kMostLinks = 40;
// The most climbs out of a moved directory a move keeps.
constexpr size_t kMostClimbsKept = 64;

// Puts the names of text on the stack of names still to take, its first
// name on top; "." and empty names are left out.
void PushNames(const StrPtr& text, std::vector<StrBuf>* pending) {
  const char* begin = text.Text();
  const char* at = text.End();
  while (at > begin) {
    const char* end = at;
    while (at > begin && at[-1] != '/') --at;
    StrPtr name(at, static_cast<int>(end - at));
    if (!name.IsEmpty() && !(name == ".")) pending->emplace_back(name);
    if (at > begin) --at;  // the slash before it
  }
}

// Whether the directory held by fd lies on the process file system.
bool OnProcessFileSystem(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::shared_ptr<HeldDirectory> StartOf(int dirFd, const StrPtr& target) {
  if (!target.IsEmpty() && target[0] == '/')
    return HeldDirectory::Open(StrPtr("/"));
  return HeldDirectory::OpenIn(dirFd, ".");
}

}  // namespace

LinkLead::Climb LinkLead::Climb::Of(const StrPtr& target) {
  Climb climb;
  bool named = false;
  const char* at = target.Text();
  const char* end = target.End();
  while (at < end) {
    const char* start = at;
    while (at < end && *at != '/') ++at;
    StrPtr name(start, static_cast<int>(at - start));
    if (at < end) ++at;
    if (name.IsEmpty() || name == ".") continue;
    if (!(name == "..")) {
      if (!named) climb.restAt = static_cast<int>(start - target.Text());
      named = true;
    } else if (named) {
      climb.afterName = true;
    } else {
      ++climb.leading;
    }
  }
  if (!named) climb.restAt = target.Length();
  return climb;
}

namespace {

// Fills in the fields of the move, made afresh, of the directory at
// from's name to to's; false, errno set, when a directory can't be held.
bool HoldMove(const FileSys& from, const FileSys& to, DirectoryMove* move) {
  int fromFd = from.AtDirectory();
  move->moved = HeldDirectory::OpenIn(fromFd, from.AtName());
  move->into = HeldDirectory::OpenIn(to.AtDirectory(), ".");
  move->from = HeldDirectory::OpenIn(fromFd, ".");
  move->toName = to.AtName();
  move->fromName = from.AtName();
  if (!move->moved || !move->into || !move->from ||
      !PlaceId::At(move->moved->Descriptor(), ".", false, &move->movedPlace) ||
      !PlaceId::At(move->into->Descriptor(), ".", false, &move->intoPlace) ||
      !PlaceId::At(fromFd, ".", false, &move->fromPlace))
    return false;
  // The system refuses a rename into the directory itself: the file layer
  // then makes the levels above its new name anew, and puts it below those.
  std::vector<StrBuf> names;
  if (!FileIO::MovesBelowItself(fromFd, from.AtName(), move->into->Descriptor(),
                                from.Path(), to.Path(), &names))
    return true;
  move->toName = names.back();
  names.pop_back();
  move->madeLevels.push_back(move->fromName);
  for (StrBuf& name : names) move->madeLevels.push_back(std::move(name));
  return true;
}

}  // namespace

bool DirectoryMove::Of(const FileSys& from, const FileSys& to,
                       DirectoryMove* out) {
  // Started whole and afresh: what an earlier move remembered (its climbs
  // out, the directories within it) never leads this one.
  *out = DirectoryMove();
  return HoldMove(from, to, out);
}

LinkLead LinkLead::Follow(int dirFd, const StrPtr& target,
                          const DirectoryMove* move) {
  LinkLead lead;
  lead.move = move;
  lead.Walk(dirFd, target);
  return lead;
}

LinkLead LinkLead::Follow(int dirFd, const StrPtr& target, const Visit& visit) {
  LinkLead lead;
  lead.visit = &visit;
  lead.Walk(dirFd, target);
  lead.visit = nullptr;
  return lead;
}

void LinkLead::Walk(int dirFd, const StrPtr& target) {
  dir = StartOf(dirFd, target);
  if (!dir) {
    Fail(errno, "open");
    return;
  }
  TakeAll(target);
}

LinkLead LinkLead::FollowOut(DirectoryMove* move, int climbs,
                             const StrPtr& rest) {
  LinkLead lead;
  lead.move = move;
  if (lead.ClimbOut(move, climbs)) lead.TakeAll(rest);
  return lead;
}

LinkLead LinkLead::FollowCarried(DirectoryMove* move, const CarriedLink& link,
                                 int standsIn) {
  const StrBuf& target = link.target;
  Climb climb = Climb::Of(target);
  if (target.IsEmpty() || target[0] == '/' || climb.leading == 0)
    return Follow(standsIn, target, move);
  StrPtr rest(target.Text() + climb.restAt, target.Length() - climb.restAt);
  if (climb.leading > link.depth)
    return FollowOut(move, climb.leading - link.depth, rest);
  std::shared_ptr<HeldDirectory> above =
      ClimbWithin(move, link, standsIn, climb.leading);
  if (!above) return Follow(standsIn, target, move);
  LinkLead lead;
  lead.move = move;
  lead.dir = std::move(above);
  lead.TakeAll(rest);
  return lead;
}

std::shared_ptr<HeldDirectory> LinkLead::ClimbWithin(DirectoryMove* move,
                                                     const CarriedLink& link,
                                                     int standsIn, int climbs) {
  if (!link.levels) return nullptr;
  const std::vector<PlaceId>& levels = *link.levels;
  size_t level = static_cast<size_t>(link.depth - climbs);
  if (level >= kMostClimbsKept ||
      levels.size() != static_cast<size_t>(link.depth) + 1)
    return nullptr;
  for (size_t i = level; i < levels.size(); ++i)
    if (levels[i].device != levels.back().device) return nullptr;
  std::vector<DirectoryMove::Within>& within = move->within;
  if (level < within.size() && within[level].dir &&
      within[level].place == levels[level])
    return within[level].dir;
  std::string up("..");
  for (int n = 1; n < climbs; ++n) up += "/..";
  std::shared_ptr<HeldDirectory> dir =
      HeldDirectory::OpenIn(standsIn, up.c_str());
  PlaceId place;
  if (!dir || !PlaceId::At(dir->Descriptor(), ".", false, &place) ||
      !(place == levels[level]) || OnProcessFileSystem(dir->Descriptor()))
    return nullptr;
  if (within.size() <= level) within.resize(level + 1);
  within[level] = {place, dir};
  return dir;
}

void LinkLead::TakeAll(const StrPtr& names) {
  std::vector<StrBuf> pending;
  PushNames(names, &pending);
  toTake = &pending;
  VisitHere();
  int links = 0;
  while (!pending.empty()) {
    StrBuf name = std::move(pending.back());
    pending.pop_back();
    if (!Take(name, &pending, &links)) break;
  }
  toTake = nullptr;
  if (madeDepth > 0 && !Failed()) EndInMadeLevel();
  if (Failed()) return;
  // (A name the move takes away stands for nothing.) A file that is not a
  // directory was looked at as it was taken.
  if (below.size() == 1 && belowWhy == ENOTDIR)
    exists = true;
  else if (below.size() == 1 && belowWhy != ENOENT)
    exists = PlaceId::At(dir->Descriptor(), below[0].Text(), false, &place);
}

bool LinkLead::ClimbOut(DirectoryMove* move, int climbs) {
  std::vector<DirectoryMove::Above>& above = move->above;
  size_t count = static_cast<size_t>(climbs);
  size_t known = std::min(count, above.size());
  dir = known ? above[known - 1].dir : move->moved;
  madeDepth = known ? above[known - 1].madeDepth : 0;
  const StrBuf dotDot("..");
  std::vector<StrBuf> none;
  int links = 0;
  for (size_t n = known; n < count; ++n) {
    if (!Take(dotDot, &none, &links)) return false;
    // Past the root every ".." stays there: a bounded number is kept.
    if (above.size() == n && n < kMostClimbsKept)
      above.push_back({dir, madeDepth});
  }
  return true;
}

bool LinkLead::Take(const StrBuf& name, std::vector<StrBuf>* pending,
                    int* links) {
  bool dotDot = name == "..";
  // Below a name where no directory stands, the system fails: a ".." there
  // climbs out of nothing yet, and once something stands at the name it
  // climbs out of that, whatever it is. The names below are where the
  // link leads once directories stand there.
  if (!below.empty()) {
    if (dotDot) {
      Fail(belowWhy, "stat");  // as the look at the first name found it
      return false;
    }
    below.push_back(name);
    return true;
  }
  if (madeDepth > 0) return TakeInMadeLevel(name);
  bool taken = false;
  if (move && TakenAsMoved(name, &taken)) return taken;
  int at = dir->Descriptor();
  if (dotDot) return Enter(HeldDirectory::OpenIn(at, ".."));
  if (NamesProcessPlace(name)) {
    Refuse(Refusal::EntersProcess);
    return false;
  }
  struct stat st;
  if (fstatat(at, name.Text(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      Fail(errno, "stat");
      return false;
    }
    belowWhy = ENOENT;
    below.push_back(name);
    return true;
  }
  if (S_ISLNK(st.st_mode)) return TakeLink(name, pending, links);
  if (!S_ISDIR(st.st_mode)) {
    belowWhy = ENOTDIR;
    below.push_back(name);
    place = PlaceId::OfStatus(st);  // what stands there, should it end here
    return true;
  }
  return Enter(HeldDirectory::OpenIn(at, name.Text()));
}

bool LinkLead::TakenAsMoved(const StrBuf& name, bool* taken) {
  bool dotDot = name == "..";
  if (!dotDot && !(name == move->toName) && !(name == move->fromName))
    return false;
  PlaceId here;
  if (!PlaceId::At(dir->Descriptor(), ".", false, &here)) {
    Fail(errno, "stat");
    *taken = false;
    return true;
  }
  bool madeAbove = !move->madeLevels.empty();
  if (dotDot) {
    if (!(here == move->movedPlace)) return false;
    *taken =
        madeAbove ? EnterMadeLevel(move->madeLevels.size()) : Enter(move->into);
    return true;
  }
  if (!madeAbove && here == move->intoPlace && name == move->toName) {
    *taken = Enter(move->moved);
    return true;
  }
  if (!(here == move->fromPlace && name == move->fromName)) return false;
  if (madeAbove) {
    *taken = EnterMadeLevel(1);
    return true;
  }
  // Moved away: nothing stands at its old name.
  belowWhy = ENOENT;
  below.push_back(name);
  *taken = true;
  return true;
}

bool LinkLead::EnterMadeLevel(size_t depth) {
  dir = move->from;
  madeDepth = depth;
  return true;
}

bool LinkLead::TakeInMadeLevel(const StrBuf& name) {
  const std::vector<StrBuf>& levels = move->madeLevels;
  if (name == "..") {
    --madeDepth;  // at none, dir is the directory the move leaves
    return true;
  }
  if (madeDepth < levels.size() && name == levels[madeDepth]) {
    ++madeDepth;
    return true;
  }
  if (madeDepth == levels.size() && name == move->toName) {
    madeDepth = 0;
    return Enter(move->moved);
  }
  EndInMadeLevel();
  below.push_back(name);
  return true;
}

void LinkLead::EndInMadeLevel() {
  below.assign(move->madeLevels.begin(), move->madeLevels.begin() + madeDepth);
  belowWhy = ENOENT;
  madeDepth = 0;
}

bool LinkLead::TakeLink(const StrBuf& name, std::vector<StrBuf>* pending,
                        int* links) {
  // Links that lead round without end lead nowhere: the walk ends at the
  // link where the system gives up.
  if (++*links > kMostLinks) {
    belowWhy = ELOOP;
    below.push_back(name);
    return false;
  }
  int at = dir->Descriptor();
  StrBuf text;
  if (!ReadLinkTarget(at, name.Text(), &text)) {
    Fail(errno, "readlink");
    return false;
  }
  PlaceId here;
  if (!PlaceId::At(at, ".", false, &here)) {
    Fail(errno, "stat");
    return false;
  }
  // Whoever made it, a link met is held to the rule a target is held to.
  if (Climb::Of(text).afterName) {
    StrBuf where;
    if (HeldDirectory::PathOf(at, &where) && where[where.Length() - 1] != '/')
      where.Append("/");
    where.Append(name);
    Refuse(Refusal::LinkClimbsAfterName);
    refusingLink = std::move(where);
    refusingText = std::move(text);
    return false;
  }
  linksMet.push_back({here, name});
  PushNames(text, pending);
  return text[0] != '/' || Enter(HeldDirectory::Open(StrPtr("/")));
}

bool LinkLead::Enter(std::shared_ptr<HeldDirectory> next) {
  if (!next) {
    Fail(errno, "open");
    return false;
  }
  if (OnProcessFileSystem(next->Descriptor())) {
    Refuse(Refusal::EntersProcess);
    return false;
  }
  dir = std::move(next);
  VisitHere();
  return true;
}

void LinkLead::VisitHere() const {
  if (!visit) return;
  StrBuf rest;
  if (toTake)
    for (auto name = toTake->rbegin(); name != toTake->rend(); ++name) {
      if (!rest.IsEmpty()) rest.Append("/");
      rest.Append(*name);
    }
  (*visit)(dir->Descriptor(), rest);
}

bool LinkLead::NamesProcessPlace(const StrBuf& name) const {
  bool proc = name == "proc";
  if (!proc && !(name == "fd") && strncmp(name.Text(), "std", 3) != 0)
    return false;
  // Only the names of the root and of /dev itself, wherever the way
  // reached them from (a directory bound elsewhere is the same place).
  PlaceId here, named;
  if (!PlaceId::At(dir->Descriptor(), ".", false, &here)) return true;
  return PlaceId::Of(proc ? "/" : "/dev", &named) && here == named;
}

void LinkLead::Fail(int why, const char* call) {
  error = why ? why : EIO;
  failedCall = call;
  dir.reset();
  below.clear();
  linksMet.clear();
}

void LinkLead::Refuse(Refusal why) {
  Fail(EPERM, "");
  refusal = why;
}

bool LinkLead::EndsAlike(const LinkLead& other) const {
  // A held directory marks a lead neither failed nor refused; the same
  // object, not the same place, is the same way there.
  return dir && dir == other.dir && linksMet.empty() &&
         other.linksMet.empty() && below == other.below &&
         exists == other.exists && (!exists || place == other.place);
}

StrBuf LinkLead::Where() const {
  StrBuf where;
  if (!dir || !HeldDirectory::PathOf(dir->Descriptor(), &where))
    return StrBuf();
  for (const StrBuf& name : below) {
    if (where.IsEmpty() || where[where.Length() - 1] != '/') where.Append("/");
    where.Append(name);
  }
  return where;
}

}  // namespace q9
